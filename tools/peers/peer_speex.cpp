// SPDX-License-Identifier: BSD-2-Clause
// Speex narrowband through libspeex: 20 ms frames at a fixed quality
// setting (no VBR, VAD or DTX; library default complexity; the decoder's
// perceptual enhancer on, as by default).
#include <speex/speex.h>

#include "peers.h"

namespace peers {

namespace {

// Adapts libspeex to RunFrames, and finds the quality setting that belongs to a bitrate. Encode
// and Decode share one bit buffer, which works because each call first replaces its contents.
class SpeexNb {
public:
    explicit SpeexNb(int quality)
        : enc_(speex_encoder_init(&speex_nb_mode)), dec_(speex_decoder_init(&speex_nb_mode))
    {
        speex_encoder_ctl(enc_, SPEEX_SET_QUALITY, &quality);
        int enhance = 1;
        speex_decoder_ctl(dec_, SPEEX_SET_ENH, &enhance);
        speex_bits_init(&bits_);
    }
    ~SpeexNb()
    {
        speex_bits_destroy(&bits_);
        speex_encoder_destroy(enc_);
        speex_decoder_destroy(dec_);
    }
    SpeexNb(const SpeexNb &) = delete;
    SpeexNb &operator=(const SpeexNb &) = delete;

    int FrameSamples() const { return 160; }
    int MaxBytes() const { return 200; }
    int Encode(const int16_t *frame, uint8_t *out)
    {
        // Without the reset, the bits of this frame would be appended to those of the frames
        // before.
        speex_bits_reset(&bits_);
        speex_encode_int(enc_, const_cast<int16_t *>(frame), &bits_);
        // The output is filled up to whole bytes: at 5950 bit/s a frame has 119 bits and takes 15
        // bytes.
        return speex_bits_write(&bits_, reinterpret_cast<char *>(out), MaxBytes());
    }
    void Decode(const uint8_t *in, int bytes, int16_t *frame)
    {
        speex_bits_read_from(&bits_, reinterpret_cast<const char *>(in), bytes);
        speex_decode_int(dec_, &bits_, frame);
    }

private:
    void *enc_, *dec_;
    SpeexBits bits_;
};

}  // namespace

int SpeexNbQualityFor(int bitsPerSecond)
{
    // Qualities are tried in rising order, so the first match is the lowest. The comparison is
    // exact, and BuildModes leaves out a rate that gives -1.
    for (int quality = 0; quality <= 10; quality++) {
        void *enc = speex_encoder_init(&speex_nb_mode);
        int rate = 0;
        speex_encoder_ctl(enc, SPEEX_SET_QUALITY, &quality);
        speex_encoder_ctl(enc, SPEEX_GET_BITRATE, &rate);
        speex_encoder_destroy(enc);
        if (rate == bitsPerSecond) return quality;
    }
    return -1;
}

Result RunSpeexNb(int quality, const std::vector<int16_t> &speech)
{
    SpeexNb codec(quality);
    return RunFrames(codec, speech);
}

}  // namespace peers
