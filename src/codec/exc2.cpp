// Excitation: open-loop pitch and harmonic noise shaping, the adaptive
// codebook, excitation taming, the pitch postfilter and frame-erasure
// concealment. The fixed codebooks are in exc2_fcbk.cpp.
#include "lbc.h"
#include "tab2.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int AcbkRowLen = 20;   // taps, negated squares, negated cross products
constexpr int AcbkRows085 = 85;
constexpr int AcbkRows170 = 170;
constexpr double TameFloor = 3.81464e-6;
constexpr double TameCeil = 256.0;
constexpr double TameThreshold = 128.0;
constexpr double MinEnergy = 1.1754943508222875e-38;  // 2^-126

// The 170-row gain table serves 5.3 kbit/s and base lags above 57; the
// 85-row table 6.3 kbit/s with base lags up to 57.
bool UseAcbk170(int baseLag)
{
    return WrkRate != Rate63 || baseLag > 57;
}

// Zero-state response of the 60-tap impulse response to x:
// y[i] = sum over j = 0..i of x[j] * resp[i - j].
double ConvSample(const double *x, const double *resp, int i)
{
    double sum = 0.0;
    for (int j = 0; j <= i; j++)
        sum += x[j] * resp[i - j];
    return sum;
}

// Correlation of the subframe x at Buff[145 + 60 * Sfc] with the segment
// Offset samples away.
double SegCorr(const double *Buff, int Sfc, int Offset)
{
    const double *x = &Buff[PITCH_MAX + SUBFR_LEN * Sfc];
    return DotProd(x, x + Offset, SUBFR_LEN);
}

double SegEnergy(const double *Buff, int Sfc, int Offset)
{
    const double *seg = &Buff[PITCH_MAX + SUBFR_LEN * Sfc + Offset];
    return DotProd(seg, seg, SUBFR_LEN);
}

}  // namespace

// ------------------------------------------- open-loop pitch and shaping

int Estim_Pitch(const double *Dpnt, int Start)
{
    constexpr int Win = 2 * SUBFR_LEN;
    int best = PITCH_MIN;
    double bestE = 1.0;
    double bestC2 = 0.0;

    double E = DotProd(&Dpnt[Start - (PITCH_MIN - 1)], &Dpnt[Start - (PITCH_MIN - 1)], Win);
    for (int L = PITCH_MIN; L <= PITCH_MAX - 3; L++) {
        // Slide the energy window one sample back instead of recomputing it.
        double out = Dpnt[Start - L + Win];
        double in = Dpnt[Start - L];
        E = E - out * out + in * in;

        double C = DotProd(&Dpnt[Start], &Dpnt[Start - L], Win);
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

    int bestIdx = -1;
    double bestE = 1.0;
    double bestC = 0.0;
    double bestC2 = 0.0;
    for (int j = 0; j <= 6; j++) {
        const double *seg = &Dpnt[Start - (Olp - 3 + j)];
        double C = DotProd(x, seg, SUBFR_LEN);
        double E = DotProd(seg, seg, SUBFR_LEN);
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

// ------------------------------------------------------ adaptive codebook

void Get_Rez(double *Tv, const double *PrevExc, int Lag)
{
    Tv[0] = PrevExc[PITCH_MAX - 2 - Lag];
    Tv[1] = PrevExc[PITCH_MAX - 1 - Lag];
    // Lags shorter than the segment repeat the last Lag history samples.
    for (int i = 0; i < SUBFR_LEN + 2; i++)
        Tv[2 + i] = PrevExc[PITCH_MAX - Lag + i % Lag];
}

void Decod_Acbk(double *Tv, const double *PrevExc, int Olp, int Lid, int Gid)
{
    int Lag = Olp + Lid - 1;
    int rows = UseAcbk170(Olp) ? AcbkRows170 : AcbkRows085;
    // A lag or row that no coded frame can carry gives no contribution
    // rather than a read outside the history or the table.
    if (Lag < 1 || Lag > PITCH_MAX || Gid < 0 || Gid >= rows) {
        for (int i = 0; i < SUBFR_LEN; i++)
            Tv[i] = 0.0;
        return;
    }

    double rez[SUBFR_LEN + 4];
    Get_Rez(rez, PrevExc, Lag);
    const double *row = &AcbkGainTablePtr[UseAcbk170(Olp)][Gid * AcbkRowLen];
    for (int i = 0; i < SUBFR_LEN; i++)
        Tv[i] = DotProd(&rez[i], row, 5);
}

void Find_Acbk(double *Tv, const double *ImpResp, const double *PrevExc, LineRec *Line, int Sfc)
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

    // The 20 error-criterion terms of every candidate lag, in the row layout
    // of the gain tables.
    double Cor[4][AcbkRowLen];
    for (int k = 0; k < N; k++) {
        double rez[SUBFR_LEN + 4];
        Get_Rez(rez, PrevExc, B - 1 + k);

        // F4 by convolution, F3..F0 by one step of recursion each.
        double F[5][SUBFR_LEN];
        for (int i = 0; i < SUBFR_LEN; i++)
            F[4][i] = ConvSample(&rez[4], ImpResp, i);
        for (int l = 3; l >= 0; l--) {
            F[l][0] = rez[l];
            for (int i = 1; i < SUBFR_LEN; i++)
                F[l][i] = rez[l] * ImpResp[i] + F[l + 1][i - 1];
        }

        double *c = Cor[k];
        for (int l = 0; l < 5; l++)
            *c++ = DotProd(Tv, F[l], SUBFR_LEN);
        for (int l = 0; l < 5; l++)
            *c++ = 0.5 * DotProd(F[l], F[l], SUBFR_LEN);
        for (int l = 1; l < 5; l++)
            for (int m = 0; m < l; m++)
                *c++ = DotProd(F[l], F[m], SUBFR_LEN);
    }

    int T = Test_Err(B - 1, B + N - 2);
    int limit085 = std::min(51 + 4 * T, AcbkRows085);
    int limit170 = std::min(93 + 8 * T, AcbkRows170);

    double best = 0.0;
    int kBest = 1;
    int gBest = 0;
    for (int k = 0; k < N; k++) {
        // Even subframes judge each candidate by its own lag, since the
        // chosen one becomes the base lag; odd ones use the base lag.
        bool use170 = UseAcbk170(even ? B - 1 + k : B);
        const double *table = AcbkGainTablePtr[use170];
        int limit = use170 ? limit170 : limit085;
        for (int g = 0; g < limit; g++) {
            double v = DotProd(Cor[k], &table[g * AcbkRowLen], AcbkRowLen);
            if (v > best) {
                best = v;
                kBest = k;
                gBest = g;
            }
        }
    }

    int offset = kBest;
    if (even) {
        B = B + kBest - 1;
        offset = 1;
    }
    Line->Subfr[Sfc].AcbLag = offset;
    Line->Subfr[Sfc].AcbGainIndex = gBest;
    Line->OpenLoopLag[Sfc >> 1] = B;

    double e[SUBFR_LEN];
    Decod_Acbk(e, PrevExc, B, offset, gBest);
    for (int i = 0; i < SUBFR_LEN; i++)
        Tv[i] = Tv[i] - ConvSample(e, ImpResp, i);
}

// ------------------------------------------------------ excitation taming

void Update_Err(int Olp, int AcLg, int AcGn)
{
    double *te = CodStat.TameErr;
    double w = UseAcbk170(Olp) ? tabgain170[AcGn] : tabgain85[AcGn];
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

int Test_Err(int Lag1, int Lag2)
{
    int hi = (Lag2 + 2) / 30;
    int z = Lag1 - 61;
    if (z <= 0)
        z = 1;
    int lo = z / 30;

    double m = -1.0;
    for (int k = hi; k >= lo; k--)
        if (CodStat.TameErr[k] > m)
            m = CodStat.TameErr[k];

    if (m > TameThreshold || CodStat.SineDet < 0)
        return 0;
    return static_cast<int>(TameThreshold - m);
}

// ------------------------------------------------------- pitch postfilter

int Find_B(const double *Buff, int Olp, int Sfc)
{
    if (Olp > PITCH_MAX - 3)
        Olp = PITCH_MAX - 3;
    double best = 0.0;
    int lag = 0;
    for (int i = Olp - 3; i <= Olp + 3; i++) {
        double c = SegCorr(Buff, Sfc, -i);
        if (c > best) {
            best = c;
            lag = i;
        }
    }
    return -lag;
}

int Find_F(const double *Buff, int Olp, int Sfc)
{
    if (Olp > PITCH_MAX - 3)
        Olp = PITCH_MAX - 3;
    double best = 0.0;
    int lag = 0;
    for (int i = Olp - 3; i <= Olp + 3; i++) {
        // The forward segment must end inside the frame.
        if (SUBFR_LEN * Sfc + i + SUBFR_LEN > FRAME_LEN)
            continue;
        double c = SegCorr(Buff, Sfc, i);
        if (c > best) {
            best = c;
            lag = i;
        }
    }
    return lag;
}

PfRec Get_Ind(int Ind, double Ten, double Ccr, double Enr)
{
    PfRec Pf;
    Pf.Offset = Ind;
    Pf.LagGain = 0.0;
    Pf.NormGain = 1.0;

    // Mix the segment in only when its squared normalised correlation with
    // the subframe exceeds 0.25.
    if (Ccr * Ccr <= Ten * Enr / 4.0)
        return Pf;

    double C = LpfConstTable[WrkRate];
    double g = (Ccr >= Enr) ? C : C * Ccr / Enr;
    double E = (Ten + 2.0 * g * Ccr) + g * g * Enr;
    Pf.NormGain = (std::fabs(E) < MinEnergy) ? 0.0 : std::sqrt(Ten / E);
    Pf.LagGain = g * Pf.NormGain;
    return Pf;
}

PfRec Comp_Lpf(const double *Buff, int Olp, int Sfc)
{
    PfRec Pf = {0, 0.0, 1.0};
    int Bi = Find_B(Buff, Olp, Sfc);
    int Fi = Find_F(Buff, Olp, Sfc);
    if (Bi == 0 && Fi == 0)
        return Pf;

    double subEnergy = SegEnergy(Buff, Sfc, 0);
    double Bc = 0.0, Be = 0.0, Fc = 0.0, Fe = 0.0;
    if (Bi != 0) {
        Bc = SegCorr(Buff, Sfc, Bi);
        Be = SegEnergy(Buff, Sfc, Bi);
    }
    if (Fi != 0) {
        Fc = SegCorr(Buff, Sfc, Fi);
        Fe = SegEnergy(Buff, Sfc, Fi);
    }

    if (Fi == 0)
        return Get_Ind(Bi, subEnergy, Bc, Be);
    if (Bi == 0)
        return Get_Ind(Fi, subEnergy, Fc, Fe);
    // The forward segment wins ties of the normalised correlation.
    if (Fe * Bc * Bc > Be * Fc * Fc)
        return Get_Ind(Bi, subEnergy, Bc, Be);
    return Get_Ind(Fi, subEnergy, Fc, Fe);
}

void Filt_Lpf(double *Tv, const double *Buff, PfRec Pf, int Sfc)
{
    const double *x = &Buff[PITCH_MAX + SUBFR_LEN * Sfc];
    for (int i = 0; i < SUBFR_LEN; i++)
        Tv[SUBFR_LEN * Sfc + i] = x[i] * Pf.NormGain + x[Pf.Offset + i] * Pf.LagGain;
}

// ------------------------------------------------ frame-erasure concealment

int Comp_Info(const double *Buff, int Olp, double *Gain)
{
    constexpr int Half = 2 * SUBFR_LEN;
    constexpr int TStart = PITCH_MAX + Half;  // the frame's second half
    if (Olp > PITCH_MAX - 3)
        Olp = PITCH_MAX - 3;
    const double *t = &Buff[TStart];

    double best = 0.0;
    int lag = Olp;
    for (int i = Olp - 3; i <= Olp + 3; i++) {
        double c = DotProd(t, &Buff[TStart - i], Half);
        if (c > best) {
            best = c;
            lag = i;
        }
    }

    double Energy = DotProd(t, t, Half);
    *Gain = Energy;
    double lagEnergy = DotProd(&Buff[TStart - lag], &Buff[TStart - lag], Half);

    // Voiced when the squared normalised correlation exceeds 1/8.
    if (best <= 0.0)
        return 0;
    return (best * best > 0.125 * lagEnergy * Energy) ? lag : 0;
}

void Regen(double *DataBuff, double *Buff, int16_t Lag, double Gain, int Ecount, int16_t *Sd)
{
    constexpr int BuffLen = PITCH_MAX + FRAME_LEN;
    double *frame = &Buff[PITCH_MAX];

    if (Ecount > 2) {
        // From the third erased frame on: silence, and a silent history.
        for (int i = 0; i < FRAME_LEN; i++)
            DataBuff[i] = 0.0;
        for (int i = 0; i < BuffLen; i++)
            Buff[i] = 0.0;
        return;
    }

    if (Lag != 0) {
        // Repeat the last period; once i reaches Lag the loop re-reads
        // samples it has just written.
        for (int i = 0; i < FRAME_LEN; i++)
            frame[i] = frame[i - Lag];
        for (int i = 0; i < FRAME_LEN; i++) {
            frame[i] = 0.75 * frame[i];
            DataBuff[i] = frame[i];
        }
        return;
    }

    for (int i = 0; i < FRAME_LEN; i++)
        DataBuff[i] = static_cast<double>(Rand_lbc(Sd)) * Gain / 32768.0;
    for (int i = 0; i < BuffLen; i++)
        Buff[i] = 0.0;
}
