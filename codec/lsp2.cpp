// SPDX-License-Identifier: BSD-2-Clause
// LSP conversion and split vector quantisation (encoder), LSP decoding,
// interpolation and conversion back to LPC coefficients (both sides).
#include "codec/lsp2.h"
#include "codec/lanes.h"
#include "codec/tab2.h"

#include <cmath>

namespace {

constexpr int Bands = 3;
constexpr int BandRows = 256;
constexpr int HalfGrid = 256;  // grid points from 0 to pi

}  // namespace

double Polynomial(const double *Lpq, int Ind)
{
    // Lpq holds one polynomial interleaved with the other: F(k) is Lpq[2k].
    double Sum = 0.0;
    for (int m = 0; m <= 5; m++)
        Sum += Lpq[2 * (5 - m)] * CosineTable[(Ind * m) & 511];
    return Sum;
}

void AtoLsp(double *LspVect, const double *Lpc, const double *PrevLsp)
{
    double Exp[LPC_ORDER];
    for (int k = 0; k < LPC_ORDER; k++)
        Exp[k] = Lpc[k] * BandExpTable[k];

    // P at even, Q at odd elements.
    double Lpq[12];
    Lpq[0] = 1.0;
    Lpq[1] = 1.0;
    for (int k = 0; k < 5; k++) {
        Lpq[2 * k + 2] = -Lpq[2 * k] - Exp[k] - Exp[LPC_ORDER - 1 - k];
        Lpq[2 * k + 3] = Lpq[2 * k + 1] - Exp[k] + Exp[LPC_ORDER - 1 - k];
    }
    Lpq[10] = Lpq[10] * 0.5;
    Lpq[11] = Lpq[11] * 0.5;

    // Sign changes on the grid, alternating between P and Q.
    int Count = 0;
    int Cur = 0;
    double Prev = Polynomial(&Lpq[Cur], 0);
    for (int i = 1; i < HalfGrid; i++) {
        double Val = Polynomial(&Lpq[Cur], i);
        if (Val * Prev < 0.0) {
            double Ap = std::fabs(Prev);
            LspVect[Count++] = static_cast<double>(i - 1) + Ap / (Ap + std::fabs(Val));
            if (Count == LPC_ORDER)
                break;
            Cur ^= 1;
            Val = Polynomial(&Lpq[Cur], i);
        }
        Prev = Val;
    }

    if (Count != LPC_ORDER) {
        for (int k = 0; k < LPC_ORDER; k++)
            LspVect[k] = PrevLsp[k];
    }
}

void Lsp_Weights(const double *Lsp, double *Wvect)
{
    Wvect[0] = 1.0 / (Lsp[1] - Lsp[0]);
    Wvect[LPC_ORDER - 1] = 1.0 / (Lsp[LPC_ORDER - 1] - Lsp[LPC_ORDER - 2]);
    for (int k = 1; k < LPC_ORDER - 1; k++) {
        double d = Lsp[k + 1] - Lsp[k];
        if (d > Lsp[k] - Lsp[k - 1])
            d = Lsp[k] - Lsp[k - 1];
        Wvect[k] = d > 0.0 ? 1.0 / d : 1.0;
    }
}

int32_t Lsp_Qnt(double *CurrLsp, const double *PrevLsp)
{
    double Wvect[LPC_ORDER];
    Lsp_Weights(CurrLsp, Wvect);

    // Mean removal and first-order prediction from the previous frame.
    for (int k = 0; k < LPC_ORDER; k++)
        CurrLsp[k] = (CurrLsp[k] - LspDcTable[k]) - 0.375 * (PrevLsp[k] - LspDcTable[k]);

    return Lsp_Svq(CurrLsp, Wvect);
}

namespace {

static_assert(sizeof BandRowGroups::Term == sizeof(double) * Bands * BandRows * 4);

// The weighted search's values 2 x.(w c) - c.(w c) of every row c of band b,
// as many rows at a time as V has lanes, each row's value in its own lane.
struct Band_Values_Kernel {
    template <class V>
    LBC_INLINE static void Run(double *Val, int b, const double *x, const double *w, int Len)
    {
        const BandRowGroups &Groups = BandRowGroupTable;
        for (int r0 = 0; r0 < BandRows; r0 += Width<V>) {
            V xt = {}, ct = {};
            for (int j = 0; j < Len; j++) {
                const V c = Load<V>(&Groups.Term[b][r0 / 4][j][r0 % 4]);
                const V t = Splat<V>(w[j]) * c;
                xt += Splat<V>(x[j]) * t;
                ct += c * t;
            }
            Store<V>(&Val[r0], Splat<V>(2.0) * xt - ct);
        }
    }
};

// The Count rows of largest value, best first; among equal values the lower
// row comes first.
void Best_Rows(int32_t *Rows, const double *Val, int Count)
{
    double Best[LspBandCands];
    for (int k = 0; k < Count; k++) {
        Best[k] = -1.0;
        Rows[k] = 0;
    }
    for (int r = 0; r < BandRows; r++) {
        if (!(Val[r] > Best[Count - 1]))
            continue;
        int k = Count - 1;
        for (; k > 0 && Val[r] > Best[k - 1]; k--) {
            Best[k] = Best[k - 1];
            Rows[k] = Rows[k - 1];
        }
        Best[k] = Val[r];
        Rows[k] = r;
    }
}

}  // namespace

void Lsp_Svq_Cands(int32_t (*Rows)[LspBandCands], int Count, const double *Tv,
                   const double *Wvect)
{
    for (int b = 0; b < Bands; b++) {
        const int Start = BandInfoTable[b][0];
        const int Len = BandInfoTable[b][1];
        double Val[BandRows];
        With_Lanes<Band_Values_Kernel>(Val, b, &Tv[Start], &Wvect[Start], Len);
        Best_Rows(Rows[b], Val, Count);
    }
}

int32_t Lsp_Svq(const double *Tv, const double *Wvect)
{
    int32_t Rows[Bands][LspBandCands];
    Lsp_Svq_Cands(Rows, 1, Tv, Wvect);
    return (Rows[0][0] << 16) | (Rows[1][0] << 8) | Rows[2][0];
}

void Lsp_Inq(double *Lsp, const double *PrevLsp, int32_t LspId, int Crc)
{
    const bool Erased = static_cast<int16_t>(Crc) != 0;
    const double Spacing = Erased ? 4.0 : 2.0;
    const double Pred = Erased ? 0.71875 : 0.375;
    uint32_t Index = Erased ? 0u : static_cast<uint32_t>(LspId);

    for (int b = Bands - 1; b >= 0; b--) {
        const int Start = BandInfoTable[b][0];
        const int Len = BandInfoTable[b][1];
        const double *Row = &BandQntTable[b][(Index & 0xff) * Len];
        Index >>= 8;
        for (int j = 0; j < Len; j++)
            Lsp[Start + j] = Row[j];
    }

    for (int k = 0; k < LPC_ORDER; k++)
        Lsp[k] = ((PrevLsp[k] - LspDcTable[k]) * Pred + Lsp[k]) + LspDcTable[k];

    // Enforce the minimum spacing, at most ten passes.
    bool Unstable = true;
    for (int Pass = 0; Pass < 10 && Unstable; Pass++) {
        if (Lsp[0] < 3.0)
            Lsp[0] = 3.0;
        if (Lsp[LPC_ORDER - 1] > 252.0)
            Lsp[LPC_ORDER - 1] = 252.0;

        for (int k = 1; k < LPC_ORDER; k++) {
            double d = Spacing + Lsp[k - 1] - Lsp[k];
            if (d > 0.0) {
                d = d * 0.5;
                Lsp[k - 1] = Lsp[k - 1] - d;
                Lsp[k] = Lsp[k] + d;
            }
        }

        Unstable = false;
        for (int k = 1; k < LPC_ORDER; k++) {
            if (Lsp[k] - Lsp[k - 1] < Spacing - 0.03125)
                Unstable = true;
        }
    }

    if (Unstable) {
        for (int k = 0; k < LPC_ORDER; k++)
            Lsp[k] = PrevLsp[k];
    }
}

namespace {

// Four LSP sets (or LPC sets) side by side, set s in lane s; on targets
// without 32-byte vectors the compiler runs it as two halves.
typedef double Sets4 __attribute__((vector_size(32)));

// The negated cosine of the LSP angle x, interpolated in the table. The grid
// position, the floor of x, is kept inside the table so that no vector can
// read past it: 0 below 0 (and for a NaN), 510 above 510, and in between the
// floor of a non-negative value, its truncation.
inline double Neg_Cos(double x)
{
    int n;
    if (!(x >= 0.0))
        n = 0;
    else if (x > 510.0)
        n = 510;
    else
        n = static_cast<int>(x);
    const double f = x - n;
    return -(CosineTable[n] + (CosineTable[n + 1] - CosineTable[n]) * f);
}

// LsptoA on one set (T double) or on four side by side (T Sets4), each lane
// by the same operations in the same order.
template <class T>
void Lsp_To_Lpc(T *Lsp)
{
    T c[LPC_ORDER];
    for (int k = 0; k < LPC_ORDER; k++) {
        if constexpr (sizeof(T) == sizeof(double)) {
            c[k] = Neg_Cos(Lsp[k]);
        } else {
            for (int l = 0; l < 4; l++)
                c[k][l] = Neg_Cos(Lsp[k][l]);
        }
    }

    // Products of the factors 1 + 2c z^-1 + z^-2, halved at every stage.
    T P[6], Q[6];
    P[0] = T{} + 0.5;
    P[1] = c[0] + c[2];
    P[2] = 2.0 * c[0] * c[2] + 1.0;
    Q[0] = T{} + 0.5;
    Q[1] = c[1] + c[3];
    Q[2] = 2.0 * c[1] * c[3] + 1.0;

    double Sc = 1.0;
    for (int i = 2; i <= 4; i++) {
        const T cp = c[2 * i];
        const T cq = c[2 * i + 1];
        P[i + 1] = P[i] * cp + P[i - 1];
        Q[i + 1] = Q[i] * cq + Q[i - 1];
        for (int j = i; j >= 2; j--) {
            P[j] = P[j - 1] * cp + (P[j] + P[j - 2]) * 0.5;
            Q[j] = Q[j - 1] * cq + (Q[j] + Q[j - 2]) * 0.5;
        }
        P[0] = P[0] * 0.5;
        Q[0] = Q[0] * 0.5;
        P[1] = (cp * Sc + P[1]) * 0.5;
        Q[1] = (cq * Sc + Q[1]) * 0.5;
        Sc = Sc * 0.5;
    }

    for (int i = 0; i < 5; i++) {
        Lsp[i] = 8.0 * (-P[i] - P[i + 1] + Q[i] - Q[i + 1]);
        Lsp[LPC_ORDER - 1 - i] = 8.0 * (-P[i] - P[i + 1] - Q[i] + Q[i + 1]);
    }
}

}  // namespace

void Lsp_Int(double *QntLpc, const double *CurrLsp, const double *PrevLsp)
{
    // The four subframes' sets are converted side by side.
    Sets4 Sets[LPC_ORDER];
    for (int s = 0; s < SUBFRAMES; s++) {
        const double w = 0.25 * (s + 1);
        for (int k = 0; k < LPC_ORDER; k++)
            Sets[k][s] = (1.0 - w) * PrevLsp[k] + w * CurrLsp[k];
    }
    Lsp_To_Lpc(Sets);
    for (int s = 0; s < SUBFRAMES; s++)
        for (int k = 0; k < LPC_ORDER; k++)
            QntLpc[LPC_ORDER * s + k] = Sets[k][s];
}

void LsptoA(double *Lsp)
{
    Lsp_To_Lpc(Lsp);
}
