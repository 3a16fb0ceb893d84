// SPDX-License-Identifier: BSD-2-Clause
// LPC analysis, perceptual weighting, impulse response, ringing model,
// synthesis filter and formant postfilter.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "codec_run.h"
#include "cng/codcng2.h"
#include "codec/lpc2.h"
#include "codec/lsp2.h"
#include "codec/tab2.h"
#include "codec/util2.h"
#include "testutil.h"

namespace {

using Lcg = testutil::UniformLcg;

std::vector<double> Sine(double hz, double amp, int n)
{
    std::vector<double> v(n);
    for (int i = 0; i < n; i++)
        v[i] = amp * std::sin(2.0 * M_PI * hz * i / 8000.0);
    return v;
}

// Autocorrelation of subframe s of a 360-sample signal, written out from the
// definition: Hamming window, white-noise correction, lag window.
std::array<double, 11> Autocorr(const std::vector<double> &sig, int s)
{
    double x[180];
    for (int i = 0; i < 180; i++)
        x[i] = sig[60 * s + i] * HammingWindowTable[i];
    std::array<double, 11> r{};
    for (int k = 0; k <= 10; k++) {
        double sum = 0.0;
        for (int i = 0; i + k < 180; i++)
            sum += x[i] * x[i + k];
        r[k] = sum / 32400.0 * (k == 0 ? 1.0009765625 : BinomialWindowTable[k - 1]);
    }
    return r;
}

// Direct evaluation over a whole signal from rest of y = x / A(z) followed by
// v = y B(z) / C(z), where A, B and C are 1 - sum c[k] z^-(k+1) with the
// coefficients syn, zero and pole; sample n uses the sets at (n / 60) * stride.
struct Filtered {
    std::vector<double> y, v;
};

Filtered Reference(const std::vector<double> &x, const double *syn, const double *zero,
                   const double *pole, int stride)
{
    const int n = static_cast<int>(x.size());
    Filtered f{std::vector<double>(n), std::vector<double>(n)};
    for (int i = 0; i < n; i++) {
        const int o = (i / 60) * stride;
        double y = x[i];
        for (int k = 0; k < 10 && k < i; k++) y += syn[o + k] * f.y[i - 1 - k];
        double v = y;
        for (int k = 0; k < 10 && k < i; k++) v += pole[o + k] * f.v[i - 1 - k] - zero[o + k] * f.y[i - 1 - k];
        f.y[i] = y;
        f.v[i] = v;
    }
    return f;
}

const double Flat[160] = {};  // flat coefficient sets for any stride used here

std::vector<double> Noise(uint32_t seed, double amp, int n)
{
    Lcg rnd(seed);
    std::vector<double> v(n);
    for (double &x : v) x = amp * rnd.Next();
    return v;
}

// The records of a fresh channel's encoder and decoder, which the filters
// below keep their memories in.
class LpcTest : public testutil::ChannelTest {
protected:
    CodStatRec *Cs() { return &Enc()->CodStat; }
    DecStatRec *Ds() { return &Dec()->DecStat; }

    // One frame of LPC analysis as the encoder runs it: the detector word in
    // the encoder's record and the autocorrelations (also returned in acf,
    // when given) added to its comfort-noise history.
    void Analyse(double *lpc, const double *prev, const double *frame, double *acf = nullptr)
    {
        double own[44];
        if (acf == nullptr) acf = own;
        Comp_Lpc(lpc, acf, prev, frame, &Cs()->SineDet);
        Update_Acf(&Enc()->CodCng, acf);
    }

    // Four unquantised LPC sets of a voiced stretch of real speech.
    static std::array<double, 40> SpeechLpc()
    {
        std::vector<int16_t> pcm = testutil::Speech("hts1a", 3000);
        double hist[120], frame[240], acf[44];
        for (int i = 0; i < 120; i++) hist[i] = pcm[2400 + i];
        for (int i = 0; i < 240; i++) frame[i] = pcm[2520 + i];
        std::array<double, 40> lpc;
        int16_t sineDet = 0;
        Comp_Lpc(lpc.data(), acf, hist, frame, &sineDet);
        return lpc;
    }
};

// ------------------------------------------------------------------ Durbin

std::array<double, 11> Ar2Corr(double r3)
{
    // Autocorrelation of x[n] = 0.6 x[n-1] - 0.2 x[n-2] + noise, R0 = 1.
    std::array<double, 11> r{1.0, 0.5, 0.1};
    for (int k = 3; k <= 10; k++) r[k] = 0.6 * r[k - 1] - 0.2 * r[k - 2];
    if (r3 != 0.0) r[3] = r3;
    return r;
}

struct DurbinCase {
    const char *name;
    std::array<double, 11> r;
    std::array<double, 10> lpc;
    double k2;
    double err;
};

TEST(Durbin, CasesTable)
{
    const DurbinCase cases[] = {
        {"silence stops at once", {}, {}, 0.99, 0.0},
        {"exact second-order process", Ar2Corr(0.0), {0.6, -0.2}, 0.2, 0.72},
        {"unstable at order 1", {1.0, 1.0}, {}, 0.99, 1.0},
        {"unstable at order 2 keeps order 1", {1.0, 0.5, 1.5}, {0.5}, 0.99, 0.75},
        {"unstable at order 3 keeps order 2, k2 overridden", Ar2Corr(5.0), {0.6, -0.2}, 0.99, 0.72},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        double lpc[10];
        std::fill(lpc, lpc + 10, 7.0);
        double k2 = -5.0;
        double err = Durbin(lpc, &c.r[1], c.r[0], &k2);
        for (int k = 0; k < 10; k++) EXPECT_NEAR(c.lpc[k], lpc[k], 1e-12) << "k=" << k;
        EXPECT_NEAR(c.k2, k2, 1e-12);
        EXPECT_NEAR(c.err, err, 1e-12);
    }
}

// ---------------------------------------------------------------- Comp_Lpc

TEST_F(LpcTest, SilenceGivesFlatFiltersAndTheToneFlagOnlyAfterFourFrames)
{
    const double zeros[240] = {};
    const int16_t expected[] = {0x000F, 0x00FF, 0x0FFF, -1};
    for (int f = 0; f < 4; f++) {
        SCOPED_TRACE(f);
        CodCngRec &cng = Enc()->CodCng;
        std::fill(cng.AcfHist, cng.AcfHist + 11, 3.0);
        double lpc[40], acf[44];
        std::fill(lpc, lpc + 40, 1.0);
        std::fill(acf, acf + 44, 1.0);
        Analyse(lpc, zeros, zeros, acf);
        for (double a : lpc) EXPECT_EQ(0.0, a);
        for (double r : acf) EXPECT_EQ(0.0, r);
        for (int k = 0; k < 11; k++) EXPECT_EQ(0.0, cng.AcfHist[k]);
        EXPECT_EQ(3.0, cng.AcfHist[11]);  // previous block moved on
        EXPECT_EQ(expected[f], Cs()->SineDet);
    }
}

// A silent frame flags its four subframes; the tone bit is recomputed from
// the 15 newest flags and never carried over.
TEST_F(LpcTest, DetectorWordAfterOneFlaggedFrame)
{
    const struct {
        uint16_t before, after;
    } cases[] = {
        {0x0000, 0x000F},
        {0x07FC, 0x7FCF},           // 13 flags: no tone
        {0x07FE, 0x7FEF | 0x8000},  // 14 flags: tone
        {0x0FFF, 0xFFFF},           // 15 flags: tone
        {0xC000, 0x000F},           // old bits 14 and 15 are shifted out
        {0x8000 | 0x07F0, 0x7F0F},  // tone bit of the previous frame is dropped
    };
    const double zeros[240] = {};
    for (const auto &c : cases) {
        Cs()->SineDet = static_cast<int16_t>(c.before);
        double lpc[40];
        Analyse(lpc, zeros, zeros);
        EXPECT_EQ(c.after, static_cast<uint16_t>(Cs()->SineDet)) << std::hex << c.before;
    }
}

// Per-subframe k2 decides each flag; 300 and 325 Hz lie either side of the
// 0.95 threshold.
TEST_F(LpcTest, SteadySinesAndTheDetector)
{
    const struct {
        double hz, k2;  // k2 < 0: not checked
    } cases[] = {{1000.0, 0.993}, {200.0, 0.894}, {300.0, -1.0}, {325.0, -1.0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hz);
        Remake(Rate63);
        std::vector<double> sig = Sine(c.hz, 1000.0, 360);
        double lpc[40];
        Analyse(lpc, sig.data(), sig.data() + 120);
        for (int s = 0; s < 4; s++) {
            std::array<double, 11> r = Autocorr(sig, s);
            double ref[10], k2;
            Durbin(ref, &r[1], r[0], &k2);
            if (c.k2 > 0.0) {
                EXPECT_NEAR(c.k2, k2, 0.001) << "subframe " << s;
            }
            EXPECT_EQ(k2 > 0.95, ((Cs()->SineDet >> (3 - s)) & 1) == 1) << "subframe " << s;
        }
        EXPECT_EQ(0, Cs()->SineDet & 0xfff0);
    }

    // A steady tone raises the tone bit at the end of the fourth frame.
    Remake(Rate63);
    std::vector<double> tone = Sine(1000.0, 1000.0, 120 + 240 * 4);
    for (int f = 0; f < 4; f++) {
        double lpc[40];
        Analyse(lpc, tone.data() + 240 * f, tone.data() + 240 * f + 120);
        EXPECT_EQ(f == 3, Cs()->SineDet < 0) << "frame " << f;
    }
}

// Each subframe's filter comes from its own 180-sample window, and the
// frame's autocorrelations reach the comfort-noise history.
TEST_F(LpcTest, FiltersAndAutocorrelationsOfEachWindow)
{
    Lcg rnd(21);
    std::vector<double> sig(360);
    for (int i = 0; i < 360; i++) sig[i] = 2000.0 * rnd.Next() + 1500.0 * std::sin(0.05 * i * i);
    double lpc[40], acf[44];
    Analyse(lpc, sig.data(), sig.data() + 120, acf);
    std::array<double, 11> sum{};
    for (int s = 0; s < 4; s++) {
        std::array<double, 11> r = Autocorr(sig, s);
        double ref[10], k2;
        Durbin(ref, &r[1], r[0], &k2);
        for (int k = 0; k < 10; k++) EXPECT_NEAR(ref[k], lpc[10 * s + k], 1e-12) << s << " " << k;
        for (int k = 0; k < 11; k++) EXPECT_NEAR(r[k], acf[11 * s + k], 1e-12 * r[0]) << s << " " << k;
        for (int k = 0; k < 11; k++) sum[k] += r[k];
    }
    for (int k = 0; k < 11; k++)
        EXPECT_NEAR(sum[k], Enc()->CodCng.AcfHist[k], 1e-12 * sum[0]) << "lag " << k;
}

// -------------------------------------------------------------- weighting

TEST_F(LpcTest, WeightingFilterAgainstDifferenceEquation)
{
    std::array<double, 40> lpc = SpeechLpc();
    double per[80];
    Wght_Lpc(per, lpc.data());
    for (int s = 0; s < 4; s++) {
        for (int k = 0; k < 10; k++) {
            EXPECT_EQ(lpc[10 * s + k] * PerFiltZeroTable[k], per[20 * s + k]);
            EXPECT_EQ(lpc[10 * s + k] * PerFiltPoleTable[k], per[20 * s + 10 + k]);
        }
    }

    // Two frames, so the memories must carry over.
    double twice[160];
    std::copy(per, per + 80, twice);
    std::copy(per, per + 80, twice + 80);
    std::vector<double> x = Noise(7, 3000.0, 480);
    Filtered ref = Reference(x, Flat, twice, twice + 10, 20);
    for (int f = 0; f < 2; f++) {
        double frame[240];
        std::copy(x.begin() + 240 * f, x.begin() + 240 * (f + 1), frame);
        Error_Wght(Cs(), frame, per);
        for (int i = 0; i < 240; i++) ASSERT_NEAR(ref.v[240 * f + i], frame[i], 1e-8) << f << " " << i;
    }
}

// ------------------------------------------------- impulse response, ringing

// Upd_Ring is 1/A(z) then W(z); it returns the synthesis output and keeps
// the last 145 weighted samples, oldest first.
TEST_F(LpcTest, RingingUpdateAgainstDifferenceEquation)
{
    std::array<double, 40> lpc = SpeechLpc();
    double per[80];
    Wght_Lpc(per, lpc.data());
    std::vector<double> x = Noise(13, 2000.0, 240);
    Filtered ref = Reference(x, &lpc[10], per + 20, per + 30, 0);
    for (int s = 0; s < 4; s++) {
        double sub[60];
        std::copy(x.begin() + 60 * s, x.begin() + 60 * (s + 1), sub);
        Upd_Ring(Cs(), sub, &lpc[10], per + 20, Cs()->WgtSynHist);
        for (int i = 0; i < 60; i++) ASSERT_NEAR(ref.y[60 * s + i], sub[i], 1e-8) << s << " " << i;
    }
    for (int k = 0; k < 145; k++) EXPECT_NEAR(ref.v[95 + k], Cs()->WgtSynHist[k], 1e-8) << k;
}

class CascadeTest : public LpcTest {
protected:
    void SetUp() override
    {
        std::array<double, 40> lpc = SpeechLpc();
        std::copy(lpc.begin() + 10, lpc.begin() + 20, qnt);
        Wght_Lpc(perAll, lpc.data());
        per = perAll + 20;
    }

    // Weighted response of 1/A(z) W(z) to an impulse, through Upd_Ring from
    // rest (a record of its own; the channel's is left alone).
    std::array<double, 60> UnshapedResponse()
    {
        CodStatRec rest{};
        double x[60] = {1.0};
        Upd_Ring(&rest, x, qnt, per, rest.WgtSynHist);
        std::array<double, 60> h;
        std::copy(rest.WgtSynHist + 85, rest.WgtSynHist + 145, h.begin());
        return h;
    }

    double qnt[10];
    double perAll[80];
    const double *per;
};

const PwRec ShapingCases[] = {{40, 0.0}, {18, 0.3125}, {59, 0.2}, {60, 0.3}, {145, 0.3125}};

TEST_F(CascadeTest, ImpulseResponseIsTheShapedCascadeResponse)
{
    std::array<double, 60> h0 = UnshapedResponse();
    for (const PwRec &pw : ShapingCases) {
        SCOPED_TRACE(pw.HnsLag);
        double h[60];
        Comp_Ir(h, qnt, per, pw);
        EXPECT_EQ(1.0, h[0]);
        for (int i = 0; i < 60; i++) {
            double expect = i < pw.HnsLag ? h0[i] : h0[i] - pw.HnsGain * h0[i - pw.HnsLag];
            ASSERT_EQ(expect, h[i]) << "i=" << i;
        }
    }
}

// The encoder's model of one subframe: ringing from the memories plus the
// impulse response convolved with the excitation must equal the weighted,
// noise-shaped output that Upd_Ring actually produces from those memories.
TEST_F(CascadeTest, RingingPlusResponseEqualsRingingUpdate)
{
    Lcg rnd(11);
    for (int s = 0; s < 3; s++) {
        double warm[60];
        for (double &v : warm) v = 2000.0 * rnd.Next();
        Upd_Ring(Cs(), warm, qnt, per, Cs()->WgtSynHist);
    }
    CodStatRec &CodStat = *Cs();
    const CodStatRec start = CodStat;

    for (const PwRec &pw : ShapingCases) {
        SCOPED_TRACE(pw.HnsLag);
        CodStat = start;
        double exc[60], target[60], t[60];
        for (double &v : exc) v = 2000.0 * rnd.Next();
        for (int i = 0; i < 60; i++) target[i] = t[i] = 1000.0 * rnd.Next();

        Sub_Ring(&CodStat, t, qnt, per, CodStat.WgtSynHist, pw);
        EXPECT_EQ(0, std::memcmp(&start, &CodStat, sizeof CodStat)) << "Sub_Ring changed state";
        double h[60];
        Comp_Ir(h, qnt, per, pw);

        double full[205];
        std::copy(CodStat.WgtSynHist, CodStat.WgtSynHist + 145, full);
        double rec[60];
        std::copy(exc, exc + 60, rec);
        Upd_Ring(&CodStat, rec, qnt, per, CodStat.WgtSynHist);
        std::copy(CodStat.WgtSynHist + 85, CodStat.WgtSynHist + 145, full + 145);

        for (int i = 0; i < 60; i++) {
            double conv = 0.0;
            for (int j = 0; j <= i; j++) conv += h[j] * exc[i - j];
            double model = (target[i] - t[i]) + conv;
            double actual = full[145 + i] - pw.HnsGain * full[145 + i - pw.HnsLag];
            ASSERT_NEAR(actual, model, 1e-8 * (1.0 + std::fabs(actual))) << "i=" << i;
        }
        EXPECT_EQ(0, std::memcmp(start.WgtSynHist + 60, CodStat.WgtSynHist, 85 * sizeof(double)));
    }
}

TEST_F(CascadeTest, QuietMemoriesAndZeroExcitation)
{
    Lcg rnd(3);
    double target[60], t[60];
    for (int i = 0; i < 60; i++) target[i] = t[i] = 500.0 * rnd.Next();
    CodStatRec &CodStat = *Cs();
    Sub_Ring(&CodStat, t, qnt, per, CodStat.WgtSynHist, PwRec{30, 0.3});
    for (int i = 0; i < 60; i++) EXPECT_EQ(target[i], t[i]);

    for (int k = 0; k < 145; k++) CodStat.WgtSynHist[k] = k + 1;
    double x[60] = {};
    Upd_Ring(&CodStat, x, qnt, per, CodStat.WgtSynHist);
    for (int i = 0; i < 60; i++) EXPECT_EQ(0.0, x[i]);
    for (int k = 0; k < 145; k++) EXPECT_EQ(k < 85 ? k + 61.0 : 0.0, CodStat.WgtSynHist[k]) << k;
    for (int k = 0; k < 10; k++) EXPECT_EQ(0.0, CodStat.RingFirMem[k] + CodStat.RingIirMem[k]);
}

// -------------------------------------------------------------- synthesis

TEST_F(LpcTest, SynthesisFilter)
{
    std::vector<double> x = Noise(5, 1000.0, 120);
    double y[60];
    std::copy(x.begin(), x.begin() + 60, y);
    Synt(Ds(), y, Flat);
    for (int i = 0; i < 60; i++) EXPECT_EQ(x[i], y[i]);
    for (int k = 0; k < 10; k++) EXPECT_EQ(x[59 - k], Ds()->SynMem[k]);

    // Two subframes through a real filter, memory carried between them.
    *Ds() = DecStatRec{};
    std::array<double, 40> lpc = SpeechLpc();
    Filtered ref = Reference(x, &lpc[20], Flat, Flat, 0);
    for (int s = 0; s < 2; s++) {
        std::copy(x.begin() + 60 * s, x.begin() + 60 * (s + 1), y);
        Synt(Ds(), y, &lpc[20]);
        for (int i = 0; i < 60; i++) ASSERT_NEAR(ref.y[60 * s + i], y[i], 1e-8) << s << " " << i;
    }
}

TEST_F(LpcTest, PostfilterSilenceDecaysTilt)
{
    std::array<double, 40> lpc = SpeechLpc();
    Ds()->PostTilt = 0.8;
    double expectTilt = 0.8;
    for (int s = 0; s < 3; s++) {
        double x[60] = {};
        EXPECT_EQ(0.0, Spf(Ds(), x, lpc.data()));
        expectTilt *= 0.75;
        EXPECT_NEAR(expectTilt, Ds()->PostTilt, 1e-15);
        for (double v : x) EXPECT_EQ(0.0, v);
    }
}

// A(z/0.65)/A(z/0.75) followed by 1 + g z^-1, g = -0.25 times the smoothed
// first autocorrelation; the first sample's tilt term uses the previous
// subframe's last pole-zero output.
TEST_F(LpcTest, PostfilterAgainstDifferenceEquation)
{
    std::array<double, 40> lpc = SpeechLpc();
    const double *a = &lpc[30];
    double zero[10], pole[10];
    for (int k = 0; k < 10; k++) {
        zero[k] = a[k] * PostFiltZeroTable[k];
        pole[k] = a[k] * PostFiltPoleTable[k];
    }
    std::vector<double> x = Noise(9, 1000.0, 120);
    for (int i = 0; i < 120; i++) x[i] += 300.0 * (i % 2);  // some negative tilt
    Filtered ref = Reference(x, Flat, zero, pole, 0);

    Ds()->PostTilt = 0.2;
    double tilt = 0.2;
    for (int s = 0; s < 2; s++) {
        SCOPED_TRACE(s);
        const double *in = &x[60 * s];
        double r0 = 0.0, r1 = 0.0;
        for (int i = 0; i < 60; i++) r0 += in[i] * in[i];
        for (int i = 0; i < 59; i++) r1 += in[i] * in[i + 1];
        tilt = tilt * 0.75 + r1 / r0 * 0.25;

        double y[60];
        std::copy(in, in + 60, y);
        EXPECT_NEAR(r0, Spf(Ds(), y, a), 1e-9 * r0);
        EXPECT_NEAR(tilt, Ds()->PostTilt, 1e-12);
        for (int i = 0; i < 60; i++) {
            int n = 60 * s + i;
            double expect = ref.v[n] + (n > 0 ? ref.v[n - 1] : 0.0) * (-0.25 * tilt);
            ASSERT_NEAR(expect, y[i], 1e-8) << i;
        }
    }
}

}  // namespace

namespace {

// A stable quantised LPC set and a subframe of pseudo-random excitation.
void StableLpcAndExcitation(double *Lpc, double *Exc, uint32_t seed)
{
    for (int k = 0; k < LPC_ORDER; k++) Lpc[k] = LspDcTable[k] + (k % 3) - 1.0;
    LsptoA(Lpc);
    for (int i = 0; i < SUBFR_LEN; i++) {
        seed = seed * 1103515245u + 12345u;
        Exc[i] = static_cast<double>(static_cast<int>(seed >> 16) - 32768) / 8.0;
    }
}

// The encoder's cascade of one subframe written out as its difference
// equations, on memories of its own (newest first, shifted sample by
// sample): synthesis y = x + sum a[k] y[n-1-k], weighting w = (y - sum z[k]
// y[n-1-k]) + sum p[k] w[n-1-k], then the harmonic noise shaping w - g
// w[n-L], which reaches back into the weighted history PrevErr. Every sum
// runs over ascending k from 0.0, so the results are exact.
void CascadeByEquations(double *Out, const double *In, const double *Lpc, const double *PerLpc,
                        const double *SynMem, const double *WgtMem, const double *PrevErr, PwRec Pw)
{
    double syn[LPC_ORDER], wgt[LPC_ORDER];
    std::copy(SynMem, SynMem + LPC_ORDER, syn);
    std::copy(WgtMem, WgtMem + LPC_ORDER, wgt);
    double w[PITCH_MAX + SUBFR_LEN];
    std::copy(PrevErr, PrevErr + PITCH_MAX, w);
    for (int n = 0; n < SUBFR_LEN; n++) {
        double s = 0.0, sz = 0.0, sp = 0.0;
        for (int k = 0; k < LPC_ORDER; k++) s += Lpc[k] * syn[k];
        for (int k = 0; k < LPC_ORDER; k++) sz += PerLpc[k] * syn[k];
        for (int k = 0; k < LPC_ORDER; k++) sp += PerLpc[LPC_ORDER + k] * wgt[k];
        const double y = In[n] + s;
        const double v = (y - sz) + sp;
        for (int k = LPC_ORDER - 1; k > 0; k--) {
            syn[k] = syn[k - 1];
            wgt[k] = wgt[k - 1];
        }
        syn[0] = y;
        wgt[0] = v;
        w[PITCH_MAX + n] = v;
        Out[n] = v - Pw.HnsGain * w[PITCH_MAX + n - Pw.HnsLag];
    }
}

// The decoder's synthesis, formant postfilter (A(z/0.65)/A(z/0.75), then
// the tilt compensation 1 + g z^-1 from the smoothed first autocorrelation)
// and gain scaling of one subframe, written out as their equations on the
// record Ds.
void SynthesisByEquations(DecStatRec &Ds, double *Tv, const double *Lpc)
{
    double zero[LPC_ORDER], pole[LPC_ORDER];
    for (int k = 0; k < LPC_ORDER; k++) {
        zero[k] = Lpc[k] * PostFiltZeroTable[k];
        pole[k] = Lpc[k] * PostFiltPoleTable[k];
    }
    auto push = [](double *mem, double x) {
        for (int k = LPC_ORDER - 1; k > 0; k--) mem[k] = mem[k - 1];
        mem[0] = x;
    };
    double y[SUBFR_LEN], v[SUBFR_LEN + 1];
    v[0] = Ds.PostIirMem[0];  // the previous subframe's last pole-zero output
    for (int n = 0; n < SUBFR_LEN; n++) {
        double s = 0.0, sz = 0.0, sp = 0.0;
        for (int k = 0; k < LPC_ORDER; k++) s += Lpc[k] * Ds.SynMem[k];
        y[n] = Tv[n] + s;
        push(Ds.SynMem, y[n]);
        for (int k = 0; k < LPC_ORDER; k++) sz += zero[k] * Ds.PostFirMem[k];
        for (int k = 0; k < LPC_ORDER; k++) sp += pole[k] * Ds.PostIirMem[k];
        v[n + 1] = (y[n] - sz) + sp;
        push(Ds.PostFirMem, y[n]);
        push(Ds.PostIirMem, v[n + 1]);
    }
    double r0 = 0.0, r1 = 0.0;
    for (int n = 0; n < SUBFR_LEN; n++) r0 += y[n] * y[n];
    for (int n = 0; n < SUBFR_LEN - 1; n++) r1 += y[n] * y[n + 1];
    Ds.PostTilt = Ds.PostTilt * 0.75 + (r0 > MinEnergy ? r1 / r0 : 0.0) * 0.25;
    const double g = Ds.PostTilt * -0.25;
    double energy = 0.0;
    for (int n = 0; n < SUBFR_LEN; n++) {
        Tv[n] = v[n + 1] + v[n] * g;
        energy += Tv[n] * Tv[n];
    }
    const double q = energy > MinEnergy ? std::sqrt(r0 / energy) * 0.0625 : 0.0625;
    for (int n = 0; n < SUBFR_LEN; n++) {
        Ds.PostGain = Ds.PostGain * 0.9375 + q;
        Tv[n] = Tv[n] * 1.0625 * Ds.PostGain;
    }
}

using OnePassFilters = testutil::ChannelTest;

}  // namespace

// The one-pass routines of the encoder and decoder, and the separate steps
// they stand for (Comp_Ir and Sub_Ring; Synt, Spf and Scale), give exactly
// what the filters' own equations give: outputs, memories and smoothed
// gains, bit for bit, the decoder's over several subframes so that carried
// memories count too.
TEST_F(OnePassFilters, ImpulseResponseWithRingingFollowsTheEquations)
{
    CodStatRec &CodStat = Enc()->CodStat;
    double Lpc[LPC_ORDER], Tv[SUBFR_LEN], PerLpc[2 * LPC_ORDER], Hist[PITCH_MAX];
    StableLpcAndExcitation(Lpc, Tv, 3);
    for (int k = 0; k < LPC_ORDER; k++) {
        PerLpc[k] = Lpc[k] * PerFiltZeroTable[k];
        PerLpc[LPC_ORDER + k] = Lpc[k] * PerFiltPoleTable[k];
        CodStat.RingFirMem[k] = 100.0 * (k + 1);
        CodStat.RingIirMem[k] = -50.0 * k;
    }
    for (int k = 0; k < PITCH_MAX; k++) Hist[k] = 30.0 * std::sin(0.3 * k);
    const CodStatRec start = CodStat;
    const double Impulse[SUBFR_LEN] = {1.0}, Zeros[PITCH_MAX] = {};
    for (PwRec Pw : {PwRec{40, 0.25}, PwRec{145, 0.3125}, PwRec{18, 0.0}}) {
        SCOPED_TRACE(Pw.HnsLag);
        double irEq[SUBFR_LEN], ring[SUBFR_LEN], tEq[SUBFR_LEN];
        CascadeByEquations(irEq, Impulse, Lpc, PerLpc, Zeros, Zeros, Zeros, Pw);
        CascadeByEquations(ring, Zeros, Lpc, PerLpc, CodStat.RingFirMem, CodStat.RingIirMem, Hist, Pw);
        for (int i = 0; i < SUBFR_LEN; i++) tEq[i] = Tv[i] - ring[i];

        double ir[SUBFR_LEN], t[SUBFR_LEN], irSep[SUBFR_LEN], tSep[SUBFR_LEN];
        std::memcpy(t, Tv, sizeof Tv);
        std::memcpy(tSep, Tv, sizeof Tv);
        Comp_Ir_Ring(&CodStat, ir, t, Lpc, PerLpc, Hist, Pw);
        Comp_Ir(irSep, Lpc, PerLpc, Pw);
        Sub_Ring(&CodStat, tSep, Lpc, PerLpc, Hist, Pw);
        EXPECT_EQ(0, std::memcmp(irEq, ir, sizeof ir));
        EXPECT_EQ(0, std::memcmp(tEq, t, sizeof t));
        EXPECT_EQ(0, std::memcmp(irEq, irSep, sizeof irSep));
        EXPECT_EQ(0, std::memcmp(tEq, tSep, sizeof tSep));
        EXPECT_EQ(0, std::memcmp(&start, &CodStat, sizeof CodStat)) << "the ringing changed the state";
    }
}

TEST_F(OnePassFilters, SynthesisWithPostfilterFollowsTheEquations)
{
    DecStatRec &DecStat = Dec()->DecStat;
    DecStatRec byEquations = DecStat;
    double Lpc[LPC_ORDER], Exc[4][SUBFR_LEN];
    for (int s = 0; s < 4; s++) StableLpcAndExcitation(Lpc, Exc[s], 10 + s);
    std::memset(Exc[2], 0, sizeof Exc[2]);  // a silent subframe between loud ones

    double eq[4][SUBFR_LEN], one[4][SUBFR_LEN], sep[4][SUBFR_LEN];
    std::memcpy(eq, Exc, sizeof Exc);
    std::memcpy(one, Exc, sizeof Exc);
    std::memcpy(sep, Exc, sizeof Exc);
    DecStatRec separate = DecStat;
    double FrameLpc[4 * LPC_ORDER];
    for (int s = 0; s < 4; s++) {
        SynthesisByEquations(byEquations, eq[s], Lpc);
        Synt(&separate, sep[s], Lpc);
        Scale(&separate, sep[s], Spf(&separate, sep[s], Lpc));
        std::memcpy(&FrameLpc[s * LPC_ORDER], Lpc, sizeof Lpc);
    }
    Synt_Post_Frame(&DecStat, &one[0][0], FrameLpc);
    for (const DecStatRec *got : {&DecStat, &separate}) {
        const double(*out)[SUBFR_LEN] = got == &DecStat ? one : sep;
        SCOPED_TRACE(got == &DecStat ? "Synt_Post_Frame" : "Synt, Spf, Scale");
        EXPECT_EQ(0, std::memcmp(eq, out, sizeof eq));
        EXPECT_EQ(0, std::memcmp(byEquations.SynMem, got->SynMem, sizeof got->SynMem));
        EXPECT_EQ(0, std::memcmp(byEquations.PostFirMem, got->PostFirMem, sizeof got->PostFirMem));
        EXPECT_EQ(0, std::memcmp(byEquations.PostIirMem, got->PostIirMem, sizeof got->PostIirMem));
        EXPECT_EQ(byEquations.PostTilt, got->PostTilt);
        EXPECT_EQ(byEquations.PostGain, got->PostGain);
    }
}
