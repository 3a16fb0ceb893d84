// SPDX-License-Identifier: BSD-2-Clause
// Unit tests of the silence compression: voice activity detector, SID gain
// quantiser, comfort-noise excitation, and the encoder and decoder comfort
// noise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codec_run.h"
#include "cng/codcng2.h"
#include "cng/deccng2.h"
#include "cng/utilcng2.h"
#include "cng/vad2.h"
#include "codec/exc2.h"
#include "codec/tab2.h"
#include "codec/util2.h"

namespace {

// Every test starts from a fresh 6.3 kbit/s channel with VAD/CNG on, and
// Fresh() starts another one; the records are reached through the accessors.
class CngTest : public testutil::ChannelTest {
protected:
    void SetUp() override { Fresh(); }
    void Fresh() { Remake(Rate63, LBC_VAD); }
    CodStatRec &Cs() { return Enc()->CodStat; }
    CodCngRec &Cc() { return Enc()->CodCng; }
    VadStatRec &Vs() { return Enc()->VadStat; }
    DecStatRec &Ds() { return Dec()->DecStat; }
    DecCngRec &Dc() { return Dec()->DecCng; }

    // Comp_Vad, Cod_Cng and Dec_Cng on this channel's records.
    int Vad(const double *x) { return Comp_Vad(&Vs(), x, Cs().SineDet, Enc()->UseVx); }
    void CodCng(double *exc, FrameType *type, LineRec *line, double *lpc)
    {
        Cod_Cng(&Cc(), &Vs(), Cs().ExcHist, Cs().LspPrev, exc, type, line, lpc);
    }
    void DecCng(FrameType type, LineRec *line, double *exc, double *lpc)
    {
        Dec_Cng(&Dc(), Ds().ExcHist, Ds().LspPrev, type, line, exc, lpc);
    }
};

using Frame = std::vector<double>;

// A frame type that Cod_Cng always replaces.
constexpr FrameType Unset = static_cast<FrameType>(-1);

// ------------------------------------------------------------------- VAD

// A frame whose samples 60..239 (multiples of 1/64) give the VAD energy
// (sum of squares / 180) * 0.5 of exactly units / (360 * 4096).
Frame FrameWithEnergyUnits(int64_t units)
{
    Frame f(FRAME_LEN, 0.0);
    for (int n = SUBFR_LEN; n < FRAME_LEN && units > 0; n++) {
        int64_t a = static_cast<int64_t>(std::sqrt(static_cast<double>(units)));
        while (a * a > units) a--;
        while ((a + 1) * (a + 1) <= units) a++;
        f[n] = a / 64.0;
        units -= a * a;
    }
    EXPECT_EQ(units, 0) << "frame too short for the energy";
    return f;
}

double VadEnergy(const Frame &f)
{
    double sum = 0.0;
    for (int n = SUBFR_LEN; n < FRAME_LEN; n++)
        sum += f[n] * f[n];
    return (sum / 180.0) * 0.5;
}

TEST_F(CngTest, VadOffReturnsSpeechAndLeavesStateAlone)
{
    // Switched off on an encoder whose VAD record was initialised.
    Enc()->UseVx = 0;
    Vs().Hangover = 0;
    Vs().NoiseLevel = 5000.0;
    Vs().LagHist[2] = 77;
    VadStatRec before;  // byte copy, so that the comparison covers the padding too
    std::memcpy(&before, &Vs(), sizeof before);
    const Frame silent(FRAME_LEN, 0.0);
    EXPECT_EQ(Vad(silent.data()), 1);
    EXPECT_EQ(std::memcmp(&before, &Vs(), sizeof before), 0);
}

struct PeriodCase {
    int16_t lags[4];
    int16_t sineDet;
    int16_t countBefore;
    int16_t countAfter;
};

TEST_F(CngTest, VadPeriodicityCounter)
{
    const PeriodCase cases[] = {
        {{1, 1, 60, 60}, 0, 0, 0},           // first frame: 8 matches, not 4
        {{40, 80, 120, 41}, 0, 0, 2},        // one multiple each: count 4
        {{40, 80, 120, 41}, 0, 5, 6},        // saturates at 6
        {{40, 80, 120, 41}, 0, 6, 6},
        {{50, 77, 60, 91}, 0, 3, 2},         // only 50 matches
        {{50, 77, 60, 91}, 0, 0, 0},         // floor at 0
        {{50, 77, 60, 91}, -32768, 1, 3},    // tone detected
        {{3, 3, 25, 100}, 0, 2, 1},          // count 5
        {{124, 127, 124, 127}, 0, 0, 2},     // within 3 of the minimum
    };
    for (const PeriodCase &c : cases) {
        Fresh();
        std::copy(c.lags, c.lags + 4, Vs().LagHist);
        Cs().SineDet = c.sineDet;
        Vs().PeriodCount = c.countBefore;
        const Frame silent(FRAME_LEN, 0.0);
        Vad(silent.data());
        EXPECT_EQ(Vs().PeriodCount, c.countAfter) << "lags " << c.lags[0] << "," << c.lags[1]
                                                  << "," << c.lags[2] << "," << c.lags[3];
        EXPECT_EQ(Vs().LagHist[0], c.lags[2]);
        EXPECT_EQ(Vs().LagHist[1], c.lags[3]);
    }
}

struct ThresholdCase {
    double noiseIn, prevEnergyIn;
    double noiseOut;  // after blend, drift and bounds
    double k;         // factor interpolated within the octave
};

// A frame exactly at the threshold is speech, one unit below it noise.
TEST_F(CngTest, VadThresholdByOctave)
{
    const ThresholdCase cases[] = {
        {0.0, 0.0, 128.0, 20529.0},             // lower bound: e = 8, f = 0
        {131071.0, 1e9, 131071.0, 9170.0},      // upper bound: e = 17, f = 63/64
        {1536.0, 1e9, 1584.0, 13668.9375},      // 1584 = 99/128 * 2^11
        {2048.0, 1024.0, 1320.0, 14088.625},    // blend, then floor(82.5) = 82
    };
    for (const ThresholdCase &c : cases) {
        const double thr = (c.k * c.noiseOut) / 4096.0;
        const auto units = static_cast<int64_t>(thr * 360.0 * 4096.0);
        ASSERT_EQ(units / (360.0 * 4096.0), thr);
        for (int64_t below = 0; below <= 1; below++) {
            Fresh();
            Vs().Hangover = 0;
            Vs().NoiseLevel = c.noiseIn;
            Vs().PrevEnergy = c.prevEnergyIn;
            const Frame f = FrameWithEnergyUnits(units - below);
            const double energy = VadEnergy(f);
            if (below == 0) {
                ASSERT_EQ(energy, thr);
            }
            EXPECT_EQ(Vad(f.data()), below ? 0 : 1) << "noise level " << c.noiseOut;
            EXPECT_EQ(Vs().NoiseLevel, c.noiseOut);
            EXPECT_EQ(Vs().PrevEnergy, energy);
        }
    }
}

// The noise filter whitens the frame before its energy is measured.
TEST_F(CngTest, VadInverseFilterUsesTenPastSamples)
{
    // x[n] = 0.5 x[n-1] is removed entirely by a1 = 0.5 from sample 60 on;
    // samples 0..49 must not matter.
    Frame f(FRAME_LEN, 0.0);
    f[0] = 1e6;
    f[50] = 1000.0;
    for (int n = 51; n < FRAME_LEN; n++)
        f[n] = 0.5 * f[n - 1];
    Vs().NoiseLpc[0] = 0.5;
    Vad(f.data());
    EXPECT_EQ(Vs().PrevEnergy, 0.0);
}

struct HangoverCase {
    const char *name;
    std::string input;     // L: loud frame, S: silent frame
    std::string expected;  // decision per frame
};

TEST_F(CngTest, VadHangover)
{
    const HangoverCase cases[] = {
        {"start-up", "SSSS", "1110"},
        {"after long speech", "LLLLLLLLLLSSSSSSSSSS", "11111111111111111100"},
        {"single active frame", "SSSSSLSSS", "111001100"},
        {"two active frames re-arm", "SSSSSLLSSSSSSSSS", "1110011111111100"},
    };
    const Frame loud(FRAME_LEN, 1000.0);
    const Frame silent(FRAME_LEN, 0.0);
    for (const HangoverCase &c : cases) {
        Fresh();
        std::string got;
        for (char ch : c.input)
            got += Vad((ch == 'L' ? loud : silent).data()) ? '1' : '0';
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

// ------------------------------------------------------- SID gain quantiser

// An energy that Qua_SidGain(.., 0) scales to exactly x.
double EnergyFor(double x)
{
    double e = x / fact[0];
    double up = e, down = e;
    for (int i = 0; i < 64; i++) {
        if (up * fact[0] == x) return up;
        if (down * fact[0] == x) return down;
        up = std::nextafter(up, 1e300);
        down = std::nextafter(down, -1e300);
    }
    ADD_FAILURE() << "no energy scales to " << x;
    return e;
}

TEST_F(CngTest, QuaSidGainExamples)
{
    const struct {
        double x;
        int index;
    } cases[] = {
        {0.0, 0},       {2.0, 0},        {10.0, 2},       {962.0, 16},    {1023.99, 16},
        {1024.0, 16},   {9215.9, 32},    {9216.0, 32},    {115616.0, 62}, {115617.0, 63},
        {1e9, 63},      {899.0, 15},     {900.0, 15},     {3000.0, 22},
    };
    for (const auto &c : cases) {
        const double e = EnergyFor(c.x);
        EXPECT_EQ(Qua_SidGain(&e, 0), c.index) << "x = " << c.x;
    }
}

// n = 1..3 averages that many energies with the matching scale factor.
TEST_F(CngTest, QuaSidGainScalesSumOfEnergies)
{
    const double ener[3] = {100.0, 200.0, 300.0};
    EXPECT_EQ(Qua_SidGain(ener, 1), 28);  // 6168.15: level 80
    EXPECT_EQ(Qua_SidGain(ener, 2), 32);  // 9252.2: level 96
    EXPECT_EQ(Qua_SidGain(ener, 3), 34);  // 12368.7: level 112
}

TEST_F(CngTest, DecSidGainLevels)
{
    const struct {
        int index;
        double gain;
    } cases[] = {{0, 0.0}, {1, 2.0}, {15, 30.0}, {16, 32.0}, {31, 92.0}, {32, 96.0}, {63, 344.0}};
    for (const auto &c : cases)
        EXPECT_EQ(Dec_SidGain(c.index), c.gain) << "index " << c.index;
}

// Over the whole input range the chosen level is one whose square is
// nearest to x.
TEST_F(CngTest, QuaSidGainPicksNearestLevel)
{
    for (double x = 0.0; x < 130000.0; x = x * 1.003 + 0.37) {
        const double e = x / fact[0];
        const double xs = fact[0] * e;
        const int idx = Qua_SidGain(&e, 0);
        ASSERT_GE(idx, 0);
        ASSERT_LE(idx, 63);
        const double dist = std::fabs(Dec_SidGain(idx) * Dec_SidGain(idx) - xs);
        for (int other = 0; other < 64; other++) {
            const double g = Dec_SidGain(other);
            ASSERT_LE(dist, std::fabs(g * g - xs)) << "x = " << xs << " index " << idx;
        }
    }
}

// ------------------------------------------------------------ random draws

TEST_F(CngTest, RandomNumberStaysBelowItsBound)
{
    for (int n : {1, 2, 21, 30, 50, 8192}) {
        int16_t seed = 0;
        int maxSeen = 0;
        for (int i = 0; i < 65536; i++) {
            int16_t ref = seed;
            Rand_lbc(&ref);
            const int r = random_number(n, &seed);
            ASSERT_EQ(seed, ref);
            ASSERT_GE(r, 0);
            ASSERT_LT(r, n);
            maxSeen = std::max(maxSeen, r);
        }
        EXPECT_EQ(maxSeen, n - 1) << "n = " << n;
    }
}

// --------------------------------------------------- comfort-noise excitation

// The draws of one frame in their fixed order, replayed independently.
struct Draws {
    int lag[2];
    int gainRow[4];
    int pos[22];
    double sign[22];
};

Draws ReplayDraws(int16_t seed)
{
    Draws d;
    auto draw = [&seed](int n) { return random_number(n, &seed); };
    d.lag[0] = draw(21) + 123;
    d.lag[1] = draw(21) + 123;
    for (int &g : d.gainRow)
        g = draw(50) + 1;
    int offset[4];
    for (int b = 0; b < 2; b++) {
        const int t = draw(8192);
        offset[2 * b] = t & 1;
        offset[2 * b + 1] = 60 + ((t >> 1) & 1);
        for (int j = 0; j < 11; j++)
            d.sign[11 * b + j] = (t >> (2 + j)) & 1 ? 1.0 : -1.0;
    }
    int n = 0;
    for (int s = 0; s < 4; s++) {
        std::vector<int> pool(30);
        for (int i = 0; i < 30; i++)
            pool[i] = i;
        for (int i = 0; i < Nb_puls[s]; i++) {
            const int q = draw(static_cast<int>(pool.size()));
            d.pos[n++] = offset[s] + 2 * pool[q];
            pool[q] = pool.back();
            pool.pop_back();
        }
    }
    return d;
}

struct ExcCase {
    double gain;
    int16_t seed;
    double historyLevel;  // amplitude of a deterministic history pattern
};

class CalcExcRandTest : public CngTest, public ::testing::WithParamInterface<ExcCase> {};

// Checks the frame against its replayed draws: the excitation is the
// adaptive part plus 11 pulses of one amplitude x per half frame, x is the
// smaller root that gives the half frame the energy 120 gain^2 (or its
// limit of 5000), and the history ends with the frame.
TEST_P(CalcExcRandTest, PulsesOnAdaptivePart)
{
    const ExcCase c = GetParam();
    double hist[PITCH_MAX];
    for (int i = 0; i < PITCH_MAX; i++)
        hist[i] = c.historyLevel * ((i * 37) % 17 - 8) / 8.0;
    double refHist[PITCH_MAX];
    std::copy(hist, hist + PITCH_MAX, refHist);

    const Draws d = ReplayDraws(c.seed);
    int16_t seed = c.seed;
    int16_t seed30 = c.seed;
    for (int i = 0; i < 30; i++)
        Rand_lbc(&seed30);
    LineRec line{};
    double exc[FRAME_LEN];
    Calc_Exc_Rand(c.gain, hist, exc, &seed, &line);

    EXPECT_EQ(seed, seed30);
    EXPECT_EQ(line.OpenLoopLag[0], d.lag[0]);
    EXPECT_EQ(line.OpenLoopLag[1], d.lag[1]);
    const int acbLag[4] = {1, 0, 1, 3};
    for (int s = 0; s < 4; s++) {
        EXPECT_EQ(line.Subfr[s].AcbLag, acbLag[s]);
        EXPECT_EQ(line.Subfr[s].AcbGainIndex, d.gainRow[s]);
    }

    for (int b = 0; b < 2; b++) {
        // Lags of 123 and more take the 170-row gain table at either rate.
        double acb[120];
        Decod_Acbk(acb, refHist, d.lag[b], acbLag[2 * b], d.gainRow[2 * b], Rate63);
        Decod_Acbk(acb + 60, refHist + 60, d.lag[b], acbLag[2 * b + 1], d.gainRow[2 * b + 1],
                   Rate63);
        const double *E = exc + 120 * b;
        const int *pos = d.pos + 11 * b;
        const double *sign = d.sign + 11 * b;

        // Recover the common pulse amplitude from the last pulse; every
        // sample must then be the adaptive part plus x * sign at the pulses.
        const double x = (E[pos[10]] - acb[pos[10]]) * sign[10];
        double expected[120];
        std::copy(acb, acb + 120, expected);
        double acbEnergy = 0.0, cross = 0.0;
        for (int i = 0; i < 120; i++)
            acbEnergy += acb[i] * acb[i];
        for (int j = 0; j < 11; j++) {
            expected[pos[j]] += x * sign[j];
            cross += acb[pos[j]] * sign[j];
        }
        for (int i = 0; i < 120; i++)
            ASSERT_NEAR(E[i], expected[i], 1e-9) << "half " << b << " sample " << i;

        double energy = 0.0;
        for (int i = 0; i < 120; i++)
            energy += E[i] * E[i];
        const double target = 120.0 * c.gain * c.gain;
        const double bq = cross / 11.0;
        const double cq = (acbEnergy - target) / 11.0;
        if (std::fabs(std::fabs(x) - 5000.0) < 1e-9) {
            EXPECT_LT(energy, target) << "half " << b;
        } else if (bq * bq - cq <= 0.0) {
            // No real root: the amplitude that gets closest.
            EXPECT_NEAR(x, -bq, 1e-9 * std::max(1.0, std::fabs(bq))) << "half " << b;
        } else {
            EXPECT_NEAR(energy, target, 1e-9 * std::max(target, 1.0)) << "half " << b;
            // The other root of x^2 + 2 b' x + c = 0 is -2 b' - x.
            EXPECT_LE(std::fabs(x), std::fabs(-2.0 * bq - x) + 1e-9) << "half " << b;
        }
        if (c.historyLevel == 0.0 && b == 0) {
            // Silent history: the positive root G * sqrt(120 / 11).
            EXPECT_NEAR(x, std::min(c.gain * std::sqrt(120.0 / 11.0), 5000.0), 1e-9 * c.gain);
        }

        for (int i = 0; i < 25; i++)
            refHist[i] = refHist[i + 120];
        for (int i = 0; i < 120; i++)
            refHist[25 + i] = E[i];
    }
    for (int i = 0; i < PITCH_MAX; i++)
        ASSERT_EQ(hist[i], exc[FRAME_LEN - PITCH_MAX + i]) << "history " << i;
}

INSTANTIATE_TEST_SUITE_P(Gains, CalcExcRandTest,
                         ::testing::Values(ExcCase{0.0, 12345, 0.0}, ExcCase{1.0, 12345, 0.0},
                                           ExcCase{37.5, -1, 0.0}, ExcCase{344.0, 0, 0.0},
                                           ExcCase{2000.0, 12345, 0.0},  // pulse limit
                                           ExcCase{1e5, 777, 0.0},
                                           ExcCase{100.0, 4242, 300.0},
                                           ExcCase{10.0, 12345, 3000.0}));

// A history far beyond 16 bits drives the adaptive part over the limits;
// the frame and the new history stay inside them.
TEST_F(CngTest, CalcExcRandLimitsTo16Bits)
{
    if (AcbkGainTable170[20] == 0.0) GTEST_SKIP() << "adaptive codebook gain table not generated";
    double hist[PITCH_MAX];
    std::fill(hist, hist + PITCH_MAX, 1e7);
    double exc[FRAME_LEN];
    int16_t seed = 12345;
    LineRec line{};
    Calc_Exc_Rand(300.0, hist, exc, &seed, &line);
    bool atLimit = false;
    for (double v : exc) {
        ASSERT_GE(v, -32768.0);
        ASSERT_LE(v, 32767.0);
        atLimit = atLimit || v == 32767.0 || v == -32768.0;
    }
    EXPECT_TRUE(atLimit);
}

// Lags and gain rows cover exactly 123..143 and 1..50 over many frames.
TEST_F(CngTest, CalcExcRandParameterRanges)
{
    double hist[PITCH_MAX] = {};
    double exc[FRAME_LEN];
    int16_t seed = 12345;
    int lagMin = 1000, lagMax = 0, rowMin = 1000, rowMax = 0;
    for (int f = 0; f < 400; f++) {
        LineRec line{};
        Calc_Exc_Rand(0.0, hist, exc, &seed, &line);
        for (int lag : line.OpenLoopLag) {
            lagMin = std::min(lagMin, lag);
            lagMax = std::max(lagMax, lag);
        }
        for (const SubfrRec &s : line.Subfr) {
            rowMin = std::min(rowMin, s.AcbGainIndex);
            rowMax = std::max(rowMax, s.AcbGainIndex);
        }
    }
    EXPECT_EQ(lagMin, 123);
    EXPECT_EQ(lagMax, 143);
    EXPECT_EQ(rowMin, 1);
    EXPECT_EQ(rowMax, 50);
}

// ------------------------------------------------------ filter similarity

TEST_F(CngTest, CalcRcOfFlatFilter)
{
    const double flat[LPC_ORDER] = {};
    double corr[LPC_ORDER + 1];
    CalcRC(flat, corr);
    EXPECT_EQ(corr[0], 1.0);
    for (int i = 1; i <= LPC_ORDER; i++)
        EXPECT_EQ(corr[i], 0.0) << i;
}

// CalcRC's output against any autocorrelation is the residual energy of the
// signal through the inverse filter.
TEST_F(CngTest, CalcRcGivesResidualEnergy)
{
    const double a[LPC_ORDER] = {0.9, -0.4, 0.3, -0.2, 0.15, -0.1, 0.08, -0.05, 0.03, -0.02};
    double corr[LPC_ORDER + 1];
    CalcRC(a, corr);

    std::vector<double> x(200);
    int16_t seed = 99;
    for (double &v : x)
        v = Rand_lbc(&seed) / 1024.0;
    double acf[LPC_ORDER + 1];
    for (int k = 0; k <= LPC_ORDER; k++) {
        acf[k] = 0.0;
        for (size_t n = k; n < x.size(); n++)
            acf[k] += x[n] * x[n - k];
    }
    // Residual over the whole zero-padded signal, filter tail included.
    double resEnergy = 0.0;
    for (size_t n = 0; n < x.size() + LPC_ORDER; n++) {
        double r = n < x.size() ? x[n] : 0.0;
        for (int k = 1; k <= LPC_ORDER; k++)
            if (n >= static_cast<size_t>(k) && n - k < x.size()) r -= a[k - 1] * x[n - k];
        resEnergy += r * r;
    }
    EXPECT_NEAR(DotProd(corr, acf, LPC_ORDER + 1), resEnergy, 1e-9 * resEnergy);
}

TEST_F(CngTest, LpcDiffIsStrict)
{
    const double corr[LPC_ORDER + 1] = {1.0};
    const struct {
        double r0, energy;
        int similar;
    } cases[] = {
        {1.2136, 1.0, 0},
        {std::nextafter(1.2136, 0.0), 1.0, 1},
        {0.0, 0.0, 0},  // digital silence
        {0.5, 1.0, 1},
        {5.0, 1.0, 0},
    };
    for (const auto &c : cases) {
        const double acf[LPC_ORDER + 1] = {c.r0, 7.0, -3.0};  // lags 1.. ignored by a flat filter
        EXPECT_EQ(LpcDiff(corr, acf, c.energy), c.similar) << c.r0 << " vs " << c.energy;
    }
}

// ------------------------------------------------------ encoder comfort noise

// Autocorrelation s * rho^k: its optimal filter is a1 = rho with residual
// energy 0.75 s for rho = +-0.5, all exact.
void FillAcf(double *r, double s, double rho)
{
    double p = 1.0;
    for (int k = 0; k <= LPC_ORDER; k++, p *= rho)
        r[k] = s * p;
}

// Feeds one frame's autocorrelation to the history, as the coder does after
// the LPC analysis.
void PushFrameAcf(CodCngRec *cc, double s, double rho)
{
    double frameAcf[44] = {};
    FillAcf(frameAcf + 22, s, rho);  // all in one subframe: the sum is exact
    Update_Acf(cc, frameAcf);
}

struct CodFrame {
    FrameType type;
    int32_t gainIndex;
};

CodFrame RunCodCng(lbc_encoder *enc)
{
    double exc[FRAME_LEN];
    double lpc[4 * LPC_ORDER];
    LineRec line{};
    FrameType type = Unset;
    Cod_Cng(&enc->CodCng, &enc->VadStat, enc->CodStat.ExcHist, enc->CodStat.LspPrev, exc, &type,
            &line, lpc);
    return {type, line.Subfr[0].FcbGainIndex};
}

TEST_F(CngTest, ComputePastAvFilterAveragesThePastThreeFrames)
{
    for (int f = 0; f < 3; f++)
        PushFrameAcf(&Cc(), 100.0, 0.5);
    PushFrameAcf(&Cc(), 1e6, -0.9);  // the current frame is left out
    double coeff[LPC_ORDER];
    ComputePastAvFilter(&Cc(), coeff);
    EXPECT_EQ(coeff[0], 0.5);
    for (int k = 1; k < LPC_ORDER; k++)
        EXPECT_EQ(coeff[k], 0.0) << k;
}

TEST_F(CngTest, FirstNoiseFrameAfterSpeechIsSid)
{
    for (int f = 0; f < 4; f++)
        PushFrameAcf(&Cc(), 100.0, 0.5);
    Cc().EnerCount = 3;
    double exc[FRAME_LEN];
    double lpc[4 * LPC_ORDER];
    LineRec line{};
    FrameType type = Unset;
    CodCng(exc, &type, &line, lpc);

    const double e = 75.0;  // 0.75 * 100
    EXPECT_EQ(type, FrameSid);
    EXPECT_EQ(Cc().EnerHist[0], e);
    EXPECT_EQ(Cc().EnerCount, 1);
    const int g = Qua_SidGain(&Cc().EnerHist[0], 1);
    EXPECT_EQ(g, 25);  // 4626.1: level 68
    EXPECT_EQ(line.Subfr[0].FcbGainIndex, g);
    EXPECT_EQ(Cc().SidGainIndex, g);
    EXPECT_EQ(Cc().SidGain, Dec_SidGain(g));
    EXPECT_EQ(Cc().NoiseGain, Cc().SidGain);
    EXPECT_EQ(Cc().SidLpc[0], 0.5);
    EXPECT_EQ(Cc().PrevFrameType, FrameSid);
    EXPECT_EQ(std::memcmp(Cs().LspPrev, Cc().SidLsp, sizeof Cc().SidLsp), 0);
    // The excitation history now ends with the frame's comfort noise.
    EXPECT_EQ(std::memcmp(Cs().ExcHist, exc + FRAME_LEN - PITCH_MAX, sizeof Cs().ExcHist), 0);
}

TEST_F(CngTest, DigitalSilenceSendsSidEveryFrame)
{
    for (int f = 0; f < 6; f++) {
        PushFrameAcf(&Cc(), 0.0, 0.0);
        double exc[FRAME_LEN];
        double lpc[4 * LPC_ORDER];
        LineRec line{};
        FrameType type = Unset;
        CodCng(exc, &type, &line, lpc);
        EXPECT_EQ(type, FrameSid) << "frame " << f;
        EXPECT_EQ(line.Subfr[0].FcbGainIndex, 0);
        for (double v : exc)
            ASSERT_EQ(v, 0.0);
    }
    for (double a : Vs().NoiseLpc)
        EXPECT_EQ(a, 0.0);
}

// After a SID frame, a frame with the same spectrum stays untransmitted
// while its gain index is within 3 steps of the sent one.
TEST_F(CngTest, SidDecisionInNoiseRun)
{
    const struct {
        double rho;      // spectrum of the second frame
        int indexShift;  // moves the remembered SID gain index
        FrameType type;
    } cases[] = {
        {0.5, 0, FrameUntransmitted}, {0.5, 3, FrameUntransmitted}, {0.5, -3, FrameUntransmitted},
        {0.5, 4, FrameSid}, {0.5, -4, FrameSid},
        {-0.5, 0, FrameSid},  // same energy, other spectrum
    };
    for (const auto &c : cases) {
        Fresh();
        for (int f = 0; f < 4; f++)
            PushFrameAcf(&Cc(), 100.0, 0.5);
        ASSERT_EQ(RunCodCng(Enc()).type, FrameSid);
        PushFrameAcf(&Cc(), 100.0, c.rho);
        const double ener[2] = {75.0, 75.0};
        const int g = Qua_SidGain(ener, 2);
        Cc().SidGainIndex = static_cast<int16_t>(g + c.indexShift);
        const double lspBefore = Cs().LspPrev[0];
        const CodFrame fr = RunCodCng(Enc());
        EXPECT_EQ(fr.type, c.type) << "rho " << c.rho << " shift " << c.indexShift;
        EXPECT_EQ(Cc().EnerCount, 2);
        if (fr.type == FrameUntransmitted) {
            EXPECT_EQ(Cc().SidGainIndex, g + c.indexShift);
            EXPECT_EQ(Cs().LspPrev[0], lspBefore);
        } else {
            EXPECT_EQ(fr.gainIndex, g);
            EXPECT_EQ(Cc().SidGainIndex, g);
        }
    }
}

// The VAD gets the averaged filter, before it is replaced by the current
// one, and only while no periodicity is seen.
TEST_F(CngTest, SidFrameHandsAveragedFilterToVad)
{
    for (int16_t period : {0, 2}) {
        Fresh();
        for (int f = 0; f < 3; f++)
            PushFrameAcf(&Cc(), 100.0, 0.5);
        PushFrameAcf(&Cc(), 100.0, -0.5);  // does not fit the average
        Vs().PeriodCount = period;
        Vs().NoiseLpc[0] = 0.125;
        ASSERT_EQ(RunCodCng(Enc()).type, FrameSid);
        EXPECT_EQ(Cc().SidLpc[0], -0.5);
        EXPECT_EQ(Vs().NoiseLpc[0], period == 0 ? 0.5 : 0.125) << "PeriodCount " << period;
        // Later frames are compared with the filter actually sent.
        PushFrameAcf(&Cc(), 100.0, -0.5);
        EXPECT_EQ(RunCodCng(Enc()).type, FrameUntransmitted);
    }
}

// The gain follows the last one to three residual energies; the count is
// not reset by a SID frame inside the run.
TEST_F(CngTest, GainAveragesUpToThreeEnergies)
{
    const struct {
        double s, rho;  // the frame's autocorrelation, residual 0.75 s
    } frames[] = {{100, 0.5}, {200, 0.5},  {400, 0.5}, {800, -0.5},
                  {800, -0.5}, {100, 0.5}, {100, 0.5}};
    for (int f = 0; f < 3; f++)
        PushFrameAcf(&Cc(), 100.0, 0.5);
    std::vector<double> energies;
    bool sidInRun = false;
    for (size_t f = 0; f < std::size(frames); f++) {
        PushFrameAcf(&Cc(), frames[f].s, frames[f].rho);
        energies.insert(energies.begin(), 0.75 * frames[f].s);
        const int count = std::min<int>(static_cast<int>(f) + 1, 3);
        const CodFrame fr = RunCodCng(Enc());
        EXPECT_EQ(Cc().EnerCount, count) << "frame " << f;
        for (int i = 0; i < count; i++)
            EXPECT_EQ(Cc().EnerHist[i], energies[i]) << "frame " << f << " entry " << i;
        if (fr.type == 2) {
            EXPECT_EQ(fr.gainIndex, Qua_SidGain(energies.data(), count)) << "frame " << f;
            sidInRun = sidInRun || f > 0;
        }
    }
    EXPECT_TRUE(sidInRun);
}

// ---------------------------------------------- encoder and decoder in step

// Autocorrelations of 60-sample subframes of coloured noise at a level.
void PushNoiseAcf(CodCngRec *cc, int16_t *seed, double level, double colour)
{
    double frameAcf[44];
    for (int s = 0; s < 4; s++) {
        double x[60];
        double prev = 0.0;
        for (double &v : x) {
            prev = colour * prev + level * (Rand_lbc(seed) / 32768.0);
            v = prev;
        }
        for (int k = 0; k <= LPC_ORDER; k++) {
            double sum = 0.0;
            for (int n = k; n < 60; n++)
                sum += x[n] * x[n - k];
            frameAcf[11 * s + k] = sum / 3600.0;
        }
    }
    Update_Acf(cc, frameAcf);
}

TEST_F(CngTest, EncoderAndDecoderComfortNoiseStayInStep)
{
    // Level and colour per frame; 0 marks an active frame between runs.
    const double level[] = {50, 50, 52, 48, 50, 150, 150, 160, 0,  30, 30,
                            30, 31, 29, 30, 30,  250, 250, 10, 10, 10};
    const double colour[] = {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.0, -0.3, -0.3,
                             -0.3, -0.3, -0.3, 0.6, 0.6, 0.6, 0.6, 0.0, 0.0, 0.0};
    int16_t noiseSeed = 1;
    int sidFrames = 0, untransmitted = 0;
    for (size_t f = 0; f < std::size(level); f++) {
        PushNoiseAcf(&Cc(), &noiseSeed, level[f] == 0 ? 3000.0 : level[f], colour[f]);
        if (level[f] == 0) {
            // An active frame on both sides: same history, same LSPs.
            for (int i = 0; i < PITCH_MAX; i++)
                Cs().ExcHist[i] = Ds().ExcHist[i] = 100.0 * ((i * 7) % 11 - 5);
            Cc().PrevFrameType = FrameActive;
            Cc().NoiseSeed = 12345;
            Dc().PrevFrameType = FrameActive;
            Dc().NoiseSeed = 12345;
            std::memcpy(Dc().SidLsp, Ds().LspPrev, sizeof Dc().SidLsp);
            continue;
        }
        double codExc[FRAME_LEN], decExc[FRAME_LEN];
        double codLpc[4 * LPC_ORDER], decLpc[4 * LPC_ORDER];
        LineRec codLine{};
        FrameType type = Unset;
        CodCng(codExc, &type, &codLine, codLpc);
        ASSERT_TRUE(type == FrameUntransmitted || type == FrameSid);
        (type == FrameSid ? sidFrames : untransmitted)++;

        // Only what the bitstream carries reaches the decoder.
        LineRec decLine{};
        if (type == FrameSid) {
            decLine.LspIndex = codLine.LspIndex;
            decLine.Subfr[0].FcbGainIndex = codLine.Subfr[0].FcbGainIndex;
        }
        DecCng(type, &decLine, decExc, decLpc);
        Dc().PrevFrameType = type;

        ASSERT_EQ(std::memcmp(codExc, decExc, sizeof codExc), 0) << "frame " << f;
        ASSERT_EQ(std::memcmp(codLpc, decLpc, sizeof codLpc), 0) << "frame " << f;
        ASSERT_EQ(std::memcmp(Cs().ExcHist, Ds().ExcHist, sizeof Cs().ExcHist), 0);
        ASSERT_EQ(std::memcmp(Cs().LspPrev, Ds().LspPrev, sizeof Cs().LspPrev), 0);
        ASSERT_EQ(Cc().NoiseSeed, Dc().NoiseSeed) << "frame " << f;
        ASSERT_EQ(Cc().NoiseGain, Dc().NoiseGain) << "frame " << f;
    }
    EXPECT_GT(sidFrames, 2);
    EXPECT_GT(untransmitted, 2);
}

// ------------------------------------------------------ decoder comfort noise

struct DecStep {
    FrameType type;
    int gainIndex;     // SID frames only
    double sidGain;    // expected after the frame
    double noiseGain;  // expected after the frame
};

void RunDecSteps(lbc_decoder *dec, const std::vector<DecStep> &steps)
{
    for (size_t i = 0; i < steps.size(); i++) {
        const DecStep &s = steps[i];
        LineRec line{};
        line.Subfr[0].FcbGainIndex = s.gainIndex;
        double exc[FRAME_LEN], lpc[4 * LPC_ORDER];
        Dec_Cng(&dec->DecCng, dec->DecStat.ExcHist, dec->DecStat.LspPrev, s.type, &line, exc,
                lpc);
        dec->DecCng.PrevFrameType = s.type;
        EXPECT_EQ(dec->DecCng.SidGain, s.sidGain) << "step " << i;
        EXPECT_EQ(dec->DecCng.NoiseGain, s.noiseGain) << "step " << i;
    }
}

TEST_F(CngTest, DecCngGainSmoothing)
{
    // SID after speech: unsmoothed; then an eighth of the way per frame,
    // the difference to the SID gain shrinking by 0.875 each frame.
    RunDecSteps(Dec(), {{FrameSid, 16, 32.0, 32.0},
                 {FrameSid, 32, 96.0, 40.0},
                 {FrameUntransmitted, 0, 96.0, 47.0},
                 {FrameUntransmitted, 0, 96.0, 96.0 - 49.0 * 0.875},
                 {FrameSid, 63, 344.0, 0.875 * (96.0 - 49.0 * 0.875) + 0.125 * 344.0}});
}

// An untransmitted frame right after speech requantises the energy that the
// last active frame left in SidGain.
TEST_F(CngTest, DecCngMissingSidAfterSpeech)
{
    const struct {
        double energy;
        double gain;
    } cases[] = {{0.0, 0.0}, {1e5, 28.0}, {1e8, 344.0}};
    for (const auto &c : cases) {
        Fresh();
        Dc().SidGain = c.energy;
        for (int i = 0; i < LPC_ORDER; i++)
            Dc().SidLsp[i] = LspDcTable[i] + 1.0;
        LineRec line{};
        line.LspIndex = 0x123456;  // not read in an untransmitted frame
        double exc[FRAME_LEN], lpc[4 * LPC_ORDER];
        DecCng(FrameUntransmitted, &line, exc, lpc);
        EXPECT_EQ(Dc().SidGain, c.gain) << "energy " << c.energy;
        EXPECT_EQ(Dc().NoiseGain, c.gain);
        EXPECT_EQ(std::memcmp(Ds().LspPrev, Dc().SidLsp, sizeof Dc().SidLsp), 0);
        EXPECT_EQ(Ds().LspPrev[0], LspDcTable[0] + 1.0);
        if (c.gain == 0.0) {
            for (double v : exc)
                ASSERT_EQ(v, 0.0);
        }
    }
}

// Right after initialisation an untransmitted frame is silent and uses the
// mean LSP vector.
TEST_F(CngTest, DecCngUntransmittedFirstFrame)
{
    LineRec line{};
    double exc[FRAME_LEN], lpc[4 * LPC_ORDER];
    DecCng(FrameUntransmitted, &line, exc, lpc);
    for (double v : exc)
        ASSERT_EQ(v, 0.0);
    EXPECT_EQ(std::memcmp(Ds().LspPrev, LspDcTable, sizeof Ds().LspPrev), 0);
    // Both ends of the interpolation are the same vector.
    for (int s = 0; s < 3; s++)
        for (int k = 0; k < LPC_ORDER; k++)
            EXPECT_NEAR(lpc[10 * s + k], lpc[30 + k], 1e-12) << "subframe " << s;
}

}  // namespace
