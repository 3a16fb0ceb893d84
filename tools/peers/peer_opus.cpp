// SPDX-License-Identifier: BSD-2-Clause
// Opus through libopus at 8 kHz (narrowband, its SILK layer), application
// VOIP, constant bitrate, 20 ms frames of 160 samples; library default
// complexity.
#include <opus/opus.h>

#include <cstdio>
#include <cstdlib>

#include "peers.h"

namespace peers {

namespace {

// Adapts a libopus encoder and decoder to RunFrames, ending the program with a message when either
// cannot be created or a frame does not decode to full length.
class OpusNb {
public:
    explicit OpusNb(int bitsPerSecond)
    {
        int err = 0;
        enc_ = opus_encoder_create(8000, 1, OPUS_APPLICATION_VOIP, &err);
        // Skipped after an encoder failure, so that err still holds the first error for the
        // message.
        if (err == OPUS_OK) dec_ = opus_decoder_create(8000, 1, &err);
        if (err != OPUS_OK) {
            std::fprintf(stderr, "peers: opus: %s\n", opus_strerror(err));
            std::exit(1);
        }
        opus_encoder_ctl(enc_, OPUS_SET_BITRATE(bitsPerSecond));
        // With VBR off the packets keep one size: 8000 bit/s over 20 ms is 160 bits, so 20 bytes,
        // well below MaxBytes().
        opus_encoder_ctl(enc_, OPUS_SET_VBR(0));
    }
    ~OpusNb()
    {
        opus_encoder_destroy(enc_);
        opus_decoder_destroy(dec_);
    }
    OpusNb(const OpusNb &) = delete;
    OpusNb &operator=(const OpusNb &) = delete;

    int FrameSamples() const { return 160; }
    int MaxBytes() const { return 200; }
    int Encode(const int16_t *frame, uint8_t *out)
    {
        const opus_int32 n = opus_encode(enc_, frame, FrameSamples(), out, MaxBytes());
        // Negative values are error codes; returning 0 keeps the offsets in RunFrames from running
        // backwards.
        return n > 0 ? n : 0;
    }
    void Decode(const uint8_t *in, int bytes, int16_t *frame)
    {
        if (opus_decode(dec_, in, bytes, frame, FrameSamples(), 0) != FrameSamples()) {
            std::fprintf(stderr, "peers: opus: a frame did not decode\n");
            std::exit(1);
        }
    }

private:
    OpusEncoder *enc_ = nullptr;
    OpusDecoder *dec_ = nullptr;
};

}  // namespace

Result RunOpusNb(int bitsPerSecond, const std::vector<int16_t> &speech)
{
    OpusNb codec(bitsPerSecond);
    return RunFrames(codec, speech);
}

}  // namespace peers
