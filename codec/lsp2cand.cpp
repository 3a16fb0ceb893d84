// SPDX-License-Identifier: BSD-2-Clause
// LSP quantisation by the spectrum, for the encoder's higher complexity
// levels: the best rows of each band by the weighted search, and their
// combinations ranked by how close the four interpolated subframe filters
// they decode to come to the analysed spectrum.
#include "codec/lsp2.h"
#include "codec/tab2.h"
#include "codec/util2.h"

#include <cmath>

namespace {

constexpr int Bands = 3;

// The prediction error energy of the filter Lpc on a signal of
// autocorrelation R (11 values): (1, -a1, .., -a10) R (1, -a1, .., -a10)^T.
double Residual_Energy(const double *Lpc, const double *R)
{
    double Alpha[LPC_ORDER + 1];
    Alpha[0] = 1.0;
    for (int k = 0; k < LPC_ORDER; k++)
        Alpha[k + 1] = -Lpc[k];
    double Sum = R[0] * DotProd(Alpha, Alpha, LPC_ORDER + 1);
    for (int k = 1; k <= LPC_ORDER; k++)
        Sum += 2.0 * R[k] * DotProd(Alpha, Alpha + k, LPC_ORDER + 1 - k);
    return Sum;
}

}  // namespace

double Lsp_Distance(const double *CurrLsp, const double *PrevLsp, const double *Acf)
{
    // The product of the four ratios of each energy to its subframe's
    // energy (an energy is at most R[0] times the filter's gain, so the
    // ratios stay far from overflow), its log once.
    double Product = 1.0;
    for (int s = 0; s < SUBFRAMES; s++) {
        const double w = 0.25 * (s + 1);
        const double *R = &Acf[(LPC_ORDER + 1) * s];
        double Lpc[LPC_ORDER];
        for (int k = 0; k < LPC_ORDER; k++)
            Lpc[k] = (1.0 - w) * PrevLsp[k] + w * CurrLsp[k];
        LsptoA(Lpc);
        const double E = Residual_Energy(Lpc, R);
        Product *= R[0] > MinEnergy && E > MinEnergy ? E / R[0] : 1.0;
    }
    return std::log(Product);
}

int Lsp_Qnt_Cands(int32_t *Index, int MaxCands, int PerBand, const double *Lsp,
                  const double *PrevLsp, const double *Acf)
{
    double Tv[LPC_ORDER], Wvect[LPC_ORDER];
    Lsp_Weights(Lsp, Wvect);
    for (int k = 0; k < LPC_ORDER; k++)
        Tv[k] = (Lsp[k] - LspDcTable[k]) - 0.375 * (PrevLsp[k] - LspDcTable[k]);

    int32_t Rows[Bands][LspBandCands];
    Lsp_Svq_Cands(Rows, PerBand, Tv, Wvect);

    // Every combination, ranked by distance (insertion into the sorted list
    // of the MaxCands best; equal distances keep the order of enumeration).
    double Best[LspMaxCands];
    int Count = 0;
    for (int i0 = 0; i0 < PerBand; i0++)
        for (int i1 = 0; i1 < PerBand; i1++)
            for (int i2 = 0; i2 < PerBand; i2++) {
                const int32_t Id = (Rows[0][i0] << 16) | (Rows[1][i1] << 8) | Rows[2][i2];
                double Q[LPC_ORDER];
                Lsp_Inq(Q, PrevLsp, Id, 0);
                const double D = Lsp_Distance(Q, PrevLsp, Acf);
                if (Count == MaxCands && !(D < Best[Count - 1]))
                    continue;
                int k = Count < MaxCands ? Count++ : Count - 1;
                for (; k > 0 && D < Best[k - 1]; k--) {
                    Best[k] = Best[k - 1];
                    Index[k] = Index[k - 1];
                }
                Best[k] = D;
                Index[k] = Id;
            }
    return Count;
}
