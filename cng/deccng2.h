// SPDX-License-Identifier: BSD-2-Clause
// Decoder comfort noise: SID parameters (or an estimate when the SID frame
// is missing), gain smoothing, and the same excitation as the encoder's.
#pragma once

#include <cstdint>

#include "codec/lbctypes.h"

void Init_Dec_Cng(DecCngRec *Dc);
void Dec_Cng(DecCngRec *Dc, double *ExcHist, double *LspPrev, FrameType Ftyp, LineRec *Line,
             double *DataExc, double *QntLpc);
