// SPDX-License-Identifier: BSD-2-Clause
// Encoder side of the silence compression: SID decision, noise filter and
// gain description, and the comfort noise the decoder will rebuild.
#pragma once

#include <cstdint>

#include "codec/lbctypes.h"

void Init_Cod_Cng(CodCngRec *Cc);
void Cod_Cng(CodCngRec *Cc, VadStatRec *Vs, double *ExcHist, double *LspPrev, double *DataExc,
             FrameType *Ftyp, LineRec *Line, double *QntLpc);
void Update_Acf(CodCngRec *Cc, const double *Acf_sf);
void ComputePastAvFilter(const CodCngRec *Cc, double *Coeff);
void CalcRC(const double *Coeff, double *RCoeff);
int LpcDiff(const double *RC, const double *ptrAcf, double alpha);
