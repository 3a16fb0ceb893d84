// SPDX-License-Identifier: BSD-2-Clause
// The program's file functions: 16-bit speech samples and coded frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <lbc/lbc.h>

// Line_Rd results.
constexpr int LineEof = -1;    // not even the first byte could be read
constexpr int LineOk = 0;      // a whole frame was read
constexpr int LineShort = 1;   // the file ended inside the frame

// 16-bit words as files store them, little-endian whatever the host's byte
// order: Count words from 2 * Count bytes, and back. Bytes and Words may be
// the same memory.
void Le16_To_Words(const uint8_t *Bytes, size_t Count, int16_t *Words);
void Words_To_Le16(const int16_t *Words, size_t Count, uint8_t *Bytes);

// Writes Len samples (little-endian); returns the number written.
int Write_lbc(const int16_t *Dpnt, int Len, FILE *Fp);
// Writes one coded frame, its length taken from its header; returns the
// number of whole frames written (1 or 0).
int Line_Wr(const uint8_t *Line, FILE *Fp);
// Reads one coded frame into Line (LBC_MAX_FRAME_BYTES bytes); *Len gets
// the number of bytes read. Returns LineEof, LineOk or LineShort.
int Line_Rd(uint8_t *Line, int *Len, FILE *Fp);
