/*
 * Runs the codec's global coder and decoder in process over whole sample vectors, and makes random
 * coded streams to feed the decoder. Encode cuts the samples into frames and appends their coded
 * bytes with no separators; Decode finds each boundary again by passing the frame's first byte to
 * FrameLength. Codec state and the working rate live in globals, so InitCodec has to run before
 * the first Encode or Decode, and later calls continue from the state earlier ones left.
 */
#include "codec_run.h"

#include <algorithm>
#include <cstring>

namespace testutil {

void InitCodec(bool useVx)
{
    UseVx = useVx ? 1 : 0;
    Init_Coder();
    Init_Decod();
    if (useVx) {
        Init_Vad();
        Init_Cod_Cng();
    }
    // Set up whatever the flag says, since a stream from RandomFrames holds SID frames in either
    // case.
    Init_Dec_Cng();
}

// Rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3. The limits are tested first because
// casting a value outside the int16_t range is undefined.
int16_t ToPcm(double x)
{
    if (x < -32767.5) return -32768;
    if (x > 32766.5) return 32767;
    return static_cast<int16_t>(x < 0 ? x - 0.5 : x + 0.5);
}

std::vector<uint8_t> Encode(const std::vector<int16_t> &pcm, const std::vector<int> &rates)
{
    std::vector<uint8_t> out;
    size_t frames = std::max<size_t>(1, pcm.size() / FRAME_LEN);
    for (size_t f = 0; f < frames; f++) {
        // Needs at least one entry in rates; frames past its end reuse the last one.
        WrkRate = rates[std::min(f, rates.size() - 1)];
        if (WrkRate == Rate53) reset_max_time();
        double buf[FRAME_LEN] = {};
        for (size_t i = 0; i < FRAME_LEN && f * FRAME_LEN + i < pcm.size(); i++)
            buf[i] = pcm[f * FRAME_LEN + i];
        unsigned char bytes[24];
        Coder(buf, bytes);
        out.insert(out.end(), bytes, bytes + FrameLength(bytes[0]));
    }
    return out;
}

std::vector<int16_t> Decode(const std::vector<uint8_t> &bits, const std::vector<int16_t> &erasures)
{
    std::vector<int16_t> out;
    unsigned char frame[24] = {};
    size_t pos = 0;
    for (size_t f = 0; pos < bits.size(); f++) {
        size_t len = FrameLength(bits[pos]);
        int erasure = f < erasures.size() ? erasures[f] : 0;
        // A cut frame copies just the bytes that are left and overrides the caller's erasure word.
        // The rest of the buffer still holds bytes of earlier frames.
        if (pos + len > bits.size()) {
            len = bits.size() - pos;
            erasure = 1;
        }
        std::memcpy(frame, &bits[pos], len);
        pos += len;
        double buf[FRAME_LEN];
        Decod(buf, frame, erasure);
        for (double x : buf) out.push_back(ToPcm(x));
    }
    return out;
}

}  // namespace testutil

namespace testutil {

namespace {

// Small deterministic generator (the standard distributions differ between
// library implementations).
struct Lcg {
    uint64_t s;
    uint32_t Next(uint32_t n)
    {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<uint32_t>((s >> 33) % n);
    }
};

LineRec RandomActive(Lcg &g, int rate)
{
    LineRec l{};
    l.LspIndex = static_cast<int32_t>(g.Next(1u << 24));
    for (int h = 0; h < 2; h++) l.OpenLoopLag[h] = 18 + static_cast<int32_t>(g.Next(124));
    for (int s = 0; s < SUBFRAMES; s++) {
        SubfrRec &r = l.Subfr[s];
        r.AcbLag = (s & 1) ? static_cast<int32_t>(g.Next(4)) : 1;
        // Follows the table choice in UseAcbk170: at Rate63 a base lag of 57 draws from 85 gain
        // rows, one of 58 from 170.
        bool small = rate == Rate63 && l.OpenLoopLag[s >> 1] < 58;
        r.AcbGainIndex = static_cast<int32_t>(g.Next(small ? 85 : 170));
        r.FcbGainIndex = static_cast<int32_t>(g.Next(24));
        r.Grid = static_cast<int32_t>(g.Next(2));
        if (rate == Rate63) {
            r.TrainFlag = small ? static_cast<int32_t>(g.Next(2)) : 0;
            r.PulseSigns = static_cast<int32_t>(g.Next(1u << (s & 1 ? 5 : 6)));
            r.PulsePositions = static_cast<int32_t>(g.Next(s & 1 ? 142506 : 593775));
        } else {
            r.PulseSigns = static_cast<int32_t>(g.Next(16));
            r.PulsePositions = static_cast<int32_t>(g.Next(4096));
        }
    }
    return l;
}

}  // namespace

std::vector<uint8_t> RandomFrames(uint32_t seed, size_t count)
{
    Lcg g{seed};
    // Active frames overwrite the global WrkRate with their random rate, so the caller's value is
    // put back at the end.
    int32_t keepRate = WrkRate;
    std::vector<uint8_t> out;
    for (size_t f = 0; f < count; f++) {
        unsigned char bytes[24];
        uint32_t kind = g.Next(10);
        LineRec l{};
        int16_t ftyp = 1;
        if (kind < 7) {
            WrkRate = static_cast<int32_t>(g.Next(2));
            l = RandomActive(g, WrkRate);
        } else if (kind < 9) {
            ftyp = 2;
            l.LspIndex = static_cast<int32_t>(g.Next(1u << 24));
            l.Subfr[0].FcbGainIndex = static_cast<int32_t>(g.Next(64));
        } else {
            ftyp = 0;
        }
        Line_Pack(&l, bytes, ftyp);
        out.insert(out.end(), bytes, bytes + FrameLength(bytes[0]));
    }
    WrkRate = keepRate;
    return out;
}

}  // namespace testutil
