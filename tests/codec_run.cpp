// SPDX-License-Identifier: BSD-2-Clause
#include "codec_run.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "codec/util2.h"

namespace testutil {

// Throws if either handle is null, so a constructed channel holds both an encoder and a decoder.
Channel::Channel(int rate, int encFlags, int decFlags)
    : Enc(lbc_encoder_create(rate, encFlags)), Dec(lbc_decoder_create(decFlags))
{
    if (Enc == nullptr || Dec == nullptr)
        throw std::runtime_error("cannot create the codec channel");
}

Channel::~Channel()
{
    lbc_encoder_destroy(Enc);
    lbc_decoder_destroy(Dec);
}

// Works on the channel's own encoder, so a second call continues from the state the first one
// left. An empty rates list leaves the encoder's current rate alone; otherwise the last entry
// serves the remaining frames. Input shorter than one frame is padded with zeros.
std::vector<uint8_t> Channel::Encode(const std::vector<int16_t> &pcm, const std::vector<int> &rates)
{
    std::vector<uint8_t> out;
    size_t frames = std::max<size_t>(1, pcm.size() / FRAME_LEN);
    for (size_t f = 0; f < frames; f++) {
        if (!rates.empty())
            lbc_encoder_set_rate(Enc, rates[std::min(f, rates.size() - 1)]);
        int16_t buf[FRAME_LEN] = {};
        for (size_t i = 0; i < FRAME_LEN && f * FRAME_LEN + i < pcm.size(); i++)
            buf[i] = pcm[f * FRAME_LEN + i];
        uint8_t bytes[LBC_MAX_FRAME_BYTES];
        int n = lbc_encode(Enc, buf, bytes);
        out.insert(out.end(), bytes, bytes + n);
    }
    return out;
}

std::vector<int16_t> Channel::Decode(const std::vector<uint8_t> &bits,
                                     const std::vector<int16_t> &erasures)
{
    std::vector<int16_t> out;
    size_t pos = 0;
    for (size_t f = 0; pos < bits.size(); f++) {
        // The length is read from the stream even for an erased frame, which reaches the decoder
        // as a null pointer with length 0, so that pos still lands on the next frame. At the end
        // avail may be smaller: with len 24 and 10 bytes left, the decoder gets 10 and the loop
        // stops.
        size_t len = static_cast<size_t>(FrameLength(bits[pos]));
        bool erased = f < erasures.size() && erasures[f] != 0;
        size_t avail = std::min(len, bits.size() - pos);
        int16_t pcm[FRAME_LEN];
        lbc_decode(Dec, erased ? nullptr : &bits[pos], erased ? 0 : avail, pcm);
        pos += avail;
        out.insert(out.end(), pcm, pcm + FRAME_LEN);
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
    // Returns a value in 0..n-1, so n must not be zero. It uses the upper 31 bits of the state
    // because the low bits of a generator modulo a power of two repeat after short periods.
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
    // Base lags span 18..141. With the AcbLag offsets below, Olp + Lid - 1 in Decod_Acbk runs from
    // 17 to 143, inside its accepted range of 1 to PITCH_MAX.
    for (int h = 0; h < 2; h++) l.OpenLoopLag[h] = 18 + static_cast<int32_t>(g.Next(124));
    for (int s = 0; s < SUBFRAMES; s++) {
        SubfrRec &r = l.Subfr[s];
        r.AcbLag = (s & 1) ? static_cast<int32_t>(g.Next(4)) : 1;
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

// The order of the draws is part of the result: adding, removing or moving a Next call changes the
// stream that a seed gives. Of the ten values of kind, seven give active frames, two SID and one
// untransmitted.
std::vector<uint8_t> RandomFrames(uint32_t seed, size_t count)
{
    Lcg g{seed};
    std::vector<uint8_t> out;
    for (size_t f = 0; f < count; f++) {
        unsigned char bytes[24];
        uint32_t kind = g.Next(10);
        LineRec l{};
        FrameType ftyp = FrameActive;
        int32_t rate = Rate63;
        if (kind < 7) {
            rate = static_cast<int32_t>(g.Next(2));
            l = RandomActive(g, rate);
        } else if (kind < 9) {
            ftyp = FrameSid;
            l.LspIndex = static_cast<int32_t>(g.Next(1u << 24));
            l.Subfr[0].FcbGainIndex = static_cast<int32_t>(g.Next(64));
        } else {
            ftyp = FrameUntransmitted;
        }
        Line_Pack(&l, bytes, ftyp, rate);
        out.insert(out.end(), bytes, bytes + FrameLength(bytes[0]));
    }
    return out;
}

}  // namespace testutil
