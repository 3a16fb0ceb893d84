// SPDX-License-Identifier: BSD-2-Clause
// The frame encoder: one frame of 240 input samples in, one coded frame out.
#pragma once

#include "codec/lbctypes.h"

// Enc: in-out, CodStat set to its initial value (see CodStatRec).
void Init_Coder(lbc_encoder *Enc);
// Codes one frame: at 5.3 kbit/s resets the search budget first
// (reset_max_time), then codes the frame as speech or, when the VAD finds
// noise, as a SID or untransmitted frame (Cod_Cng).
// Enc: in-out, the channel's encoder: reads WrkRate, UseHp, UseVx and the
//      design taps; updates CodStat, CodCng, VadStat and extra.
// DataBuff: in-out, double[240], the input frame on the 16-bit PCM scale;
//           used as working storage.
// Vout: out, unsigned char[24], the coded frame, FrameLength(Vout[0]) bytes
//       long, the rest 0.
void Coder(lbc_encoder *Enc, double *DataBuff, unsigned char *Vout);
// Coder of the codec's build for x86-64-v3 processors (CMake option
// LBC_X86_64_V3: the library's sources compiled a second time for that
// instruction set, without fused multiply-adds, so that it codes every frame
// to the same bits). Defined only in that build, whose other names are all
// local to it; the API chooses between the two builds.
extern "C" void Coder_V3(lbc_encoder *Enc, double *DataBuff, unsigned char *Vout);
