// SPDX-License-Identifier: BSD-2-Clause
// AMR-NB through libopencore-amrnb: 20 ms frames, DTX off, frames in the
// storage format (one header byte per frame).
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>

#include "peers.h"

namespace peers {

namespace {

class AmrNb {
public:
    explicit AmrNb(int mode)
        : mode_(static_cast<::Mode>(mode)), enc_(Encoder_Interface_init(0)),
          dec_(Decoder_Interface_init())
    {
    }
    ~AmrNb()
    {
        Encoder_Interface_exit(enc_);
        Decoder_Interface_exit(dec_);
    }
    AmrNb(const AmrNb &) = delete;
    AmrNb &operator=(const AmrNb &) = delete;

    int FrameSamples() const { return 160; }
    int MaxBytes() const { return 32; }
    int Encode(const int16_t *frame, uint8_t *out)
    {
        return Encoder_Interface_Encode(enc_, mode_, frame, out, 0);
    }
    void Decode(const uint8_t *in, int, int16_t *frame) { Decoder_Interface_Decode(dec_, in, frame, 0); }

private:
    ::Mode mode_;
    void *enc_, *dec_;
};

}  // namespace

Result RunAmrNb(int mode, const std::vector<int16_t> &speech)
{
    AmrNb codec(mode);
    return RunFrames(codec, speech);
}

}  // namespace peers
