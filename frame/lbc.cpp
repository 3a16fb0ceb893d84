// SPDX-License-Identifier: BSD-2-Clause
// The public frame API: one encoder and one decoder object per channel,
// 16-bit PCM in and out, with the initialisation sequence, the input's
// conversion and the handling of short and erased frames done here, once,
// for every caller (the decoder rounds its own output: Decod_Pcm). Objects live in memory from malloc or from the caller,
// set up with placement new: the library needs nothing from the C++ runtime.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include <lbc/lbc.h>

#include "frame/coder2.h"
#include "frame/decod2.h"
#include "cng/codcng2.h"
#include "cng/deccng2.h"
#include "cng/vad2.h"
#include "cng/vadrob2.h"
#include "codec/util2.h"

#ifndef LBC_VERSION_STRING
#error "LBC_VERSION_STRING must be defined by the build"
#endif

namespace {

constexpr int EncoderFlags = LBC_VAD | LBC_VAD_ROBUST | LBC_NO_HIGHPASS | LBC_NO_POSTFILTER;

bool Valid_Rate(int rate) { return rate == LBC_RATE_63 || rate == LBC_RATE_53; }
bool Valid_Flags(int flags) { return (flags & ~EncoderFlags) == 0; }

static_assert(alignof(lbc_encoder) <= LBC_OBJECT_ALIGN && alignof(lbc_decoder) <= LBC_OBJECT_ALIGN);

bool Valid_Memory(const void *mem)
{
    return mem != nullptr && reinterpret_cast<std::uintptr_t>(mem) % LBC_OBJECT_ALIGN == 0;
}

// The encoder's part of the initialisation sequence: the coder, and the VAD
// and comfort-noise records only when silence compression is on; the
// noise-robust detector's record only when it is the one in use.
void Init_Encoder(lbc_encoder *Enc)
{
    Init_Coder(Enc);
    if (Enc->UseVx != VadOff) {
        Init_Vad(&Enc->VadStat);
        Init_Cod_Cng(&Enc->CodCng, Enc->UseVx == VadRobust ? RobSidGainBoost : 1.0);
    }
    if (Enc->UseVx == VadRobust)
        Init_Vad_Rob(&Enc->VadRob);
}

// The decoder's part: the decoder and its comfort-noise record.
void Init_Decoder(lbc_decoder *Dec)
{
    Init_Decod(Dec);
    Init_Dec_Cng(&Dec->DecCng);
}

// Whether to run the codec's build for x86-64-v3 (when the library has
// one): the processor has that instruction set. libgcc reads the
// processor's features before any of the program's code runs and never
// changes them (as for Cpu_Has_Avx): no state of the library's own.
#ifdef LBC_X86_64_V3
bool Use_V3() { return __builtin_cpu_supports("x86-64-v3") != 0; }
#endif

void Code_Frame(lbc_encoder *Enc, double *Speech, unsigned char *Out)
{
#ifdef LBC_X86_64_V3
    if (Use_V3())
        return Coder_V3(Enc, Speech, Out);
#endif
    Coder(Enc, Speech, Out);
}

void Decode_Frame(lbc_decoder *Dec, int16_t *Pcm, const unsigned char *Line, int Crc)
{
#ifdef LBC_X86_64_V3
    if (Use_V3())
        return Decod_V3(Dec, Pcm, Line, Crc);
#endif
    Decod_Pcm(Dec, Pcm, Line, Crc);
}

}  // namespace

extern "C" {

int lbc_encoder_init(void *mem, int rate, int flags)
{
    if (!Valid_Memory(mem) || !Valid_Rate(rate) || !Valid_Flags(flags))
        return LBC_EINVAL;
    lbc_encoder *Enc = new (mem) lbc_encoder{};
    Enc->WrkRate = rate;
    Enc->UseHp = (flags & LBC_NO_HIGHPASS) ? 0 : 1;
    Enc->UseVx = (flags & LBC_VAD_ROBUST) ? VadRobust : (flags & LBC_VAD) ? VadFormat : VadOff;
    Init_Encoder(Enc);
    return LBC_OK;
}

lbc_encoder *lbc_encoder_create(int rate, int flags)
{
    if (!Valid_Rate(rate) || !Valid_Flags(flags))
        return nullptr;
    void *Mem = std::malloc(sizeof(lbc_encoder));
    if (Mem == nullptr)
        return nullptr;
    lbc_encoder_init(Mem, rate, flags);
    return static_cast<lbc_encoder *>(Mem);
}

void lbc_encoder_destroy(lbc_encoder *enc) { std::free(enc); }

int lbc_encoder_set_rate(lbc_encoder *enc, int rate)
{
    if (enc == nullptr || !Valid_Rate(rate))
        return LBC_EINVAL;
    enc->WrkRate = rate;
    return LBC_OK;
}

int lbc_encoder_set_complexity(lbc_encoder *enc, int complexity)
{
    if (enc == nullptr || complexity < 0 || complexity > LBC_COMPLEXITY_MAX)
        return LBC_EINVAL;
    enc->Complexity = complexity;
    return LBC_OK;
}

int lbc_encoder_get_complexity(const lbc_encoder *enc)
{
    return enc == nullptr ? LBC_EINVAL : enc->Complexity;
}

void lbc_encoder_reset(lbc_encoder *enc)
{
    if (enc != nullptr)
        Init_Encoder(enc);
}

int lbc_encode(lbc_encoder *enc, const int16_t pcm[LBC_FRAME_SAMPLES],
               uint8_t out[LBC_MAX_FRAME_BYTES])
{
    if (enc == nullptr || pcm == nullptr || out == nullptr)
        return LBC_EINVAL;
    double Speech[FRAME_LEN];
    for (int i = 0; i < FRAME_LEN; i++)
        Speech[i] = pcm[i];
    Code_Frame(enc, Speech, out);
    return FrameLength(out[0]);
}

int lbc_decoder_init(void *mem, int flags)
{
    if (!Valid_Memory(mem) || !Valid_Flags(flags))
        return LBC_EINVAL;
    lbc_decoder *Dec = new (mem) lbc_decoder{};
    Dec->WrkRate = Rate63;
    Dec->UsePf = (flags & LBC_NO_POSTFILTER) ? 0 : 1;
    Init_Decoder(Dec);
    return LBC_OK;
}

lbc_decoder *lbc_decoder_create(int flags)
{
    if (!Valid_Flags(flags))
        return nullptr;
    void *Mem = std::malloc(sizeof(lbc_decoder));
    if (Mem == nullptr)
        return nullptr;
    lbc_decoder_init(Mem, flags);
    return static_cast<lbc_decoder *>(Mem);
}

void lbc_decoder_destroy(lbc_decoder *dec) { std::free(dec); }

void lbc_decoder_reset(lbc_decoder *dec)
{
    if (dec != nullptr)
        Init_Decoder(dec);
}

int lbc_decode(lbc_decoder *dec, const uint8_t *frame, size_t len, int16_t pcm[LBC_FRAME_SAMPLES])
{
    if (dec == nullptr || pcm == nullptr)
        return LBC_EINVAL;
    // The unpacker reads a whole 24-byte buffer; an erased frame reads none
    // of it.
    unsigned char Line[LBC_MAX_FRAME_BYTES] = {};
    int Crc = 1;
    int Result = 0;
    if (frame != nullptr && len > 0) {
        Result = FrameLength(frame[0]);
        if (len < static_cast<size_t>(Result)) {
            Result = LBC_EFRAME;
        } else {
            std::memcpy(Line, frame, static_cast<size_t>(Result));
            Crc = 0;
        }
    }
    Decode_Frame(dec, pcm, Line, Crc);
    return Result;
}

int lbc_frame_bytes(uint8_t first_byte) { return FrameLength(first_byte); }

// The public frame types are the bit packer's header codes.
static_assert(LBC_FRAME_ACTIVE_63 == int{HeaderActive63} && LBC_FRAME_ACTIVE_53 == int{HeaderActive53} &&
              LBC_FRAME_SID == int{HeaderSid} && LBC_FRAME_UNTRANSMITTED == int{HeaderUntransmitted});

int lbc_frame_type(uint8_t first_byte) { return first_byte & 3; }

const char *lbc_version(void) { return LBC_VERSION_STRING; }

const char *lbc_strerror(int err)
{
    switch (err) {
    case LBC_OK: return "success";
    case LBC_EINVAL: return "invalid argument";
    case LBC_ENOMEM: return "out of memory";
    case LBC_EFRAME: return "frame shorter than its header says";
    default: return "unknown error";
    }
}

size_t lbc_encoder_size(void) { return sizeof(lbc_encoder); }

size_t lbc_decoder_size(void) { return sizeof(lbc_decoder); }

}  // extern "C"
