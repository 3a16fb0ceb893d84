// SPDX-License-Identifier: BSD-2-Clause
// The noise-robust voice activity detector (LBC_VAD_ROBUST). On real speech
// with pauses in generated noises it saves the pauses, keeps the speech and
// gives comfort noise at the noise's level; it follows steps of the noise,
// starts in noise and in speech, keeps DTMF digits as they are, and codes
// noise too loud for the comfort noise as speech at 5.3 kbit/s. Then its
// rules on frames made for them: the hangovers, a drop of the noise, tones,
// digital silence. The signals and measures are those of tools/vadeval.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "cng/vadrob2.h"
#include "codec/lbctypes.h"
#include "vadmetrics.h"
#include "vadscene.h"

using namespace vadeval;

namespace {

constexpr uint64_t kSeed = 5;

// Two utterances after and between pauses of 3 s, in the noise at a level.
Mixture SpeechInNoise(Noise noise, double dbov, bool startInSpeech = false)
{
    Scene s = SpeechWithPauses({"hts1a", "morig"}, 3.0, startInSpeech);
    std::vector<double> n = NoiseAt(noise, dbov, s.speech.size(), kSeed);
    return MakeMixture(std::move(s), std::move(n));
}

// Frames of a coded run in pauses after the settling time (see Measure).
std::vector<size_t> PauseFrames(const Mixture &m, const Coded &c)
{
    std::vector<size_t> frames;
    for (size_t f = 1; f < c.types.size(); f++) {
        const long first = static_cast<long>(f * kFrame) - kDelay;
        for (const auto &p : m.scene.pauses)
            if (first >= kSettleSeconds * kRate && first >= static_cast<long>(p.first) &&
                first + kFrame <= static_cast<long>(p.second))
                frames.push_back(f);
    }
    return frames;
}

}  // namespace

// The goals on a table of noises and levels: at least 90 % of the pause
// frames sent as SID or untransmitted frames, no more than 0.5 % of the
// speech frames (6 dB above the noise) and 5 ms per onset lost, and the
// comfort noise within 2 dB of the noise's level in 150-3400 Hz (3 dB for
// brown noise at -24 dBov, above the highest level the SID gain reaches for
// it). Babble is speech to the detector: nothing of it is lost either.
TEST(VadRobust, PausesSavedSpeechKeptComfortNoiseAtTheNoiseLevel)
{
    struct Case {
        Noise noise;
        double dbov, minSaved, maxLevelError;
    } cases[] = {
        {Noise::White, -45, 0.9, 2.0}, {Noise::Pink, -40, 0.9, 2.0}, {Noise::Brown, -32, 0.9, 2.0},
        {Noise::Brown, -24, 0.9, 3.0}, {Noise::Car, -40, 0.9, 2.0},  {Noise::Car, -20, 0.9, 2.0},
        {Noise::Babble, -40, 0.0, 0.0},
    };
    for (const Case &c : cases) {
        const Mixture m = SpeechInNoise(c.noise, c.dbov);
        const Figures f = Measure(m, RunCodec(m.input, LBC_RATE_63, LBC_VAD_ROBUST));
        const std::string what = std::string(NoiseName(c.noise)) + " " + std::to_string(c.dbov);
        std::printf("%s: pauses saved %.1f %%, speech as noise %.2f %%, clipped %.1f ms per onset, "
                    "comfort noise %+.1f dB\n",
                    what.c_str(), 100 * f.pauseSaved, 100 * f.speechAsNoise, f.clipMean, f.cnLevel);
        ASSERT_GT(f.speechFrames, 20u) << what;
        EXPECT_GE(f.pauseSaved, c.minSaved) << what;
        EXPECT_LE(f.speechAsNoise, 0.005) << what;
        EXPECT_LE(f.clipMean, 5.0) << what;
        if (c.minSaved > 0) {
            EXPECT_LE(std::fabs(f.cnLevel), c.maxLevelError) << what;
        }
    }
}

// White noise at -30 dBov is louder than any comfort noise: no frame is
// sent as noise, the pauses go at 5.3 kbit/s although the rate is 6.3, and
// the speech at 6.3. At -35 dBov (3.8 dB above the ceiling) the same.
TEST(VadRobust, NoiseTooLoudForTheComfortNoiseIsCodedAt53)
{
    for (double dbov : {-30.0, -35.0}) {
        const Mixture m = SpeechInNoise(Noise::White, dbov);
        const Coded c = RunCodec(m.input, LBC_RATE_63, LBC_VAD_ROBUST);
        size_t at53 = 0;
        const std::vector<size_t> pauses = PauseFrames(m, c);
        for (size_t f : pauses) at53 += c.types[f] == LBC_FRAME_ACTIVE_53;
        for (size_t f = 0; f < c.types.size(); f++) ASSERT_LT(c.types[f], 2) << dbov << " frame " << f;
        EXPECT_GE(at53, pauses.size() * 9 / 10) << dbov;
        const Figures f = Measure(m, c);
        EXPECT_EQ(f.speechAsNoise, 0.0);
        const Coded at63 = RunCodec(m.input, LBC_RATE_53, LBC_VAD_ROBUST);
        for (int t : at63.types) ASSERT_EQ(t, LBC_FRAME_ACTIVE_53);
    }
}

// Noise alone that steps up by 10 or 20 dB (or down by 20) after 6 s:
// compression resumes within 2 s of the step, and starts within 1 s of the
// beginning of the input.
TEST(VadRobust, CompressionResumesAfterNoiseStepsAndStartsInNoise)
{
    struct Case {
        Noise noise;
        double dbov, step;
    } cases[] = {{Noise::White, -55, 10}, {Noise::Car, -45, 20}, {Noise::Pink, -40, -20}};
    for (const Case &c : cases) {
        const size_t half = 6 * kRate;
        std::vector<double> x = NoiseAt(c.noise, c.dbov, 2 * half, kSeed);
        for (size_t i = half; i < x.size(); i++) x[i] *= std::pow(10.0, c.step / 20.0);
        const Coded run = RunCodec(Mix(std::vector<double>(x.size(), 0.0), x), LBC_RATE_63,
                                   LBC_VAD_ROBUST);
        const double start = ResumeSeconds(run, 0), resume = ResumeSeconds(run, half);
        std::printf("%s %.0f dBov, %+.0f dB: compression from %.2f s, %.2f s after the step\n",
                    NoiseName(c.noise), c.dbov, c.step, start, resume);
        EXPECT_GE(start, 0.0);
        EXPECT_LE(start, 1.0);
        EXPECT_GE(resume, 0.0);
        EXPECT_LE(resume, 2.0);
    }
}

// Speech from the very first sample: the detector, whose floor is still
// empty, loses none of it.
TEST(VadRobust, StartInSpeechLosesNothing)
{
    for (Noise noise : {Noise::White, Noise::Car}) {
        const Mixture m = SpeechInNoise(noise, -40, true);
        const Figures f = Measure(m, RunCodec(m.input, LBC_RATE_63, LBC_VAD_ROBUST));
        EXPECT_EQ(f.speechAsNoise, 0.0) << NoiseName(noise);
        EXPECT_GE(f.pauseSaved, 0.9) << NoiseName(noise);
    }
}

// DTMF digits in noise, a short one (70 ms) after another and one held
// for 2.1 s, longer than the floor's window: every frame with a tone is
// coded as speech, and the digits detected in the decoded speech are those
// of coding without silence compression, as long.
TEST(VadRobust, DtmfDigitsDecodeAsWithoutIt)
{
    const std::string digits = "1234567890*#ABCD5+9";
    std::vector<double> x(2 * kRate, 0.0);
    const size_t first = x.size();
    const std::vector<double> tones = DtmfDigits(digits, 70.0, 70.0, -24.0);
    x.insert(x.end(), tones.begin(), tones.end());
    const size_t end = x.size();
    x.resize(x.size() + kRate, 0.0);
    const std::vector<int16_t> pcm = Mix(x, NoiseAt(Noise::Pink, -45, x.size(), kSeed));

    const Coded plain = RunCodec(pcm, LBC_RATE_63, 0);
    const Coded robust = RunCodec(pcm, LBC_RATE_63, LBC_VAD_ROBUST);
    for (size_t f = (first + kDelay) / kFrame; f < (end + kDelay) / kFrame; f++)
        EXPECT_FALSE(robust.Noise(f)) << "frame " << f;
    const std::vector<DtmfTone> want = DetectDtmf(plain.decoded), got = DetectDtmf(robust.decoded);
    std::string wantDigits, gotDigits;
    for (const DtmfTone &t : want) wantDigits += t.digit;
    for (const DtmfTone &t : got) gotDigits += t.digit;
    EXPECT_EQ(wantDigits, "1234567890*#ABCD59");
    ASSERT_EQ(gotDigits, wantDigits);
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_NEAR(static_cast<double>(got[i].start), static_cast<double>(want[i].start), 80.0);
        EXPECT_NEAR(static_cast<double>(got[i].length), static_cast<double>(want[i].length), 80.0);
    }
}

namespace {

// The detector alone, fed frames one by one. Its comfort-noise check sees a
// frame without energy, so that no noise is ever too loud here.
class VadRobRules : public ::testing::Test {
protected:
    VadRobRules() : rng_(kSeed) { Init_Vad_Rob(&vr_); }

    // A frame of white noise at the level, with samples [burstFirst,
    // burstEnd) 30 dB louder.
    int Frame(double dbov, int burstFirst = 0, int burstEnd = 0, double toneHz = 0.0)
    {
        double x[FRAME_LEN];
        const double rms = DbovToRms(dbov);
        for (int i = 0; i < FRAME_LEN; i++) {
            x[i] = rms * rng_.Gaussian() * (i >= burstFirst && i < burstEnd ? 31.6 : 1.0);
            if (toneHz > 0.0) x[i] += 3000.0 * std::sin(6.283185307179586 * toneHz * (n_ + i) / kRate);
        }
        n_ += FRAME_LEN;
        const double acf[LPC_ORDER + 1] = {};
        return Comp_Vad_Rob(&vr_, x, acf);
    }
    // Decisions of `count` frames of noise.
    std::string Noise(int count, double dbov)
    {
        std::string d;
        for (int i = 0; i < count; i++) d += static_cast<char>('0' + Frame(dbov));
        return d;
    }

    VadRobRec vr_;
    Rng rng_;
    long n_ = 0;
};

}  // namespace

// The first frames are speech while the floor fills, four of them and, as
// a run, eight more of hangover; then steady noise is noise.
TEST_F(VadRobRules, StartThenSteadyNoise)
{
    EXPECT_EQ(Noise(12, -50), std::string(12, '1'));
    const std::string d = Noise(100, -50);
    EXPECT_EQ(d.substr(10), std::string(90, '0')) << d;
}

// A burst within one frame (it ends before the samples the next frame's
// first block reads) is speech with three frames of hangover; a run of
// five frames holds eight.
TEST_F(VadRobRules, HangoverAfterALoneFrameAndAfterARun)
{
    Noise(60, -50);
    EXPECT_EQ(Frame(-50, 0, 150), RobSpeech);
    EXPECT_EQ(Noise(5, -50), "11100");
    Noise(20, -50);
    for (int i = 0; i < 5; i++) EXPECT_EQ(Frame(-50, 0, i == 4 ? 150 : FRAME_LEN), RobSpeech);
    EXPECT_EQ(Noise(10, -50), "1111111100");
}

// Noise that drops by 20 dB: the first quiet frame (once the blocks hold
// only quiet samples) is far below the noise and speech, with three more,
// and the noise is noise again after that.
TEST_F(VadRobRules, DropOfTheNoise)
{
    Noise(60, -40);
    const std::string d = Noise(10, -60);
    EXPECT_EQ(d.substr(0, 4), "1111") << d;
    EXPECT_EQ(d.substr(5), "00000") << d;
}

// A 1 kHz tone over the noise stays speech for 3 s, past the floor's
// window; the noise after it is noise again once the hangover is over.
TEST_F(VadRobRules, ToneStaysSpeech)
{
    Noise(60, -50);
    for (int i = 0; i < 100; i++) ASSERT_EQ(Frame(-50, 0, 0, 1000.0), RobSpeech) << "frame " << i;
    EXPECT_EQ(Noise(20, -50).substr(12), "00000000");
}

// Digital silence lies below the lowest floor (white noise at -62 dBov):
// it is noise, and noise at -55 dBov after it is speech (it rose above).
TEST_F(VadRobRules, SilenceIsNoiseBelowTheLowestFloor)
{
    Noise(20, -200);
    EXPECT_EQ(Noise(20, -200), std::string(20, '0'));
    EXPECT_EQ(Frame(-45), RobSpeech);
}
