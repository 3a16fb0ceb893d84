// SPDX-License-Identifier: BSD-2-Clause
// LSP conversion and split vector quantisation (encoder), LSP decoding,
// interpolation and conversion back to LPC coefficients (both sides); the
// quantisation by the spectrum of the encoder's higher complexity levels
// (lsp2cand.cpp).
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
// Returns the 24-bit index of the three bands' nearest rows, weighted: the
// best row of each band by Lsp_Svq_Cands.
int32_t Lsp_Svq(const double *Tv, const double *Wvect);
constexpr int LspBandCands = 4;                   // rows per band at most
constexpr int LspMaxCands = 64;                   // LspBandCands^3
// Rows: out, the Count (1..LspBandCands) best rows of each band by the
//       weighted search's value, best first, equal values in ascending row
//       order (the encoder's higher complexity levels take more than one).
// Tv, Wvect: in, as for Lsp_Svq.
void Lsp_Svq_Cands(int32_t (*Rows)[LspBandCands], int Count, const double *Tv,
                   const double *Wvect);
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

// ------------------------------ quantisation by the spectrum (lsp2cand.cpp)
// The encoder's higher complexity levels choose the LSP index among the
// best rows of each band by the weighted search, by the spectral distance
// of the four subframe filters each combination decodes to (Lsp_Svq_Cands
// gives the rows).

// The spectral distance of a decoded vector from the frame's analysis, an
// Itakura distance: the sum over the four subframes of the log of the
// prediction error energy of the interpolated subframe filter (as Lsp_Int
// builds it) on the subframe's autocorrelation, relative to the
// subframe's energy (a subframe without energy adds 0); the unquantised
// filters minimise each term.
// CurrLsp, PrevLsp: in, double[10], the decoded vector and the previous one.
// Acf: in, double[44], the four subframes' autocorrelations (Comp_Lpc).
double Lsp_Distance(const double *CurrLsp, const double *PrevLsp, const double *Acf);
// Index: out, the best MaxCands (1..LspMaxCands) of the PerBand^3
//        combinations of each band's PerBand (1..LspBandCands) best rows,
//        by Lsp_Distance, nearest first (equal distances in the order of
//        the rows).
// Lsp: in, double[10], the unquantised vector.
// PrevLsp: in, double[10], the previous frame's decoded vector.
// Acf: in, double[44], as for Lsp_Distance.
// Returns the number of indices written, min(MaxCands, PerBand^3).
int Lsp_Qnt_Cands(int32_t *Index, int MaxCands, int PerBand, const double *Lsp,
                  const double *PrevLsp, const double *Acf);

