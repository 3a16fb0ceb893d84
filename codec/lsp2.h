// SPDX-License-Identifier: BSD-2-Clause
// LSP conversion and split vector quantisation (encoder), LSP decoding,
// interpolation and conversion back to LPC coefficients (both sides).
#pragma once

#include <cstdint>

#include "codec/lbctypes.h"

// An LSP vector is 10 ascending values in grid units: 512 points around the
// unit circle, one unit 15.625 Hz. An LPC set is 10 coefficients a1..a10 of
// A(z) = 1 - sum ak z^-k.

// ------------------------------------------------ conversion and quantiser
// Lpq: in, the two LSP polynomials interleaved, from the one evaluated:
//      its coefficient k at Lpq[2 k], k = 0..5.
// Ind: grid point 0..255.
// Returns the polynomial's value at the grid point.
double Polynomial(const double *Lpq, int Ind);
// LspVect: out, double[10], the LSP vector of Lpc after bandwidth expansion,
//          or PrevLsp when fewer than 10 roots are found on the grid.
// Lpc: in, double[10], an LPC set.
// PrevLsp: in, double[10], the fallback (the previous frame's vector).
void AtoLsp(double *LspVect, const double *Lpc, const double *PrevLsp);
// CurrLsp: in-out, double[10], the vector to quantise in; its residual after
//          mean removal and prediction from PrevLsp out.
// PrevLsp: in, double[10], the previous frame's decoded vector.
// Returns the 24-bit LSP index (LspIndex), band 0 in bits 23..16.
int32_t Lsp_Qnt(double *CurrLsp, const double *PrevLsp);
// Tv: in, double[10], the prediction residual (Lsp_Qnt).
// Wvect: in, double[10], the weights (Lsp_Weights).
// Returns the 24-bit index of the three bands' nearest rows, weighted.
int32_t Lsp_Svq(const double *Tv, const double *Wvect);
// Lsp: in, double[10], an LSP vector.
// Wvect: out, double[10], the weights of the quantiser, larger where
//        neighbouring LSPs are close.
void Lsp_Weights(const double *Lsp, double *Wvect);

// --------------------------------------- decoding, interpolation, to LPC
// Lsp: out, double[10], the decoded vector, its spacing enforced (PrevLsp
//      when that fails).
// PrevLsp: in, double[10], the previous frame's decoded vector.
// LspId: the 24-bit LSP index.
// Crc: nonzero for an erased frame: row 0 of every band in place of LspId,
//      a stronger prediction from PrevLsp and a wider minimum spacing.
void Lsp_Inq(double *Lsp, const double *PrevLsp, int32_t LspId, int Crc);
// QntLpc: out, double[40], the four subframes' LPC sets, subframe s from
//         the LSPs 0.25 (s + 1) of the way from PrevLsp to CurrLsp.
// CurrLsp: in, double[10], the frame's decoded vector.
// PrevLsp: in, double[10], the previous frame's.
void Lsp_Int(double *QntLpc, const double *CurrLsp, const double *PrevLsp);
// Lsp: in-out, double[10], an LSP vector in, its LPC set out.
void LsptoA(double *Lsp);
