// SPDX-License-Identifier: BSD-2-Clause
// The WAV files the program writes itself: 8000 Hz, mono, 16-bit PCM, the
// samples after a 44-byte header whose sizes are completed at the end of a
// run or, on an output that cannot seek back, set for a stream of unknown
// length as sox writes it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>

// The header's size, and the data size it gives a stream whose length is
// not known.
constexpr uint32_t WavHeaderBytes = 44;
constexpr uint32_t WavStreamDataBytes = 0x7ffff000;

// Writes the header of DataBytes bytes of samples; false on a write error.
bool Write_Wav_Header(FILE *Fp, uint32_t DataBytes);

// Rewrites the header that starts at HeaderAt in the file Fp writes, with
// the size of everything after it (at most what a header can hold); false
// on an error.
bool Complete_Wav_Header(FILE *Fp, off_t HeaderAt);
