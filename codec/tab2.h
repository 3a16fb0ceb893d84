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
constexpr int AcbkRowLen = 20;  // taps, negated squares, negated cross products
constexpr int AcbkRows085 = 85;
constexpr int AcbkRows170 = 170;
extern const double AcbkGainTable085[AcbkRows085 * AcbkRowLen];
extern const double AcbkGainTable170[AcbkRows170 * AcbkRowLen];
extern const double *const AcbkGainTablePtr[2];
extern const double tabgain85[85];
extern const double tabgain170[170];
// fixed codebooks
extern const int32_t Nb_puls[4];
extern const double FcbkGainTable[24];
extern const int32_t MaxPosTable[4];
extern const int32_t CombinatorialTable[6][30];
// The rows of CombinatorialTable summed: Sum[r][m] is the sum of
// CombinatorialTable[r][0..m-1], m = 0..30 (never decreasing along a row).
struct CombinatorialRowSums {
    int32_t Sum[6][31];
};
extern const CombinatorialRowSums CombinatorialSumTable;
extern const int32_t epsi170[170];
extern const double gain170[170];
// pitch postfilter
extern const double LpfConstTable[2];
// SID gain quantiser
extern const double fact[4];
extern const double bseg[3];
extern const double base[3];

// The tables regrouped for the searches, laid out at compile time from the
// tables above (read-only data: nothing to set up at run time).
// The gain tables in blocks of 16 rows, each block holding term j of its 16
// rows side by side (rows past the end are zero).
constexpr int AcbkBlockRows = 16;
constexpr int AcbkBlocks170 = (AcbkRows170 + AcbkBlockRows - 1) / AcbkBlockRows;
struct AcbkRowBlocks {
    double Term[2][AcbkBlocks170][AcbkRowLen][AcbkBlockRows];
};
extern const AcbkRowBlocks AcbkRowBlockTable;
// The three LSP band codebooks of 256 rows in groups of four rows, term j of
// the four rows side by side.
struct BandRowGroups {
    double Term[3][256 / 4][4][4];
};
extern const BandRowGroups BandRowGroupTable;
