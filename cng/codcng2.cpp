// SPDX-License-Identifier: BSD-2-Clause
// Encoder side of the silence compression: SID decision, noise filter and
// gain description, and the comfort noise the decoder will rebuild.
#include <cstdlib>
#include <cstring>

#include "cng/codcng2.h"
#include "cng/utilcng2.h"
#include "codec/lpc2.h"
#include "codec/lsp2.h"
#include "codec/util2.h"

namespace {

// Ratio by which the SID filter's residual may exceed the optimal one.
constexpr double SimilarityFactor = 1.2136;
// Largest change of the gain index that needs no new SID frame.
constexpr int SidGainChangeLimit = 3;

}  // namespace

void Init_Cod_Cng(CodCngRec *Cc, double SidGainBoost)
{
    CodCngRec &CodCng = *Cc;
    CodCng.NoiseGain = 0.0;
    for (double &a : CodCng.AcfHist)
        a = 0.0;
    for (double &a : CodCng.SidLpc)
        a = 0.0;
    // Starting as if after speech makes the first noise frame a SID frame, which sets EnerCount,
    // SidCoefAcf, the gain and SidLsp before anything reads them.
    CodCng.PrevFrameType = FrameActive;
    CodCng.NoiseSeed = NoiseSeedInit;
    CodCng.SidGainBoost = SidGainBoost;
}

// The gain index of the last nq residual energies, boosted.
static int Sid_Gain_Index(const CodCngRec &CodCng, int nq)
{
    // nq must be 1 to 3; at 0 Qua_SidGain would read Ener[0], which is not set here.
    double Ener[3];
    for (int i = 0; i < nq; i++)
        Ener[i] = CodCng.EnerHist[i] * CodCng.SidGainBoost;
    return Qua_SidGain(Ener, nq);
}

void Cod_Cng(CodCngRec *Cc, VadStatRec *Vs, double *ExcHist, double *LspPrev, double *DataExc,
             FrameType *Ftyp, LineRec *Line, double *QntLpc)
{
    CodCngRec &CodCng = *Cc;
    // Update_Acf must already have run for this frame.
    const double *curAcf = CodCng.AcfHist;  // block 0: the current frame
    double curCoeff[LPC_ORDER];
    double k2;

    CodCng.EnerHist[2] = CodCng.EnerHist[1];
    CodCng.EnerHist[1] = CodCng.EnerHist[0];
    CodCng.EnerHist[0] = Durbin(curCoeff, curAcf + 1, curAcf[0], &k2);

    int g;
    if (CodCng.PrevFrameType == FrameActive) {
        *Ftyp = FrameSid;
        // Energies from before the speech stay in EnerHist but are left out of the gain until the
        // count grows again.
        CodCng.EnerCount = 1;
        g = Sid_Gain_Index(CodCng, 1);
    } else {
        if (CodCng.EnerCount < 3) CodCng.EnerCount++;
        g = Sid_Gain_Index(CodCng, CodCng.EnerCount);
        // SidCoefAcf and SidGainIndex date from the last SID frame, so slow drift adds up: with
        // index 20 sent, 23 sends nothing and 24 forces a new SID frame.
        if (LpcDiff(CodCng.SidCoefAcf, curAcf, CodCng.EnerHist[0]) == 0)
            *Ftyp = FrameSid;
        else if (std::abs(g - CodCng.SidGainIndex) > SidGainChangeLimit)
            *Ftyp = FrameSid;
        else
            *Ftyp = FrameUntransmitted;
    }

    if (*Ftyp == FrameSid) {
        ComputePastAvFilter(&CodCng, CodCng.SidLpc);
        // The VAD takes the averaged filter only while no periodicity is seen.
        if (Vs->PeriodCount == 0)
            std::memcpy(Vs->NoiseLpc, CodCng.SidLpc, sizeof(Vs->NoiseLpc));
        CalcRC(CodCng.SidLpc, CodCng.SidCoefAcf);
        // If the past average does not fit the current frame, its own filter replaces it, and
        // SidCoefAcf is recomputed to match for later frames.
        if (LpcDiff(CodCng.SidCoefAcf, curAcf, CodCng.EnerHist[0]) == 0) {
            std::memcpy(CodCng.SidLpc, curCoeff, sizeof(curCoeff));
            CalcRC(curCoeff, CodCng.SidCoefAcf);
        }
        AtoLsp(CodCng.SidLsp, CodCng.SidLpc, LspPrev);
        Line->LspIndex = Lsp_Qnt(CodCng.SidLsp, LspPrev);
        // SidLsp becomes the dequantised vector, so the noise is built from what the decoder gets.
        // LspPrev must still be the old prediction base here; Cng_Frame overwrites it.
        Lsp_Inq(CodCng.SidLsp, LspPrev, Line->LspIndex, 0);
        Line->Subfr[0].FcbGainIndex = g;
        CodCng.SidGainIndex = static_cast<int16_t>(g);
        CodCng.SidGain = Dec_SidGain(g);
    }

    Cng_Frame(&CodCng.NoiseGain, CodCng.PrevFrameType, CodCng.SidGain, CodCng.SidLsp,
              ExcHist, LspPrev, &CodCng.NoiseSeed, DataExc, Line, QntLpc);
    // Set only after Cng_Frame, which needs the old type to choose between taking the gain
    // directly and smoothing it.
    CodCng.PrevFrameType = *Ftyp;
}

void Update_Acf(CodCngRec *Cc, const double *Acf_sf)
{
    CodCngRec &CodCng = *Cc;
    // Runs downwards so each value is read before it is overwritten; upwards, block 0 would spread
    // into every block.
    for (int i = 43; i >= 11; i--)
        CodCng.AcfHist[i] = CodCng.AcfHist[i - 11];
    for (int k = 0; k <= LPC_ORDER; k++)
        CodCng.AcfHist[k] = ((Acf_sf[k] + Acf_sf[11 + k]) + Acf_sf[22 + k]) + Acf_sf[33 + k];
}

void ComputePastAvFilter(const CodCngRec *Cc, double *Coeff)
{
    double R[LPC_ORDER + 1];
    for (int k = 0; k <= LPC_ORDER; k++) {
        double sum = 0.0;
        for (int b = 1; b <= 3; b++)
            sum += Cc->AcfHist[11 * b + k];
        R[k] = sum;
    }
    double k2;
    Durbin(Coeff, R + 1, R[0], &k2);
}

void CalcRC(const double *Coeff, double *RCoeff)
{
    // The inverse filter is 1, -a1 .. -a10. With a1 = 0.5 and the rest 0 this gives 1.25, -1, 0
    // ..; on autocorrelation 1, 0.5 the residual is 1.25 - 0.5 = 0.75.
    double sum = 0.0;
    for (int k = 0; k < LPC_ORDER; k++)
        sum += Coeff[k] * Coeff[k];
    RCoeff[0] = 1.0 + sum;
    for (int i = 1; i <= LPC_ORDER; i++) {
        sum = 0.0;
        for (int k = 0; k < LPC_ORDER - i; k++)
            sum += Coeff[k] * Coeff[k + i];
        RCoeff[i] = 2.0 * (-Coeff[i - 1] + sum);
    }
}

int LpcDiff(const double *RC, const double *ptrAcf, double alpha)
{
    // The limit itself counts as no fit: for alpha 100 the energy must stay below 121.36.
    return DotProd(RC, ptrAcf, LPC_ORDER + 1) < SimilarityFactor * alpha ? 1 : 0;
}
