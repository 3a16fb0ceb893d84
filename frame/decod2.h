// SPDX-License-Identifier: BSD-2-Clause
// The frame decoder: one coded frame in, 240 samples of speech out.
#pragma once

#include "codec/lbctypes.h"

// Dec: in-out, DecStat set to its initial value (see DecStatRec).
void Init_Decod(lbc_decoder *Dec);
// Decodes one frame: a good active frame, an erased one (concealed as speech
// after speech, as an untransmitted frame after noise) or a SID or
// untransmitted frame (Dec_Cng); then synthesis and, with UsePf, the
// postfilters.
// Dec: in-out, the channel's decoder: reads UsePf; updates WrkRate (from an
//      active frame's header), DecStat and DecCng.
// DataBuff: out, double[240], the speech on the 16-bit PCM scale, unrounded.
// Vinp: in, unsigned char[24], the coded frame (not read when Crc is nonzero).
// Crc: nonzero for an erased frame.
void Decod(lbc_decoder *Dec, double *DataBuff, const unsigned char *Vinp, int Crc);
// Decod, then the speech rounded to 16-bit samples (To_Samples): the frame
// as lbc_decode returns it.
// Pcm: out, int16_t[240].
void Decod_Pcm(lbc_decoder *Dec, int16_t *Pcm, const unsigned char *Vinp, int Crc);
// Decod_Pcm of the codec's build for x86-64-v3 processors (see Coder_V3).
extern "C" void Decod_V3(lbc_decoder *Dec, int16_t *Pcm, const unsigned char *Vinp, int Crc);
