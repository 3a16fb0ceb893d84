// SPDX-License-Identifier: BSD-2-Clause
// LSP conversion and split vector quantisation (encoder), LSP decoding,
// interpolation and conversion back to LPC coefficients (both sides).
#pragma once

#include <cstdint>

#include "codec/lbctypes.h"

double Polynomial(const double *Lpq, int Ind);
void AtoLsp(double *LspVect, const double *Lpc, const double *PrevLsp);
int32_t Lsp_Qnt(double *CurrLsp, const double *PrevLsp);
int32_t Lsp_Svq(const double *Tv, const double *Wvect);
void Lsp_Inq(double *Lsp, const double *PrevLsp, int32_t LspId, int Crc);
void Lsp_Int(double *QntLpc, const double *CurrLsp, const double *PrevLsp);
void LsptoA(double *Lsp);
// The LSP weights of the quantiser (larger where neighbouring LSPs are close).
void Lsp_Weights(const double *Lsp, double *Wvect);
