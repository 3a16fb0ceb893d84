// SPDX-License-Identifier: BSD-2-Clause
// Fuzz target: the encoder on any 16-bit PCM, every coded frame decoded
// again. The input's last byte sets the options (bit 0 VAD, bit 1 high-pass
// off, bit 2 decoder postfilter on, bits 3-4 the amplitude: full scale down
// to an eighth, bit 5 with bit 0 the noise-robust detector, bits 6-7 the
// encoder complexity); then each frame takes a control byte from the back
// (rate, source, reset: see fuzz::PcmSource) and its samples from the front
// or from a generator (square wave, DC, impulse, extremes, noise). After
// every frame:
//  - lbc_encode returns 24, 20, 4 or 1, the size its header gives; an
//    active frame has the rate set (or 5.3 kbit/s, for noise the robust
//    detector finds too loud), and without VAD every frame is active;
//  - the decoder takes the whole frame;
//  - every double of both states is finite, the guards intact, the LSPs
//    ordered;
//  - the encoder's copy of the decoder state is the decoder's: the same
//    LSP history and noise seed always, the same excitation history (and,
//    without the postfilter, synthesis memory) until the excitation of a
//    frame goes beyond 16 bits, which the encoder limits at once and the
//    decoder only at the frame's end: the format's own drift, counted;
//  - after a reset, encoder and decoder give what ones made afresh give.
#include "codec/exc2.h"
#include "fuzz_common.h"

namespace {

constexpr long MaxFrames = 64;

// The encoder's reconstruction state against the decoder's, or null.
const char *InStep(const lbc_encoder &e, const lbc_decoder &d, bool pf, bool excitation)
{
    if (std::memcmp(e.CodStat.LspPrev, d.DecStat.LspPrev, sizeof d.DecStat.LspPrev))
        return "LspPrev";
    if (e.UseVx && e.CodCng.NoiseSeed != d.DecCng.NoiseSeed) return "NoiseSeed";
    if (!excitation) return nullptr;
    if (std::memcmp(e.CodStat.ExcHist, d.DecStat.ExcHist, sizeof d.DecStat.ExcHist))
        return "ExcHist";
    if (!pf && std::memcmp(e.CodStat.RingFirMem, d.DecStat.SynMem, sizeof d.DecStat.SynMem))
        return "RingFirMem/SynMem";
    return nullptr;
}

// Whether the frame's excitation, built as the decoder builds it from the
// state before the frame, leaves the 16-bit range in one of the first three
// subframes, where a later subframe of the same frame can read it: the only
// way the encoder and the decoder may part.
bool ExcitationBeyond16Bits(const lbc_decoder &before, const uint8_t *frame, int size)
{
    unsigned char line[LBC_MAX_FRAME_BYTES] = {};
    std::memcpy(line, frame, static_cast<size_t>(size));
    FrameType ftyp = FrameActive;
    int32_t rate = before.WrkRate;
    LineRec l = Line_Unpk(line, &ftyp, 0, &rate);
    if (ftyp != FrameActive || l.Erased) return false;
    double exc[PITCH_MAX + FRAME_LEN];
    std::memcpy(exc, before.DecStat.ExcHist, sizeof before.DecStat.ExcHist);
    for (int i = 0; i < SUBFRAMES - 1; i++) {
        const SubfrRec &sub = l.Subfr[i];
        double *e = &exc[PITCH_MAX + i * SUBFR_LEN];
        double acb[SUBFR_LEN];
        Fcbk_Unpk(e, sub, l.OpenLoopLag[i >> 1], i, rate);
        Decod_Acbk(acb, &exc[i * SUBFR_LEN], l.OpenLoopLag[i >> 1], sub.AcbLag, sub.AcbGainIndex,
                   rate);
        for (int j = 0; j < SUBFR_LEN; j++) {
            e[j] += acb[j];
            if (Clip16(e[j]) != e[j]) return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::CheckMemberLists();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    [[maybe_unused]] fuzz::FpTrap trap;
    fuzz::Input in(data, size);
    const uint8_t opt = in.Back();
    const bool vad = opt & 1, robust = vad && (opt & 32), pf = opt & 4;
    const int encFlags = (robust ? LBC_VAD_ROBUST : vad ? LBC_VAD : 0) | (opt & 2 ? LBC_NO_HIGHPASS : 0);
    const int decFlags = pf ? 0 : LBC_NO_POSTFILTER;
    const int level = opt >> 6;
    fuzz::PcmSource src;
    src.Shift = (opt >> 3) & 3;

    lbc_encoder *enc = lbc_encoder_create(LBC_RATE_63, encFlags), *freshEnc = nullptr;
    lbc_decoder *dec = lbc_decoder_create(decFlags), *freshDec = nullptr;
    FUZZ_CHECK(enc && dec, "create", 0L);
    FUZZ_CHECK(lbc_encoder_set_complexity(enc, level) == LBC_OK, "set complexity", 0L);
    bool drifted = false;

    fuzz::PcmSource::Frame f;
    for (long frame = 0; frame < MaxFrames && src.Read(in, &f); frame++) {
        if (f.reset) {
            lbc_encoder_reset(enc);
            lbc_decoder_reset(dec);
            lbc_encoder_destroy(freshEnc);
            lbc_decoder_destroy(freshDec);
            freshEnc = lbc_encoder_create(f.rate, encFlags);
            freshDec = lbc_decoder_create(decFlags);
            FUZZ_CHECK(lbc_encoder_get_complexity(enc) == level, "complexity after reset", frame);
            lbc_encoder_set_complexity(freshEnc, level);
            drifted = false;
        }
        FUZZ_CHECK(lbc_encoder_set_rate(enc, f.rate) == LBC_OK, "lbc_encoder_set_rate", frame);
        uint8_t bits[LBC_MAX_FRAME_BYTES];
        const int n = lbc_encode(enc, f.pcm, bits);
        fuzz::Count.encoded++;
        FUZZ_CHECK(n == 24 || n == 20 || n == 4 || n == 1, "frame size", frame);
        FUZZ_CHECK(n == lbc_frame_bytes(bits[0]), "frame size = header", frame);
        const int type = bits[0] & 3;
        FUZZ_CHECK(type == f.rate || (vad && type >= 2) || (robust && type == LBC_FRAME_ACTIVE_53),
                   "frame type", frame);
        fuzz::CheckEncoder(*enc, frame);

        const lbc_decoder before = *dec;
        int16_t pcm[FRAME_LEN];
        FUZZ_CHECK(lbc_decode(dec, bits, static_cast<size_t>(n), pcm) == n, "lbc_decode", frame);
        fuzz::Count.decoded++;
        fuzz::CheckDecoder(*dec, frame);
        if (!pf) fuzz::CheckOutputTail(*dec, pcm, frame);
        if (type < 2) FUZZ_CHECK(dec->WrkRate == type, "decoder rate", frame);

        if (const char *d = InStep(*enc, *dec, pf, false))
            fuzz::Fail("encoder and decoder out of step", d, frame);
        if (const char *d = drifted ? nullptr : InStep(*enc, *dec, pf, true)) {
            if (!ExcitationBeyond16Bits(before, bits, n))
                fuzz::Fail("encoder and decoder out of step", d, frame);
            drifted = true;
            fuzz::Count.drift[src.Shift]++;
        }

        if (freshEnc) {
            uint8_t again[LBC_MAX_FRAME_BYTES];
            lbc_encoder_set_rate(freshEnc, f.rate);
            FUZZ_CHECK(lbc_encode(freshEnc, f.pcm, again) == n, "fresh encoder", frame);
            FUZZ_CHECK(std::memcmp(again, bits, static_cast<size_t>(n)) == 0,
                       "reset encoder = fresh", frame);
            int16_t out[FRAME_LEN];
            lbc_decode(freshDec, bits, static_cast<size_t>(n), out);
            FUZZ_CHECK(std::memcmp(out, pcm, sizeof out) == 0, "reset decoder = fresh", frame);
            fuzz::Count.encoded++;
            fuzz::Count.decoded++;
        }
    }
    lbc_encoder_destroy(enc);
    lbc_decoder_destroy(dec);
    lbc_encoder_destroy(freshEnc);
    lbc_decoder_destroy(freshDec);
    return 0;
}
