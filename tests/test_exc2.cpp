// SPDX-License-Identifier: BSD-2-Clause
// Unit tests of the excitation unit: open-loop pitch and noise shaping, the
// adaptive codebook, taming, the pitch postfilter and erasure concealment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "codec_run.h"
#include "codec/exc2.h"
#include "codec/tab2.h"

namespace {

constexpr int BufLen = PITCH_MAX + FRAME_LEN;  // history + frame
constexpr double TameInit = 3.81464e-6;

// Small deterministic noise source for test signals.
struct Noise {
    uint32_t s;
    explicit Noise(uint32_t seed) : s(seed) {}
    double operator()(double amp)
    {
        s = s * 1664525u + 1013904223u;
        return amp * (static_cast<double>(s >> 8) / 8388608.0 - 1.0);
    }
};

std::vector<double> NoiseVec(int n, double amp, uint32_t seed)
{
    Noise rnd(seed);
    std::vector<double> v(n);
    for (double &x : v)
        x = rnd(amp);
    return v;
}

// A buffer of BufLen samples repeating a random pattern of the given period.
std::vector<double> Periodic(int period, uint32_t seed)
{
    std::vector<double> pat = NoiseVec(period, 1000.0, seed);
    std::vector<double> b(BufLen);
    for (int i = 0; i < BufLen; i++)
        b[i] = pat[i % period];
    return b;
}

double Dot(const double *a, const double *b, int n)
{
    double s = 0.0;
    for (int i = 0; i < n; i++)
        s += a[i] * b[i];
    return s;
}

// Zero-state filtering of a 60-sample vector by a 60-sample response.
std::vector<double> Conv(const double *x, const double *resp)
{
    std::vector<double> y(SUBFR_LEN);
    for (int i = 0; i < SUBFR_LEN; i++) {
        double s = 0.0;
        for (int j = 0; j <= i; j++)
            s += x[j] * resp[i - j];
        y[i] = s;
    }
    return y;
}

// Excitation at time t relative to the subframe start: the history for
// t < 0, its periodic continuation with the given lag for t >= 0.
double Ext(const double *hist, int lag, int t)
{
    while (t >= 0)
        t -= lag;
    return hist[PITCH_MAX + t];
}

// Adaptive contribution of lag `lag` with taps b0..b4; tap j weights the
// excitation lag + 2 - j samples back.
std::vector<double> Contribution(const double *hist, int lag, const double *taps)
{
    std::vector<double> e(SUBFR_LEN);
    for (int i = 0; i < SUBFR_LEN; i++) {
        double s = 0.0;
        for (int j = 0; j < 5; j++)
            s += Ext(hist, lag, i - (lag + 2 - j)) * taps[j];
        e[i] = s;
    }
    return e;
}

const double *GainRow(bool use170, int row)
{
    return (use170 ? AcbkGainTable170 : AcbkGainTable085) + 20 * row;
}

// A fresh 6.3 kbit/s encoder: taming accumulators at their initial value,
// no tone detected.
using Exc2 = testutil::ChannelTest;

// ------------------------------------------------------------ Estim_Pitch

TEST_F(Exc2, SilenceGivesLag18AndNoShaping)
{
    std::vector<double> w(BufLen, 0.0);
    EXPECT_EQ(Estim_Pitch(w.data(), 145), 18);
    EXPECT_EQ(Estim_Pitch(w.data(), 265), 18);

    PwRec pw = Comp_Pw(w.data(), 145, 77);
    EXPECT_EQ(pw.HnsLag, 77);
    EXPECT_EQ(pw.HnsGain, 0.0);

    std::vector<double> target(FRAME_LEN, 5.0);
    Filt_Pw(target.data(), w.data(), 60, pw);
    for (int i = 0; i < FRAME_LEN; i++)
        EXPECT_EQ(target[i], (i >= 60 && i < 120) ? 0.0 : 5.0) << i;
}

TEST_F(Exc2, PeriodicSignalGivesItsPeriodNotAMultiple)
{
    for (int period : {40, 57, 100}) {
        std::vector<double> w = Periodic(period, 7u + period);
        EXPECT_EQ(Estim_Pitch(w.data(), 145), period);
        EXPECT_EQ(Estim_Pitch(w.data(), 265), period);
    }
}

// Unit impulses against a unit impulse at the window start: C(L) is the
// history sample at lag L, so the measure C^2/E of each lag follows from
// the impulses inside its window.
TEST_F(Exc2, EstimPitchFavoursShortLags)
{
    struct Case {
        std::vector<std::pair<int, double>> pulses;  // position from start, value
        int expect;
    } cases[] = {
        // 1/2 at lag 40 against c^2/(c^2 + 2) at the longer lag
        {{{-40, 1.0}, {-57, 1.5}}, 57},  // 17 apart: any improvement wins
        {{{-40, 1.0}, {-57, 1.2}}, 40},  // not better
        {{{-40, 1.0}, {-58, 1.5}}, 40},  // 18 apart: better, but not by a third
        {{{-40, 1.0}, {-58, 3.0}}, 58},  // better by more than a third
        // lags 50 and 52 both see C = 1 and E = 3: the shorter one stays
        {{{-50, 1.0}, {2, 1.0}}, 50},
        // the window of lag 125 has let the impulse at the start go (1 against 4/5)
        {{{-125, 1.0}, {-130, 2.0}}, 125},
    };
    for (const Case &k : cases) {
        for (int start : {145, 265}) {
            std::vector<double> w(BufLen, 0.0);
            w[start] = 1.0;
            for (auto [pos, v] : k.pulses)
                w[start + pos] = v;
            EXPECT_EQ(Estim_Pitch(w.data(), start), k.expect) << k.pulses[1].first << " " << start;
        }
    }
}

// ---------------------------------------------------------------- Comp_Pw

TEST_F(Exc2, CompPwGainRules)
{
    // One history impulse at lag 80; the subframe holds 3 at position 0 plus
    // extra energy elsewhere that correlates with no candidate. With the
    // extra energy 15 the prediction is exactly at the 0.375 threshold.
    struct Case {
        std::vector<std::pair<int, double>> extra;
        double gain;
    } cases[] = {
        {{{10, 3.0}, {20, 2.0}, {30, 1.0}, {40, 1.0}}, 0.0},     // exactly at threshold
        {{{10, 3.0}, {20, 2.0}, {30, 1.0}}, 0.3125},             // C > E: capped at 0.3125
    };
    for (const Case &k : cases) {
        std::vector<double> w(BufLen, 0.0);
        w[145 - 80] = 1.0;
        w[145] = 3.0;
        for (auto [pos, v] : k.extra)
            w[145 + pos] = v;
        PwRec pw = Comp_Pw(w.data(), 145, 81);
        EXPECT_EQ(pw.HnsLag, 80);
        EXPECT_EQ(pw.HnsGain, k.gain);
    }

    // A subframe that is half the lagged segment: r = C/E = 0.5.
    std::vector<double> w = NoiseVec(BufLen, 1000.0, 3);
    for (int i = 0; i < SUBFR_LEN; i++)
        w[205 + i] = 0.5 * w[205 - 70 + i];
    PwRec pw = Comp_Pw(w.data(), 205, 70);
    EXPECT_EQ(pw.HnsLag, 70);
    EXPECT_NEAR(pw.HnsGain, 0.15625, 1e-12);

    std::vector<double> target(FRAME_LEN, 0.0);
    Filt_Pw(target.data(), w.data(), 60, pw);
    for (int i = 0; i < SUBFR_LEN; i++)
        EXPECT_DOUBLE_EQ(target[60 + i], w[205 + i] - pw.HnsGain * w[205 - 70 + i]);
}

TEST_F(Exc2, CompPwTieKeepsShorterLagAndReachesOldestSample)
{
    // Lags 50 and 52 see the same correlation and the same energy.
    std::vector<double> w(BufLen, 0.0);
    w[145 - 50] = 1.0;
    w[145] = 1.0;
    w[147] = 1.0;
    EXPECT_EQ(Comp_Pw(w.data(), 145, 51).HnsLag, 50);

    // Open-loop lag 142 reaches lag 145, the oldest history sample.
    std::vector<double> v(BufLen, 0.0);
    v[0] = 1.0;
    v[145] = 1.0;
    PwRec pw = Comp_Pw(v.data(), 145, 142);
    EXPECT_EQ(pw.HnsLag, 145);
    EXPECT_EQ(pw.HnsGain, 0.3125);
}

// ---------------------------------------------------- Get_Rez, Decod_Acbk

TEST_F(Exc2, GetRezRepeatsShortLags)
{
    std::vector<double> hist = NoiseVec(PITCH_MAX, 1000.0, 11);
    for (int lag : {1, 17, 30, 61, 62, 100, 143}) {
        double r[64];
        Get_Rez(r, hist.data(), lag);
        for (int k = 0; k < 64; k++)
            EXPECT_EQ(r[k], Ext(hist.data(), lag, k - 2 - lag)) << lag << " " << k;
    }
}

TEST_F(Exc2, DecodAcbkIsTheFiveTapFilterOfTheRuleTable)
{
    std::vector<double> hist = NoiseVec(PITCH_MAX, 1000.0, 12);
    struct Case {
        int rate, olp;
        bool use170;
    } cases[] = {{Rate63, 57, false}, {Rate63, 58, true}, {Rate63, 18, false},
                 {Rate53, 18, true},  {Rate53, 141, true}};
    for (const Case &k : cases) {
        int rows = k.use170 ? 170 : 85;
        for (int lid = 0; lid < 4; lid++) {
            for (int row : {0, 1, rows / 2, rows - 1}) {
                double tv[SUBFR_LEN];
                Decod_Acbk(tv, hist.data(), k.olp, lid, row, k.rate);
                std::vector<double> e =
                    Contribution(hist.data(), k.olp + lid - 1, GainRow(k.use170, row));
                for (int i = 0; i < SUBFR_LEN; i++)
                    ASSERT_EQ(tv[i], e[i]) << k.olp << " " << lid << " " << row << " " << i;
            }
        }
        // A row beyond the selected table contributes nothing.
        double tv[SUBFR_LEN];
        Decod_Acbk(tv, hist.data(), k.olp, 1, rows, k.rate);
        for (double x : tv)
            EXPECT_EQ(x, 0.0);
    }
}

TEST_F(Exc2, DecodAcbkComfortNoiseLagsStayInsideHistory)
{
    // Lag 145 through a history pointer 60 samples in (heap buffer, so a
    // sanitizer sees any stray read).
    std::vector<double> hist = NoiseVec(PITCH_MAX, 1000.0, 13);
    for (int row : {1, 50}) {
        double tv[SUBFR_LEN];
        Decod_Acbk(tv, hist.data() + 60, 143, 3, row, Rate63);
        // Relative to the shifted pointer, times before -145 are the first 60
        // samples of the array.
        for (int i = 0; i < SUBFR_LEN; i++) {
            double s = 0.0;
            for (int j = 0; j < 5; j++)
                s += hist[60 + PITCH_MAX + i - (147 - j)] * GainRow(true, row)[j];
            ASSERT_EQ(tv[i], s) << i;
        }
    }
}

// -------------------------------------------------------------- Find_Acbk

struct AcbkCase {
    int rate, sfc, olp;
    int taming;    // the taming result T the accumulators are set up for
    int tlag;      // lag of the target's contribution, relative to the base lag
    int trow;      // target taps: 0 a fixed shape, 1 the last row the taming
                   // allows, 2 the first row it bars
};

class FindAcbk : public Exc2, public ::testing::WithParamInterface<AcbkCase> {};

// The search must find the (lag, row) pair that maximises target.y - y.y/2
// over the allowed lags and rows, y being the filtered contribution,
// whatever the gain tables hold; and the target must lose exactly the
// contribution the decoder rebuilds from the written fields.
TEST_P(FindAcbk, ChoiceMatchesBruteForce)
{
    const AcbkCase &k = GetParam();
    Enc()->WrkRate = k.rate;
    for (double &t : Enc()->CodStat.TameErr)
        t = 127.5 - k.taming;

    std::vector<double> hist = NoiseVec(PITCH_MAX, 2000.0, 21 + k.olp + k.sfc);
    std::vector<double> resp(SUBFR_LEN);
    for (int i = 0; i < SUBFR_LEN; i++)
        resp[i] = std::pow(0.8, i) * ((i % 4 == 3) ? -0.5 : 1.0);

    const bool even = (k.sfc & 1) == 0;
    int B = k.olp;
    if (even)
        B = std::min(B == 18 ? 19 : B, 140);
    const int N = even ? 3 : 4;
    auto use170 = [&](int L) { return k.rate == Rate53 || (even ? L : B) > 57; };
    auto rows = [&](int L) {
        return use170(L) ? std::min(93 + 8 * k.taming, 170) : std::min(51 + 4 * k.taming, 85);
    };

    // The target: a pitch contribution plus noise.
    const double shape[5] = {0.1, 0.2, 0.5, 0.2, 0.1};
    const int L0 = B + k.tlag;
    const int tableRows = use170(L0) ? 170 : 85;
    const double *taps = shape;
    if (k.trow > 0)
        taps = GainRow(use170(L0), std::min(rows(L0) - 2 + k.trow, tableRows - 1));
    std::vector<double> tin = Conv(Contribution(hist.data(), L0, taps).data(), resp.data());
    Noise rnd(5u + k.olp);
    for (double &t : tin)
        t += rnd(100.0);

    LineRec line{};
    line.OpenLoopLag[k.sfc >> 1] = k.olp;
    std::vector<double> tv = tin;
    Find_Acbk(&Enc()->CodStat, tv.data(), resp.data(), hist.data(), &line, k.sfc, Enc()->WrkRate,
              &Enc()->Taps);

    const SubfrRec &sf = line.Subfr[k.sfc];
    const int base = line.OpenLoopLag[k.sfc >> 1];
    const int lag = base + sf.AcbLag - 1;
    if (even) {
        EXPECT_EQ(sf.AcbLag, 1);
    } else {
        EXPECT_EQ(base, k.olp);
        EXPECT_GE(sf.AcbLag, 0);
        EXPECT_LE(sf.AcbLag, 3);
    }
    ASSERT_GE(lag, B - 1);
    ASSERT_LE(lag, B + N - 2);
    EXPECT_LT(sf.AcbGainIndex, rows(lag));

    // Brute force over the allowed pairs.
    double vMax = 0.0, eMax = 0.0, vChosen = 0.0;
    for (int L = B - 1; L <= B + N - 2; L++) {
        for (int l = 0; l < 5; l++) {
            double seg[SUBFR_LEN];
            for (int i = 0; i < SUBFR_LEN; i++)
                seg[i] = Ext(hist.data(), L, i + l - 2 - L);
            std::vector<double> f = Conv(seg, resp.data());
            eMax = std::max(eMax, Dot(f.data(), f.data(), SUBFR_LEN));
        }
        for (int g = 1; g < rows(L); g++) {
            std::vector<double> y =
                Conv(Contribution(hist.data(), L, GainRow(use170(L), g)).data(), resp.data());
            double v = Dot(tin.data(), y.data(), SUBFR_LEN) - 0.5 * Dot(y.data(), y.data(), SUBFR_LEN);
            vMax = std::max(vMax, v);
            if (L == lag && g == sf.AcbGainIndex)
                vChosen = v;
        }
    }
    // The criterion's quadratic terms are the tables' rounded products.
    const double tol = 2e-5 * eMax + 1e-9 * vMax;
    if (sf.AcbGainIndex == 0) {
        EXPECT_EQ(lag, B);
        EXPECT_LE(vMax, tol);
    } else {
        EXPECT_GE(vChosen, vMax - tol);
    }

    // Decoder rebuild: the subtracted contribution is the one Decod_Acbk
    // gives for the written fields.
    double e[SUBFR_LEN];
    Decod_Acbk(e, hist.data(), base, sf.AcbLag, sf.AcbGainIndex, k.rate);
    std::vector<double> y = Conv(e, resp.data());
    for (int i = 0; i < SUBFR_LEN; i++)
        ASSERT_EQ(tv[i], tin[i] - y[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindAcbk,
    ::testing::Values(
        // rate, subframe, open-loop lag, taming, target lag offset, target row
        AcbkCase{Rate63, 0, 18, 127, -1, 0},   // 18..20
        AcbkCase{Rate63, 0, 141, 127, 1, 0},   // 139..141
        AcbkCase{Rate63, 2, 142, 127, 0, 1},   // 139..141
        AcbkCase{Rate63, 0, 58, 127, -1, 1},   // 57 in the 85-row table
        AcbkCase{Rate63, 0, 58, 127, 1, 0},
        AcbkCase{Rate63, 1, 57, 127, 2, 1},    // 56..59, all 85-row
        AcbkCase{Rate63, 1, 58, 127, -1, 1},   // 57..60, all 170-row
        AcbkCase{Rate63, 1, 18, 127, -1, 0},   // 17..20
        AcbkCase{Rate63, 3, 141, 127, 2, 0},   // 140..143
        AcbkCase{Rate53, 0, 30, 127, 0, 1},
        AcbkCase{Rate53, 3, 100, 127, 2, 1},
        AcbkCase{Rate53, 2, 100, 0, 0, 1},     // rows 0..92
        AcbkCase{Rate53, 2, 100, 0, 0, 2},
        AcbkCase{Rate63, 0, 58, 0, -1, 1},     // rows 0..50 and 0..92
        AcbkCase{Rate63, 0, 58, 0, 1, 2},
        AcbkCase{Rate63, 1, 40, 0, 1, 2},
        AcbkCase{Rate63, 0, 80, 4, 0, 1},      // rows 0..124
        AcbkCase{Rate63, 0, 80, 4, 0, 2},
        AcbkCase{Rate63, 1, 40, 7, 0, 2},      // rows 0..78
        AcbkCase{Rate53, 1, 40, 7, 2, 2},      // rows 0..148
        AcbkCase{Rate63, 2, 50, 9, 0, 1}));    // the whole 85-row table

TEST_F(Exc2, FindAcbkSilentHistoryLeavesTargetAndKeepsAdjustedLag)
{
    struct Case {
        int rate, sfc, olp, lagAfter;
    } cases[] = {{Rate63, 0, 18, 19}, {Rate63, 2, 142, 140}, {Rate53, 0, 141, 140},
                 {Rate63, 2, 60, 60}, {Rate63, 1, 60, 60},   {Rate53, 3, 18, 18}};
    std::vector<double> hist(PITCH_MAX, 0.0);
    std::vector<double> resp(SUBFR_LEN, 0.0);
    resp[0] = 1.0;
    resp[1] = 0.5;
    for (const Case &k : cases) {
        Enc()->WrkRate = k.rate;
        std::vector<double> tin = NoiseVec(SUBFR_LEN, 1000.0, 31);
        std::vector<double> tv = tin;
        LineRec line{};
        line.OpenLoopLag[k.sfc >> 1] = k.olp;
        line.Subfr[k.sfc].AcbGainIndex = 9;
        Find_Acbk(&Enc()->CodStat, tv.data(), resp.data(), hist.data(), &line, k.sfc,
                  Enc()->WrkRate, &Enc()->Taps);
        EXPECT_EQ(line.Subfr[k.sfc].AcbLag, 1);
        EXPECT_EQ(line.Subfr[k.sfc].AcbGainIndex, 0);
        EXPECT_EQ(line.OpenLoopLag[k.sfc >> 1], k.lagAfter);
        EXPECT_EQ(tv, tin);
    }
}

// ------------------------------------------------------- Update/Test_Err

TEST_F(Exc2, UpdateErrZones)
{
    // f(k) = TameErr[k] * w + c, w the worst-case gain of the row; the cases
    // name the old entries that feed the new second half (e0) and first
    // half (e1), taking the larger where two are named.
    struct Case {
        int rate, olp, lid;
        bool use170;
        std::vector<int> e0, e1;
    } cases[] = {
        {Rate63, 18, 0, false, {0}, {0}},          // lag 17
        {Rate63, 30, 1, false, {0}, {0}},          // lag 30
        {Rate63, 31, 1, false, {0, 1}, {0, 1}},    // lag 31
        {Rate63, 57, 3, false, {0, 1}, {0, 1}},    // lag 59, 85-row table
        {Rate63, 58, 3, true, {0}, {1}},           // lag 60, 170-row table
        {Rate53, 40, 2, true, {0, 1}, {0, 1}},     // lag 41 at 5.3 kbit/s
        {Rate63, 61, 1, true, {0, 1}, {1, 2}},     // lag 61
        {Rate63, 90, 1, true, {1}, {2}},           // lag 90
        {Rate63, 100, 1, true, {1, 2}, {2, 3}},    // lag 100
        {Rate63, 120, 1, true, {2}, {3}},          // lag 120
        {Rate63, 143, 3, true, {2, 3}, {3, 4}},    // lag 145
    };
    const double old[5] = {1.0, 5.0, 2.0, 7.0, 3.0};
    for (const Case &k : cases) {
        Enc()->WrkRate = k.rate;
        const double *tab = k.use170 ? tabgain170 : tabgain85;
        int row = k.use170 ? 169 : 84;
        double w = tab[row];
        auto f = [&](const std::vector<int> &idx) {
            double m = -1.0;
            for (int i : idx)
                m = std::max(m, old[i] * w + TameInit);
            return std::min(m, 256.0);
        };
        double *te = Enc()->CodStat.TameErr;
        std::copy(old, old + 5, te);
        Update_Err(Enc()->CodStat.TameErr, k.olp, k.lid, row, Enc()->WrkRate);
        EXPECT_EQ(te[0], f(k.e0)) << k.olp << " " << k.lid;
        EXPECT_EQ(te[1], f(k.e1)) << k.olp << " " << k.lid;
        EXPECT_EQ(te[2], old[0]);
        EXPECT_EQ(te[3], old[1]);
        EXPECT_EQ(te[4], old[2]);
    }
}

TEST_F(Exc2, UpdateErrClipsAtCeiling)
{
    // Large accumulators through the largest worst-case gain: f is clipped
    // to 256 (or stays below it if the table has no such gain).
    double *te = Enc()->CodStat.TameErr;
    std::fill(te, te + 5, 1000.0);
    Update_Err(Enc()->CodStat.TameErr, 100, 1, 169, Enc()->WrkRate);
    double expect = std::min(1000.0 * tabgain170[169] + TameInit, 256.0);
    EXPECT_EQ(te[0], expect);
    EXPECT_EQ(te[1], expect);
}

TEST_F(Exc2, TestErrLimits)
{
    struct Case {
        double te[5];
        int16_t sine;
        int lag1, lag2, expect;
    } cases[] = {
        {{TameInit, TameInit, TameInit, TameInit, TameInit}, 0, 18, 20, 127},  // fresh
        {{TameInit, TameInit, TameInit, TameInit, TameInit}, 0, 140, 143, 127},
        {{256, 256, 256, 256, 256}, 0, 59, 62, 0},         // ceiling
        {{127.5, 0, 0, 0, 0}, 0, 18, 20, 0},               // 128 - 127.5 truncated
        {{127.0, 0, 0, 0, 0}, 0, 18, 20, 1},
        {{128.0, 0, 0, 0, 0}, 0, 18, 20, 0},
        {{0.5, 0, 0, 0, 0}, 0, 18, 20, 127},
        {{0.5, 0.5, 0.5, 0.5, 0.5}, -1, 18, 20, 0},        // tone detected
        {{0.5, 0.5, 0.5, 0.5, 0.5}, 0x4000, 18, 20, 127},  // flags only
        {{0.5, 100, 100, 100, 100}, 0, 18, 20, 127},       // only entry 0
        {{100, 0.5, 0.5, 0.5, 0.5}, 0, 18, 20, 28},
        {{100, 100, 0.5, 0.5, 0.5}, 0, 140, 143, 127},     // entries 2..4 only
        {{0.5, 0.5, 100, 0.5, 0.5}, 0, 140, 143, 28},
        {{0.5, 0.5, 0.5, 100, 0.5}, 0, 140, 143, 28},
        {{0.5, 0.5, 0.5, 0.5, 100}, 0, 140, 143, 28},
        {{0.5, 0.5, 100, 0.5, 0.5}, 0, 56, 59, 28},        // 61 / 30 = 2: entries 0..2
        {{0.5, 0.5, 0.5, 100, 0.5}, 0, 56, 59, 127},
        {{100, 0.5, 0.5, 0.5, 0.5}, 0, 91, 94, 127},       // lo = 30 / 30 = 1
    };
    for (const Case &k : cases) {
        CodStatRec &cs = Enc()->CodStat;
        std::copy(k.te, k.te + 5, cs.TameErr);
        cs.SineDet = k.sine;
        EXPECT_EQ(Test_Err(&cs, k.lag1, k.lag2), k.expect) << k.lag1 << " " << k.te[0];
    }
}

// ------------------------------------------------------- pitch postfilter

TEST_F(Exc2, ForwardSearchStopsAtFrameEnd)
{
    struct Case {
        int sfc, period, maxF, expectB;
    } cases[] = {
        {3, 40, 0, -40},     // no forward lag in the last subframe
        {2, 60, 60, -60},    // subframe 2: forward lags up to 60
        {2, 61, 60, -61},
        {1, 121, 120, -121},
        {0, 139, 139, -139},
    };
    for (const Case &k : cases) {
        std::vector<double> b = Periodic(k.period, 40u + k.period);
        int f = Find_F(b.data(), k.period, k.sfc);
        EXPECT_GE(f, 0);
        EXPECT_LE(f, k.maxF) << k.sfc << " " << k.period;
        if (k.maxF == k.period) {
            EXPECT_EQ(f, k.period);
        }
        EXPECT_EQ(Find_B(b.data(), k.period, k.sfc), k.expectB);
    }
    // Lags above 142 search 139..145.
    std::vector<double> b = Periodic(139, 41);
    for (int olp : {143, 144, 145})
        EXPECT_EQ(Find_B(b.data(), olp, 0), -139) << olp;
}

TEST_F(Exc2, GetIndGains)
{
    struct Case {
        int rate;
        double ten, ccr, enr;
        bool voiced;
        double g;  // filter gain before normalisation
    } cases[] = {
        {Rate63, 100, 30, 20, true, 0.1875},   // cross above the energy
        {Rate53, 100, 30, 20, true, 0.25},
        {Rate63, 100, 30, 30, true, 0.1875},   // cross equal to the energy
        {Rate63, 40, 30, 60, true, 0.09375},   // C * cross / energy
        {Rate63, 1000, 345.87020146786915, 345.87020146786915, true, 0.1875},  // C*x/x is not C
        {Rate63, 100, 10, 20, false, 0},       // correlation too weak
        {Rate63, 100, 10, 4, false, 0},        // exactly 0.25: not voiced
    };
    for (const Case &k : cases) {
        PfRec pf = Get_Ind(-57, k.ten, k.ccr, k.enr, k.rate);
        EXPECT_EQ(pf.Offset, -57);
        if (!k.voiced) {
            EXPECT_EQ(pf.LagGain, 0.0);
            EXPECT_EQ(pf.NormGain, 1.0);
            continue;
        }
        EXPECT_EQ(pf.LagGain, k.g * pf.NormGain);
        // The gains keep the subframe's energy.
        double n = pf.NormGain, l = pf.LagGain;
        EXPECT_NEAR(n * n * k.ten + 2 * n * l * k.ccr + l * l * k.enr, k.ten, 1e-12 * k.ten);
    }
    // A filtered energy below 2^-126 gives zero gains.
    PfRec pf = Get_Ind(40, 1e-41, 1e-40, 1e-40, Rate63);
    EXPECT_EQ(pf.Offset, 40);
    EXPECT_EQ(pf.NormGain, 0.0);
    EXPECT_EQ(pf.LagGain, 0.0);
}

TEST_F(Exc2, PostfilterNeutralCases)
{
    // Subframe 1 holds a unit impulse; the candidate segments at lags 97..103
    // in both directions hold `side`.
    for (double side : {0.0, -1.0}) {
        std::vector<double> b(BufLen, 0.0);
        b[205] = 1.0;
        for (int i = 97; i <= 103; i++)
            b[205 - i] = b[205 + i] = side;
        PfRec pf = Comp_Lpf(b.data(), 100, 1, Rate63);
        EXPECT_EQ(pf.Offset, 0) << side;
        EXPECT_EQ(pf.LagGain, 0.0);
        EXPECT_EQ(pf.NormGain, 1.0);
        std::vector<double> out(FRAME_LEN, 9.0);
        Filt_Lpf(out.data(), b.data(), pf, 1);
        for (int i = 0; i < SUBFR_LEN; i++)
            EXPECT_EQ(out[60 + i], b[205 + i]);
    }

    // A weakly correlated segment: found, but not mixed in.
    std::vector<double> b = NoiseVec(BufLen, 1000.0, 51);
    for (int i = 0; i < SUBFR_LEN; i++)
        b[325 - 100 + i] = 0.3 * b[325 + i] + 2.0 * b[325 - 100 + i];
    PfRec pf = Comp_Lpf(b.data(), 100, 3, Rate63);
    EXPECT_LT(pf.Offset, 0);
    EXPECT_EQ(pf.LagGain, 0.0);
    EXPECT_EQ(pf.NormGain, 1.0);

    // An all-zero frame stays zero.
    std::vector<double> z(BufLen, 0.0);
    for (int s = 0; s < SUBFRAMES; s++) {
        PfRec p = Comp_Lpf(z.data(), 60, s, Rate63);
        EXPECT_EQ(p.Offset, 0);
        std::vector<double> out(FRAME_LEN, 9.0);
        Filt_Lpf(out.data(), z.data(), p, s);
        for (int i = 0; i < SUBFR_LEN; i++)
            EXPECT_EQ(out[60 * s + i], 0.0);
    }
}

TEST_F(Exc2, PostfilterDirectionChoice)
{
    // Subframe 1 is noise; copies of it lie 100 back (scaled by bscale) and
    // 100 ahead (plus noise of fnoise).
    struct Case {
        double bscale, fnoise;
        int expect;
    } cases[] = {
        {1.0, 0.0, 100},   // equal normalised correlation: forward
        {2.0, 0.0, 100},   // same after normalisation
        {1.0, 0.2, -100},  // the noisy forward copy loses
    };
    for (const Case &k : cases) {
        std::vector<double> b(BufLen, 0.0);
        std::vector<double> x = NoiseVec(SUBFR_LEN, 1000.0, 61);
        std::vector<double> n = NoiseVec(SUBFR_LEN, 1000.0, 62);
        for (int i = 0; i < SUBFR_LEN; i++) {
            b[205 + i] = x[i];
            b[105 + i] = k.bscale * x[i];
            b[305 + i] = x[i] + k.fnoise * n[i];
        }
        PfRec pf = Comp_Lpf(b.data(), 100, 1, Rate63);
        EXPECT_EQ(pf.Offset, k.expect) << k.bscale << " " << k.fnoise;
        EXPECT_GT(pf.LagGain, 0.0);

        // The output keeps the subframe's energy.
        std::vector<double> out(FRAME_LEN, 0.0);
        Filt_Lpf(out.data(), b.data(), pf, 1);
        for (int i = 0; i < SUBFR_LEN; i++)
            EXPECT_DOUBLE_EQ(out[60 + i], x[i] * pf.NormGain + b[205 + pf.Offset + i] * pf.LagGain);
        EXPECT_NEAR(Dot(&out[60], &out[60], SUBFR_LEN), Dot(x.data(), x.data(), SUBFR_LEN),
                    1e-9 * Dot(x.data(), x.data(), SUBFR_LEN));
    }
}

TEST_F(Exc2, PostfilterFrameMatchesSubframes)
{
    // A voiced excitation (period 57, and the long lag 140 whose later
    // forward segments leave the frame) plus noise: the frame's four
    // subframes at once give each subframe's own result, bit for bit.
    for (int period : {57, 140}) {
        std::vector<double> b = NoiseVec(BufLen, 300.0, 71);
        for (int i = period; i < BufLen; i++)
            b[i] += 0.8 * b[i - period];
        for (const int32_t olp : {period, period - 7}) {
            const int32_t Olp[2] = {period, olp};
            PfRec frame[SUBFRAMES];
            Comp_Lpf_Frame(frame, b.data(), Olp, Rate53);
            for (int s = 0; s < SUBFRAMES; s++) {
                PfRec one = Comp_Lpf(b.data(), Olp[s >> 1], s, Rate53);
                EXPECT_EQ(frame[s].Offset, one.Offset) << period << " " << s;
                EXPECT_EQ(frame[s].LagGain, one.LagGain);
                EXPECT_EQ(frame[s].NormGain, one.NormGain);
                EXPECT_NE(one.Offset, 0);
            }
        }
    }
}

// -------------------------------------------------------------- Comp_Info

TEST_F(Exc2, CompInfoVoicing)
{
    // Periodic excitation: voiced at its period; lags above 142 search 139..145.
    struct Case {
        int period, olp;
    } periodic[] = {{50, 51}, {139, 143}, {139, 145}, {145, 142}};
    for (const Case &k : periodic) {
        std::vector<double> b = Periodic(k.period, 70u + k.period);
        double energy = -1.0;
        EXPECT_EQ(Comp_Info(b.data(), k.olp, &energy), k.period) << k.olp;
        EXPECT_EQ(energy, Dot(&b[265], &b[265], 120));
    }

    // A unit impulse at 265 against segments at lags 127..133 that all hold
    // `side`: zero or negative correlation is unvoiced, energy still written.
    for (double side : {0.0, -1.0}) {
        std::vector<double> b(BufLen, 0.0);
        b[265] = 1.0;
        for (int i = 127; i <= 133; i++)
            b[265 - i] = side;
        double energy = -1.0;
        EXPECT_EQ(Comp_Info(b.data(), 130, &energy), 0);
        EXPECT_EQ(energy, 1.0);
    }

    // Impulse at lag 130 against the impulse at 265 plus extra energy s:
    // squared normalised correlation 1/(1 + s), at the 1/8 threshold for s = 7.
    for (auto [s, expect] : {std::pair{7, 0}, std::pair{6, 130}}) {
        std::vector<double> b(BufLen, 0.0);
        b[265] = 1.0;
        b[265 - 130] = 1.0;
        b[275] = 2.0;
        b[285] = 1.0;
        b[295] = (s == 7) ? 1.0 : 0.0;
        b[305] = 1.0;
        double energy = 0.0;
        EXPECT_EQ(Comp_Info(b.data(), 130, &energy), expect) << s;
        EXPECT_EQ(energy, 1.0 + s);
    }
}

// ------------------------------------------------------------------ Regen

TEST_F(Exc2, RegenMutesFromThirdErasure)
{
    std::vector<double> b = NoiseVec(BufLen, 1000.0, 81);
    std::vector<double> out(FRAME_LEN, 5.0);
    int16_t seed = 1234;
    Regen(out.data(), b.data(), 50, 1000.0, 3, &seed);
    EXPECT_EQ(out, std::vector<double>(FRAME_LEN, 0.0));
    EXPECT_EQ(b, std::vector<double>(BufLen, 0.0));
    EXPECT_EQ(seed, 1234);
}

TEST_F(Exc2, RegenVoicedRepeatsLastPeriodWithDecay)
{
    for (int lag : {15, 50, 145}) {
        std::vector<double> b = NoiseVec(BufLen, 1000.0, 90u + lag);
        std::vector<double> pat(b.begin() + PITCH_MAX - lag, b.begin() + PITCH_MAX);
        int16_t seed = 77;
        double level = 1.0;
        for (int ecount = 1; ecount <= 2; ecount++) {
            std::vector<double> out(FRAME_LEN);
            Regen(out.data(), b.data(), static_cast<int16_t>(lag), 1000.0, ecount, &seed);
            level *= 0.75;
            int phase = (ecount - 1) * FRAME_LEN;
            for (int i = 0; i < FRAME_LEN; i++) {
                ASSERT_NEAR(out[i], level * pat[(phase + i) % lag], 1e-9) << lag << " " << i;
                ASSERT_EQ(b[PITCH_MAX + i], out[i]);
            }
            // The decoder carries the last 145 samples into the next frame.
            std::copy(b.begin() + FRAME_LEN, b.end(), b.begin());
        }
        EXPECT_EQ(seed, 77);
    }
}

TEST_F(Exc2, RegenUnvoicedNoiseAdvancesSeed)
{
    for (int ecount : {1, 2}) {
        std::vector<double> b = NoiseVec(BufLen, 1000.0, 100);
        std::vector<double> out(FRAME_LEN);
        int16_t seed = -321;
        int16_t s = seed;
        Regen(out.data(), b.data(), 0, 3000.0, ecount, &seed);
        for (int i = 0; i < FRAME_LEN; i++) {
            s = static_cast<int16_t>(s * 521 + 259);
            ASSERT_EQ(out[i], s * 3000.0 / 32768.0) << i;
            ASSERT_LE(std::fabs(out[i]), 3000.0);
        }
        EXPECT_EQ(seed, s);
        EXPECT_EQ(b, std::vector<double>(BufLen, 0.0));
    }
}

}  // namespace
