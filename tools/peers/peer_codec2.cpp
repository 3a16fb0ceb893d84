// SPDX-License-Identifier: BSD-2-Clause
// Codec 2 through libcodec2.
#include <codec2/codec2.h>

#include "peers.h"

namespace peers {

namespace {

// Wraps a libcodec2 encoder and decoder, both created for the same mode, in the interface that
// RunFrames drives; RunCodec2 makes a fresh pair for each run.
class Codec2 {
public:
    explicit Codec2(int mode) : enc_(codec2_create(mode)), dec_(codec2_create(mode)) {}
    ~Codec2()
    {
        codec2_destroy(enc_);
        codec2_destroy(dec_);
    }
    Codec2(const Codec2 &) = delete;
    Codec2 &operator=(const Codec2 &) = delete;

    int FrameSamples() const { return codec2_samples_per_frame(enc_); }
    int MaxBytes() const { return codec2_bytes_per_frame(enc_); }
    int Encode(const int16_t *frame, uint8_t *out)
    {
        codec2_encode(enc_, out, const_cast<int16_t *>(frame));
        // The coded size is fixed by the mode: in mode 3200, 160 samples (20 ms) make 64 bits, so
        // 8 bytes.
        return MaxBytes();
    }
    void Decode(const uint8_t *in, int, int16_t *frame) { codec2_decode(dec_, frame, in); }

private:
    CODEC2 *enc_, *dec_;
};

}  // namespace

Result RunCodec2(int mode, const std::vector<int16_t> &speech)
{
    Codec2 codec(mode);
    return RunFrames(codec, speech);
}

}  // namespace peers
