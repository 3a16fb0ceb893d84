// SPDX-License-Identifier: BSD-2-Clause
// Whole-codec tests on real speech: frame sizes, encoder and decoder staying
// in step, quality floors and golden hashes of coded and decoded bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "codec_run.h"
#include "codec/util2.h"
#include "frame/coder2.h"
#include "frame/decod2.h"
#include "testutil.h"
#include "tools/quality/align.h"
#include "tools/quality/dsp.h"
#include "tools/quality/measures.h"

using namespace testutil;

namespace {

// Measured segmental SNR (dB, postfilter off) less a small margin.
constexpr double SNR63_HTS1A = 6.8, SNR53_HTS1A = 5.8, SNR63_FORIG = 10.6, SNR53_FORIG = 9.1;

// Hashes of the coded and decoded bytes of hts2a.
constexpr const char *GOLDEN_BITS63 = "414d998f93bdeb4c";
constexpr const char *GOLDEN_BITS53 = "6db3aa71667bb2b9";
constexpr const char *GOLDEN_BITSSW = "0f8fa3e457687055";
constexpr const char *GOLDEN_BITSNOH = "97199b3a28f33f6d";
constexpr const char *GOLDEN_DEC63 = "a139e2759e650db3";
constexpr const char *GOLDEN_DECSWFER = "dcb313d074e0fbb4";
constexpr const char *GOLDEN_DEC53NOP = "3157bbcb6f430c56";
// Hashes of the coded bytes of speech with noisy pauses (SpeechWithPauses)
// with silence compression, and of the robust detector's decoded speech.
constexpr const char *GOLDEN_BITSVAD63 = "76df8b8bf81ec1bf";
constexpr const char *GOLDEN_BITSVAD53 = "759f51801fdee7f3";
constexpr const char *GOLDEN_BITSROBUST = "2839b38a210cf7c4";
constexpr const char *GOLDEN_BITSROBUSTLOUD = "28c4c9297c41a4af";
constexpr const char *GOLDEN_DECROBUST = "4e0a78e84826d206";

std::vector<uint8_t> Bytes(const std::vector<int16_t> &pcm)
{
    std::vector<uint8_t> b(pcm.size() * 2);
    std::memcpy(b.data(), pcm.data(), b.size());
    return b;
}

// Rate pattern that switches often and irregularly.
std::vector<int> SwitchingRates(size_t frames)
{
    std::vector<int> r(frames);
    for (size_t i = 0; i < frames; i++) r[i] = ((i * 7) / 3) % 2;
    return r;
}

}  // namespace

// A fresh channel (decoder postfilter off) coded and decoded frame by frame
// through the frame functions, checking after every frame that it is valid
// (no field that the decoder refuses), that the encoder's copy of the
// decoder state equals the decoder's own, and that the encoder's
// reconstruction is the decoded speech. rates[f] and levels[f] are frame
// f's rate and encoder complexity (the last entry repeats).
class InStepTest : public ChannelTest {
protected:
    void ExpectInStep(const std::vector<int16_t> &pcm, const std::vector<int> &rates, int encFlags,
                      const std::vector<int> &levels = {0})
    {
        Remake(rates[0], encFlags, LBC_NO_POSTFILTER);
        lbc_encoder *enc = Enc();
        lbc_decoder *dec = Dec();
        size_t frames = pcm.size() / FRAME_LEN;
        for (size_t f = 0; f < frames; f++) {
            enc->WrkRate = rates[std::min(f, rates.size() - 1)];
            const int level = levels[std::min(f, levels.size() - 1)];
            ASSERT_EQ(LBC_OK, lbc_encoder_set_complexity(enc, level));
            double coded[FRAME_LEN], decoded[FRAME_LEN];
            for (int i = 0; i < FRAME_LEN; i++) coded[i] = pcm[f * FRAME_LEN + i];
            unsigned char bytes[24];
            Coder(enc, coded, bytes);
            FrameType ftyp;
            int32_t frameRate = Rate63;
            ASSERT_EQ(0, Line_Unpk(bytes, &ftyp, 0, &frameRate).Erased)
                << "invalid frame " << f << " at level " << level;
            Decod(dec, decoded, bytes, 0);
            const CodStatRec &cs = enc->CodStat;
            const DecStatRec &ds = dec->DecStat;
            ASSERT_EQ(0, std::memcmp(cs.ExcHist, ds.ExcHist, sizeof cs.ExcHist))
                << "excitation history differs after frame " << f << " at level " << level;
            ASSERT_EQ(0, std::memcmp(cs.LspPrev, ds.LspPrev, sizeof cs.LspPrev))
                << "LSP history differs after frame " << f << " at level " << level;
            ASSERT_EQ(0, std::memcmp(cs.RingFirMem, ds.SynMem, sizeof ds.SynMem))
                << "synthesis memory differs after frame " << f << " at level " << level;
            ASSERT_EQ(0, std::memcmp(coded, decoded, sizeof coded))
                << "reconstruction differs, frame " << f << " at level " << level;
            if (encFlags & (LBC_VAD | LBC_VAD_ROBUST)) {
                ASSERT_EQ(enc->CodCng.NoiseSeed, dec->DecCng.NoiseSeed) << "frame " << f;
            }
        }
    }
};

class CodecInStep : public InStepTest {};
class CodecRobust : public InStepTest {};
class CodecVad : public InStepTest {};

TEST_F(CodecInStep, RealSpeechAtEachRateAndSwitching)
{
    std::vector<int16_t> pcm = Speech("hts1a");
    std::vector<int16_t> more = Speech("forig");
    pcm.insert(pcm.end(), more.begin(), more.end());
    size_t frames = pcm.size() / FRAME_LEN;
    ExpectInStep(pcm, {Rate63}, 0);
    ExpectInStep(pcm, {Rate53}, 0);
    ExpectInStep(pcm, SwitchingRates(frames), 0);
}

namespace {

// Speech with a second of low noise before it and a second of digital
// silence after it: silence compression sends every frame type.
std::vector<int16_t> PausedSpeech(const char *name)
{
    std::vector<int16_t> out;
    UniformLcg noise(3);
    for (int i = 0; i < 8000; i++) out.push_back(static_cast<int16_t>(60.0 * noise.Next()));
    std::vector<int16_t> s = Speech(name);
    out.insert(out.end(), s.begin(), s.end());
    out.insert(out.end(), 8000, 0);
    return out;
}

}  // namespace

// Every encoder complexity at each rate and with the rate switching, without
// and with silence compression (either detector): every frame valid, the
// encoder in step with the unchanged decoder.
TEST_F(CodecInStep, EveryLevelAtEachRateWithAndWithoutSilenceCompression)
{
    const std::vector<int16_t> speech = Speech("hts1a");
    const std::vector<int16_t> paused = PausedSpeech("forig");
    for (int level = 1; level <= LBC_COMPLEXITY_MAX; level++)
        for (int vx : {0, int(LBC_VAD), int(LBC_VAD_ROBUST)}) {
            const std::vector<int16_t> &pcm = vx ? paused : speech;
            const size_t frames = pcm.size() / FRAME_LEN;
            for (const std::vector<int> &rates :
                 {std::vector<int>{Rate63}, std::vector<int>{Rate53}, SwitchingRates(frames)}) {
                SCOPED_TRACE(testing::Message() << "level " << level << " vx " << vx << " rates "
                                                << (rates.size() > 1 ? "switching" : rates[0] ? "5.3" : "6.3"));
                ExpectInStep(pcm, rates, vx, {level});
            }
        }
}

// The level changed every few frames, in every order, with the rate
// switching and silence compression on (either detector): the encoder stays
// in step.
TEST_F(CodecInStep, LevelChangedMidStream)
{
    std::vector<int16_t> pcm = PausedSpeech("hts2a");
    const size_t frames = pcm.size() / FRAME_LEN;
    std::vector<int> levels(frames);
    const int Order[8] = {0, 3, 1, 2, 0, 2, 3, 1};
    for (size_t f = 0; f < frames; f++) levels[f] = Order[(f / 5) % 8];
    ExpectInStep(pcm, SwitchingRates(frames), LBC_VAD, levels);
    ExpectInStep(pcm, SwitchingRates(frames), LBC_VAD_ROBUST, levels);
    ExpectInStep(pcm, {Rate53}, 0, levels);
}

TEST(CodecFrames, ActiveFrameSizesAndOneFrameForShortInput)
{
    std::vector<int16_t> pcm = Speech("morig");
    size_t frames = pcm.size() / FRAME_LEN;
    EXPECT_EQ(frames * 24, Channel(Rate63).Encode(pcm).size());
    EXPECT_EQ(frames * 20, Channel(Rate53).Encode(pcm).size());
    std::vector<uint8_t> bits = Channel().Encode(pcm, SwitchingRates(frames));
    size_t pos = 0;
    for (size_t f = 0; f < frames; f++) {
        ASSERT_LT(pos, bits.size());
        EXPECT_EQ(SwitchingRates(frames)[f], bits[pos] & 3) << "frame " << f;
        pos += FrameLength(bits[pos]);
    }
    EXPECT_EQ(bits.size(), pos);
}

// Segmental SNR of the decoded speech (postfilter off) against the input,
// delayed by the encoder's 60-sample look-ahead. The floors sit a little
// below what the codec measures on these files, so that a fault that costs
// quality fails the test.
TEST(CodecQuality, SegmentalSnrFloorsOnRealSpeech)
{
    struct Case {
        const char *file;
        int rate;
        double floor;
    } cases[] = {
        {"hts1a", Rate63, SNR63_HTS1A}, {"hts1a", Rate53, SNR53_HTS1A},
        {"forig", Rate63, SNR63_FORIG}, {"forig", Rate53, SNR53_FORIG},
    };
    for (const Case &c : cases) {
        std::vector<int16_t> pcm = Speech(c.file);
        Channel ch(c.rate, 0, LBC_NO_POSTFILTER);
        std::vector<int16_t> dec = ch.Decode(ch.Encode(pcm));
        double snr = SegSnr(pcm, dec, 60);
        EXPECT_GE(snr, c.floor) << c.file << " rate " << c.rate;
        std::printf("segmental SNR %s rate %d: %.2f dB\n", c.file, c.rate, snr);
    }
}

namespace {

// The quality tool's measures of speech coded at a rate and complexity and
// decoded with the postfilter, telephone band, aligned by the codec delay.
quality::Summary TelephoneQuality(const std::vector<int16_t> &pcm, int rate, int level)
{
    Channel ch(rate);
    EXPECT_EQ(LBC_OK, lbc_encoder_set_complexity(ch.Enc, level));
    const std::vector<int16_t> dec = ch.Decode(ch.Encode(pcm));
    std::vector<double> x(pcm.begin(), pcm.end()), y(dec.begin(), dec.end());
    quality::Align(x, y, LBC_DELAY_SAMPLES);
    return quality::Summarise(quality::ScoreFrames(quality::TelephoneBand(x),
                                                   quality::TelephoneBand(y),
                                                   quality::SpeechFrames(x),
                                                   quality::kTelephoneMelBand));
}

}  // namespace

// Each encoder complexity level codes real speech better than the level
// below it: its frequency-weighted segmental SNR (telephone band,
// postfilter on) above a floor that lies above what the level below
// measures, and its spectral envelope (LPC log-likelihood ratio,
// mel-cepstral distortion) clearly closer than level 0's. The floors sit
// between the measured values of neighbouring levels.
TEST(CodecQuality, EachLevelAboveTheOneBelow)
{
    std::vector<int16_t> pcm;
    for (const char *name : {"hts1a", "forig", "morig", "hts2a"}) {
        std::vector<int16_t> s = Speech(name);
        pcm.insert(pcm.end(), s.begin(), s.end());
    }
    // Floors of fwSegSNR (dB) by rate and level.
    const double Floor[2][LBC_COMPLEXITY_MAX + 1] = {{14.40, 14.95, 15.49, 15.64},
                                                      {13.35, 13.89, 14.49, 14.69}};
    for (int rate : {Rate63, Rate53}) {
        quality::Summary level0;
        double below = 0.0;
        for (int level = 0; level <= LBC_COMPLEXITY_MAX; level++) {
            const quality::Summary q = TelephoneQuality(pcm, rate, level);
            std::printf("rate %d level %d: fwSegSNR %.3f dB, LLR %.4f, CD %.4f dB, MCD %.4f dB\n",
                        rate, level, q.fwSegSnr, q.llr, q.cepDist, q.melCepDist);
            EXPECT_GE(q.fwSegSnr, Floor[rate][level]) << "rate " << rate << " level " << level;
            if (level == 0) {
                level0 = q;
            } else {
                EXPECT_GT(Floor[rate][level], below) << "rate " << rate << " level " << level;
                EXPECT_LT(q.llr, 0.95 * level0.llr) << "rate " << rate << " level " << level;
                EXPECT_LT(q.melCepDist, 0.95 * level0.melCepDist) << "rate " << rate << " level " << level;
            }
            below = q.fwSegSnr;
        }
    }
}

// Golden hashes of fixed inputs: they change only when the codec's output
// changes, which must be deliberate (for example new trained tables).
TEST(CodecGolden, CodedAndDecodedBytes)
{
    std::vector<int16_t> pcm = Speech("hts2a");
    size_t frames = pcm.size() / FRAME_LEN;

    std::vector<uint8_t> bits63 = Channel(Rate63).Encode(pcm);
    std::vector<uint8_t> bits53 = Channel(Rate53).Encode(pcm);
    std::vector<uint8_t> bitsSw = Channel().Encode(pcm, SwitchingRates(frames));
    std::vector<uint8_t> bitsNoh = Channel(Rate63, LBC_NO_HIGHPASS).Encode(pcm);

    std::vector<int16_t> erasures(frames);
    for (size_t i = 0; i < frames; i++) erasures[i] = (i % 9 == 4 || i % 9 == 5) ? 1 : 0;
    std::vector<int16_t> dec63 = Channel().Decode(bits63);
    std::vector<int16_t> decSwFer = Channel().Decode(bitsSw, erasures);
    std::vector<int16_t> dec53Nop = Channel(Rate63, 0, LBC_NO_POSTFILTER).Decode(bits53);

    EXPECT_EQ(GOLDEN_BITS63, Fnv1a(bits63));
    EXPECT_EQ(GOLDEN_BITS53, Fnv1a(bits53));
    EXPECT_EQ(GOLDEN_BITSSW, Fnv1a(bitsSw));
    EXPECT_EQ(GOLDEN_BITSNOH, Fnv1a(bitsNoh));
    EXPECT_EQ(GOLDEN_DEC63, Fnv1a(Bytes(dec63)));
    EXPECT_EQ(GOLDEN_DECSWFER, Fnv1a(Bytes(decSwFer)));
    EXPECT_EQ(GOLDEN_DEC53NOP, Fnv1a(Bytes(dec53Nop)));
}

// The coded bytes of the higher complexity levels at both rates: they too
// change only by a deliberate change of the encoder's choices.
TEST(CodecGolden, HigherLevelsCodedBytes)
{
    const std::vector<int16_t> pcm = Speech("hts2a");
    const char *Golden[2][LBC_COMPLEXITY_MAX] = {
        {"75ce8aef9cbb5baf", "bb2f5b63f51eab56", "db93c7b3dfb46745"},
        {"2c07bd3065656db8", "6a5751bfb8a72a54", "f41a109c42e5b039"}};
    for (int rate : {Rate63, Rate53})
        for (int level = 1; level <= LBC_COMPLEXITY_MAX; level++) {
            Channel ch(rate);
            ASSERT_EQ(LBC_OK, lbc_encoder_set_complexity(ch.Enc, level));
            EXPECT_EQ(Golden[rate][level - 1], Fnv1a(ch.Encode(pcm)))
                << "rate " << rate << " level " << level;
        }
}

namespace {

// Signals that push the encoder to its limits, 40 frames each.
std::vector<std::vector<int16_t>> ExtremeSignals()
{
    const size_t n = 40 * FRAME_LEN;
    std::vector<std::vector<int16_t>> sig(6, std::vector<int16_t>(n));
    uint32_t s = 1;
    for (size_t i = 0; i < n; i++) {
        s = s * 1103515245u + 12345u;
        sig[0][i] = static_cast<int16_t>(s >> 16);                     // full-scale noise
        sig[1][i] = (i / 40) % 2 ? 32767 : -32768;                     // 100 Hz square wave
        sig[2][i] = i % 2 ? 32767 : -32768;                            // tone at 4 kHz
        sig[3][i] = i % 97 == 0 ? 32767 : 0;                           // sparse impulses
        sig[4][i] = 32767;                                             // full-scale DC
        sig[5][i] = static_cast<int16_t>(
            20000.0 * std::sin(0.5 * 3.14159265358979 * i * i / n));  // sweep to 2 kHz
    }
    return sig;
}

}  // namespace

// Every coded frame is valid on signals far from speech, at both rates, with
// and without silence compression; at a quarter of full scale, where the
// excitation stays within 16 bits, the encoder and decoder also stay in step.
// (At full scale they may not: the encoder's adaptive codebook reads its
// excitation limited to 16 bits, the decoder's the unlimited values of the
// current frame.)
TEST_F(CodecRobust, ExtremeInputsCodeValidFramesAndStayInStep)
{
    for (std::vector<int16_t> sig : ExtremeSignals()) {
        for (int rate : {Rate63, Rate53}) {
            for (int vx : {0, int(LBC_VAD), int(LBC_VAD_ROBUST)}) {
                for (int level = 0; level <= LBC_COMPLEXITY_MAX; level++) {
                    Channel ch(rate, vx);
                    ASSERT_EQ(LBC_OK, lbc_encoder_set_complexity(ch.Enc, level));
                    std::vector<uint8_t> bits = ch.Encode(sig);
                    for (size_t pos = 0; pos < bits.size(); pos += FrameLength(bits[pos])) {
                        unsigned char frame[24] = {};
                        std::memcpy(frame, &bits[pos], FrameLength(bits[pos]));
                        FrameType ftyp;
                        int32_t frameRate = Rate63;
                        LineRec l = Line_Unpk(frame, &ftyp, 0, &frameRate);
                        ASSERT_EQ(0, l.Erased)
                            << "rate " << rate << " vx " << vx << " level " << level << " at " << pos;
                    }
                    std::vector<int16_t> quarter(sig);
                    for (int16_t &x : quarter) x = static_cast<int16_t>(x / 4);
                    ExpectInStep(quarter, {rate}, vx, {level});
                }
            }
        }
    }
}

namespace {

// Real speech with pauses: utterances separated by a second of digital
// silence or of background noise (fixed seed, uniform up to `level`), noise
// mixed under the speech as well when `noisy`.
std::vector<int16_t> SpeechWithPauses(bool noisy, double level = 300)
{
    std::vector<int16_t> out;
    uint32_t s = 7;
    auto noise = [&s](double level) {
        s = s * 1103515245u + 12345u;
        return level * (static_cast<int>((s >> 16) & 0x7FFF) - 16384) / 16384.0;
    };
    for (const char *name : {"hts1a", "forig", "hts2a", "morig"}) {
        for (int i = 0; i < 8000; i++) out.push_back(static_cast<int16_t>(noisy ? noise(level) : 0));
        for (int16_t x : Speech(name))
            out.push_back(static_cast<int16_t>(std::clamp(x + (noisy ? noise(level) : 0.0),
                                                          -32768.0, 32767.0)));
    }
    return out;
}

struct TypeShares {
    size_t active = 0, sid = 0, untransmitted = 0, bytes = 0;
    size_t Frames() const { return active + sid + untransmitted; }
};

TypeShares CountTypes(const std::vector<uint8_t> &bits)
{
    TypeShares t;
    for (size_t pos = 0; pos < bits.size(); pos += FrameLength(bits[pos])) {
        int h = bits[pos] & 3;
        (h < 2 ? t.active : h == 2 ? t.sid : t.untransmitted)++;
    }
    t.bytes = bits.size();
    return t;
}

}  // namespace

// With silence compression on (either detector), encoder and decoder comfort
// noise stay in step on speech with pauses (same excitation history, LSP
// history and generator seed after every frame, and the encoder's
// reconstruction is the decoded speech), and the pauses cost clearly less
// than active speech. So they do when the robust detector codes pauses too
// loud for the comfort noise at 5.3 kbit/s.
TEST_F(CodecVad, SpeechWithPausesStaysInStepAndSavesBits)
{
    for (int vad : {int(LBC_VAD), int(LBC_VAD_ROBUST)}) {
        for (bool noisy : {false, true}) {
            std::vector<int16_t> pcm = SpeechWithPauses(noisy);
            size_t frames = pcm.size() / FRAME_LEN;
            for (int rate : {Rate63, Rate53}) {
                ExpectInStep(pcm, {rate}, vad);
                TypeShares t = CountTypes(Channel(rate, vad).Encode(pcm));
                ASSERT_EQ(frames, t.Frames());
                double kbps = t.bytes * 8.0 / (frames * 0.030) / 1000.0;
                double activeKbps = rate == Rate63 ? 6.4 : 16.0 / 3.0;
                std::printf("%s, %s, rate %d: %zu frames, active %.1f%%, SID %.1f%%, "
                            "untransmitted %.1f%%, %.2f kbit/s\n",
                            vad == LBC_VAD ? "format VAD" : "robust VAD",
                            noisy ? "noisy pauses" : "silent pauses", rate, frames,
                            100.0 * t.active / frames, 100.0 * t.sid / frames,
                            100.0 * t.untransmitted / frames, kbps);
                EXPECT_GT(t.sid, 0u);
                EXPECT_LT(kbps, 0.85 * activeKbps);
            }
        }
        ExpectInStep(SpeechWithPauses(true), SwitchingRates(1000), vad);
    }
    ExpectInStep(SpeechWithPauses(true, 3000), {Rate63}, LBC_VAD_ROBUST);
}

// The noise-robust detector at every complexity, in pauses too loud for the
// comfort noise: the level changes how the active frames are coded, not
// which frames are active (the frame types are level 0's, the loud pauses
// active 5.3 kbit/s frames in a 6.3 kbit/s stream, coded by the level's
// searches), and the encoder stays in step with the decoder, the level
// fixed or changed every few frames with the rate switching.
TEST_F(CodecVad, RobustDetectorAtEveryLevel)
{
    const std::vector<int16_t> loud = SpeechWithPauses(true, 3000);
    const size_t frames = loud.size() / FRAME_LEN;
    std::vector<int> types0;
    for (int level = 0; level <= LBC_COMPLEXITY_MAX; level++) {
        SCOPED_TRACE(level);
        Channel ch(Rate63, LBC_VAD_ROBUST);
        ASSERT_EQ(LBC_OK, lbc_encoder_set_complexity(ch.Enc, level));
        const std::vector<uint8_t> bits = ch.Encode(loud);
        std::vector<int> types;
        for (size_t pos = 0; pos < bits.size(); pos += FrameLength(bits[pos]))
            types.push_back(bits[pos] & 3);
        ASSERT_EQ(frames, types.size());
        if (level == 0) {
            types0 = types;
            EXPECT_GT(std::count(types.begin(), types.end(), int(LBC_FRAME_ACTIVE_53)), 0);
            continue;
        }
        EXPECT_EQ(types0, types);
        ExpectInStep(loud, {Rate63}, LBC_VAD_ROBUST, {level});
    }
    std::vector<int> levels(frames);
    for (size_t f = 0; f < frames; f++) levels[f] = static_cast<int>((f / 7) % 4);
    ExpectInStep(loud, SwitchingRates(frames), LBC_VAD_ROBUST, levels);
}

// Digital silence: once the hangover has run out, every frame is a SID frame
// with gain index 0 (the spectral similarity test of silence fails), never
// an untransmitted one. Shown on silence from the start, and on silence after
// speech with the input high-pass filter off (with it on, the filter's
// decaying tail keeps the analysed signal from being exactly zero).
TEST_F(CodecVad, DigitalSilenceIsSentAsSidFrames)
{
    std::vector<int16_t> afterSpeech = Speech("hts1a");
    afterSpeech.resize(afterSpeech.size() + 30 * FRAME_LEN, 0);
    const std::vector<int16_t> silence(30 * FRAME_LEN, 0);
    struct Case {
        const std::vector<int16_t> *pcm;
        int hp;
    } cases[] = {{&silence, 1}, {&afterSpeech, 0}};
    for (const Case &c : cases) {
        Channel ch(Rate63, LBC_VAD | (c.hp ? 0 : LBC_NO_HIGHPASS));
        std::vector<uint8_t> bits = ch.Encode(*c.pcm);
        std::vector<size_t> starts;
        for (size_t pos = 0; pos < bits.size(); pos += FrameLength(bits[pos]))
            starts.push_back(pos);
        ASSERT_EQ(c.pcm->size() / FRAME_LEN, starts.size());
        for (size_t f = starts.size() - 20; f < starts.size(); f++) {
            ASSERT_EQ(2, bits[starts[f]] & 3) << "frame " << f << " high-pass " << c.hp;
            unsigned char frame[24] = {};
            std::memcpy(frame, &bits[starts[f]], 4);
            FrameType ftyp;
            int32_t frameRate = Rate63;
            EXPECT_EQ(0, Line_Unpk(frame, &ftyp, 0, &frameRate).Subfr[0].FcbGainIndex)
                << "frame " << f;
        }
    }
}

// Golden hashes of silence compression on speech with noisy pauses: the
// format's detector at both rates (its bytes are those of the revisions
// before the noise-robust detector), and the noise-robust one with its
// comfort noise and, in noise louder than the comfort noise can be, its
// pauses at 5.3 kbit/s.
TEST(CodecGolden, SilenceCompressionBytes)
{
    const std::vector<int16_t> quiet = SpeechWithPauses(true), loud = SpeechWithPauses(true, 3000);
    EXPECT_EQ(GOLDEN_BITSVAD63, Fnv1a(Channel(Rate63, LBC_VAD).Encode(quiet)));
    EXPECT_EQ(GOLDEN_BITSVAD53, Fnv1a(Channel(Rate53, LBC_VAD).Encode(quiet)));
    EXPECT_EQ(GOLDEN_BITSROBUST, Fnv1a(Channel(Rate63, LBC_VAD_ROBUST).Encode(quiet)));
    EXPECT_EQ(GOLDEN_BITSROBUSTLOUD, Fnv1a(Channel(Rate63, LBC_VAD_ROBUST).Encode(loud)));
    Channel ch(Rate63, LBC_VAD_ROBUST);
    EXPECT_EQ(GOLDEN_DECROBUST, Fnv1a(Bytes(ch.Decode(ch.Encode(quiet)))));
}
