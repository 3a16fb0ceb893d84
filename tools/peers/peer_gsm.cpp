// SPDX-License-Identifier: BSD-2-Clause
// GSM full rate (13 kbit/s RPE-LTP) through libgsm: 160-sample frames of
// 33 bytes.
#include <gsm.h>

#include "peers.h"

namespace peers {

namespace {

// Adapts libgsm to RunFrames with two separate handles, since encoder and decoder each carry state
// from frame to frame.
class GsmFullRate {
public:
    GsmFullRate() : enc_(gsm_create()), dec_(gsm_create()) {}
    ~GsmFullRate()
    {
        gsm_destroy(enc_);
        gsm_destroy(dec_);
    }
    GsmFullRate(const GsmFullRate &) = delete;
    GsmFullRate &operator=(const GsmFullRate &) = delete;

    int FrameSamples() const { return 160; }
    int MaxBytes() const { return static_cast<int>(sizeof(gsm_frame)); }
    int Encode(const int16_t *frame, uint8_t *out)
    {
        gsm_encode(enc_, const_cast<gsm_signal *>(frame), out);
        // gsm_encode returns no length, so the fixed frame size is reported: 33 bytes per 20 ms,
        // which is 13.2 kbit/s when stored in whole bytes.
        return MaxBytes();
    }
    void Decode(const uint8_t *in, int, int16_t *frame)
    {
        gsm_decode(dec_, const_cast<gsm_byte *>(in), frame);
    }

private:
    gsm enc_, dec_;
};

}  // namespace

Result RunGsmFullRate(const std::vector<int16_t> &speech)
{
    GsmFullRate codec;
    return RunFrames(codec, speech);
}

}  // namespace peers
