// SPDX-License-Identifier: BSD-2-Clause
// Excitation, what the decoder uses (and the encoder, for its local
// decoding): the adaptive-codebook contribution, the fixed-codebook
// excitation of both rates, the pitch postfilter and frame-erasure
// concealment. The encoder's searches are in exc2enc.cpp.
#include "codec/exc2.h"
#include "codec/lanes.h"
#include "codec/tab2.h"
#include "codec/util2.h"

#include <algorithm>
#include <cmath>

// ------------------------------------------------------ adaptive codebook

void Get_Rez(double *Tv, const double *PrevExc, int Lag)
{
    Tv[0] = PrevExc[PITCH_MAX - 2 - Lag];
    Tv[1] = PrevExc[PITCH_MAX - 1 - Lag];
    // Lags shorter than the segment repeat the last Lag history samples.
    const double *Seg = &PrevExc[PITCH_MAX - Lag];
    for (int i0 = 0; i0 < SUBFR_LEN + 2; i0 += Lag)
        for (int i = i0; i < std::min(i0 + Lag, SUBFR_LEN + 2); i++)
            Tv[2 + i] = Seg[i - i0];
}

void Decod_Acbk(double *Tv, const double *PrevExc, int Olp, int Lid, int Gid, int Rate)
{
    int Lag = Olp + Lid - 1;
    bool use170 = Use_Acbk170(Rate, Olp);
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
    // Two outputs at a time, each the 5-term DotProd of its segment.
    const double *row = &AcbkGainTablePtr[use170][Gid * AcbkRowLen];
    for (int i = 0; i < SUBFR_LEN; i += 2) {
        Lanes2 Sum = {};
        for (int j = 0; j < 5; j++)
            Sum += Load2(&rez[i + j]) * Splat2(row[j]);
        Store2(&Tv[i], Sum);
    }
}

// ------------------------------------------------- fixed codebook decoding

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

int search_T0(int T0, int Gid, double *gain_T0)
{
    *gain_T0 = gain170[Gid];
    return T0 + epsi170[Gid];
}

namespace {

// Fcbk_Unpk at 6.3 kbit/s: the pulses of the code, and the pulse train if flagged.
void Fcbk_Unpk_Mpmlq(double *Tv, const SubfrRec &Sfs, int Olp, int Sfc)
{
    int Np = Nb_puls[Sfc];
    for (int i = 0; i < SUBFR_LEN; i++)
        Tv[i] = 0.0;
    // Codes outside the combinatorial range carry no pulses.
    if (Sfs.PulsePositions < 0 || Sfs.PulsePositions >= MaxPosTable[Sfc])
        return;

    // Pulse r (r = 6 - Np .. 5) is at the first slot i from i0 (the slot
    // after the previous pulse) where c less the entries i0..i of row r of
    // CombinatorialTable falls below zero; c then loses the entries i0..i-1.
    // The row's sums never decrease, so i is the number of them up to c +
    // Sum[r][i0]: counted without a branch per slot. A code that runs out
    // of slots places no more pulses.
    double G = FcbkGainTable[Sfs.FcbGainIndex];
    const int32_t(*Sum)[31] = CombinatorialSumTable.Sum;
    int32_t c = Sfs.PulsePositions;
    int i0 = 0;
    for (int r = 6 - Np; r < 6; r++) {
        const int32_t Thr = c + Sum[r][i0];
        int i = 0;
        for (int m = 1; m <= 30; m++)
            i += Sum[r][m] <= Thr;
        if (i == 30)
            break;
        c -= Sum[r][i] - Sum[r][i0];
        Tv[2 * i + Sfs.Grid] = (Sfs.PulseSigns & (1 << (5 - r))) ? -G : G;
        i0 = i + 1;
    }
    if (Sfs.TrainFlag == 1)
        Gen_Trn(Tv, Tv, Olp);
}

// Fcbk_Unpk at 5.3 kbit/s: the four signed pulses, enhanced for lags up to 57.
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
        Acelp_Pitch_Enh(Tv, T0, EnhGain);
}

}  // namespace

void Fcbk_Unpk(double *Tv, SubfrRec Sfs, int Olp, int Sfc, int Rate)
{
    if (Rate == Rate63)
        Fcbk_Unpk_Mpmlq(Tv, Sfs, Olp, Sfc);
    else
        Fcbk_Unpk_Acelp(Tv, Sfs, Olp);
}

// ------------------------------------------------------- pitch postfilter

namespace {

// Correlation of the subframe x at Buff[145 + 60 * Sfc] with the segment
// Offset samples away.
double Seg_Corr(const double *Buff, int Sfc, int Offset)
{
    const double *x = &Buff[PITCH_MAX + SUBFR_LEN * Sfc];
    return DotProd(x, x + Offset, SUBFR_LEN);
}

// The correlations of the subframe with the segments First .. First + 7
// samples away, side by side.
void Seg_Corr8(double *C, const double *Buff, int Sfc, int First)
{
    const double *x = &Buff[PITCH_MAX + SUBFR_LEN * Sfc];
    DotProd_Shifts<8>(C, x, x + First, SUBFR_LEN);
}

// The backward lag of the pitch postfilter (Find_B), with its correlation.
int Back_Lag(const double *Buff, int Olp, int Sfc, double *Corr)
{
    if (Olp > PITCH_MAX - 3)
        Olp = PITCH_MAX - 3;
    // Lane k is the segment Olp + 3 - k samples back.
    double C[8];
    Seg_Corr8(C, Buff, Sfc, -(Olp + 3));
    double best = 0.0;
    int lag = 0;
    for (int i = Olp - 3; i <= Olp + 3; i++) {
        double c = C[Olp + 3 - i];
        if (c > best) {
            best = c;
            lag = i;
        }
    }
    *Corr = best;
    return -lag;
}

// The forward lag of the pitch postfilter (Find_F), with its correlation.
int Forward_Lag(const double *Buff, int Olp, int Sfc, double *Corr)
{
    if (Olp > PITCH_MAX - 3)
        Olp = PITCH_MAX - 3;
    // The forward segment must end inside the frame. Where all eight
    // segments from Olp - 3 on stay inside the buffer they are correlated
    // side by side (lane k is Olp - 3 + k samples ahead).
    const int Last = FRAME_LEN - SUBFR_LEN - SUBFR_LEN * Sfc;  // largest forward lag
    double C[8];
    const bool Lanes = PITCH_MAX + SUBFR_LEN * Sfc + (Olp + 4) + SUBFR_LEN <= PITCH_MAX + FRAME_LEN;
    if (Lanes)
        Seg_Corr8(C, Buff, Sfc, Olp - 3);
    double best = 0.0;
    int lag = 0;
    for (int i = Olp - 3; i <= std::min(Olp + 3, Last); i++) {
        double c = Lanes ? C[i - (Olp - 3)] : Seg_Corr(Buff, Sfc, i);
        if (c > best) {
            best = c;
            lag = i;
        }
    }
    *Corr = best;
    return lag;
}

}  // namespace

int Find_B(const double *Buff, int Olp, int Sfc)
{
    double Corr;
    return Back_Lag(Buff, Olp, Sfc, &Corr);
}

int Find_F(const double *Buff, int Olp, int Sfc)
{
    double Corr;
    return Forward_Lag(Buff, Olp, Sfc, &Corr);
}

PfRec Get_Ind(int Ind, double Ten, double Ccr, double Enr, int Rate)
{
    PfRec Pf;
    Pf.Offset = Ind;
    Pf.LagGain = 0.0;
    Pf.NormGain = 1.0;

    // Mix the segment in only when its squared normalised correlation with
    // the subframe exceeds 0.25.
    if (Ccr * Ccr <= Ten * Enr / 4.0)
        return Pf;

    double C = LpfConstTable[Rate];
    double g = (Ccr >= Enr) ? C : C * Ccr / Enr;
    double E = (Ten + 2.0 * g * Ccr) + g * g * Enr;
    Pf.NormGain = (std::fabs(E) < MinEnergy) ? 0.0 : std::sqrt(Ten / E);
    Pf.LagGain = g * Pf.NormGain;
    return Pf;
}

namespace {

// The pitch postfilter's choice between the backward segment (offset Bi,
// correlation Bc, energy Be) and the forward one (Fi, Fc, Fe), either
// missing when its offset is 0, for a subframe of energy Ten.
PfRec Choose_Lpf(int Bi, double Bc, double Be, int Fi, double Fc, double Fe, double Ten, int Rate)
{
    if (Fi == 0)
        return Get_Ind(Bi, Ten, Bc, Be, Rate);
    if (Bi == 0)
        return Get_Ind(Fi, Ten, Fc, Fe, Rate);
    // The forward segment wins ties of the normalised correlation.
    if (Fe * Bc * Bc > Be * Fc * Fc)
        return Get_Ind(Bi, Ten, Bc, Be, Rate);
    return Get_Ind(Fi, Ten, Fc, Fe, Rate);
}

// The correlations of the subframe x with the eight segments starting at
// Back (CBack) and at Fwd (CFwd), in one pass, side by side, each
// accumulated from 0.0 in ascending order.
struct Lpf_Corrs {
    double CBack[8], CFwd[8];
};

struct Lpf_Corrs_Kernel {
    template <class V>
    LBC_INLINE static void Run(Lpf_Corrs *S, const double *x, const double *Back, const double *Fwd)
    {
        constexpr int L = 8 / Width<V>;
        V Cb[L] = {}, Cf[L] = {};
        for (int i = 0; i < SUBFR_LEN; i++) {
            const V xi = Splat<V>(x[i]);
            for (int k = 0; k < L; k++) {
                Cb[k] += xi * Load<V>(Back + i + Width<V> * k);
                Cf[k] += xi * Load<V>(Fwd + i + Width<V> * k);
            }
        }
        for (int k = 0; k < L; k++) {
            Store<V>(S->CBack + Width<V> * k, Cb[k]);
            Store<V>(S->CFwd + Width<V> * k, Cf[k]);
        }
    }
};

// The best lag of Lags[0..Count-1] by its correlation C[0..Count-1]: the
// first strictly largest above 0.0, or 0 (with *Best 0.0) if none is.
int Best_Lag(const double *C, const int *Lags, int Count, double *Best)
{
    double best = 0.0;
    int lag = 0;
    for (int j = 0; j < Count; j++) {
        if (C[j] > best) {
            best = C[j];
            lag = Lags[j];
        }
    }
    *Best = best;
    return lag;
}

// A subframe's two lag searches: the offsets of the backward (Bi, negative)
// and forward (Fi) segments, 0 where none correlates, with their
// correlations.
struct Lpf_Lags {
    int Bi, Fi;
    double Bc, Fc;
};

Lpf_Lags Find_Lpf_Lags(const double *Buff, int Olp, int Sfc)
{
    Lpf_Lags G;
    const int Lim = std::min(Olp, PITCH_MAX - 3);
    // Where the eight forward segments from Lim - 3 on end inside the frame,
    // both searches' correlations come from one pass; otherwise (the later
    // subframes at long lags) the two searches run apart.
    if (PITCH_MAX + SUBFR_LEN * Sfc + (Lim + 4) + SUBFR_LEN > PITCH_MAX + FRAME_LEN) {
        G.Bi = Back_Lag(Buff, Olp, Sfc, &G.Bc);
        G.Fi = Forward_Lag(Buff, Olp, Sfc, &G.Fc);
        return G;
    }
    const double *x = &Buff[PITCH_MAX + SUBFR_LEN * Sfc];
    Lpf_Corrs S;
    With_Lanes<Lpf_Corrs_Kernel>(&S, x, x - (Lim + 3), x + (Lim - 3));
    // Back: lane k is the segment Lim + 3 - k back, visited from Lim - 3
    // up (lanes 6 down to 0); ahead: lane k is Lim - 3 + k ahead (0 to 6).
    double CB[7];
    int Lags[7];
    for (int j = 0; j < 7; j++) {
        CB[j] = S.CBack[6 - j];
        Lags[j] = Lim - 3 + j;
    }
    G.Bi = -Best_Lag(CB, Lags, 7, &G.Bc);
    G.Fi = Best_Lag(S.CFwd, Lags, 7, &G.Fc);
    return G;
}

// The pitch postfilter of N consecutive subframes from Sfc: the lag
// searches subframe by subframe, then the energies the choices need, of the
// subframe and of its two chosen segments (a missing one at offset 0), all
// N subframes side by side, each sum from 0.0 in ascending order.
template <int N>
void Comp_Lpf_Subframes(PfRec *Pf, const double *Buff, const int *Olp, int Sfc, int Rate)
{
    Lpf_Lags G[N];
    const double *Seg[N][3];
    for (int s = 0; s < N; s++) {
        G[s] = Find_Lpf_Lags(Buff, Olp[s], Sfc + s);
        const double *x = &Buff[PITCH_MAX + SUBFR_LEN * (Sfc + s)];
        Seg[s][0] = x;
        Seg[s][1] = x + G[s].Bi;
        Seg[s][2] = x + G[s].Fi;
    }
    double E[N][3] = {};
    for (int i = 0; i < SUBFR_LEN; i++)
        for (int s = 0; s < N; s++)
            for (int j = 0; j < 3; j++)
                E[s][j] += Seg[s][j][i] * Seg[s][j][i];
    for (int s = 0; s < N; s++)
        Pf[s] = G[s].Bi == 0 && G[s].Fi == 0
                    ? PfRec{0, 0.0, 1.0}
                    : Choose_Lpf(G[s].Bi, G[s].Bc, E[s][1], G[s].Fi, G[s].Fc, E[s][2], E[s][0], Rate);
}

}  // namespace

PfRec Comp_Lpf(const double *Buff, int Olp, int Sfc, int Rate)
{
    PfRec Pf;
    Comp_Lpf_Subframes<1>(&Pf, Buff, &Olp, Sfc, Rate);
    return Pf;
}

void Comp_Lpf_Frame(PfRec *Pf, const double *Buff, const int32_t *OpenLoopLag, int Rate)
{
    const int Olp[SUBFRAMES] = {OpenLoopLag[0], OpenLoopLag[0], OpenLoopLag[1], OpenLoopLag[1]};
    Comp_Lpf_Subframes<SUBFRAMES>(Pf, Buff, Olp, 0, Rate);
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

    // The seven correlations side by side: lane k is Olp + 3 - k back.
    double C[8];
    DotProd_Shifts<8>(C, t, &Buff[TStart - (Olp + 3)], Half);
    double best = 0.0;
    int lag = Olp;
    for (int i = Olp - 3; i <= Olp + 3; i++) {
        double c = C[Olp + 3 - i];
        if (c > best) {
            best = c;
            lag = i;
        }
    }

    // Both energies side by side, each in ascending order.
    const double *seg = &Buff[TStart - lag];
    double Energy = 0.0, lagEnergy = 0.0;
    for (int i = 0; i < Half; i++) {
        Energy += t[i] * t[i];
        lagEnergy += seg[i] * seg[i];
    }
    *Gain = Energy;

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
