// SPDX-License-Identifier: BSD-2-Clause
// Excitation, the encoder's searches: open-loop pitch and harmonic noise
// shaping, the adaptive-codebook search, excitation taming and the
// fixed-codebook searches (MP-MLQ at 6.3 kbit/s, ACELP at 5.3 kbit/s). What
// the decoder uses, the encoder's local decoding included, is in exc2dec.cpp.
#include "codec/exc2.h"
#include "codec/lanes.h"
#include "codec/tab2.h"
#include "codec/util2.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

// The lag correlations of both fixed-codebook searches.
namespace {

// R[d] = sum over i = 0..59-d of x[i] * y[i + d] for d = 0..59, each summed in
// ascending i as a DotProd of length 60 - d, CorrBlock lags at a time. y
// holds zeros behind its 60 samples (SUBFR_LEN + CorrBlock values): the zero
// products that fill up the shorter lags of a block come after their last
// real term and leave the sums unchanged.
constexpr int CorrBlock = 16;

void Corr_Lags(double *R, const double *x, const double *y)
{
    double Out[SUBFR_LEN + 4];
    for (int d = 0; d < SUBFR_LEN; d += CorrBlock)
        DotProd_Shifts<CorrBlock>(&Out[d], x, &y[d], SUBFR_LEN - d);
    for (int d = 0; d < SUBFR_LEN; d++)
        R[d] = Out[d];
}

// Sums over the even distances 2q, q = 0..31, of the products h[m] *
// h[m + 2q] in ascending m from 0.0, with the even and odd samples apart
// (He[s] = h[2s], Ho[s] = h[2s + 1]): step s of distance 2q adds He[s] *
// He[s + q], then Ho[s] * Ho[s + q]. The distances run side by side,
// EvenBlock at a time, each block as many steps as its shortest distance
// has (s up to 29 - q0); the longer ones read zeros behind the samples,
// which add zero products after their last real term. With Each, Out[s *
// EvenDists + q] receives the sum of distance 2q after every step s up to
// 29 - q; without, Out[q] the whole sum.
constexpr int EvenSteps = SUBFR_LEN / 2;
constexpr int EvenDists = 32;
constexpr int EvenBlock = 16;

template <bool Each>
struct Even_Diagonals_Kernel {
    template <class V>
    LBC_INLINE static void Run(double *Out, const double *He, const double *Ho)
    {
        constexpr int L = EvenBlock / Width<V>;
        for (int q0 = 0; q0 < EvenDists; q0 += EvenBlock) {
            V Acc[L] = {};
            for (int s = 0; s < EvenSteps - q0; s++) {
                const V e = Splat<V>(He[s]), o = Splat<V>(Ho[s]);
                for (int j = 0; j < L; j++) {
                    const int q = q0 + Width<V> * j;
                    Acc[j] += e * Load<V>(&He[s + q]);
                    Acc[j] += o * Load<V>(&Ho[s + q]);
                    if (Each)
                        Store<V>(&Out[s * EvenDists + q], Acc[j]);
                }
            }
            if (!Each)
                for (int j = 0; j < L; j++)
                    Store<V>(&Out[q0 + Width<V> * j], Acc[j]);
        }
    }
};

// He, Ho: out, double[EvenSteps + EvenDists], the even and the odd samples
// of h (double[60]), zeros behind them.
void Even_Odd(double *He, double *Ho, const double *h)
{
    for (int s = 0; s < EvenSteps + EvenDists; s++) {
        He[s] = s < EvenSteps ? h[2 * s] : 0.0;
        Ho[s] = s < EvenSteps ? h[2 * s + 1] : 0.0;
    }
}

// R: out, double[EvenDists], the autocorrelation of x (double[60]) at the
// even lags, R[q] = sum over i = 0..59-2q of x[i] * x[i + 2q] in ascending
// i (as Corr_Lags sums it), in R[0..29].
void Even_Lags(double *R, const double *x)
{
    double Xe[EvenSteps + EvenDists], Xo[EvenSteps + EvenDists];
    Even_Odd(Xe, Xo, x);
    With_Lanes<Even_Diagonals_Kernel<false>>(R, Xe, Xo);
}

}  // namespace

// ------------------------------------------- open-loop pitch and shaping

int Estim_Pitch(const double *Dpnt, int Start)
{
    constexpr int Win = 2 * SUBFR_LEN;
    constexpr int LastLag = PITCH_MAX - 3;

    // The correlations C of all lags first, Block lags at a time (lane k of
    // a block starting at L0 is lag L0 + Block - 1 - k); the last block is
    // moved down to end at lag 142 and recomputes a few lags.
    constexpr int Block = 32;
    double Corr[LastLag + 1];
    for (int L0 = PITCH_MIN; L0 <= LastLag; L0 += Block) {
        const int Lo = std::min(L0, LastLag - (Block - 1));
        double c[Block];
        DotProd_Shifts<Block>(c, &Dpnt[Start], &Dpnt[Start - (Lo + Block - 1)], Win);
        for (int k = 0; k < Block; k++)
            Corr[Lo + Block - 1 - k] = c[k];
    }

    int best = PITCH_MIN;
    double bestE = 1.0;
    double bestC2 = 0.0;

    double E = DotProd(&Dpnt[Start - (PITCH_MIN - 1)], &Dpnt[Start - (PITCH_MIN - 1)], Win);
    for (int L = PITCH_MIN; L <= LastLag; L++) {
        // Slide the energy window one sample back instead of recomputing it.
        double out = Dpnt[Start - L + Win];
        double in = Dpnt[Start - L];
        E = E - out * out + in * in;

        double C = Corr[L];
        double C2 = C * C;
        double D = C2 * bestE - E * bestC2;
        if (E > 0.0 && C > 0.0) {
            // A nearby lag wins by being better, a far one (a multiple of the
            // pitch) only by being better by more than a third.
            if ((D > 0.0 && L - best <= 17) || D > 0.25 * C2 * bestE) {
                best = L;
                bestE = E;
                bestC2 = C2;
            }
        }
    }
    return best;
}

PwRec Comp_Pw(const double *Dpnt, int Start, int Olp)
{
    const double *x = &Dpnt[Start];
    double E0 = DotProd(x, x, SUBFR_LEN);

    // Correlations and energies of the seven lags side by side: lane k is
    // lag Olp + 3 - k (lane 7, lag Olp - 4, is not used).
    double Cs[8], Es[8];
    const double *seg = &Dpnt[Start - (Olp + 3)];
    DotProd_Shifts<8>(Cs, x, seg, SUBFR_LEN);
    Energy_Shifts<8>(Es, seg, SUBFR_LEN);

    int bestIdx = -1;
    double bestE = 1.0;
    double bestC = 0.0;
    double bestC2 = 0.0;
    for (int j = 0; j <= 6; j++) {
        double C = Cs[6 - j];
        double E = Es[6 - j];
        if (E > 0.0 && C > 0.0) {
            double C2 = C * C;
            if (C2 * bestE > E * bestC2) {
                bestIdx = j;
                bestE = E;
                bestC = C;
                bestC2 = C2;
            }
        }
    }

    PwRec Pw;
    if (bestIdx < 0) {
        Pw.HnsLag = Olp;
        Pw.HnsGain = 0.0;
        return Pw;
    }

    double g = 0.0;
    if (bestC2 > bestE * E0 * 0.375) {
        double r = (bestC > bestE || bestE == 0.0) ? 1.0 : bestC / bestE;
        g = 0.3125 * r;
    }
    Pw.HnsLag = Olp - 3 + bestIdx;
    Pw.HnsGain = g;
    return Pw;
}

void Filt_Pw(double *DataBuff, const double *Dpnt, int Start, PwRec Pw)
{
    const double *x = &Dpnt[PITCH_MAX + Start];
    for (int i = 0; i < SUBFR_LEN; i++)
        DataBuff[Start + i] = x[i] - Pw.HnsGain * x[i - Pw.HnsLag];
}

// ----------------------------------------------- adaptive-codebook search

namespace {

// Zero-state filtering of x through the 60-tap response:
// y[i] = sum over j = 0..i of x[j] * resp[i - j], summed in ascending j.
// ConvBlock outputs at a time: the block runs j up to its last output,
// reading the response from a copy with zeros in front (Pad_Resp), so that
// the outputs with fewer terms only add zero products after their last
// real term. Twenty outputs, so that five sums of four (ten of two) are
// under way at a time, enough to hide the additions' latency.
constexpr int ConvBlock = 20;

// r: out, double[ConvBlock + 60], ConvBlock zeros, then resp.
void Pad_Resp(double *r, const double *resp)
{
    for (int i = 0; i < ConvBlock; i++)
        r[i] = 0.0;
    for (int i = 0; i < SUBFR_LEN; i++)
        r[ConvBlock + i] = resp[i];
}

struct Conv_Resp_Kernel {
    // Vector k of the block at i0 takes the terms up to its last output, j <
    // i0 + W (k + 1): segment S of the terms, j from i0 + W S (from 0 for S
    // = 0) to i0 + W (S + 1) - 1, goes to the vectors from S on, and the
    // zero products beyond a vector's last output are left out.
    template <int S, class V>
    LBC_INLINE static void Segments(V *Acc, const double *x, const double *r, int i0)
    {
        constexpr int W = Width<V>;
        constexpr int L = ConvBlock / W;
        if constexpr (S < L) {
            for (int j = S == 0 ? 0 : i0 + W * S; j < i0 + W * (S + 1); j++) {
                const V xj = Splat<V>(x[j]);
                const double *p = &r[ConvBlock + i0 - j];
                for (int k = S; k < L; k++)
                    Acc[k] += xj * Load<V>(p + W * k);
            }
            Segments<S + 1>(Acc, x, r, i0);
        }
    }

    template <class V>
    LBC_INLINE static void Run(double *y, const double *x, const double *r)
    {
        constexpr int L = ConvBlock / Width<V>;
        for (int i0 = 0; i0 < SUBFR_LEN; i0 += ConvBlock) {
            V Acc[L] = {};
            Segments<0>(Acc, x, r, i0);
            for (int k = 0; k < L; k++)
                Store<V>(&y[i0 + Width<V> * k], Acc[k]);
        }
    }
};

void Conv_Resp(double *y, const double *x, const double *resp)
{
    double r[ConvBlock + SUBFR_LEN];
    Pad_Resp(r, resp);
    With_Lanes<Conv_Resp_Kernel>(y, x, r);
}

// The candidate lags of an odd subframe (an even one has three).
constexpr int AcbkCands = 4;

// The 20 error-criterion terms of the N candidate lags Lag0 .. Lag0 + N - 1,
// in the row layout of the gain tables: for each lag F4 by convolution,
// F3..F0 by one step of recursion each, then the 20 dot products, each in
// ascending sample order. From the convolution on, the lags run side by
// side, one per lane, each lane doing its own lag's operations; lanes past
// N run on zeros and are not stored.
struct Acbk_Corr_Kernel {
    template <class V>
    LBC_INLINE static void Run(double (*Cor)[AcbkRowLen], const double *Tv, const double *ImpResp,
                               const double *PrevExc, int Lag0, int N)
    {
        constexpr int W = Width<V>;
        double r[ConvBlock + SUBFR_LEN];
        Pad_Resp(r, ImpResp);
        double rez[AcbkCands][SUBFR_LEN + 4];
        double F4[AcbkCands][SUBFR_LEN];
        for (int k = 0; k < AcbkCands; k++) {
            if (k < N) {
                Get_Rez(rez[k], PrevExc, Lag0 + k);
                Conv_Resp_Kernel::Run<V>(F4[k], &rez[k][4], r);
            } else {
                for (int i = 0; i < SUBFR_LEN; i++)
                    rez[k][i] = F4[k][i] = 0.0;
            }
        }

        for (int k0 = 0; k0 < N; k0 += W) {
            V F[5][SUBFR_LEN];
            V Rez[4];
            for (int l = 0; l < W; l++) {
                for (int i = 0; i < SUBFR_LEN; i++)
                    F[4][i][l] = F4[k0 + l][i];
                for (int j = 0; j < 4; j++)
                    Rez[j][l] = rez[k0 + l][j];
            }
            for (int j = 3; j >= 0; j--) {
                F[j][0] = Rez[j];
                for (int i = 1; i < SUBFR_LEN; i++)
                    F[j][i] = Rez[j] * Splat<V>(ImpResp[i]) + F[j + 1][i - 1];
            }

            // In two passes of ten sums, so that the sums stay in registers.
            V c[AcbkRowLen] = {};
            for (int i = 0; i < SUBFR_LEN; i++) {
                const V t = Splat<V>(Tv[i]);
                const V f0 = F[0][i], f1 = F[1][i], f2 = F[2][i], f3 = F[3][i], f4 = F[4][i];
                c[0] += t * f0;
                c[1] += t * f1;
                c[2] += t * f2;
                c[3] += t * f3;
                c[4] += t * f4;
                c[5] += f0 * f0;
                c[6] += f1 * f1;
                c[7] += f2 * f2;
                c[8] += f3 * f3;
                c[9] += f4 * f4;
            }
            for (int i = 0; i < SUBFR_LEN; i++) {
                const V f0 = F[0][i], f1 = F[1][i], f2 = F[2][i], f3 = F[3][i], f4 = F[4][i];
                c[10] += f1 * f0;
                c[11] += f2 * f0;
                c[12] += f2 * f1;
                c[13] += f3 * f0;
                c[14] += f3 * f1;
                c[15] += f3 * f2;
                c[16] += f4 * f0;
                c[17] += f4 * f1;
                c[18] += f4 * f2;
                c[19] += f4 * f3;
            }
            for (int j = 5; j < 10; j++)
                c[j] = Splat<V>(0.5) * c[j];
            for (int l = 0; l < W && k0 + l < N; l++)
                for (int j = 0; j < AcbkRowLen; j++)
                    Cor[k0 + l][j] = c[j][l];
        }
    }
};

// Visits rows 0..limit-1 of table t in ascending order with the candidate's
// terms Cor; a row whose value beats *best (strictly) becomes the best. The
// values of the 16 rows of a block are computed side by side, each a 20-term
// sum in the order of the row.
struct Acbk_Rows_Kernel {
    template <class V>
    LBC_INLINE static void Run(const double *Cor, int t, int limit, int k, double *best, int *kBest,
                               int *gBest)
    {
        constexpr int L = AcbkBlockRows / Width<V>;
        const AcbkRowBlocks &Blocks = AcbkRowBlockTable;
        V C[AcbkRowLen];
        for (int j = 0; j < AcbkRowLen; j++)
            C[j] = Splat<V>(Cor[j]);
        for (int g0 = 0; g0 < limit; g0 += AcbkBlockRows) {
            const double(*Term)[AcbkBlockRows] = Blocks.Term[t][g0 / AcbkBlockRows];
            V Acc[L] = {};
            for (int j = 0; j < AcbkRowLen; j++)
                for (int i = 0; i < L; i++)
                    Acc[i] += C[j] * Load<V>(&Term[j][Width<V> * i]);
            // The rows are visited one by one only when one of them beats
            // the best value so far; otherwise none would replace it.
            const V Best = Splat<V>(*best);
            auto Beats = Acc[0] > Best;
            for (int i = 1; i < L; i++)
                Beats |= Acc[i] > Best;
            bool Any = false;
            for (int l = 0; l < Width<V>; l++)
                Any |= Beats[l] != 0;
            if (!Any)
                continue;
            double v[AcbkBlockRows];
            for (int i = 0; i < L; i++)
                Store<V>(&v[Width<V> * i], Acc[i]);
            const int n = std::min(AcbkBlockRows, limit - g0);
            for (int i = 0; i < n; i++) {
                if (v[i] > *best) {
                    *best = v[i];
                    *kBest = k;
                    *gBest = g0 + i;
                }
            }
        }
    }
};

void Acbk_Rows(const double *Cor, int t, int limit, int k, double *best, int *kBest, int *gBest)
{
    With_Lanes<Acbk_Rows_Kernel>(Cor, t, limit, k, best, kBest, gBest);
}

}  // namespace

void Find_Acbk(const CodStatRec *Cs, double *Tv, const double *ImpResp, const double *PrevExc,
               LineRec *Line, int Sfc, int Rate, const DesignTaps *Taps)
{
    const bool even = (Sfc & 1) == 0;
    const int N = even ? 3 : 4;
    int B = Line->OpenLoopLag[Sfc >> 1];
    if (even) {
        if (B == PITCH_MIN)
            B = PITCH_MIN + 1;
        if (B > 140)
            B = 140;
    }

    double Cor[AcbkCands][AcbkRowLen];
    With_Lanes<Acbk_Corr_Kernel>(Cor, Tv, ImpResp, PrevExc, B - 1, N);

    int T = Test_Err(Cs, B - 1, B + N - 2);
    int limit085 = std::min(51 + 4 * T, AcbkRows085);
    int limit170 = std::min(93 + 8 * T, AcbkRows170);

    double best = 0.0;
    int kBest = 1;
    int gBest = 0;
    for (int k = 0; k < N; k++) {
        // Even subframes judge each candidate by its own lag, since the
        // chosen one becomes the base lag; odd ones use the base lag.
        bool use170 = Use_Acbk170(Rate, even ? B - 1 + k : B);
        Acbk_Rows(Cor[k], use170, use170 ? limit170 : limit085, k, &best, &kBest, &gBest);
    }

    int offset = kBest;
    if (even) {
        B = B + kBest - 1;
        offset = 1;
    }
    Line->Subfr[Sfc].AcbLag = offset;
    Line->Subfr[Sfc].AcbGainIndex = gBest;
    Line->OpenLoopLag[Sfc >> 1] = B;
    if (Taps->Acbk)
        Taps->Acbk(Taps->Ctx, Cor[kBest], Use_Acbk170(Rate, B), gBest);

    double e[SUBFR_LEN];
    Decod_Acbk(e, PrevExc, B, offset, gBest, Rate);
    double y[SUBFR_LEN];
    Conv_Resp(y, e, ImpResp);
    for (int i = 0; i < SUBFR_LEN; i++)
        Tv[i] = Tv[i] - y[i];
}

// The fuller searches of the higher complexity levels (exc2hi.cpp) share
// these two.
void Resp_Filter(double *y, const double *x, const double *resp) { Conv_Resp(y, x, resp); }

void Acbk_Lag_Terms(double *Cor, const double *Tv, const double *ImpResp, const double *PrevExc,
                    int Lag)
{
    double Terms[1][AcbkRowLen];
    With_Lanes<Acbk_Corr_Kernel>(Terms, Tv, ImpResp, PrevExc, Lag, 1);
    std::copy(Terms[0], Terms[0] + AcbkRowLen, Cor);
}

// ------------------------------------------------------ excitation taming

namespace {

// Ceiling of the error estimates, and the limit of the test.
constexpr double TameCeil = 256.0;
constexpr double TameThreshold = 128.0;

}  // namespace

void Update_Err(double *TameErr, int Olp, int AcLg, int AcGn, int Rate)
{
    double *te = TameErr;
    double w = Use_Acbk170(Rate, Olp) ? tabgain170[AcGn] : tabgain85[AcGn];
    int L = Olp + AcLg - 1;
    auto f = [&](int k) { return te[k] * w + TameFloor; };

    double e0, e1;
    if (L <= 30) {
        e0 = e1 = f(0);
    } else {
        int i = (L - 1) / 30;
        if (L == 30 * (i + 1)) {
            e0 = f(i - 1);
            e1 = f(i);
        } else if (i == 1) {
            e0 = e1 = std::max(f(0), f(1));
        } else {
            e0 = std::max(f(i - 2), f(i - 1));
            e1 = std::max(f(i - 1), f(i));
        }
    }
    e0 = std::min(e0, TameCeil);
    e1 = std::min(e1, TameCeil);

    te[4] = te[2];
    te[3] = te[1];
    te[2] = te[0];
    te[0] = e0;
    te[1] = e1;
}

int Test_Err(const CodStatRec *Cs, int Lag1, int Lag2)
{
    int hi = (Lag2 + 2) / 30;
    int z = Lag1 - 61;
    if (z <= 0)
        z = 1;
    int lo = z / 30;

    double m = -1.0;
    for (int k = hi; k >= lo; k--)
        if (Cs->TameErr[k] > m)
            m = Cs->TameErr[k];

    if (m > TameThreshold || Cs->SineDet < 0)
        return 0;
    return static_cast<int>(TameThreshold - m);
}

// ------------------------------ fixed-codebook search, MP-MLQ (6.3 kbit/s)

namespace {

constexpr int GridSlots = SUBFR_LEN / 2;

constexpr int GainCands = 4;  // the gains q - 2 .. q + 1 tried on each grid

// The pulses of the four gain candidates of one grid, placed one after the
// other on the grid's slots m (position 2m + grid). DSlot is D by slot;
// RSlot is R by slot distance, mirrored so that slot m sees a pulse at slot
// p at RSlot[m - p + 29]. The four candidates run side by side, so that
// their scans overlap. Every slot's residual moves by each new pulse; those
// of occupied slots are never read again, so updating them too changes
// nothing.
void Place_Pulses(int (*Slot)[6], double (*Amp)[6], const double *DSlot, const double *RSlot,
                  int P0, const double *G, int Np)
{
    // The scans pass over an occupied slot: its key |E| + Skip has Skip set
    // to -infinity, so it never compares larger (a free slot's Skip is 0.0,
    // which leaves |E| as it is). Its residual is not needed any more and
    // is updated with the others. (No NaN marks the slot: comparing a NaN
    // raises the invalid-operation exception, which traps in a program
    // that unmasks it.)
    constexpr double Taken = -std::numeric_limits<double>::infinity();
    double E[GainCands][GridSlots];
    double Skip[GainCands][GridSlots];
    for (int c = 0; c < GainCands; c++) {
        for (int m = 0; m < GridSlots; m++) {
            E[c][m] = DSlot[m];
            Skip[c][m] = 0.0;
        }
        Slot[c][0] = P0;
        Amp[c][0] = E[c][P0] >= 0.0 ? G[c] : -G[c];
        Skip[c][P0] = Taken;
    }
    for (int k = 1; k < Np; k++) {
        for (int c = 0; c < GainCands; c++) {
            const double *r = &RSlot[GridSlots - 1 - Slot[c][k - 1]];
            const double a = Amp[c][k - 1];
            for (int m = 0; m < GridSlots; m++)
                E[c][m] = E[c][m] - a * r[m];
        }
        // The free slot with the largest |E|, the lowest among equal ones: a
        // scan upwards from -32768. The two halves of the grid are scanned
        // side by side, each keeping its first maximum; the upper half's
        // wins only when it is strictly larger, as in the single scan.
        constexpr int Half = GridSlots / 2;
        double MaxLo[GainCands], MaxHi[GainCands];
        int PkLo[GainCands], PkHi[GainCands];
        for (int c = 0; c < GainCands; c++) {
            MaxLo[c] = MaxHi[c] = -32768.0;
            PkLo[c] = 0;
            PkHi[c] = Half;
        }
        for (int m = 0; m < Half; m++) {
            for (int c = 0; c < GainCands; c++) {
                const double lo = std::fabs(E[c][m]) + Skip[c][m];
                const double hi = std::fabs(E[c][m + Half]) + Skip[c][m + Half];
                const bool LoLarger = lo > MaxLo[c];
                const bool HiLarger = hi > MaxHi[c];
                PkLo[c] = LoLarger ? m : PkLo[c];
                MaxLo[c] = LoLarger ? lo : MaxLo[c];
                PkHi[c] = HiLarger ? m + Half : PkHi[c];
                MaxHi[c] = HiLarger ? hi : MaxHi[c];
            }
        }
        for (int c = 0; c < GainCands; c++) {
            Slot[c][k] = MaxHi[c] > MaxLo[c] ? PkHi[c] : PkLo[c];
            Amp[c][k] = E[c][Slot[c][k]] >= 0.0 ? G[c] : -G[c];
            Skip[c][Slot[c][k]] = Taken;
        }
    }
}

// The pulses filtered through the response: y[n] = sum over the pulses at
// p <= n of a * Resp[n - p]. The pulse vector's zero samples add nothing to
// the filtering sum, so it runs over the pulses in ascending position. The
// response is read from RespPad, which holds SUBFR_LEN zeros in front of it:
// every pulse is applied to a whole block of outputs, and those before the
// pulse add a zero product to a sum that is still 0.0 or that then stays
// as it is. Outputs before the first pulse are left out (they are zero and
// not used). Returns the first pulse position.
struct Filter_Pulses_Kernel {
    template <class V>
    LBC_INLINE static void Run(double *y, const double *RespPad, const int *Pos, const double *Amp,
                               int Np)
    {
        constexpr int Block = 12;
        constexpr int L = Block / Width<V>;
        for (int n0 = Pos[0] / Block * Block; n0 < SUBFR_LEN; n0 += Block) {
            V Acc[L] = {};
            for (int k = 0; k < Np; k++) {
                const V a = Splat<V>(Amp[k]);
                const double *r = &RespPad[SUBFR_LEN + n0 - Pos[k]];
                for (int i = 0; i < L; i++)
                    Acc[i] += a * Load<V>(r + Width<V> * i);
            }
            for (int i = 0; i < L; i++)
                Store<V>(&y[n0 + Width<V> * i], Acc[i]);
        }
    }
};

int Filter_Pulses(double *y, const double *RespPad, const int *Pos, const double *Amp, int Np)
{
    // The pulses in ascending position, read off a mask of the positions.
    uint64_t Mask = 0;
    double AmpAt[SUBFR_LEN];
    for (int k = 0; k < Np; k++) {
        Mask |= uint64_t{1} << Pos[k];
        AmpAt[Pos[k]] = Amp[k];
    }
    int Sorted[6];
    double SortedAmp[6];
    for (int k = 0; k < Np; k++) {
        Sorted[k] = std::countr_zero(Mask);
        SortedAmp[k] = AmpAt[Sorted[k]];
        Mask &= Mask - 1;
    }
    With_Lanes<Filter_Pulses_Kernel>(y, RespPad, Sorted, SortedAmp, Np);
    return Sorted[0];
}

// The criteria 2 <Tv, y> - <y, y> of the four gain candidates, y being the
// candidate's filtered pulses. The products of the four candidates run side
// by side, from the earliest of their first pulses: the zero samples of y
// before its first pulse add nothing to a sum that starts at 0.0.
void Pulse_Crits(double *Crit, const double *Tv, const double *RespPad, const int (*Pos)[6],
                 const double (*Amp)[6], int Np)
{
    double y[GainCands][SUBFR_LEN];
    int First[GainCands];
    for (int c = 0; c < GainCands; c++) {
        First[c] = Filter_Pulses(y[c], RespPad, Pos[c], Amp[c], Np);
        for (int n = 0; n < First[c]; n++)
            y[c][n] = 0.0;
    }
    int Start = First[0];
    for (int c = 1; c < GainCands; c++)
        Start = std::min(Start, First[c]);
    Lanes2 Ty[GainCands / 2] = {}, Yy[GainCands / 2] = {};
    for (int n = Start; n < SUBFR_LEN; n++) {
        const Lanes2 t = Splat2(Tv[n]);
        for (int h = 0; h < GainCands / 2; h++) {
            const Lanes2 f = {y[2 * h][n], y[2 * h + 1][n]};
            Ty[h] += t * f;
            Yy[h] += f * f;
        }
    }
    for (int h = 0; h < GainCands / 2; h++) {
        const Lanes2 v = Splat2(2.0) * Ty[h] - Yy[h];
        Crit[2 * h] = v[0];
        Crit[2 * h + 1] = v[1];
    }
}

}  // namespace

void Find_Best(MpmlqBest *Best, const double *Tv, const double *ImpResp, int Np, int Olp)
{
    // Response and target with zeros behind them for Corr_Lags.
    double Resp[SUBFR_LEN + CorrBlock] = {};
    double Tgt[SUBFR_LEN + CorrBlock] = {};
    int Train = 0;
    if (Olp > FcbkTrainMaxLag) {
        for (int i = 0; i < SUBFR_LEN; i++)
            Resp[i] = ImpResp[i];
    } else {
        Gen_Trn(Resp, ImpResp, Olp);
        Train = 1;
    }
    for (int i = 0; i < SUBFR_LEN; i++)
        Tgt[i] = Tv[i];

    double ImrCorr[EvenDists];   // R(d) of the even d (pulses on one grid), by d / 2
    double ErrBlk[SUBFR_LEN];    // D(n)
    Even_Lags(ImrCorr, Resp);
    Corr_Lags(ErrBlk, Resp, Tgt);

    // The working response with zeros in front, for Filter_Pulses.
    double RespPad[2 * SUBFR_LEN] = {};
    for (int i = 0; i < SUBFR_LEN; i++)
        RespPad[SUBFR_LEN + i] = Resp[i];

    // Pulses on one grid are an even number of positions apart.
    double RSlot[2 * GridSlots - 1];
    for (int j = 0; j < 2 * GridSlots - 1; j++)
        RSlot[j] = ImrCorr[std::abs(j - (GridSlots - 1))];

    for (int l = 0; l < 2; l++) {
        double DSlot[GridSlots];
        for (int m = 0; m < GridSlots; m++)
            DSlot[m] = ErrBlk[2 * m + l];

        // First pulse: the largest |D|, ties to the highest position.
        double Amp = 0.0;
        int P0 = 0;
        for (int m = 0; m < GridSlots; m++) {
            if (std::fabs(DSlot[m]) >= Amp) {
                Amp = std::fabs(DSlot[m]);
                P0 = m;
            }
        }

        // Gain estimate from the first pulse alone, ties to the higher index.
        int Q = 22;
        double MinDiff = 32767.0;
        for (int q = 22; q >= 2; q--) {
            double Diff = std::fabs(FcbkGainTable[q] * ImrCorr[0] - Amp);
            if (Diff < MinDiff) {
                MinDiff = Diff;
                Q = q;
            }
        }

        double G[GainCands];
        for (int c = 0; c < GainCands; c++)
            G[c] = FcbkGainTable[Q - 2 + c];
        int Slot[GainCands][6];
        double PAmp[GainCands][6];
        Place_Pulses(Slot, PAmp, DSlot, RSlot, P0, G, Np);

        int Pos[GainCands][6];
        for (int c = 0; c < GainCands; c++)
            for (int k = 0; k < Np; k++)
                Pos[c][k] = 2 * Slot[c][k] + l;
        double Crit[GainCands];
        Pulse_Crits(Crit, Tv, RespPad, Pos, PAmp, Np);

        for (int c = 0; c < GainCands; c++) {
            if (Crit[c] > Best->Crit) {
                Best->Crit = Crit[c];
                Best->GridSel = l;
                Best->GainSel = Q - 2 + c;
                Best->TrainSel = Train;
                for (int k = 0; k < Np; k++) {
                    Best->PulsePos[k] = Pos[c][k];
                    Best->PulseAmp[k] = PAmp[c][k];
                }
            }
        }
    }
}

void Fcbk_Pack(const double *Dpnt, SubfrRec *Mlq, const MpmlqBest *Best, int Np)
{
    int r = 6 - Np;
    int32_t Signs = 0;
    int32_t Code = 0;
    for (int i = 0; i < 30; i++) {
        double v = Dpnt[2 * i + Best->GridSel];
        if (v == 0.0) {
            Code += CombinatorialTable[r][i];
        } else {
            Signs = 2 * Signs + (v < 0.0 ? 1 : 0);
            r++;
            if (r == 6)
                break;
        }
    }
    Mlq->PulseSigns = Signs;
    Mlq->PulsePositions = Code;
    Mlq->FcbGainIndex = Best->GainSel;
    Mlq->Grid = Best->GridSel;
    Mlq->TrainFlag = Best->TrainSel;
}

namespace {

constexpr double FcbkCritStart = -99999999.9;

// Find_Fcbk at 6.3 kbit/s: the search without the pulse train and, for
// periods up to 57, with it; Dpnt becomes the chosen excitation.
void Find_Fcbk_Mpmlq(double *Dpnt, const double *ImpResp, LineRec *Line, int Sfc)
{
    int Np = Nb_puls[Sfc];
    int Olp = Line->OpenLoopLag[Sfc >> 1];

    MpmlqBest Best{};
    Best.Crit = FcbkCritStart;
    Find_Best(&Best, Dpnt, ImpResp, Np, SUBFR_LEN);
    if (Olp <= FcbkTrainMaxLag)
        Find_Best(&Best, Dpnt, ImpResp, Np, Olp);

    for (int i = 0; i < SUBFR_LEN; i++)
        Dpnt[i] = 0.0;
    for (int k = 0; k < Np; k++)
        Dpnt[Best.PulsePos[k]] = Best.PulseAmp[k];

    Fcbk_Pack(Dpnt, &Line->Subfr[Sfc], &Best, Np);
    if (Best.TrainSel == 1)
        Gen_Trn(Dpnt, Dpnt, Olp);
}

}  // namespace

// ------------------------------- fixed-codebook search, ACELP (5.3 kbit/s)

namespace {

constexpr int AcelpBudget = 120;  // fourth-track loops granted per subframe

// CorrTable layout: four energy blocks of 8 (E0..E3), then six 8 x 8 cross
// blocks; the offset of the block of tracks x < y (C01, C02, C03, C12, C13, C23).
constexpr int AcelpCrossBlock[4][4] = {
    {-1, 32, 96, 160},
    {-1, -1, 224, 288},
    {-1, -1, -1, 352},
    {-1, -1, -1, -1},
};

}  // namespace

int ACELP_LBC_code(const double *X, double *h, int T0, double *code, int *ind_gain, int *shift,
                   int *sign, double gain_T0, int32_t *extra)
{
    if (T0 <= FcbkTrainMaxLag)
        Acelp_Pitch_Enh(h, T0, gain_T0);

    double rr[416];
    double Dn[64];
    double Cod[SUBFR_LEN];
    Cor_h(h, rr);
    Cor_h_X(h, X, Dn);
    // The filtered codeword goes into the table's storage after the search.
    int Index = D4i64_LBC(Dn, rr, h, Cod, rr, shift, sign, extra);

    double Gain;
    *ind_gain = G_code(X, rr, &Gain);
    for (int n = 0; n < SUBFR_LEN; n++)
        code[n] = Cod[n] * Gain;
    if (T0 <= FcbkTrainMaxLag)
        Acelp_Pitch_Enh(code, T0, gain_T0);
    return Index;
}

namespace {

// The place of R(a, b), a < b or a == b, lattice positions of grid 0, in the
// correlation table.
constexpr int Acelp_Corr_Index(int a, int b)
{
    int ta = (a % 8) / 2;
    int tb = (b % 8) / 2;
    if (a == b)
        return 8 * ta + a / 8;
    // The row index belongs to the lower-numbered track.
    if (ta < tb)
        return AcelpCrossBlock[ta][tb] + 8 * (a / 8) + b / 8;
    return AcelpCrossBlock[tb][ta] + 8 * (b / 8) + a / 8;
}

}  // namespace

void Cor_h(const double *H, double *rr)
{
    // Step s of the diagonal of distance 2q reaches the pair (b - 2q, b) with
    // b = 58 - 2s, while b - 2q >= 0; the table takes the distances that are
    // not multiples of 8, and 0. From[i] is the running sum that entry i of
    // the table takes, s * EvenDists + q, or the zero behind the sums for
    // the pairs reaching position 60 or beyond.
    constexpr int Zero = EvenSteps * EvenDists;
    static constexpr auto From = [] {
        struct { int16_t At[416]; } t{};
        for (int16_t &i : t.At)
            i = Zero;
        for (int q = 0; q < EvenDists; q++)
            for (int s = 0; s < EvenSteps; s++) {
                const int b = SUBFR_LEN - 2 - 2 * s;
                if ((q == 0 || q % 4 != 0) && b - 2 * q >= 0)
                    t.At[Acelp_Corr_Index(b - 2 * q, b)] = static_cast<int16_t>(s * EvenDists + q);
            }
        return t;
    }();

    // Each diagonal of distance d is one running sum, started at the pair
    // nearest the subframe end: moving the pair (a, b) two positions towards
    // the start adds the two products h[m] * h[m + d] with the next two m,
    // as Even_Diagonals_Kernel adds them.
    double He[EvenSteps + EvenDists], Ho[EvenSteps + EvenDists];
    Even_Odd(He, Ho, H);
    double Sums[Zero + 1];
    Sums[Zero] = 0.0;
    With_Lanes<Even_Diagonals_Kernel<true>>(Sums, He, Ho);
    for (int i = 0; i < 416; i++)
        rr[i] = Sums[From.At[i]];
}

void Cor_h_X(const double *h, const double *X, double *D)
{
    double Tgt[SUBFR_LEN + CorrBlock] = {};
    for (int n = 0; n < SUBFR_LEN; n++)
        Tgt[n] = X[n];
    Corr_Lags(D, h, Tgt);
}

namespace {

// One grid's threshold from the sign-normalised D over tracks 0..2.
double Acelp_Grid_Thr(const double *Dn, int g)
{
    double maxSum = 0.0;
    for (int t = 0; t < 3; t++) {
        double m = Dn[2 * t + g];
        for (int k = 1; k < 8; k++)
            if (Dn[8 * k + 2 * t + g] > m)
                m = Dn[8 * k + 2 * t + g];
        maxSum = maxSum + m;
    }
    // The 24 values in ascending position order.
    double sum = 0.0;
    for (int k = 0; k < 8; k++)
        for (int t = 0; t < 3; t++)
            sum += Dn[8 * k + 2 * t + g];
    double avg = sum * 0.125;
    return avg + 0.5 * (maxSum - avg);
}

}  // namespace

int D4i64_LBC(double *Dn, double *rr, const double *h, double *cod, double *y, int *code_shift,
              int *sign, int32_t *extra)
{
    for (int i = SUBFR_LEN; i < 64; i++)
        Dn[i] = 0.0;

    // Sign pre-selection: one sign per pair of positions (2k, 2k + 1).
    int Sgn[32];
    for (int k = 0; k < 30; k++) {
        if (Dn[2 * k] + Dn[2 * k + 1] >= 0.0) {
            Sgn[k] = 1;
        } else {
            Sgn[k] = -1;
            Dn[2 * k] = -Dn[2 * k];
            Dn[2 * k + 1] = -Dn[2 * k + 1];
        }
    }
    Sgn[30] = Sgn[31] = 1;

    double Thr0 = Acelp_Grid_Thr(Dn, 0);
    double Thr1 = Acelp_Grid_Thr(Dn, 1);
    double Thr = Thr1 > Thr0 ? Thr1 : Thr0;

    // Fold the signs and the factor 2 into the cross blocks.
    for (int x = 0; x < 4; x++)
        for (int yt = x + 1; yt < 4; yt++)
            for (int mx = 0; mx < 8; mx++)
                for (int my = 0; my < 8; my++)
                    rr[AcelpCrossBlock[x][yt] + 8 * mx + my] *=
                        2.0 * Sgn[4 * mx + x] * Sgn[4 * my + yt];

    const double *E0 = rr, *E1 = rr + 8, *E2 = rr + 16, *E3 = rr + 24;
    const double *C01 = rr + AcelpCrossBlock[0][1], *C02 = rr + AcelpCrossBlock[0][2];
    const double *C03 = rr + AcelpCrossBlock[0][3], *C12 = rr + AcelpCrossBlock[1][2];
    const double *C13 = rr + AcelpCrossBlock[1][3], *C23 = rr + AcelpCrossBlock[2][3];

    // D by track, grid and position index m: Dt[t][g][m] = Dn[8m + 2t + g].
    double Dt[4][2][8];
    for (int t = 0; t < 4; t++)
        for (int g = 0; g < 2; g++)
            for (int m = 0; m < 8; m++)
                Dt[t][g][m] = Dn[8 * m + 2 * t + g];

    double BestNum = 0.0;
    double BestDen = 1.0;
    int BestPos[4] = {0, 2, 4, 6};
    int BestGrid = 0;
    int32_t Budget = *extra + AcelpBudget;

    // The eight fourth-track candidates of one three-pulse prefix, in
    // ascending m3: each replaces the best when c3^2 * BestDen > BestNum * e3.
    // Their c3^2 and e3 are computed side by side; as long as none of them
    // beats the best, the best stays as it is, so the one-by-one comparisons
    // are needed only when one does.
    auto track3 = [&](int m0, int m1, int m2, int g, double c2, double e2) {
        double Sq[8], E[8];
        Lanes2 Wins = {};
        for (int m = 0; m < 8; m += 2) {
            const Lanes2 c3 = Splat2(c2) + Load2(&Dt[3][g][m]);
            const Lanes2 e3 = Splat2(e2) + Load2(&E3[m]) + Load2(&C03[8 * m0 + m]) +
                              Load2(&C13[8 * m1 + m]) + Load2(&C23[8 * m2 + m]);
            const Lanes2 sq = c3 * c3;
            Store2(&Sq[m], sq);
            Store2(&E[m], e3);
            Wins = sq * Splat2(BestDen) > Splat2(BestNum) * e3 ? Splat2(1.0) : Wins;
        }
        if (Wins[0] + Wins[1] == 0.0)
            return;
        for (int m3 = 0; m3 < 8; m3++) {
            if (Sq[m3] * BestDen > BestNum * E[m3]) {
                BestNum = Sq[m3];
                BestDen = E[m3];
                BestPos[0] = 8 * m0;
                BestPos[1] = 8 * m1 + 2;
                BestPos[2] = 8 * m2 + 4;
                BestPos[3] = 8 * m3 + 6;
                BestGrid = g;
            }
        }
    };

    // The prefix sum of D of the pulses m0, m1, m2 on tracks 0..2, on the
    // grid where it is larger (*g 1 for the odd one).
    auto Prefix_C2 = [&](int m0, int m1, int m2, int *g) {
        const double c2 = Dt[0][0][m0] + Dt[1][0][m1] + Dt[2][0][m2];
        const double c2g = Dt[0][1][m0] + Dt[1][1][m1] + Dt[2][1][m2];
        *g = c2g > c2;
        return c2g > c2 ? c2g : c2;
    };

    // Maximises c3^2 / e3 over the prefixes in visiting order (m0, m1, m2
    // ascending), as long as the budget lasts. The three-pulse prefixes
    // above the threshold are gathered first, by their code m0 * 64 + m1 *
    // 8 + m2 and without branching (the third track's eight prefixes formed
    // side by side, as Prefix_C2 forms one); their sums and energies are
    // only needed for those.
    int16_t Pass[512];
    int Count = 0;
    for (int m0 = 0; m0 < 8; m0++) {
        double c0 = Dt[0][0][m0], c0g = Dt[0][1][m0];
        for (int m1 = 0; m1 < 8; m1++) {
            double c1 = c0 + Dt[1][0][m1], c1g = c0g + Dt[1][1][m1];
            double C2[8];
            for (int m = 0; m < 8; m += 2) {
                const Lanes2 c2 = Splat2(c1) + Load2(&Dt[2][0][m]);
                const Lanes2 c2g = Splat2(c1g) + Load2(&Dt[2][1][m]);
                Store2(&C2[m], c2g > c2 ? c2g : c2);
            }
            for (int m2 = 0; m2 < 8; m2++) {
                Pass[Count] = static_cast<int16_t>(64 * m0 + 8 * m1 + m2);
                Count += C2[m2] > Thr;
            }
        }
    }
    for (int i = 0; i < Count; i++) {
        const int m0 = Pass[i] >> 6, m1 = (Pass[i] >> 3) & 7, m2 = Pass[i] & 7;
        int g;
        const double c2 = Prefix_C2(m0, m1, m2, &g);
        double e1 = E0[m0] + E1[m1] + C01[8 * m0 + m1];
        double e2 = e1 + E2[m2] + C02[8 * m0 + m2] + C12[8 * m1 + m2];
        track3(m0, m1, m2, g, c2, e2);
        Budget--;
        if (Budget <= 0)
            break;
    }
    *extra = Budget;

    // The search is done with the table: y may now overwrite it.
    for (int n = 0; n < SUBFR_LEN; n++) {
        cod[n] = 0.0;
        y[n] = 0.0;
    }
    int Signs = 0;
    for (int t = 0; t < 4; t++) {
        int q = BestPos[t] + BestGrid;
        int s = Sgn[BestPos[t] / 2];
        if (s > 0)
            Signs += 1 << t;
        if (q >= SUBFR_LEN)
            continue;
        cod[q] = s;
        for (int n = q; n < SUBFR_LEN; n++) {
            if (s > 0)
                y[n] += h[n - q];
            else
                y[n] -= h[n - q];
        }
    }
    *code_shift = BestGrid;
    *sign = Signs;
    int q0 = BestPos[0] + BestGrid, q1 = BestPos[1] + BestGrid;
    int q2 = BestPos[2] + BestGrid, q3 = BestPos[3] + BestGrid;
    return (q3 / 8) * 512 + (q2 / 8) * 64 + (q1 / 8) * 8 + q0 / 8;
}

int G_code(const double *X, const double *Y, double *gain_q)
{
    // Both products side by side, each in ascending order.
    double xy = 0.0, yy = 0.0;
    for (int n = 0; n < SUBFR_LEN; n++) {
        xy += X[n] * Y[n];
        yy += Y[n] * Y[n];
    }
    if (xy <= 0.0) {
        *gain_q = FcbkGainTable[0];
        return 0;
    }
    double Gain = yy > MinEnergy ? xy / yy : 0.0;

    int Index = 0;
    double Dist = std::fabs(Gain - FcbkGainTable[0]);
    for (int i = 1; i < 24; i++) {
        double d = std::fabs(Gain - FcbkGainTable[i]);
        if (d < Dist) {
            Dist = d;
            Index = i;
        }
    }
    *gain_q = FcbkGainTable[Index];
    return Index;
}

void reset_max_time(int32_t *extra)
{
    *extra = AcelpBudget;
}

namespace {

// Find_Fcbk at 5.3 kbit/s: the enhancement lag and gain of the subframe's
// adaptive-codebook row, then the search; Dpnt becomes the chosen excitation.
void Find_Fcbk_Acelp(int32_t *extra, double *Dpnt, double *ImpResp, LineRec *Line, int Sfc,
                     const DesignTaps *Taps)
{
    SubfrRec *Sf = &Line->Subfr[Sfc];
    int Lag = Line->OpenLoopLag[Sfc >> 1] + Sf->AcbLag - 1;
    double EnhGain;
    int T0 = search_T0(Lag, Sf->AcbGainIndex, &EnhGain);
    if (Taps->Acelp)
        Taps->Acelp(Taps->Ctx, Dpnt, ImpResp, T0, Sf->AcbGainIndex);
    Sf->PulsePositions = ACELP_LBC_code(Dpnt, ImpResp, T0, Dpnt, &Sf->FcbGainIndex, &Sf->Grid,
                                        &Sf->PulseSigns, EnhGain, extra);
    Sf->TrainFlag = 0;
}

}  // namespace

// --------------------------------------- fixed-codebook search, by rate

void Find_Fcbk(int32_t *extra, double *Dpnt, double *ImpResp, LineRec *Line, int Sfc, int Rate,
               const DesignTaps *Taps)
{
    if (Rate == Rate63)
        Find_Fcbk_Mpmlq(Dpnt, ImpResp, Line, Sfc);
    else
        Find_Fcbk_Acelp(extra, Dpnt, ImpResp, Line, Sfc, Taps);
}
