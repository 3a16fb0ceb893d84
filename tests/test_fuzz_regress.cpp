// SPDX-License-Identifier: BSD-2-Clause
// What the fuzz targets (tests/fuzz) found, kept as tests: each reproducer
// replayed through the target's own reading of the input
// (fuzz/fuzz_common.h), with what went wrong checked directly, and the
// checks widened to the signals of the same kind.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <vector>

#include "codec_run.h"
#include "fuzz/fuzz_common.h"
#include "testutil.h"

namespace {

constexpr int FpFlags = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

// Codes one frame and decodes it with both decoders (postfilter on and
// off); returns the floating-point exception flags that were raised.
int CodeFrameFlags(lbc_encoder *enc, lbc_decoder *const dec[2], const int16_t *pcm, int rate)
{
    std::feclearexcept(FE_ALL_EXCEPT);
    lbc_encoder_set_rate(enc, rate);
    uint8_t bits[LBC_MAX_FRAME_BYTES];
    int n = lbc_encode(enc, pcm, bits);
    int16_t out[LBC_FRAME_SAMPLES];
    for (int k = 0; k < 2; k++) lbc_decode(dec[k], bits, static_cast<size_t>(n), out);
    return std::fetestexcept(FpFlags);
}

struct Codecs {
    explicit Codecs(int encFlags)
        : enc(lbc_encoder_create(LBC_RATE_63, encFlags)),
          dec{lbc_decoder_create(0), lbc_decoder_create(LBC_NO_POSTFILTER)}
    {
    }
    ~Codecs()
    {
        lbc_encoder_destroy(enc);
        for (lbc_decoder *d : dec) lbc_decoder_destroy(d);
    }
    lbc_encoder *enc;
    lbc_decoder *dec[2];
};

}  // namespace

// fuzz_differential_fptrap, on its seed gen_square_63 (25 bytes): a
// full-scale 100 Hz square wave coded at 6.3 kbit/s. The multipulse search
// marked the pulse slots already taken with a NaN and compared it with an
// ordered >, which raises the invalid-operation exception (in the code g++
// makes: comisd); a program that unmasks it was killed by SIGFPE on the
// first active frame. Coding and decoding must raise no exception flag.
TEST(FuzzRegress, SquareWaveRaisesNoFloatingPointException)
{
    const uint8_t repro[] = {0x27, 0x06, 0x27, 0x06, 0x27, 0x06, 0x27, 0x06, 0x27,
                             0x06, 0x27, 0x06, 0x27, 0x06, 0x27, 0x06, 0x27, 0x06,
                             0x27, 0x06, 0x27, 0x06, 0x27, 0x06, 0x01};
    fuzz::Input in(repro, sizeof repro);
    const uint8_t opt = in.Back();
    ASSERT_EQ(opt, 0x01);  // fuzz_differential: encode, no VAD, postfilter off, full scale
    fuzz::PcmSource src;
    Codecs c(0);
    fuzz::PcmSource::Frame f;
    int frames = 0;
    while (src.Read(in, &f)) {
        ASSERT_EQ(f.pcm[0], -32768);
        EXPECT_EQ(CodeFrameFlags(c.enc, c.dec, f.pcm, f.rate), 0) << "frame " << frames;
        frames++;
    }
    EXPECT_EQ(frames, 12);
}

// fuzz_encoder and fuzz_encoder_fptrap, on inputs coded with the
// noise-robust detector whose first frame holds a tone: the detector's
// floors stay empty (a huge sentinel) under a tone, and the bounds of its
// noise energies, multiples of the floors, overflowed to infinity there;
// the noise energies came out infinite (fuzz_encoder's finite-state check)
// and the FP-trap build stopped at the overflow. Below: a tone from the
// first sample on, with every detector.
//
// The same on speech and on signals far from it, at both rates, with and
// without VAD, decoded with and without the postfilter: no exception flag,
// and every double of the encoder's state finite.
TEST(FuzzRegress, NoFloatingPointExceptionOnSpeechOrExtremeSignals)
{
    const size_t n = 30 * LBC_FRAME_SAMPLES;
    std::vector<std::vector<int16_t>> signals(7, std::vector<int16_t>(n));
    std::vector<int16_t> speech = testutil::Speech("hts1a", n);
    testutil::UniformLcg lcg(3);
    for (size_t i = 0; i < n; i++) {
        signals[0][i] = (i / 40) % 2 ? 32767 : -32768;               // square wave
        signals[1][i] = i % 2 ? 32767 : -32768;                      // alternating extremes
        signals[2][i] = lcg.Next() < 0 ? 32767 : -32768;             // random extremes
        signals[3][i] = i % 240 == 17 ? -32768 : 0;                  // one impulse a frame
        signals[4][i] = static_cast<int16_t>(i < n / 2 ? 32767 : 0);  // DC, then silence
        signals[5][i] = speech[i];
        signals[6][i] = static_cast<int16_t>(16000.0 * std::sin(0.7853981633974483 * i));  // 1 kHz
    }
    for (size_t s = 0; s < signals.size(); s++) {
        for (int rate : {LBC_RATE_63, LBC_RATE_53}) {
            for (int flags : {0, static_cast<int>(LBC_VAD), static_cast<int>(LBC_VAD_ROBUST)}) {
                Codecs c(flags);
                for (size_t f = 0; f < n / LBC_FRAME_SAMPLES; f++) {
                    ASSERT_EQ(CodeFrameFlags(c.enc, c.dec, &signals[s][f * LBC_FRAME_SAMPLES], rate), 0)
                        << "signal " << s << " rate " << rate << " flags " << flags << " frame " << f;
                    fuzz::FiniteAndGuarded finite;
                    fuzz::Visit(finite, *c.enc, *c.enc);
                    ASSERT_EQ(finite.bad, nullptr) << "signal " << s << " flags " << flags << " frame " << f;
                }
            }
        }
    }
}
