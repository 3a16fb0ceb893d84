// SPDX-License-Identifier: BSD-2-Clause
// Decoder comfort noise: SID parameters (or an estimate when the SID frame
// is missing), gain smoothing, and the same excitation as the encoder's.
#pragma once

#include <cstdint>

#include "codec/lbctypes.h"

// Dc: out, the fields the initialisation sets (see DecCngRec).
void Init_Dec_Cng(DecCngRec *Dc);
// Decodes a SID or untransmitted frame (or an erased one after noise).
// Dc: in-out, the comfort-noise state.
// ExcHist: in-out, double[145], the decoder's excitation history
//          (DecStat.ExcHist), continued with the comfort noise.
// LspPrev: in-out, double[10], the decoder's LSP history (DecStat.LspPrev):
//          the SID vector's prediction base, SidLsp on return.
// Ftyp: FrameSid or FrameUntransmitted.
// Line: in-out, a SID frame's LspIndex and gain index in
//       Subfr[0].FcbGainIndex; the random pitch parameters are written.
// DataExc: out, double[240], the comfort-noise excitation.
// QntLpc: out, double[40], the frame's four LPC sets.
void Dec_Cng(DecCngRec *Dc, double *ExcHist, double *LspPrev, FrameType Ftyp, LineRec *Line,
             double *DataExc, double *QntLpc);
