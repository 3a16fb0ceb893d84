// SPDX-License-Identifier: BSD-2-Clause
// Excitation, the fuller searches of the encoder's higher complexity levels:
// at 6.3 kbit/s an MP-MLQ search from several first pulses and gains with
// the exact correlations of the pulse responses, then single-pulse moves
// with the gain chosen again; at 5.3 kbit/s every ACELP codeword of both
// grids; at both rates the two gains of a subframe chosen again together.
#include "codec/exc2.h"
#include "codec/lanes.h"
#include "codec/tab2.h"
#include "codec/util2.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr int GridSlots = SUBFR_LEN / 2;
constexpr int SlotPad = 32;   // a row of slots in whole vectors, zeros past the grid
constexpr int FcbkGains = 24;

using SlotRow = double[SlotPad];

// Grid_Corr: the correlations of the responses to unit pulses at two slots
// (position 2 slot + g) of grid g, cut off by the subframe end:
// Phi[a][b] = sum over n from max(2a, 2b) + g to 59 of
// h[n - 2a - g] * h[n - 2b - g]; 0 for a slot past the grid. Row a is row
// a + 1 moved one slot along the diagonal, each pair's sum gaining its two
// terms at n = 58 and 59 (with h = 0 before its start): every row at once,
// from the last.
struct Grid_Corr_Kernel {
    template <class V>
    LBC_INLINE static void Run(SlotRow *Phi, const double *H2, const double *H1)
    {
        constexpr int L = SlotPad / Width<V>;
        // Row GridSlots (past the grid) is zero: Shifted holds row a + 1
        // from slot 1 on, a zero behind it.
        double Shifted[SlotPad + Width<V>] = {};
        for (int a = GridSlots - 1; a >= 0; a--) {
            const V h2 = Splat<V>(H2[a]), h1 = Splat<V>(H1[a]);
            for (int i = 0; i < L; i++) {
                const int b = Width<V> * i;
                Store<V>(&Phi[a][b], Load<V>(&Shifted[b]) +
                                         (h2 * Load<V>(&H2[b]) + h1 * Load<V>(&H1[b])));
            }
            for (int b = 0; b < SlotPad - 1; b++)
                Shifted[b] = Phi[a][b + 1];
            Shifted[SlotPad - 1] = 0.0;
        }
    }
};

void Grid_Corr(SlotRow *Phi, const double *h, int g)
{
    double H2[SlotPad] = {}, H1[SlotPad] = {};
    for (int x = 0; x < GridSlots; x++) {
        const int p = 2 * x + g;
        H2[x] = p <= SUBFR_LEN - 2 ? h[SUBFR_LEN - 2 - p] : 0.0;
        H1[x] = h[SUBFR_LEN - 1 - p];
    }
    With_Lanes<Grid_Corr_Kernel>(Phi, H2, H1);
}

// D, the backward-filtered target, by slot of grid g, zeros past the grid.
void Slot_Values(double *DSlot, const double *D, int g)
{
    for (int m = 0; m < SlotPad; m++)
        DSlot[m] = m < GridSlots ? D[2 * m + g] : 0.0;
}

// The fixed-codebook gain of largest criterion 2 G c - G^2 e for pulses of
// correlation c with the target and energy e at unit gain: the table entry
// nearest to c / e (the lower of two equally near ones).
int Gain_Index(double c, double e)
{
    if (!(c > 0.0) || !(e > MinEnergy))
        return 0;
    const double G = c / e;
    // q: the last entry not above G (0 when all are).
    int q = 0;
    for (int Step = 16; Step > 0; Step >>= 1)
        if (q + Step < FcbkGains && FcbkGainTable[q + Step] <= G)
            q += Step;
    if (q < FcbkGains - 1 && FcbkGainTable[q + 1] - G < G - FcbkGainTable[q])
        q++;
    return q;
}

double Gain_Crit(int q, double c, double e)
{
    const double G = FcbkGainTable[q];
    return 2.0 * G * c - G * G * e;
}

// ------------------------------------------------------------- MP-MLQ

constexpr int MpmlqFirsts = 3;    // first pulses tried on each grid
constexpr int MpmlqGains = 4;     // gains tried from each first pulse

// Np signed pulses on the slots of one grid, one gain.
struct Pattern {
    int Slot[6];
    int Sgn[6];
    int Gain;
    double Crit;
};

struct MpmlqChoice {
    Pattern P;
    int Grid;
    int Train;
};

// The pattern's correlation with the target and energy at unit gain.
void Pattern_Terms(const Pattern &P, int Np, const double *D, const SlotRow *Phi,
                   double *c, double *e)
{
    double cs = 0.0, es = 0.0;
    for (int k = 0; k < Np; k++) {
        cs += P.Sgn[k] * D[P.Slot[k]];
        for (int l = 0; l < Np; l++)
            es += P.Sgn[k] * P.Sgn[l] * Phi[P.Slot[k]][P.Slot[l]];
    }
    *c = cs;
    *e = es;
}

// Np pulses of gain G placed one by one, the first at slot First, each next
// one at the free slot of largest |correlation| left by the pulses before
// (the lowest such slot). D is the backward-filtered target by slot (zeros
// past the grid). The slots run side by side; each lane keeps its first
// maximum, and of the lanes' the largest wins, the lowest slot among equal.
struct Place_Kernel {
    template <class V>
    LBC_INLINE static void Run(Pattern *P, const double *D, const SlotRow *Phi, int First, double G,
                               int Np)
    {
        constexpr int W = Width<V>, L = SlotPad / W;
        constexpr double Taken = -std::numeric_limits<double>::infinity();
        const V Zero = Splat<V>(0.0);
        V E[L], Skip[L], Index[L];
        for (int i = 0; i < L; i++) {
            E[i] = Load<V>(&D[W * i]);
            for (int l = 0; l < W; l++) {
                Index[i][l] = W * i + l;
                Skip[i][l] = W * i + l < GridSlots ? 0.0 : Taken;
            }
        }
        int Slot = First;
        for (int k = 0; k < Np; k++) {
            if (k > 0) {
                V Max = Splat<V>(-1.0), At = Zero;
                for (int i = 0; i < L; i++) {
                    const V v = (E[i] < Zero ? -E[i] : E[i]) + Skip[i];
                    const auto More = v > Max;
                    Max = More ? v : Max;
                    At = More ? Index[i] : At;
                }
                double Best = Max[0];
                Slot = static_cast<int>(At[0]);
                for (int l = 1; l < W; l++) {
                    if (Max[l] > Best || (Max[l] == Best && At[l] < Slot)) {
                        Best = Max[l];
                        Slot = static_cast<int>(At[l]);
                    }
                }
            }
            P->Slot[k] = Slot;
            P->Sgn[k] = E[Slot / W][Slot % W] >= 0.0 ? 1 : -1;
            Skip[Slot / W][Slot % W] = Taken;
            const V a = Splat<V>(P->Sgn[k] * G);
            for (int i = 0; i < L; i++)
                E[i] -= a * Load<V>(&Phi[Slot][W * i]);
        }
    }
};

Pattern Place(const double *D, const SlotRow *Phi, int First, double G, int Np)
{
    Pattern P{};
    With_Lanes<Place_Kernel>(&P, D, Phi, First, G, Np);
    return P;
}

// Single-pulse moves, to any free slot with either sign, the gain chosen
// again for each: the best move is made while one improves the criterion.
void Refine_Pattern(Pattern *P, int Np, const double *D, const SlotRow *Phi)
{
    double c, e;
    Pattern_Terms(*P, Np, D, Phi, &c, &e);
    P->Gain = Gain_Index(c, e);
    P->Crit = Gain_Crit(P->Gain, c, e);
    for (int Pass = 0; Pass < 2 * Np; Pass++) {
        // W[n]: the pulses' correlation with a unit pulse at slot n.
        double W[GridSlots] = {};
        bool Used[GridSlots] = {};
        for (int k = 0; k < Np; k++) {
            Used[P->Slot[k]] = true;
            for (int n = 0; n < GridSlots; n++)
                W[n] += P->Sgn[k] * Phi[P->Slot[k]][n];
        }
        double BestCrit = P->Crit, BestC = c, BestE = e;
        int BestK = -1, BestN = 0, BestS = 0;
        for (int k = 0; k < Np; k++) {
            const int m = P->Slot[k], s = P->Sgn[k];
            // Without pulse k.
            const double c0 = c - s * D[m];
            const double e0 = e - 2.0 * s * (W[m] - s * Phi[m][m]) - Phi[m][m];
            for (int n = 0; n < GridSlots; n++) {
                if (Used[n])
                    continue;
                const double v = W[n] - s * Phi[n][m];
                for (int s2 = -1; s2 <= 1; s2 += 2) {
                    const double c2 = c0 + s2 * D[n];
                    const double e2 = e0 + 2.0 * s2 * v + Phi[n][n];
                    // No gain does better than c2^2 / e2.
                    if (!(c2 > 0.0) || !(c2 * c2 > BestCrit * e2))
                        continue;
                    const double Crit = Gain_Crit(Gain_Index(c2, e2), c2, e2);
                    if (Crit > BestCrit) {
                        BestCrit = Crit;
                        BestK = k;
                        BestN = n;
                        BestS = s2;
                        BestC = c2;
                        BestE = e2;
                    }
                }
            }
        }
        if (BestK < 0)
            break;
        P->Slot[BestK] = BestN;
        P->Sgn[BestK] = BestS;
        c = BestC;
        e = BestE;
        P->Gain = Gain_Index(c, e);
        P->Crit = BestCrit;
    }
}

// The search with one response (Train: with the pulse train or without),
// into Best: on each grid, from each of the MpmlqFirsts slots of largest
// |D| and each of MpmlqGains gains around the first pulse's own.
void Search_Mpmlq(MpmlqChoice *Best, const double *Tv, const double *Resp, int Np, int Train)
{
    double D[64];
    Cor_h_X(Resp, Tv, D);
    for (int l = 0; l < 2; l++) {
        SlotRow Phi[GridSlots];
        double DSlot[SlotPad];
        Grid_Corr(Phi, Resp, l);
        Slot_Values(DSlot, D, l);
        int First[MpmlqFirsts];
        double Amp[MpmlqFirsts];
        for (int f = 0; f < MpmlqFirsts; f++) {
            First[f] = 0;
            Amp[f] = -1.0;
        }
        for (int m = 0; m < GridSlots; m++) {
            const double a = std::fabs(DSlot[m]);
            if (!(a > Amp[MpmlqFirsts - 1]))
                continue;
            int f = MpmlqFirsts - 1;
            for (; f > 0 && a > Amp[f - 1]; f--) {
                First[f] = First[f - 1];
                Amp[f] = Amp[f - 1];
            }
            First[f] = m;
            Amp[f] = a;
        }
        for (int f = 0; f < MpmlqFirsts; f++) {
            // The gain that the first pulse alone asks for.
            const double Energy = Phi[First[f]][First[f]];
            int Q = 2;
            for (int q = 3; q <= FcbkGains - 2; q++)
                if (std::fabs(FcbkGainTable[q] * Energy - Amp[f]) <
                    std::fabs(FcbkGainTable[Q] * Energy - Amp[f]))
                    Q = q;
            for (int q = Q - 2; q < Q - 2 + MpmlqGains; q++) {
                Pattern P = Place(DSlot, Phi, First[f], FcbkGainTable[q], Np);
                double c, e;
                Pattern_Terms(P, Np, DSlot, Phi, &c, &e);
                P.Gain = q;
                P.Crit = Gain_Crit(q, c, e);
                if (P.Crit > Best->P.Crit) {
                    Best->P = P;
                    Best->Grid = l;
                    Best->Train = Train;
                }
            }
        }
    }
}

// The best's correlations again, and its refinement (a call of its own, so
// that its correlations and the search's are not on the stack together).
[[gnu::noinline]] void Refine_Choice(MpmlqChoice *Best, const double *Tv, const double *Resp,
                                     int Np)
{
    SlotRow Phi[GridSlots];
    double D[64], DSlot[SlotPad];
    Grid_Corr(Phi, Resp, Best->Grid);
    Cor_h_X(Resp, Tv, D);
    Slot_Values(DSlot, D, Best->Grid);
    Refine_Pattern(&Best->P, Np, DSlot, Phi);
}

void Find_Fcbk_Mpmlq_Hi(double *Dpnt, const double *ImpResp, LineRec *Line, int Sfc)
{
    const int Np = Nb_puls[Sfc];
    const int Olp = Line->OpenLoopLag[Sfc >> 1];

    MpmlqChoice Best{};
    Best.P.Crit = -std::numeric_limits<double>::infinity();
    double Train[SUBFR_LEN];
    Search_Mpmlq(&Best, Dpnt, ImpResp, Np, 0);
    if (Olp <= FcbkTrainMaxLag) {
        Gen_Trn(Train, ImpResp, Olp);
        Search_Mpmlq(&Best, Dpnt, Train, Np, 1);
    }
    Refine_Choice(&Best, Dpnt, Best.Train ? Train : ImpResp, Np);

    const double G = FcbkGainTable[Best.P.Gain];
    for (int i = 0; i < SUBFR_LEN; i++)
        Dpnt[i] = 0.0;
    for (int k = 0; k < Np; k++)
        Dpnt[2 * Best.P.Slot[k] + Best.Grid] = Best.P.Sgn[k] * G;
    MpmlqBest Packed{};
    Packed.GridSel = Best.Grid;
    Packed.GainSel = Best.P.Gain;
    Packed.TrainSel = Best.Train;
    Fcbk_Pack(Dpnt, &Line->Subfr[Sfc], &Packed, Np);
    if (Best.Train == 1)
        Gen_Trn(Dpnt, Dpnt, Olp);
}

// ------------------------------------------------------------- ACELP

// One grid's search tables: per track t and index m (the pulse at 8 m + 2 t
// + grid, none past the subframe), the pulse's |D| and energy, and twice the
// cross correlation of each pair of tracks, signs folded in.
struct AcelpTables {
    double C[4][8];
    double E[4][8];
    double X[6][8][8];   // track pairs 01, 02, 03, 12, 13, 23
};

struct AcelpBest {
    double Num = 0.0, Den = 1.0;
    int Pos[4] = {0, 0, 0, 0};
    int Grid = 0;
};

// Every codeword of one grid in ascending (m0, m1, m2, m3): each replaces
// the best when c^2 * Den > Num * e. The eight fourth-track pulses of a
// prefix are computed side by side; only when one of them beats the best
// of before are they compared one by one.
struct Acelp_Grid_Kernel {
    template <class V>
    LBC_INLINE static void Run(const AcelpTables *T, int g, AcelpBest *B)
    {
        constexpr int L = 8 / Width<V>;
        V C3[L];
        for (int i = 0; i < L; i++)
            C3[i] = Load<V>(&T->C[3][Width<V> * i]);
        for (int m0 = 0; m0 < 8; m0++) {
            for (int m1 = 0; m1 < 8; m1++) {
                const double c1 = T->C[0][m0] + T->C[1][m1];
                const double e1 = T->E[0][m0] + T->E[1][m1] + T->X[0][m0][m1];
                // The fourth pulses' own energies and their terms with the
                // first two.
                V A3[L];
                for (int i = 0; i < L; i++) {
                    const int j = Width<V> * i;
                    A3[i] = Load<V>(&T->E[3][j]) + Load<V>(&T->X[2][m0][j]) + Load<V>(&T->X[4][m1][j]);
                }
                for (int m2 = 0; m2 < 8; m2++) {
                    const double c2 = c1 + T->C[2][m2];
                    const double e2 = e1 + T->E[2][m2] + T->X[1][m0][m2] + T->X[3][m1][m2];
                    V Sq[L], E[L];
                    const V Num = Splat<V>(B->Num), Den = Splat<V>(B->Den);
                    auto Wins = Num < Num;
                    for (int i = 0; i < L; i++) {
                        const V c = Splat<V>(c2) + C3[i];
                        E[i] = (Splat<V>(e2) + A3[i]) + Load<V>(&T->X[5][m2][Width<V> * i]);
                        Sq[i] = c * c;
                        Wins |= Sq[i] * Den > Num * E[i];
                    }
                    bool Any = false;
                    for (int l = 0; l < Width<V>; l++)
                        Any |= Wins[l] != 0;
                    if (!Any)
                        continue;
                    double sq[8], e[8];
                    for (int i = 0; i < L; i++) {
                        Store<V>(&sq[Width<V> * i], Sq[i]);
                        Store<V>(&e[Width<V> * i], E[i]);
                    }
                    for (int m3 = 0; m3 < 8; m3++) {
                        if (sq[m3] * B->Den > B->Num * e[m3]) {
                            B->Num = sq[m3];
                            B->Den = e[m3];
                            B->Pos[0] = m0;
                            B->Pos[1] = m1;
                            B->Pos[2] = m2;
                            B->Pos[3] = m3;
                            B->Grid = g;
                        }
                    }
                }
            }
        }
    }
};

// The slot (position / 2) of track t's pulse m on a grid, or -1 past the
// subframe.
int Acelp_Slot(int t, int m)
{
    const int n = 4 * m + t;
    return n < GridSlots ? n : -1;
}

void Acelp_Tables(AcelpTables *T, const double *D, const SlotRow *Phi, int g)
{
    double S[4][8];
    for (int t = 0; t < 4; t++)
        for (int m = 0; m < 8; m++) {
            const int n = Acelp_Slot(t, m);
            const double d = n >= 0 ? D[2 * n + g] : 0.0;
            S[t][m] = d < 0.0 ? -1.0 : 1.0;
            T->C[t][m] = std::fabs(d);
            T->E[t][m] = n >= 0 ? Phi[n][n] : 0.0;
        }
    constexpr int Pairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
    for (int p = 0; p < 6; p++) {
        const int t = Pairs[p][0], u = Pairs[p][1];
        for (int m = 0; m < 8; m++)
            for (int n = 0; n < 8; n++) {
                const int a = Acelp_Slot(t, m), b = Acelp_Slot(u, n);
                T->X[p][m][n] = a >= 0 && b >= 0 ? 2.0 * S[t][m] * S[u][n] * Phi[a][b] : 0.0;
            }
    }
}

// The best codeword of both grids for target X and (enhanced) response h:
// cod gets its +-1 pulses; returns the position code, with the grid and
// the sign bits (bit t set for a positive pulse on track t).
int Acelp_Full(const double *X, const double *h, double *cod, int *Grid, int *Signs)
{
    double D[64];
    Cor_h_X(h, X, D);
    AcelpBest B;
    for (int g = 0; g < 2; g++) {
        SlotRow Phi[GridSlots];
        AcelpTables T;
        Grid_Corr(Phi, h, g);
        Acelp_Tables(&T, D, Phi, g);
        With_Lanes<Acelp_Grid_Kernel>(&T, g, &B);
    }

    for (int n = 0; n < SUBFR_LEN; n++)
        cod[n] = 0.0;
    int Bits = 0, Index = 0;
    for (int t = 0; t < 4; t++) {
        const int n = Acelp_Slot(t, B.Pos[t]);
        const int p = 2 * n + B.Grid;
        const bool Positive = n < 0 || D[p] >= 0.0;
        if (Positive)
            Bits |= 1 << t;
        if (n >= 0)
            cod[p] = Positive ? 1.0 : -1.0;
        Index |= B.Pos[t] << (3 * t);
    }
    *Grid = B.Grid;
    *Signs = Bits;
    return Index;
}

void Find_Fcbk_Acelp_Hi(double *Dpnt, double *ImpResp, LineRec *Line, int Sfc)
{
    SubfrRec *Sf = &Line->Subfr[Sfc];
    const int Lag = Line->OpenLoopLag[Sfc >> 1] + Sf->AcbLag - 1;
    double EnhGain;
    const int T0 = search_T0(Lag, Sf->AcbGainIndex, &EnhGain);
    if (T0 <= FcbkTrainMaxLag)
        Acelp_Pitch_Enh(ImpResp, T0, EnhGain);

    double Cod[SUBFR_LEN], y[SUBFR_LEN], Gain;
    Sf->PulsePositions = Acelp_Full(Dpnt, ImpResp, Cod, &Sf->Grid, &Sf->PulseSigns);
    Resp_Filter(y, Cod, ImpResp);
    Sf->FcbGainIndex = G_code(Dpnt, y, &Gain);
    Sf->TrainFlag = 0;
    for (int n = 0; n < SUBFR_LEN; n++)
        Dpnt[n] = Cod[n] * Gain;
    if (T0 <= FcbkTrainMaxLag)
        Acelp_Pitch_Enh(Dpnt, T0, EnhGain);
}

// --------------------------------------------------- the gains together

// At 5.3 kbit/s the gain row also sets the enhancement of the pulses; rows
// of another enhancement are tried with their own, the best few of them by
// the adaptive part alone.
constexpr int OtherRows = 4;

// What the criterion needs of the target and of the fixed-codebook
// excitation (at unit gain, filtered: y).
struct GainTerms {
    double tt;      // <t, t>
    double ty, yy;  // <t, y>, <y, y>
    double Fy[5];   // <F_j, y>
};

// The terms of the fixed-codebook excitation Fcb (of gain Gain) at unit
// gain against the target and the lagged segments.
void Fcbk_Terms(GainTerms *G, const double *Fcb, double Gain, const double *Tv,
                const double *ImpResp, const double *Rez)
{
    double x[SUBFR_LEN], y[SUBFR_LEN], Y[64];
    for (int n = 0; n < SUBFR_LEN; n++)
        x[n] = Fcb[n] / Gain;
    Resp_Filter(y, x, ImpResp);
    // <F_j, y> = <segment j, y backward-filtered>.
    Cor_h_X(ImpResp, y, Y);
    for (int j = 0; j < 5; j++)
        G->Fy[j] = DotProd(&Rez[j], Y, SUBFR_LEN);
    G->tt = DotProd(Tv, Tv, SUBFR_LEN);
    G->ty = DotProd(Tv, y, SUBFR_LEN);
    G->yy = DotProd(y, y, SUBFR_LEN);
}

// A gain row with the fixed-codebook terms it goes with: its adaptive
// part's value V = <t, a> - |a|^2 / 2 and correlation ay = <a, y>, and the
// gain of least waveform error with the criterion J = 2 <t, r> - |r|^2
// there (r = a + G y; larger is better).
struct RowChoice {
    const double *Terms = nullptr;   // the row of the gain table
    const GainTerms *G = nullptr;
    double V = 0.0, ay = 0.0, J = 0.0;
    int Row = 0, Gain = 0;
};

RowChoice Row_Choice(const double *Table, int Row, double V, double ay, const GainTerms *G)
{
    RowChoice R;
    R.Terms = &Table[Row * AcbkRowLen];
    R.G = G;
    R.V = V;
    R.ay = ay;
    R.Row = Row;
    R.Gain = Gain_Index(G->ty - R.ay, G->yy);
    R.J = 2.0 * V + Gain_Crit(R.Gain, G->ty - R.ay, G->yy);
    return R;
}

// For the rows 0..Limit-1 of gain table t, 16 at a time side by side from
// the row blocks: V[r], the sum of the row's terms times Cor, and Ay[r], the
// sum of its five taps times Fy, each in ascending term order.
struct Row_Values_Kernel {
    template <class V>
    LBC_INLINE static void Run(double *Val, double *Ay, const double *Cor, const double *Fy, int t,
                               int Limit)
    {
        constexpr int L = AcbkBlockRows / Width<V>;
        for (int g0 = 0; g0 < Limit; g0 += AcbkBlockRows) {
            const double(*Term)[AcbkBlockRows] = AcbkRowBlockTable.Term[t][g0 / AcbkBlockRows];
            V Acc[L] = {}, A[L] = {};
            for (int j = 0; j < AcbkRowLen; j++) {
                const V c = Splat<V>(Cor[j]);
                for (int i = 0; i < L; i++)
                    Acc[i] += c * Load<V>(&Term[j][Width<V> * i]);
                if (j < 5) {
                    const V f = Splat<V>(Fy[j]);
                    for (int i = 0; i < L; i++)
                        A[i] += Load<V>(&Term[j][Width<V> * i]) * f;
                }
            }
            for (int i = 0; i < L; i++) {
                Store<V>(&Val[g0 + Width<V> * i], Acc[i]);
                Store<V>(&Ay[g0 + Width<V> * i], A[i]);
            }
        }
    }
};

// The PenalisedRows rows of largest J, largest first (equal ones in the
// order offered).
constexpr int PenalisedRows = 8;

struct BestRows {
    RowChoice R[PenalisedRows];
    int Count = 0;
    void Offer(const RowChoice &C)
    {
        if (Count == PenalisedRows && !(C.J > R[Count - 1].J))
            return;
        int k = Count < PenalisedRows ? Count++ : Count - 1;
        for (; k > 0 && C.J > R[k - 1].J; k--)
            R[k] = R[k - 1];
        R[k] = C;
    }
};

}  // namespace

void Refine_Gains(const CodStatRec *Cs, double *Fcb, const double *Tv, const double *ImpResp,
                  const double *PrevExc, LineRec *Line, int Sfc, int Rate)
{
    SubfrRec &Sub = Line->Subfr[Sfc];
    const int Olp = Line->OpenLoopLag[Sfc >> 1];
    const int Lag = Olp + Sub.AcbLag - 1;
    const bool Use170 = Use_Acbk170(Rate, Olp);
    const int T = Test_Err(Cs, Lag, Lag);
    const int Limit = Use170 ? std::min(93 + 8 * T, AcbkRows170) : std::min(51 + 4 * T, AcbkRows085);
    const double *Table = AcbkGainTablePtr[Use170];

    double Cor[AcbkRowLen], Rez[SUBFR_LEN + 4];
    Acbk_Lag_Terms(Cor, Tv, ImpResp, PrevExc, Lag);
    Get_Rez(Rez, PrevExc, Lag);
    GainTerms Terms;
    Fcbk_Terms(&Terms, Fcb, FcbkGainTable[Sub.FcbGainIndex], Tv, ImpResp, Rez);

    double EnhGain;
    const int T0 = search_T0(Lag, Sub.AcbGainIndex, &EnhGain);
    BestRows Rows;
    int Other[OtherRows];
    double OtherV[OtherRows];
    int NOther = 0;
    double Val[AcbkBlocks170 * AcbkBlockRows], Ay[AcbkBlocks170 * AcbkBlockRows];
    With_Lanes<Row_Values_Kernel>(Val, Ay, Cor, Terms.Fy, static_cast<int>(Use170), Limit);
    for (int r = 0; r < Limit; r++) {
        const double V = Val[r];
        if (Rate == Rate53) {
            double g;
            const int t = search_T0(Lag, r, &g);
            const bool Same =
                (t > FcbkTrainMaxLag && T0 > FcbkTrainMaxLag) || (t == T0 && g == EnhGain);
            if (!Same) {
                if (NOther < OtherRows || V > OtherV[OtherRows - 1]) {
                    int k = NOther < OtherRows ? NOther++ : OtherRows - 1;
                    for (; k > 0 && V > OtherV[k - 1]; k--) {
                        Other[k] = Other[k - 1];
                        OtherV[k] = OtherV[k - 1];
                    }
                    Other[k] = r;
                    OtherV[k] = V;
                }
                continue;
            }
        }
        Rows.Offer(Row_Choice(Table, r, V, Ay[r], &Terms));
    }
    GainTerms Own[OtherRows];
    for (int i = 0; i < NOther; i++) {
        SubfrRec S = Sub;
        S.AcbGainIndex = Other[i];
        double f[SUBFR_LEN];
        Fcbk_Unpk(f, S, Olp, Sfc, Rate);
        Fcbk_Terms(&Own[i], f, FcbkGainTable[S.FcbGainIndex], Tv, ImpResp, Rez);
        Rows.Offer(Row_Choice(Table, Other[i], OtherV[i],
                              DotProd(&Table[Other[i] * AcbkRowLen], Own[i].Fy, 5), &Own[i]));
    }

    // The best rows judged again with the gains from their own up to a few
    // above it, by J less the squared difference of the amplitudes |t| and
    // |r|: that keeps the level of noise-like targets, which the pulses
    // match badly.
    if (Rows.Count == 0)
        return;
    const double Amp = std::sqrt(Terms.tt);
    double BestCrit = -std::numeric_limits<double>::infinity();
    RowChoice Best = Rows.R[0];
    for (int i = 0; i < Rows.Count; i++) {
        const RowChoice &R = Rows.R[i];
        const double c = R.G->ty - R.ay;
        const double aa = 2.0 * (DotProd(R.Terms, Cor, 5) - R.V);
        for (int g = R.Gain; g < std::min(R.Gain + 4, FcbkGains); g++) {
            const double G = FcbkGainTable[g];
            const double rr = aa + 2.0 * G * R.ay + G * G * R.G->yy;
            const double d = Amp - std::sqrt(rr > 0.0 ? rr : 0.0);
            const double Crit = 2.0 * R.V + Gain_Crit(g, c, R.G->yy) - d * d;
            if (Crit > BestCrit) {
                BestCrit = Crit;
                Best = R;
                Best.Gain = g;
            }
        }
    }
    Sub.AcbGainIndex = Best.Row;
    Sub.FcbGainIndex = Best.Gain;
    Fcbk_Unpk(Fcb, Sub, Olp, Sfc, Rate);
}

void Find_Fcbk_Hi(int32_t *extra, double *Dpnt, double *ImpResp, LineRec *Line, int Sfc, int Rate,
                  int Level)
{
    if (Level < 2) {
        const DesignTaps NoTaps{};
        Find_Fcbk(extra, Dpnt, ImpResp, Line, Sfc, Rate, &NoTaps);
    } else if (Rate == Rate63) {
        Find_Fcbk_Mpmlq_Hi(Dpnt, ImpResp, Line, Sfc);
    } else {
        Find_Fcbk_Acelp_Hi(Dpnt, ImpResp, Line, Sfc);
    }
}
