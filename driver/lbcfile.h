// SPDX-License-Identifier: BSD-2-Clause
// The program's file functions: 16-bit speech samples and coded frames.
#pragma once

#include <cstdint>
#include <cstdio>

#include <lbc/lbc.h>

// Line_Rd results.
constexpr int LineEof = -1;    // not even the first byte could be read
constexpr int LineOk = 0;      // a whole frame was read
constexpr int LineShort = 1;   // the file ended inside the frame

// Writes Len samples; returns the number written.
int Write_lbc(const int16_t *Dpnt, int Len, FILE *Fp);
// Writes one coded frame, its length taken from its header; returns the
// number of whole frames written (1 or 0).
int Line_Wr(const uint8_t *Line, FILE *Fp);
// Reads one coded frame into Line (LBC_MAX_FRAME_BYTES bytes); *Len gets
// the number of bytes read. Returns LineEof, LineOk or LineShort.
int Line_Rd(uint8_t *Line, int *Len, FILE *Fp);
