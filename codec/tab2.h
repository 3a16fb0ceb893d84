// SPDX-License-Identifier: BSD-2-Clause
// Read-only tables of the codec.
#pragma once

#include <cstdint>

// LPC analysis
extern const double HammingWindowTable[180];
extern const double BinomialWindowTable[10];
// LSP conversion, quantisation and decoding
extern const double LspDcTable[10];
extern const double BandExpTable[10];
extern const double CosineTable[512];
extern const int32_t BandInfoTable[3][2];
extern const double Band0Tb8[256 * 3];
extern const double Band1Tb8[256 * 3];
extern const double Band2Tb8[256 * 4];
extern const double *const BandQntTable[3];
// weighting and postfilter
extern const double PerFiltZeroTable[10];
extern const double PerFiltPoleTable[10];
extern const double PostFiltZeroTable[10];
extern const double PostFiltPoleTable[10];
// adaptive codebook and taming
extern const double AcbkGainTable085[85 * 20];
extern const double AcbkGainTable170[170 * 20];
extern const double *const AcbkGainTablePtr[2];
extern const double tabgain85[85];
extern const double tabgain170[170];
// fixed codebooks
extern const int32_t Nb_puls[4];
extern const double FcbkGainTable[24];
extern const int32_t MaxPosTable[4];
extern const int32_t CombinatorialTable[6][30];
extern const int32_t epsi170[170];
extern const double gain170[170];
// pitch postfilter
extern const double LpfConstTable[2];
// SID gain quantiser
extern const double fact[4];
extern const double bseg[3];
extern const double base[3];
