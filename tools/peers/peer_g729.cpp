// SPDX-License-Identifier: BSD-2-Clause
// G.729 (8 kbit/s CS-ACELP) through libbcg729: 80-sample frames of 10
// bytes, VAD/DTX off.
#include <cstdint>

// The library's headers declare C functions without C linkage of their own.
extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

#include "peers.h"

namespace peers {

namespace {

class G729 {
public:
    G729() : enc_(initBcg729EncoderChannel(0)), dec_(initBcg729DecoderChannel()) {}
    ~G729()
    {
        closeBcg729EncoderChannel(enc_);
        closeBcg729DecoderChannel(dec_);
    }
    G729(const G729 &) = delete;
    G729 &operator=(const G729 &) = delete;

    int FrameSamples() const { return 80; }
    int MaxBytes() const { return 10; }
    int Encode(const int16_t *frame, uint8_t *out)
    {
        uint8_t length = 0;
        bcg729Encoder(enc_, frame, out, &length);
        return length;
    }
    void Decode(const uint8_t *in, int bytes, int16_t *frame)
    {
        bcg729Decoder(dec_, in, static_cast<uint8_t>(bytes), 0, 0, 0, frame);
    }

private:
    bcg729EncoderChannelContextStruct *enc_;
    bcg729DecoderChannelContextStruct *dec_;
};

}  // namespace

Result RunG729(const std::vector<int16_t> &speech)
{
    G729 codec;
    return RunFrames(codec, speech);
}

}  // namespace peers
