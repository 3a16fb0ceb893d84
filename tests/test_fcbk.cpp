// SPDX-License-Identifier: BSD-2-Clause
// Fixed codebooks: MP-MLQ (6.3 kbit/s) and ACELP (5.3 kbit/s) search, coding
// and decoding.
#include "codec_run.h"
#include "codec/exc2.h"
#include "codec/tab2.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using Vec60 = std::array<double, SUBFR_LEN>;

// Deterministic pseudo-random values in [-amp, amp].
struct Lcg {
    // Unsigned, so the step wraps modulo 2^32 by definition and a seed gives the same sequence on
    // any platform.
    uint32_t state;
    double Next(double amp)
    {
        state = state * 1664525u + 1013904223u;
        // The low 8 bits are dropped and the other 24 are scaled to [0, 1), then to [-1, 1), so
        // -amp can occur while +amp itself is never reached.
        return ((state >> 8) / double(1 << 24) * 2.0 - 1.0) * amp;
    }
};

// The result depends on the seed alone, so a failing case can be repeated by itself.
Vec60 RandomVec(uint32_t seed, double amp)
{
    Lcg rng{seed};
    Vec60 v{};
    for (double &x : v)
        x = rng.Next(amp);
    return v;
}

// A damped resonance, the shape of a weighted synthesis impulse response.
Vec60 Response()
{
    Vec60 h{};
    // h[0] is exactly 1, since the cosine is 1 and the sine 0 at n = 0; the factor 0.86 per sample
    // then makes the tail die away within the subframe.
    for (int n = 0; n < SUBFR_LEN; n++)
        h[n] = std::pow(0.86, n) * (std::cos(0.45 * n) + 0.35 * std::sin(1.9 * n));
    return h;
}

// Causal convolution cut off at the end of the subframe, starting from a zero state. Some tests
// compare results built on it exactly, so the order of the additions matters: another order may
// round differently.
Vec60 Filter(const Vec60 &v, const Vec60 &h)
{
    Vec60 y{};
    for (int n = 0; n < SUBFR_LEN; n++) {
        double s = 0.0;
        for (int j = 0; j <= n; j++)
            s += v[j] * h[n - j];
        y[n] = s;
    }
    return y;
}

// Out[n] = In[n] + In[n - P] + In[n - 2P] + ...
Vec60 TrainOf(const Vec60 &in, int period)
{
    // The inner loop reads the input and not the growing sum, so each shift adds one plain copy. A
    // pulse at 3 with period 20 lands on 3, 23 and 43. A period of 60 or more returns the input
    // unchanged; the period must be positive or the outer loop would not end.
    Vec60 out = in;
    for (int s = period; s < SUBFR_LEN; s += period)
        for (int n = s; n < SUBFR_LEN; n++)
            out[n] += in[n - s];
    return out;
}

// Works in place and in rising order, so x[n - T] already holds its own feedback: a pulse of 1 at
// 0 with T = 17 leaves beta at 17, beta^2 at 34 and beta^3 at 51. T must be positive, and from 60
// on nothing changes.
void Comb(Vec60 &x, int T, double beta)
{
    for (int n = T; n < SUBFR_LEN; n++)
        x[n] = x[n] + beta * x[n - T];
}

// Decodes at the given rate into a guarded buffer and fails when anything
// outside the 60 samples is written.
constexpr double Sentinel = 12345.678;
Vec60 Decode(const SubfrRec &rec, int olp, int sfc, int rate)
{
    std::array<double, SUBFR_LEN + 16> buf;
    // The 60 samples start out as Sentinel too, not just the 8 guard values on each side, so a
    // sample the decoder fails to set, or merely adds to, shows up in the caller's comparison.
    buf.fill(Sentinel);
    Fcbk_Unpk(buf.data() + 8, rec, olp, sfc, rate);
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(buf[i], Sentinel);
        EXPECT_EQ(buf[SUBFR_LEN + 8 + i], Sentinel);
    }
    Vec60 out;
    std::copy(buf.begin() + 8, buf.begin() + 8 + SUBFR_LEN, out.begin());
    return out;
}

// Both open-loop lags and the four subframes' adaptive codebook fields get the same values, so a
// test can use whichever subframe number it needs. The other fields start at zero.
LineRec MakeLine(int lag, int acbLag, int acbGain)
{
    LineRec line{};
    line.OpenLoopLag[0] = line.OpenLoopLag[1] = lag;
    for (SubfrRec &sf : line.Subfr) {
        sf.AcbLag = acbLag;
        sf.AcbGainIndex = acbGain;
    }
    return line;
}

// --------------------------------------------------------------- MP-MLQ

// A fresh 6.3 kbit/s encoder for the searches.
using MpmlqTest = testutil::ChannelTest;

// The codes number the ascending slot sets in lexicographic order. For six pulses, the C(29,5) =
// 118755 sets that contain slot 0 come first, so {1, ..., 6} has code 118755, and the last of the
// C(30,6) = 593775 sets has code 593774.
TEST_F(MpmlqTest, PositionAndSignCodesRoundTrip)
{
    struct Case {
        int np;
        int grid;
        std::vector<int> slots;  // ascending
        int negMask;             // bit k: pulse at slots[k] negative
        int32_t code;
        // A set bit means a negative pulse, and the lowest position owns the highest bit: with six
        // pulses a negative first one gives 32, with five a negative last one gives 1.
        int32_t signs;
    };
    const Case cases[] = {
        {6, 0, {0, 1, 2, 3, 4, 5}, 0, 0, 0},
        {6, 0, {0, 1, 2, 3, 4, 6}, 0, 1, 0},
        {6, 0, {1, 2, 3, 4, 5, 6}, 0, 118755, 0},
        {6, 0, {0, 5, 10, 15, 20, 25}, 0, 71970, 0},
        {6, 1, {24, 25, 26, 27, 28, 29}, 0, 593774, 0},
        {5, 0, {0, 1, 2, 3, 4}, 0, 0, 0},
        {5, 1, {25, 26, 27, 28, 29}, 0, 142505, 0},
        {6, 0, {0, 1, 2, 3, 4, 5}, 1 << 0, 0, 32},
        {5, 0, {0, 1, 2, 3, 4}, 1 << 4, 0, 1},
        {6, 1, {3, 7, 8, 19, 20, 29}, 0b101101, -1, 0b101101},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "np " << c.np << " code " << c.code);
        const int gainIdx = 9;
        const double G = FcbkGainTable[gainIdx];
        Vec60 pulses{};
        // A slot is an index into one grid, so slot s sits at sample 2 * s + grid: slot 29 on grid
        // 1 is sample 59, the last one.
        for (size_t k = 0; k < c.slots.size(); k++)
            pulses[2 * c.slots[k] + c.grid] = (c.negMask >> k & 1) ? -G : G;

        MpmlqBest best{};
        best.GridSel = c.grid;
        best.GainSel = gainIdx;
        best.TrainSel = 1;
        SubfrRec rec{};
        // Packing must leave the adaptive codebook fields alone; these values are checked again
        // after the call.
        rec.AcbLag = 2;
        rec.AcbGainIndex = 77;
        Fcbk_Pack(pulses.data(), &rec, &best, c.np);
        // A code of -1 marks a row whose position code isn't listed; that row is still checked by
        // its signs and by decoding it again.
        if (c.code >= 0) {
            EXPECT_EQ(rec.PulsePositions, c.code);
        }
        EXPECT_EQ(rec.PulseSigns, c.signs);
        EXPECT_EQ(rec.FcbGainIndex, gainIdx);
        EXPECT_EQ(rec.Grid, c.grid);
        EXPECT_EQ(rec.TrainFlag, 1);
        EXPECT_EQ(rec.AcbLag, 2);
        EXPECT_EQ(rec.AcbGainIndex, 77);

        // Decoding gives back the same pulses, in both subframes of the count.
        rec.TrainFlag = 0;
        // The subframe number implies the pulse count: even subframes carry six pulses, odd ones
        // five. The train flag had to be cleared first, because a train of period 30 would add
        // repeated pulses.
        for (int sfc : {c.np == 6 ? 0 : 1, c.np == 6 ? 2 : 3})
            EXPECT_EQ(Decode(rec, 30, sfc, Rate63), pulses);
    }
}

// Every position code of both pulse counts, with its signs: the decoder
// places the count's pulses and the encoder's packing gives back the codes.
TEST_F(MpmlqTest, EveryCodeRoundTrips)
{
    // Subframes 0 and 1 are enough to cover the six-pulse and the five-pulse tables.
    for (int sfc : {0, 1}) {
        const int np = Nb_puls[sfc];
        // Failures are counted and reported once per pulse count, since an expectation per code
        // could print hundreds of thousands of messages.
        long bad = 0;
        for (int32_t code = 0; code < MaxPosTable[sfc]; code++) {
            // Varies the signs along with the code, masked to one bit per pulse: code 3 with six
            // pulses gives 111 & 63 = 47. The largest product, 593774 * 37, still fits in 32 bits.
            const int32_t signs = (code * 37) & ((1 << np) - 1);
            const SubfrRec rec{1, 5, 9, code & 1, 0, signs, code};
            double exc[SUBFR_LEN];
            Fcbk_Unpk(exc, rec, 30, sfc, Rate63);
            int pulses = 0;
            for (double x : exc)
                pulses += x != 0.0;
            MpmlqBest best{};
            best.GridSel = rec.Grid;
            best.GainSel = rec.FcbGainIndex;
            SubfrRec back{};
            Fcbk_Pack(exc, &back, &best, np);
            // The pulse count is checked as well as the codes, so a code that decoded to silence
            // or put two pulses on one position would be counted as bad.
            bad += pulses != np || back.PulsePositions != code || back.PulseSigns != signs;
        }
        EXPECT_EQ(bad, 0) << "pulse count " << np;
    }
}

// The limits differ by subframe because the pulse counts do: 593774 is the last valid code with
// six pulses and 142505 with five. A negative code is out of range as well.
TEST_F(MpmlqTest, CodesOutsideTheRangeDecodeToSilence)
{
    struct Case {
        int sfc;
        int32_t code;
        bool silent;
    };
    const Case cases[] = {
        {0, 593775, true},  {2, 593776, true},     {1, 142506, true},
        {3, 593774, true},  {0, INT32_MAX, true},  {1, -1, true},
        {0, 593774, false}, {1, 142505, false},    {3, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "sfc " << c.sfc << " code " << c.code);
        SubfrRec rec{1, 5, 23, 1, 1, 0x3F, c.code};
        Vec60 exc = Decode(rec, 18, c.sfc, Rate63);
        int nonzero = 0;
        for (double x : exc)
            nonzero += x != 0.0;
        if (c.silent) {
            EXPECT_EQ(nonzero, 0);
        } else {
            // Only a lower bound holds here, because the train flag is set and the lag of 18 can
            // add repetitions. The pulses share one sign, so overlapping ones cannot cancel.
            EXPECT_GE(nonzero, Nb_puls[c.sfc]);
        }
    }
}

TEST_F(MpmlqTest, PulseTrain)
{
    Vec60 one{};
    one[3] = 5.0;
    Vec60 out{};
    Gen_Trn(out.data(), one.data(), 20);
    Vec60 expected{};
    expected[3] = expected[23] = expected[43] = 5.0;
    EXPECT_EQ(out, expected);

    const Vec60 in = RandomVec(7, 100.0);
    // From a period of 60 on, the first repetition would fall outside the subframe, so the output
    // has to equal the input.
    for (int period : {60, 61, 145}) {
        Gen_Trn(out.data(), in.data(), period);
        EXPECT_EQ(out, in) << "period " << period;
    }
    // Overlapping repetitions add up; the result is the same in place.
    for (int period : {1, 7, 18, 29, 30, 57, 59}) {
        SCOPED_TRACE(period);
        Gen_Trn(out.data(), in.data(), period);
        // An exact comparison of doubles: the repetitions have to be summed as TrainOf does it,
        // nearest one first, or the last bits could differ.
        EXPECT_EQ(out, TrainOf(in, period));
        Vec60 inPlace = in;
        Gen_Trn(inPlace.data(), inPlace.data(), period);
        EXPECT_EQ(inPlace, out);
    }
}

// With a response that has no correlation between grid positions the pulse
// order shows the tie rules and the chosen gain shows the gain estimate.
TEST_F(MpmlqTest, SearchTieRulesAndGainEstimate)
{
    struct Case {
        const char *name;
        double h0, h1;
        double spike;  // target value at positions 10 and 11
        int grid, gain;
        std::array<int, 6> pos;
        bool firstNegative;
    };
    const Case cases[] = {
        // Zero target: first pulse at the highest position, then the lowest free ones.
        {"zero", 1.0, 0.0, 0.0, 0, 0, {58, 0, 2, 4, 6, 8}, false},
        // The odd grid's pulse at 59 loses the tail of the response: less energy.
        {"zero-tail", 1.0, 0.5, 0.0, 1, 0, {59, 1, 3, 5, 7, 9}, false},
        // No gain is within 32767 of the peak: the estimate stays at 22.
        {"reference", 100.0, 0.0, 0.0, 0, 20, {58, 0, 2, 4, 6, 8}, false},
        // 7 is as far from 6 as from 8: the higher index (8) is the estimate.
        {"tie", 1.0, 0.0, 7.0, 0, 1, {10, 0, 2, 4, 6, 8}, false},
        {"below-tie", 1.0, 0.0, 6.9, 0, 0, {10, 0, 2, 4, 6, 8}, false},
        {"negative", 1.0, 0.0, -7.0, 0, 1, {10, 0, 2, 4, 6, 8}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Vec60 h{}, t{};
        h[0] = c.h0;
        h[1] = c.h1;
        // The spike is the same on both grids, so neither is favoured by the target: equal
        // criteria keep grid 0, and grid 1 wins only where its pulse at 59 costs less energy.
        t[10] = t[11] = c.spike;
        MpmlqBest best{};
        // The start must lie below any reachable criterion. With a zero target this is just minus
        // the energy: -24 for six pulses of gain 2 in the first case, and far lower in the
        // reference case, where each pulse costs 10000 * G^2.
        best.Crit = -HUGE_VAL;
        Find_Best(&best, t.data(), h.data(), 6, 60);
        EXPECT_EQ(best.GridSel, c.grid);
        // The gain estimate shows only indirectly. With a spike of 7 the criterion 14 * G - 6 *
        // G^2 falls as G grows from 2, so the lowest gain tried wins. That is two steps below the
        // estimate: 8 (index 3) leads to index 1, and 6 (index 2) to index 0.
        EXPECT_EQ(best.GainSel, c.gain);
        EXPECT_EQ(best.TrainSel, 0);
        const double G = FcbkGainTable[c.gain];
        for (int k = 0; k < 6; k++) {
            // PulsePos is in the order the pulses were placed, not in ascending order, which is
            // what makes the tie rules visible.
            EXPECT_EQ(best.PulsePos[k], c.pos[k]) << "pulse " << k;
            EXPECT_EQ(best.PulseAmp[k], (k == 0 && c.firstNegative) ? -G : G) << "pulse " << k;
        }
    }
}

// Rebuilds the filtered excitation from the stored pulses and recomputes the criterion
// independently, so pulses, gain and criterion must all come from the same candidate.
TEST_F(MpmlqTest, StoredCriterionMatchesStoredPulses)
{
    const Vec60 h = Response();
    for (int period : {60, 58, 57, 30, 18}) {
        for (int np : {5, 6}) {
            SCOPED_TRACE(testing::Message() << "period " << period << " np " << np);
            const Vec60 t = RandomVec(period * 10 + np, 2000.0);
            MpmlqBest best{};
            best.Crit = -99999999.9;
            Find_Best(&best, t.data(), h.data(), np, period);
            // One call makes a single pass, and the period alone decides whether that pass uses
            // the train.
            ASSERT_EQ(best.TrainSel, period <= 57 ? 1 : 0);

            const double G = FcbkGainTable[best.GainSel];
            Vec60 v{};
            for (int k = 0; k < np; k++) {
                int p = best.PulsePos[k];
                ASSERT_TRUE(p >= 0 && p < SUBFR_LEN);
                EXPECT_EQ(p % 2, best.GridSel);
                // Must be checked before the pulse is stored, while a free position still reads
                // zero.
                EXPECT_EQ(v[p], 0.0) << "position used twice";
                EXPECT_EQ(std::fabs(best.PulseAmp[k]), G);
                v[p] = best.PulseAmp[k];
            }
            // Repeating the response is equivalent to repeating the pulses, so the train is put
            // into the response and v keeps just the np coded pulses.
            const Vec60 g = period <= 57 ? TrainOf(h, period) : h;
            const Vec60 y = Filter(v, g);
            double ty = 0.0, yy = 0.0;
            for (int n = 0; n < SUBFR_LEN; n++) {
                ty += t[n] * y[n];
                yy += y[n] * y[n];
            }
            // 2ty - yy equals |t|^2 - |t - y|^2, so a larger value means a smaller error, and a
            // positive one means the pulses do better than silence.
            EXPECT_EQ(best.Crit, 2.0 * ty - yy);
            EXPECT_GT(best.Crit, 0.0);
        }
    }
}

// A target made by a pulse train through the response: the train pass must
// win where it runs (period up to 57) and cannot where it does not.
TEST_F(MpmlqTest, TrainPassOnlyUpTo57)
{
    struct Case {
        // The period the target is built with and the lag given to the search are separate, so
        // that a target with a period of 57 can be searched at lag 58, where no train is allowed.
        int targetPeriod;
        int lag;
        int train;
    };
    const Case cases[] = {{57, 57, 1}, {58, 58, 0}, {57, 58, 0}, {18, 18, 1}, {18, 60, 0}};
    ASSERT_EQ(Enc()->WrkRate, Rate63);
    const Vec60 h = Response();
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "lag " << c.lag);
        // Six pulses of equal size on even positions, which is what subframe 0 can code, so the
        // search is able to hit the target exactly.
        Vec60 v{};
        v[0] = 480.0;
        v[2] = -480.0;
        v[6] = 480.0;
        v[12] = 480.0;
        v[14] = -480.0;
        v[16] = 480.0;
        Vec60 t = Filter(TrainOf(v, c.targetPeriod), h);
        LineRec line = MakeLine(c.lag, 1, 3);
        Vec60 resp = h;
        // The target goes in through t and the chosen excitation comes back in the same array, so
        // t is no longer the target after this call.
        Find_Fcbk(&Enc()->extra, t.data(), resp.data(), &line, 0, Enc()->WrkRate, &Enc()->Taps);
        EXPECT_EQ(line.Subfr[0].TrainFlag, c.train);
        if (c.train) {
            EXPECT_EQ(t, TrainOf(v, c.targetPeriod));
        }
    }
}

TEST_F(MpmlqTest, DecoderRebuildsEncoderExcitation)
{
    struct Case {
        bool periodic;
        int lag;
        int sfc;
        int train;  // -1: either
    };
    const Case cases[] = {
        {false, 100, 0, 0}, {false, 60, 1, 0}, {false, 40, 2, -1}, {false, 18, 3, -1},
        {true, 40, 0, 1},   {true, 21, 1, 1},  {true, 57, 2, 1},   {true, 33, 3, 1},
    };
    ASSERT_EQ(Enc()->WrkRate, Rate63);
    // Made once and shared by the cases, which works because this search leaves the response
    // unchanged.
    Vec60 h = Response();
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "lag " << c.lag << " sfc " << c.sfc);
        Vec60 t;
        if (c.periodic) {
            Vec60 v{};
            v[1] = 700.0;
            v[5] = -700.0;
            v[9] = 700.0;
            v[13] = 700.0;
            v[17] = -700.0;
            // The sixth pulse is added only in subframes that can code six; otherwise the target
            // could not be matched by five pulses.
            if (Nb_puls[c.sfc] == 6)
                v[21] = 700.0;
            t = Filter(TrainOf(v, c.lag), h);
        } else {
            t = RandomVec(c.lag + c.sfc, 3000.0);
        }
        LineRec line = MakeLine(c.lag, 2, 40);
        const Vec60 hIn = h;
        Find_Fcbk(&Enc()->extra, t.data(), h.data(), &line, c.sfc, Enc()->WrkRate, &Enc()->Taps);
        EXPECT_EQ(h, hIn);  // the MP-MLQ search only reads the response
        const SubfrRec &rec = line.Subfr[c.sfc];
        EXPECT_EQ(rec.AcbLag, 2);
        EXPECT_EQ(rec.AcbGainIndex, 40);
        if (c.train >= 0) {
            EXPECT_EQ(rec.TrainFlag, c.train);
        }
        // Checked first because a code beyond the table would decode to silence and make the
        // comparison below misleading.
        ASSERT_LT(rec.PulsePositions, MaxPosTable[c.sfc]);
        // Each open-loop lag serves two subframes, hence the index sfc / 2. The decoder must give
        // the encoder's excitation bit for bit.
        EXPECT_EQ(Decode(rec, line.OpenLoopLag[c.sfc / 2], c.sfc, Rate63), t);

        // Without a train the number of nonzero samples is exactly the pulse count; with one,
        // repetitions would add to it.
        if (rec.TrainFlag == 0) {
            int nonzero = 0;
            for (double x : t) {
                nonzero += x != 0.0;
                EXPECT_TRUE(x == 0.0 || std::fabs(x) == FcbkGainTable[rec.FcbGainIndex]);
            }
            EXPECT_EQ(nonzero, Nb_puls[c.sfc]);
        }
    }
}

// ------------------------------------------------------------------- ACELP

// A fresh 5.3 kbit/s encoder, whose search budget the ACELP search spends.
class AcelpTest : public testutil::ChannelTest {
protected:
    // The tests pass the encoder's WrkRate to Find_Fcbk, so remaking the encoder at this rate is
    // what selects the ACELP search.
    void SetUp() override { Remake(Rate53); }
};

TEST_F(AcelpTest, ZeroTarget)
{
    Enc()->extra = 0;
    Vec60 t{};
    Vec60 h = Response();
    const Vec60 hIn = h;
    LineRec line = MakeLine(60, 1, 0);  // epsi 60: no enhancement
    // Preset to 1 to show that the ACELP search clears the flag.
    line.Subfr[1].TrainFlag = 1;
    Find_Fcbk(&Enc()->extra, t.data(), h.data(), &line, 1, Enc()->WrkRate, &Enc()->Taps);
    const SubfrRec &rec = line.Subfr[1];
    EXPECT_EQ(rec.PulsePositions, 0);
    EXPECT_EQ(rec.Grid, 0);
    // One bit per track, and here a set bit means a positive pulse, the opposite of the MP-MLQ
    // sign code.
    EXPECT_EQ(rec.PulseSigns, 15);
    EXPECT_EQ(rec.FcbGainIndex, 0);
    EXPECT_EQ(rec.TrainFlag, 0);
    Vec60 expected{};
    // Code 0 takes the first position of each track, which is 2 * t for track t, and gain index 0
    // stands for 2.0.
    expected[0] = expected[2] = expected[4] = expected[6] = 2.0;
    EXPECT_EQ(t, expected);
    EXPECT_EQ(h, hIn);
    EXPECT_EQ(Enc()->extra, 120);  // no branch passed the threshold
}

TEST_F(AcelpTest, PitchEnhancement)
{
    struct Case {
        int gid, lag, acbLag;
        // The pitch comb runs only when the closed-loop lag plus the gain entry's own offset is at
        // most 57. For gid 167, 20 + 0 - 1 - 2 gives T = 17.
        bool enhanced;  // T = lag + acbLag - 1 + epsi170[gid] <= 57
    };
    const Case cases[] = {
        {7, 56, 1, true},   // epsi 1: T = 57
        {7, 57, 1, false},  // T = 58
        {8, 58, 1, true},   // epsi -1: T = 57
        {8, 59, 1, false},
        {167, 20, 0, true},  // epsi -2: T = 17, the comb feeds back three times
        {0, 18, 0, false},  // epsi 60
        {2, 18, 0, false},  // epsi 60
        {25, 40, 1, true},  // gain 0: the comb changes nothing
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "gid " << c.gid << " lag " << c.lag);
        // Preset to a value that the comparison with gain170 would reject if search_T0 left it
        // unset.
        double beta = -1.0;
        int T = search_T0(c.lag + c.acbLag - 1, c.gid, &beta);
        EXPECT_EQ(T, c.lag + c.acbLag - 1 + epsi170[c.gid]);
        EXPECT_EQ(beta, gain170[c.gid]);
        EXPECT_EQ(T <= 57, c.enhanced);

        // Pulses at 0 (+), 10 (+), 12 (-), 22 (+) with gain index 12.
        SubfrRec rec{c.acbLag, c.gid, 12, 0, 0, 0b1011, 0 + 8 * 1 + 64 * 1 + 512 * 2};
        Vec60 pulses{};
        const double G = FcbkGainTable[12];
        pulses[0] = G;
        pulses[10] = G;
        pulses[12] = -G;
        pulses[22] = G;
        if (c.enhanced)
            Comb(pulses, T, gain170[c.gid]);
        EXPECT_EQ(Decode(rec, c.lag, 1, Rate53), pulses);
    }
}

TEST_F(AcelpTest, DecoderBuildsEveryCode)
{
    for (int grid = 0; grid < 2; grid++) {
        // Four tracks of three bits make 4096 codes. Lag 60 with gain entry 0 puts T at 120, so no
        // comb disturbs the pulses.
        for (int code = 0; code < 4096; code++) {
            const int signs = (code * 7 + grid) & 15;
            SubfrRec rec{1, 0, code % 24, grid, 0, signs, code};
            Vec60 expected{};
            const double G = FcbkGainTable[code % 24];
            for (int t = 0; t < 4; t++) {
                int p = 8 * ((code >> (3 * t)) & 7) + 2 * t + grid;
                // Index 7 on tracks 2 and 3 means positions 60 to 63, past the subframe. Such
                // codes are valid, and the decoder just drops the pulse. Pulses never collide,
                // since the tracks differ modulo 8.
                if (p < SUBFR_LEN)
                    expected[p] = (signs >> t & 1) ? G : -G;
            }
            ASSERT_EQ(Decode(rec, 60, 2, Rate53), expected) << "grid " << grid << " code " << code;
        }
    }
}

TEST_F(AcelpTest, DecoderRebuildsEncoderExcitation)
{
    struct Case {
        int gid, lag, acbLag, sfc;
    };
    const Case cases[] = {
        {0, 60, 1, 0}, {7, 40, 1, 1}, {167, 30, 2, 3}, {1, 57, 1, 2}, {9, 18, 0, 1}, {50, 141, 3, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "gid " << c.gid << " lag " << c.lag);
        // Refilled for each case so that the depth of the search does not depend on the cases
        // before it.
        Enc()->extra = 120;
        Vec60 t = RandomVec(c.gid * 3 + c.lag, 3000.0);
        // Made anew for each case, unlike in the MP-MLQ test, because the search overwrites it
        // with the sharpened response.
        Vec60 h = Response();
        LineRec line = MakeLine(c.lag, c.acbLag, c.gid);
        Find_Fcbk(&Enc()->extra, t.data(), h.data(), &line, c.sfc, Enc()->WrkRate, &Enc()->Taps);

        double beta;
        int T = search_T0(c.lag + c.acbLag - 1, c.gid, &beta);
        Vec60 hExpected = Response();
        if (T <= 57)
            Comb(hExpected, T, beta);
        EXPECT_EQ(h, hExpected);  // the search sharpens the response in place

        const SubfrRec &rec = line.Subfr[c.sfc];
        EXPECT_EQ(rec.TrainFlag, 0);
        EXPECT_EQ(rec.AcbGainIndex, c.gid);
        EXPECT_GE(rec.FcbGainIndex, 0);
        EXPECT_LT(rec.FcbGainIndex, 24);
        EXPECT_GE(rec.PulsePositions, 0);
        EXPECT_LT(rec.PulsePositions, 4096);
        EXPECT_EQ(Decode(rec, c.lag, c.sfc, Rate53), t);
    }
}

TEST_F(AcelpTest, CorrelationTableMatchesDirectSums)
{
    const Vec60 h = RandomVec(99, 1.5);
    // The correlation of the responses to pulses at a and b, both cut off at the end of the
    // subframe. The later pulse sets the length of the sum: for b = 59 just one product is left.
    auto R = [&](int a, int b) {
        if (a > b)
            std::swap(a, b);
        double s = 0.0;
        for (int m = 0; m <= 59 - b; m++)
            s += h[m] * h[m + b - a];
        return s;
    };
    std::array<double, 416> rr;
    // The sentinel exposes entries that Cor_h does not write, above all those for positions 60 and
    // 62, which have to be set to zero.
    rr.fill(Sentinel);
    Cor_h(h.data(), rr.data());
    for (int t = 0; t < 4; t++)
        for (int m = 0; m < 8; m++) {
            int p = 8 * m + 2 * t;
            EXPECT_EQ(rr[8 * t + m], p < 60 ? R(p, p) : 0.0) << "E" << t << "[" << m << "]";
        }
    const int pairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
    for (int b = 0; b < 6; b++) {
        const int x = pairs[b][0], y = pairs[b][1];
        for (int mx = 0; mx < 8; mx++)
            for (int my = 0; my < 8; my++) {
                int px = 8 * mx + 2 * x, py = 8 * my + 2 * y;
                double expected = std::max(px, py) < 60 ? R(px, py) : 0.0;
                // Six blocks of 64 cross terms follow the 32 energies; the last entry is 32 + 64 *
                // 5 + 63 = 415. Only even positions are stored, for either grid.
                EXPECT_EQ(rr[32 + 64 * b + 8 * mx + my], expected)
                    << "C" << x << y << "[" << mx << "][" << my << "]";
            }
    }
}

TEST_F(AcelpTest, GainQuantisation)
{
    struct Case {
        double x0, y0;  // target and filtered codeword: single samples at 0
        int index;
    };
    const Case cases[] = {
        {3.0, 1.0, 0},       // halfway between 2 and 4: the lower index
        {5.0, 1.0, 1},       // halfway between 4 and 6
        {10.0, 1.0, 3},      // halfway between 8 and 12
        {3.0001, 1.0, 1},
        {0.0, 1.0, 0},       // xy = 0
        {-500.0, 1.0, 0},    // xy < 0
        {1e6, 1.0, 23},
        {200.0, 0.5, 12},    // 230 is nearer than 160
        {1000.0, 1e-20, 0},  // yy below 2^-126: gain 0
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x0 << " / " << c.y0);
        Vec60 x{}, y{};
        // Scaling both samples by y0 makes the ideal gain xy / yy equal to x0, whatever y0 is. In
        // the last case yy is 1e-40, and the search returns index 0 instead of going by the ratio
        // of 1000.
        x[0] = c.x0 * c.y0;
        y[0] = c.y0;
        double g = -1.0;
        int idx = G_code(x.data(), y.data(), &g);
        EXPECT_EQ(idx, c.index);
        EXPECT_EQ(g, FcbkGainTable[c.index]);
    }
}

// With a unit response the energies count the pulses inside the subframe,
// so the best candidates put tracks 2 and 3 at 60 and 62. Only track 0
// carries target (100 at 0 and 8, 101 at 16, the same at the odd positions
// above): 192 branches pass the threshold, and the best one (m0 = 2, m1 = 0,
// m2 = 7) is the 136th.
TEST_F(AcelpTest, SearchBudget)
{
    struct Case {
        int32_t extraIn;
        int32_t extraOut;
        int m0;
    };
    // A call may use 120 branches on top of the extra ones carried in, and hands back what is
    // left. 120 + 15 stops one short of the 136th branch and keeps m0 = 0; 120 + 16 just reaches
    // it. 120 + 73 covers the 192 branches with 1 to spare.
    const Case cases[] = {
        {0, 0, 0}, {15, 0, 0}, {16, 0, 2}, {72, 0, 2}, {73, 1, 2}, {1000, 928, 2},
    };
    Vec60 h{};
    h[0] = 1.0;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "extra " << c.extraIn);
        std::array<double, 64> dn{};
        dn.fill(0.0);
        // The odd grid gets the same values: equal sums keep grid 0.
        dn[0] = dn[1] = dn[8] = dn[9] = 100.0;
        // The threshold is the mean sum 301 / 8 = 37.625 plus half its distance to the maximum
        // 101, so 69.3125. Any of the three loaded positions of track 0 passes it alone, which
        // gives 3 * 64 = 192 branches.
        dn[16] = dn[17] = 101.0;
        dn[60] = dn[63] = 55.0;  // beyond the subframe: cleared by the search
        std::array<double, 416> rr;
        Cor_h(h.data(), rr.data());
        Vec60 cod, y;
        int grid = -1, signs = -1;
        int32_t extra = c.extraIn;
        int code = D4i64_LBC(dn.data(), rr.data(), h.data(), cod.data(), y.data(), &grid, &signs,
                             &extra);
        EXPECT_EQ(extra, c.extraOut);
        // Just two pulses count for the energy, so m0 = 2 scores 101^2 / 2 = 5100.5 against 5000
        // for m0 = 0. Track 1 cannot leave the subframe and stays at its first position.
        EXPECT_EQ(code, 7 * 512 + 7 * 64 + c.m0);
        EXPECT_EQ(grid, 0);
        EXPECT_EQ(signs, 15);
        Vec60 expected{};
        expected[8 * c.m0] = 1.0;
        expected[2] = 1.0;
        EXPECT_EQ(cod, expected);  // the pulses at 60 and 62 are coded but absent
        EXPECT_EQ(y, expected);
        EXPECT_EQ(dn[60], 0.0);
        EXPECT_EQ(dn[63], 0.0);
    }

    // An exhausted budget leaves exactly 120 for the next subframe.
    reset_max_time(&Enc()->extra);
    EXPECT_EQ(Enc()->extra, 120);
    // Two subframes run without a reset in between. Each gets 120 branches, uses them up before
    // reaching m0 = 2 at the 136th, and leaves nothing for the next. The unit response makes the
    // target its own correlation.
    Enc()->extra = 0;
    LineRec line = MakeLine(60, 1, 0);
    for (int sfc = 0; sfc < 2; sfc++) {
        Vec60 t{};
        t[0] = t[8] = 100.0;
        t[16] = 101.0;
        Vec60 hh = h;
        Find_Fcbk(&Enc()->extra, t.data(), hh.data(), &line, sfc, Enc()->WrkRate, &Enc()->Taps);
        EXPECT_EQ(line.Subfr[sfc].PulsePositions, 7 * 512 + 7 * 64) << "sfc " << sfc;
        EXPECT_EQ(Enc()->extra, 0);
    }
}

// With an unlimited budget the search finds the best c^2 / e of every
// candidate it evaluates: c from the target correlation at the signed
// pulses, e from the grid-0 correlations the table holds.
TEST_F(AcelpTest, SearchFindsBestEvaluatedCandidate)
{
    const Vec60 h = Response();
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        const Vec60 x = RandomVec(seed, 3000.0);
        std::array<double, 64> dn{};
        Cor_h_X(h.data(), x.data(), dn.data());
        // The search changes dn in place, so the original correlations are kept for working out
        // the signs.
        const std::array<double, 64> d0 = dn;
        std::array<double, 416> rr;
        Cor_h(h.data(), rr.data());
        Vec60 cod, y;
        int grid = -1, signs = -1;
        // There are at most 512 branches, so this budget never cuts the search short.
        int32_t extra = 100000;
        int code = D4i64_LBC(dn.data(), rr.data(), h.data(), cod.data(), y.data(), &grid, &signs,
                             &extra);

        int s[32];
        for (int k = 0; k < 32; k++)
            s[k] = (k >= 30 || d0[2 * k] + d0[2 * k + 1] >= 0.0) ? 1 : -1;
        for (int p = 0; p < 64; p++)
            ASSERT_EQ(dn[p], p < 60 ? s[p / 2] * d0[p] : 0.0) << "position " << p;

        auto R = [&](int a, int b) {
            if (a > b)
                std::swap(a, b);
            double sum = 0.0;
            for (int m = 0; m <= 59 - b; m++)
                sum += h[m] * h[m + b - a];
            return sum;
        };
        // The positions in p are those of grid 0, and g moves only the correlation c. For a
        // position from 60 on, R sums nothing and dn is zero, so an absent pulse adds nothing to
        // either part.
        auto ratio = [&](const int p[4], int g) {
            double c = 0.0, e = 0.0;
            for (int i = 0; i < 4; i++) {
                c += dn[p[i] + g];
                e += R(p[i], p[i]);
                for (int j = i + 1; j < 4; j++)
                    e += 2.0 * s[p[i] / 2] * s[p[j] / 2] * R(p[i], p[j]);
            }
            return c * c / e;
        };
        // The mean over the first three tracks plus half the way from there to their largest sum.
        // The fourth track is left out because the decision is made before its loop starts.
        auto thr = [&](int g) {
            double sum = 0.0, maxSum = 0.0;
            for (int t = 0; t < 3; t++) {
                double m = -HUGE_VAL;
                for (int k = 0; k < 8; k++) {
                    m = std::max(m, dn[8 * k + 2 * t + g]);
                    sum += dn[8 * k + 2 * t + g];
                }
                maxSum += m;
            }
            return sum / 8 + 0.5 * (maxSum - sum / 8);
        };
        const double threshold = std::max(thr(0), thr(1));

        double bestRatio = 0.0;
        int branches = 0;
        for (int m0 = 0; m0 < 8; m0++)
            for (int m1 = 0; m1 < 8; m1++)
                for (int m2 = 0; m2 < 8; m2++) {
                    double c2 = dn[8 * m0] + dn[8 * m1 + 2] + dn[8 * m2 + 4];
                    double c2g = dn[8 * m0 + 1] + dn[8 * m1 + 3] + dn[8 * m2 + 5];
                    // Equal sums stay on grid 0, and a branch must exceed the threshold strictly.
                    int g = c2g > c2 ? 1 : 0;
                    if (std::max(c2, c2g) <= threshold)
                        continue;
                    // The budget counts triples of the first three tracks, not the eight positions
                    // tried on the fourth.
                    branches++;
                    for (int m3 = 0; m3 < 8; m3++) {
                        const int p[4] = {8 * m0, 8 * m1 + 2, 8 * m2 + 4, 8 * m3 + 6};
                        bestRatio = std::max(bestRatio, ratio(p, g));
                    }
                }
        // Without a branch above the threshold the comparisons below would prove nothing.
        ASSERT_GT(branches, 0);
        EXPECT_EQ(extra, 100000 + 120 - branches);

        const int p[4] = {8 * (code & 7), 8 * (code >> 3 & 7) + 2, 8 * (code >> 6 & 7) + 4,
                          8 * (code >> 9 & 7) + 6};
        // The ratios are compared and not the codes, with a small relative tolerance, so that
        // rounding between nearly equal candidates does not fail the test.
        EXPECT_NEAR(ratio(p, grid), bestRatio, bestRatio * 1e-12);

        // Codeword, signs and filtered codeword agree with the code.
        Vec60 expCod{};
        for (int t = 0; t < 4; t++) {
            EXPECT_EQ(signs >> t & 1, s[p[t] / 2] > 0 ? 1 : 0);
            // A pulse past the end keeps its sign bit and its place in the code but has no sample
            // in the codeword.
            if (p[t] + grid < SUBFR_LEN)
                expCod[p[t] + grid] = s[p[t] / 2];
        }
        EXPECT_EQ(cod, expCod);
        const Vec60 expY = Filter(expCod, h);
        for (int n = 0; n < SUBFR_LEN; n++)
            EXPECT_NEAR(y[n], expY[n], 1e-12) << n;
    }
}

}  // namespace
