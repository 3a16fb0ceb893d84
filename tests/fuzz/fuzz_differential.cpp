// SPDX-License-Identifier: BSD-2-Clause
// Fuzz target: builds of the codec that must agree bit for bit, side by
// side in one process. The build under test (clang, the four-lane kernels
// where the processor has AVX) against copies of the codec compiled again
// with other settings and every symbol renamed (fuzz_differential.cmake):
// l2_ with only the two-lane kernels, gx_ by g++ when it is there, and gv3_
// by g++ for x86-64-v3 (the library's second build) when g++ makes it and
// the processor runs it.
// The input's last byte sets the mode: bit 0 set encodes PCM (options and
// sources as in fuzz_encoder: bit 1 VAD, bit 2 high-pass off, bits 4-5 the
// amplitude, bit 6 with bit 1 the noise-robust detector; bit 7 set, the
// next byte from the back gives the encoder complexity in its bits 0-1) and
// decodes what was coded; clear, it decodes the input as a coded stream
// (steps as in fuzz_decoder); bit 3 turns the postfilter on.
// After every frame all builds return the same, code the same bytes,
// decode the same samples, and hold the same state, member by member.
#include "fuzz_common.h"

#define FUZZ_API(P)                                                                  \
    extern "C" {                                                                    \
    lbc_encoder *P##lbc_encoder_create(int rate, int flags);                        \
    void P##lbc_encoder_destroy(lbc_encoder *enc);                                  \
    int P##lbc_encoder_set_rate(lbc_encoder *enc, int rate);                        \
    int P##lbc_encoder_set_complexity(lbc_encoder *enc, int complexity);            \
    void P##lbc_encoder_reset(lbc_encoder *enc);                                    \
    int P##lbc_encode(lbc_encoder *enc, const int16_t *pcm, uint8_t *out);          \
    lbc_decoder *P##lbc_decoder_create(int flags);                                  \
    void P##lbc_decoder_destroy(lbc_decoder *dec);                                  \
    void P##lbc_decoder_reset(lbc_decoder *dec);                                    \
    int P##lbc_decode(lbc_decoder *dec, const uint8_t *frame, size_t len, int16_t *pcm); \
    }

FUZZ_API(l2_)
#ifdef LBC_FUZZ_GXX
FUZZ_API(gx_)
#endif
#ifdef LBC_FUZZ_GXX_V3
FUZZ_API(gv3_)
#endif

namespace {

struct Build {
    const char *name;
    lbc_encoder *(*encoder_create)(int, int);
    void (*encoder_destroy)(lbc_encoder *);
    int (*encoder_set_rate)(lbc_encoder *, int);
    int (*encoder_set_complexity)(lbc_encoder *, int);
    void (*encoder_reset)(lbc_encoder *);
    int (*encode)(lbc_encoder *, const int16_t *, uint8_t *);
    lbc_decoder *(*decoder_create)(int);
    void (*decoder_destroy)(lbc_decoder *);
    void (*decoder_reset)(lbc_decoder *);
    int (*decode)(lbc_decoder *, const uint8_t *, size_t, int16_t *);
};

#define FUZZ_BUILD(P, name)                                                                   \
    Build                                                                                     \
    {                                                                                         \
        name, P##lbc_encoder_create, P##lbc_encoder_destroy, P##lbc_encoder_set_rate,         \
            P##lbc_encoder_set_complexity, P##lbc_encoder_reset, P##lbc_encode,               \
            P##lbc_decoder_create, P##lbc_decoder_destroy, P##lbc_decoder_reset, P##lbc_decode \
    }

const Build Builds[] = {
    FUZZ_BUILD(, "clang"),
    FUZZ_BUILD(l2_, "clang two-lane"),
#ifdef LBC_FUZZ_GXX
    FUZZ_BUILD(gx_, "g++"),
#endif
#ifdef LBC_FUZZ_GXX_V3
    FUZZ_BUILD(gv3_, "g++ x86-64-v3"),  // last: left out where it cannot run
#endif
};
constexpr int NBuilds = sizeof Builds / sizeof Builds[0];

// The builds this processor runs: all, or all but the x86-64-v3 copy (its
// level told by AVX2 and BMI2, which clang's __builtin_cpu_supports knows).
int Used = NBuilds;

constexpr long MaxFrames = 48;
constexpr long MaxSteps = 600;

void SameState(lbc_encoder *const *enc, long frame)
{
    for (int k = 1; k < Used; k++)
        if (const char *d = fuzz::FirstDifference(*enc[0], *enc[k]))
            fuzz::Fail(Builds[k].name, d, frame);
}

void SameState(lbc_decoder *const *dec, long frame)
{
    for (int k = 1; k < Used; k++)
        if (const char *d = fuzz::FirstDifference(*dec[0], *dec[k]))
            fuzz::Fail(Builds[k].name, d, frame);
}

// Every build decodes the frame; all must agree.
void DecodeAll(lbc_decoder *const *dec, const uint8_t *frame, size_t len, long step)
{
    int16_t pcm[NBuilds][FRAME_LEN];
    int r[NBuilds];
    for (int k = 0; k < Used; k++) {
        r[k] = Builds[k].decode(dec[k], frame, len, pcm[k]);
        fuzz::Count.decoded++;
    }
    for (int k = 1; k < Used; k++) {
        if (r[k] != r[0]) fuzz::Fail(Builds[k].name, "lbc_decode return", step);
        if (std::memcmp(pcm[k], pcm[0], sizeof pcm[0])) fuzz::Fail(Builds[k].name, "samples", step);
    }
    SameState(dec, step);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::CheckMemberLists();
#ifdef LBC_FUZZ_GXX_V3
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("bmi2"))
        Used = NBuilds - 1;
#endif
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    [[maybe_unused]] fuzz::FpTrap trap;
    fuzz::Input in(data, size);
    const uint8_t opt = in.Back();
    const bool encodeMode = opt & 1;
    const int vadFlag = opt & 2 ? (opt & 64 ? LBC_VAD_ROBUST : LBC_VAD) : 0;
    const int encFlags = vadFlag | (opt & 4 ? LBC_NO_HIGHPASS : 0);
    const int decFlags = opt & 8 ? 0 : LBC_NO_POSTFILTER;
    const int level = encodeMode && (opt & 128) ? in.Back() & 3 : 0;

    lbc_encoder *enc[NBuilds] = {};
    lbc_decoder *dec[NBuilds];
    for (int k = 0; k < Used; k++) {
        dec[k] = Builds[k].decoder_create(decFlags);
        if (encodeMode) {
            enc[k] = Builds[k].encoder_create(LBC_RATE_63, encFlags);
            Builds[k].encoder_set_complexity(enc[k], level);
        }
    }

    if (encodeMode) {
        fuzz::PcmSource src;
        src.Shift = (opt >> 4) & 3;
        fuzz::PcmSource::Frame f;
        for (long frame = 0; frame < MaxFrames && src.Read(in, &f); frame++) {
            uint8_t bits[NBuilds][LBC_MAX_FRAME_BYTES];
            int n[NBuilds];
            for (int k = 0; k < Used; k++) {
                if (f.reset) {
                    Builds[k].encoder_reset(enc[k]);
                    Builds[k].decoder_reset(dec[k]);
                }
                Builds[k].encoder_set_rate(enc[k], f.rate);
                n[k] = Builds[k].encode(enc[k], f.pcm, bits[k]);
                fuzz::Count.encoded++;
            }
            for (int k = 1; k < Used; k++) {
                if (n[k] != n[0]) fuzz::Fail(Builds[k].name, "lbc_encode return", frame);
                if (std::memcmp(bits[k], bits[0], static_cast<size_t>(n[0])))
                    fuzz::Fail(Builds[k].name, "coded bytes", frame);
            }
            SameState(enc, frame);
            DecodeAll(dec, bits[0], static_cast<size_t>(n[0]), frame);
        }
    } else {
        using fuzz::FrameStep;
        for (long step = 0; step < MaxSteps; step++) {
            FrameStep s = fuzz::ReadFrame(in);
            if (s.kind == FrameStep::End) break;
            if (s.kind == FrameStep::Reset) {
                for (int k = 0; k < Used; k++) Builds[k].decoder_reset(dec[k]);
                continue;
            }
            DecodeAll(dec, s.Data(), s.Len(), step);
        }
    }
    for (int k = 0; k < Used; k++) {
        Builds[k].encoder_destroy(enc[k]);
        Builds[k].decoder_destroy(dec[k]);
    }
    return 0;
}
