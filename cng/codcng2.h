// SPDX-License-Identifier: BSD-2-Clause
// Encoder side of the silence compression: SID decision, noise filter and
// gain description, and the comfort noise the decoder will rebuild.
#pragma once

#include <cstdint>

#include "codec/lbctypes.h"

// Cc: out, the fields the initialisation sets (see CodCngRec).
// SidGainBoost: the factor on the SID gain quantiser's input energy, 1.0 for
//               the gain as the format chooses it.
void Init_Cod_Cng(CodCngRec *Cc, double SidGainBoost);
// Codes a frame the VAD found to be noise.
// Cc: in-out, the comfort-noise and SID state.
// Vs: in-out, reads PeriodCount; a SID frame may write NoiseLpc.
// ExcHist: in-out, double[145], the encoder's excitation history
//          (CodStat.ExcHist), continued with the comfort noise.
// LspPrev: in-out, double[10], the encoder's LSP history (CodStat.LspPrev):
//          the quantiser's prediction base, SidLsp on return.
// DataExc: out, double[240], the comfort-noise excitation.
// Ftyp: out, FrameSid or FrameUntransmitted.
// Line: out, in a SID frame LspIndex and the gain index in
//       Subfr[0].FcbGainIndex; the random pitch parameters (Calc_Exc_Rand).
// QntLpc: out, double[40], the frame's four LPC sets.
void Cod_Cng(CodCngRec *Cc, VadStatRec *Vs, double *ExcHist, double *LspPrev, double *DataExc,
             FrameType *Ftyp, LineRec *Line, double *QntLpc);
// Cc: in-out, AcfHist shifted by one block, the frame's sum in block 0.
// Acf_sf: in, double[44], the frame's four subframe autocorrelations (Comp_Lpc).
void Update_Acf(CodCngRec *Cc, const double *Acf_sf);
// Cc: in, AcfHist.
// Coeff: out, double[10], the LPC set of the three past frames' summed
//        autocorrelations (blocks 1..3).
void ComputePastAvFilter(const CodCngRec *Cc, double *Coeff);
// Coeff: in, double[10], an LPC set.
// RCoeff: out, double[11], the autocorrelation of the inverse filter's
//         coefficients, lags 1..10 doubled, for LpcDiff.
void CalcRC(const double *Coeff, double *RCoeff);
// RC: in, double[11], a filter's coefficient autocorrelation (CalcRC).
// ptrAcf: in, double[11], a frame's autocorrelation.
// alpha: the optimal filter's residual energy on that frame (Durbin).
// Returns 1 when the filter's residual energy on the frame is below 1.2136
// alpha (the filter still fits), 0 otherwise.
int LpcDiff(const double *RC, const double *ptrAcf, double alpha);
