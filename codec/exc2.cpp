// Excitation: open-loop pitch and harmonic noise shaping, the adaptive
// codebook, excitation taming, the fixed codebooks (MP-MLQ at 6.3 kbit/s,
// ACELP at 5.3 kbit/s), the pitch postfilter and frame-erasure concealment.
#include "lbc.h"
#include "tab2.h"

#include <algorithm>
#include <cmath>

int32_t extra = 0;
void (*AcbkTap)(const double *Corr, int Table, int Row) = nullptr;
void (*AcelpTap)(const double *Target, const double *Resp, int EnhLag, int AcbGainIndex) = nullptr;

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

// Zero-state filtering of x through the 60-tap response:
// y[i] = sum over j = 0..i of x[j] * resp[i - j].
void Conv_Resp(double *y, const double *x, const double *resp)
{
    for (int i = 0; i < SUBFR_LEN; i++) {
        double sum = 0.0;
        for (int j = 0; j <= i; j++)
            sum += x[j] * resp[i - j];
        y[i] = sum;
    }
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
    bool use170 = UseAcbk170(Olp);
    int rows = use170 ? AcbkRows170 : AcbkRows085;
    // A lag or row that no coded frame can carry gives no contribution
    // rather than a read outside the history or the table. Lags 144 and 145
    // (comfort noise only) need a history pointer at least 2 samples in.
    if (Lag < 1 || Lag > PITCH_MAX || Gid < 0 || Gid >= rows) {
        for (int i = 0; i < SUBFR_LEN; i++)
            Tv[i] = 0.0;
        return;
    }

    double rez[SUBFR_LEN + 4];
    Get_Rez(rez, PrevExc, Lag);
    const double *row = &AcbkGainTablePtr[use170][Gid * AcbkRowLen];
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
        Conv_Resp(F[4], &rez[4], ImpResp);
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
    if (AcbkTap) AcbkTap(Cor[kBest], UseAcbk170(B), gBest);

    double e[SUBFR_LEN];
    Decod_Acbk(e, PrevExc, B, offset, gBest);
    double y[SUBFR_LEN];
    Conv_Resp(y, e, ImpResp);
    for (int i = 0; i < SUBFR_LEN; i++)
        Tv[i] = Tv[i] - y[i];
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

// ------------------------------------------------------- fixed codebooks

namespace {

constexpr int FcbkTrainMaxLag = 57;          // longest period with pulse train / enhancement
constexpr double FcbkCritStart = -99999999.9;
constexpr int AcelpBudget = 120;             // fourth-track loops granted per subframe

// CorrTable layout: four energy blocks of 8 (E0..E3), then six 8 x 8 cross
// blocks; the offset of the block of tracks x < y (C01, C02, C03, C12, C13, C23).
constexpr int AcelpCrossBlock[4][4] = {
    {-1, 32, 96, 160},
    {-1, -1, 224, 288},
    {-1, -1, -1, 352},
    {-1, -1, -1, -1},
};

// Pitch enhancement comb, in place: x[n] += beta * x[n - T] for n = T..59,
// so that already filtered samples feed back.
void AcelpPitchEnh(double *x, int T, double beta)
{
    for (int n = T; n < SUBFR_LEN; n++)
        x[n] = x[n] + beta * x[n - T];
}

// Stores the diagonal value cor = R(a, b), a < b or a == b, lattice positions
// of grid 0, into its place in the correlation table.
void AcelpStoreCorr(double *rr, int a, int b, double cor)
{
    int ta = (a % 8) / 2;
    int tb = (b % 8) / 2;
    if (a == b) {
        rr[8 * ta + a / 8] = cor;
        return;
    }
    // The row index belongs to the lower-numbered track.
    if (ta < tb)
        rr[AcelpCrossBlock[ta][tb] + 8 * (a / 8) + b / 8] = cor;
    else
        rr[AcelpCrossBlock[tb][ta] + 8 * (b / 8) + a / 8] = cor;
}

// One grid's threshold from the sign-normalised D over tracks 0..2.
double AcelpGridThr(const double *Dn, int g)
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

void Find_Fcbk_Acelp(double *Dpnt, double *ImpResp, LineRec *Line, int Sfc)
{
    SubfrRec *Sf = &Line->Subfr[Sfc];
    int Lag = Line->OpenLoopLag[Sfc >> 1] + Sf->AcbLag - 1;
    double EnhGain;
    int T0 = search_T0(Lag, Sf->AcbGainIndex, &EnhGain);
    if (AcelpTap) AcelpTap(Dpnt, ImpResp, T0, Sf->AcbGainIndex);
    Sf->PulsePositions = ACELP_LBC_code(Dpnt, ImpResp, T0, Dpnt, &Sf->FcbGainIndex, &Sf->Grid,
                                        &Sf->PulseSigns, EnhGain);
    Sf->TrainFlag = 0;
}

void Fcbk_Unpk_Mpmlq(double *Tv, const SubfrRec &Sfs, int Olp, int Sfc)
{
    int Np = Nb_puls[Sfc];
    for (int i = 0; i < SUBFR_LEN; i++)
        Tv[i] = 0.0;
    // Codes outside the combinatorial range carry no pulses.
    if (Sfs.PulsePositions < 0 || Sfs.PulsePositions >= MaxPosTable[Sfc])
        return;

    double G = FcbkGainTable[Sfs.FcbGainIndex];
    int r = 6 - Np;
    int32_t c = Sfs.PulsePositions;
    for (int i = 0; i < 30; i++) {
        c -= CombinatorialTable[r][i];
        if (c < 0) {
            c += CombinatorialTable[r][i];
            r++;
            Tv[2 * i + Sfs.Grid] = (Sfs.PulseSigns & (1 << (6 - r))) ? -G : G;
            if (r == 6)
                break;
        }
    }
    if (Sfs.TrainFlag == 1)
        Gen_Trn(Tv, Tv, Olp);
}

void Fcbk_Unpk_Acelp(double *Tv, const SubfrRec &Sfs, int Olp)
{
    double Tmp[64] = {};
    double G = FcbkGainTable[Sfs.FcbGainIndex];
    for (int t = 0; t < 4; t++) {
        int m = (Sfs.PulsePositions >> (3 * t)) & 7;
        Tmp[8 * m + Sfs.Grid + 2 * t] = ((Sfs.PulseSigns >> t) & 1) ? G : -G;
    }
    for (int i = 0; i < SUBFR_LEN; i++)
        Tv[i] = Tmp[i];

    double EnhGain;
    int T0 = search_T0(Sfs.AcbLag + Olp - 1, Sfs.AcbGainIndex, &EnhGain);
    if (T0 <= FcbkTrainMaxLag)
        AcelpPitchEnh(Tv, T0, EnhGain);
}

}  // namespace

// ----------------------------------------------------------- rate dispatch

void Find_Fcbk(double *Dpnt, double *ImpResp, LineRec *Line, int Sfc)
{
    if (WrkRate == Rate63)
        Find_Fcbk_Mpmlq(Dpnt, ImpResp, Line, Sfc);
    else
        Find_Fcbk_Acelp(Dpnt, ImpResp, Line, Sfc);
}

void Fcbk_Unpk(double *Tv, SubfrRec Sfs, int Olp, int Sfc)
{
    if (WrkRate == Rate63)
        Fcbk_Unpk_Mpmlq(Tv, Sfs, Olp, Sfc);
    else
        Fcbk_Unpk_Acelp(Tv, Sfs, Olp);
}

// ------------------------------------------------------------------ MP-MLQ

void Gen_Trn(double *Dst, const double *Src, int Olp)
{
    double Tmp[SUBFR_LEN];
    for (int i = 0; i < SUBFR_LEN; i++)
        Tmp[i] = Src[i];
    for (int i = 0; i < SUBFR_LEN; i++)
        Dst[i] = Tmp[i];
    // A period below 1 cannot repeat anything.
    for (int s = Olp; s > 0 && s < SUBFR_LEN; s += Olp)
        for (int n = s; n < SUBFR_LEN; n++)
            Dst[n] += Tmp[n - s];
}

void Find_Best(MpmlqBest *Best, const double *Tv, const double *ImpResp, int Np, int Olp)
{
    double Resp[SUBFR_LEN];
    int Train = 0;
    if (Olp > FcbkTrainMaxLag) {
        for (int i = 0; i < SUBFR_LEN; i++)
            Resp[i] = ImpResp[i];
    } else {
        Gen_Trn(Resp, ImpResp, Olp);
        Train = 1;
    }

    double ImrCorr[SUBFR_LEN];   // R(d)
    double ErrBlk[SUBFR_LEN];    // D(n)
    for (int d = 0; d < SUBFR_LEN; d++)
        ImrCorr[d] = DotProd(&Resp[d], Resp, SUBFR_LEN - d);
    for (int n = 0; n < SUBFR_LEN; n++)
        ErrBlk[n] = DotProd(&Tv[n], Resp, SUBFR_LEN - n);

    for (int l = 0; l < 2; l++) {
        // First pulse: the largest |D|, ties to the highest position.
        double Amp = 0.0;
        int P0 = l;
        for (int n = l; n < SUBFR_LEN; n += 2) {
            if (std::fabs(ErrBlk[n]) >= Amp) {
                Amp = std::fabs(ErrBlk[n]);
                P0 = n;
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

        for (int c = Q - 2; c <= Q + 1; c++) {
            double G = FcbkGainTable[c];
            double E[SUBFR_LEN];
            bool Occupied[SUBFR_LEN] = {};
            int Pos[6];
            double PAmp[6];
            for (int n = 0; n < SUBFR_LEN; n++)
                E[n] = ErrBlk[n];

            Pos[0] = P0;
            PAmp[0] = E[P0] >= 0.0 ? G : -G;
            Occupied[P0] = true;
            for (int k = 1; k < Np; k++) {
                double Max = -32768.0;
                int Pk = l;
                for (int n = l; n < SUBFR_LEN; n += 2) {
                    if (Occupied[n])
                        continue;
                    int Dist = n > Pos[k - 1] ? n - Pos[k - 1] : Pos[k - 1] - n;
                    E[n] = E[n] - PAmp[k - 1] * ImrCorr[Dist];
                    if (std::fabs(E[n]) > Max) {
                        Max = std::fabs(E[n]);
                        Pk = n;
                    }
                }
                Pos[k] = Pk;
                PAmp[k] = E[Pk] >= 0.0 ? G : -G;
                Occupied[Pk] = true;
            }

            double Vec[SUBFR_LEN] = {};
            double Flt[SUBFR_LEN];
            for (int k = 0; k < Np; k++)
                Vec[Pos[k]] = PAmp[k];
            Conv_Resp(Flt, Vec, Resp);
            double Crit = 2.0 * DotProd(Tv, Flt, SUBFR_LEN) - DotProd(Flt, Flt, SUBFR_LEN);

            if (Crit > Best->Crit) {
                Best->Crit = Crit;
                Best->GridSel = l;
                Best->GainSel = c;
                Best->TrainSel = Train;
                for (int k = 0; k < Np; k++) {
                    Best->PulsePos[k] = Pos[k];
                    Best->PulseAmp[k] = PAmp[k];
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

// ------------------------------------------------------------------- ACELP

int search_T0(int T0, int Gid, double *gain_T0)
{
    *gain_T0 = gain170[Gid];
    return T0 + epsi170[Gid];
}

int ACELP_LBC_code(const double *X, double *h, int T0, double *code, int *ind_gain, int *shift,
                   int *sign, double gain_T0)
{
    if (T0 <= FcbkTrainMaxLag)
        AcelpPitchEnh(h, T0, gain_T0);

    double rr[416];
    double Dn[64];
    double Cod[SUBFR_LEN];
    Cor_h(h, rr);
    Cor_h_X(h, X, Dn);
    // The filtered codeword goes into the table's storage after the search.
    int Index = D4i64_LBC(Dn, rr, h, Cod, rr, shift, sign);

    double Gain;
    *ind_gain = G_code(X, rr, &Gain);
    for (int n = 0; n < SUBFR_LEN; n++)
        code[n] = Cod[n] * Gain;
    if (T0 <= FcbkTrainMaxLag)
        AcelpPitchEnh(code, T0, gain_T0);
    return Index;
}

void Cor_h(const double *H, double *rr)
{
    // Pairs reaching position 60 or beyond stay 0.
    for (int i = 0; i < 416; i++)
        rr[i] = 0.0;

    // Each diagonal of distance d is one running sum, started at the pair
    // nearest the subframe end: moving the pair (a, b) two positions towards
    // the start adds the two products h[m] * h[m + d] with the next two m.
    auto diagonal = [&](int d) {
        double cor = 0.0;
        int m = 0;
        for (int b = SUBFR_LEN - 2; b - d >= 0; b -= 2) {
            cor += H[m] * H[m + d];
            cor += H[m + 1] * H[m + 1 + d];
            m += 2;
            AcelpStoreCorr(rr, b - d, b, cor);
        }
    };
    diagonal(0);
    for (int k = 0; k < 8; k++) {
        diagonal(8 * k + 2);
        diagonal(8 * k + 4);
        diagonal(8 * k + 6);
    }
}

void Cor_h_X(const double *h, const double *X, double *D)
{
    for (int n = 0; n < SUBFR_LEN; n++)
        D[n] = DotProd(&X[n], h, SUBFR_LEN - n);
}

int D4i64_LBC(double *Dn, double *rr, const double *h, double *cod, double *y, int *code_shift,
              int *sign)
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

    double Thr0 = AcelpGridThr(Dn, 0);
    double Thr1 = AcelpGridThr(Dn, 1);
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

    double BestNum = 0.0;
    double BestDen = 1.0;
    int BestPos[4] = {0, 2, 4, 6};
    int BestGrid = 0;
    int32_t Budget = extra + AcelpBudget;

    // Maximises c3^2 / e3; returns at once when the budget runs out.
    auto search = [&]() {
        for (int m0 = 0; m0 < 8; m0++) {
            int p0 = 8 * m0;
            double c0 = Dn[p0], c0g = Dn[p0 + 1];
            double e0 = E0[m0];
            for (int m1 = 0; m1 < 8; m1++) {
                int p1 = 8 * m1 + 2;
                double c1 = c0 + Dn[p1], c1g = c0g + Dn[p1 + 1];
                double e1 = e0 + E1[m1] + C01[8 * m0 + m1];
                for (int m2 = 0; m2 < 8; m2++) {
                    int p2 = 8 * m2 + 4;
                    double c2 = c1 + Dn[p2], c2g = c1g + Dn[p2 + 1];
                    double e2 = e1 + E2[m2] + C02[8 * m0 + m2] + C12[8 * m1 + m2];
                    int g = 0;
                    if (c2g > c2) {
                        g = 1;
                        c2 = c2g;
                    }
                    if (!(c2 > Thr))
                        continue;
                    for (int m3 = 0; m3 < 8; m3++) {
                        int p3 = 8 * m3 + 6;
                        double c3 = c2 + Dn[p3 + g];
                        double e3 = e2 + E3[m3] + C03[8 * m0 + m3] + C13[8 * m1 + m3] +
                                    C23[8 * m2 + m3];
                        if (c3 * c3 * BestDen > BestNum * e3) {
                            BestNum = c3 * c3;
                            BestDen = e3;
                            BestPos[0] = p0;
                            BestPos[1] = p1;
                            BestPos[2] = p2;
                            BestPos[3] = p3;
                            BestGrid = g;
                        }
                    }
                    Budget--;
                    if (Budget <= 0)
                        return;
                }
            }
        }
    };
    search();
    extra = Budget;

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
    double xy = DotProd(X, Y, SUBFR_LEN);
    if (xy <= 0.0) {
        *gain_q = FcbkGainTable[0];
        return 0;
    }
    double yy = DotProd(Y, Y, SUBFR_LEN);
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

void reset_max_time()
{
    extra = AcelpBudget;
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
