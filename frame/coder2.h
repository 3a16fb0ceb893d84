// SPDX-License-Identifier: BSD-2-Clause
// The frame encoder: one frame of 240 input samples in, one coded frame out.
#pragma once

#include "codec/lbctypes.h"

// Enc: in-out, CodStat set to its initial value (see CodStatRec).
void Init_Coder(lbc_encoder *Enc);
// Codes one frame: at 5.3 kbit/s resets the search budget first
// (reset_max_time), then codes the frame as speech or, when the VAD (the
// format's, or the noise-robust one for VadRobust) finds noise, as a SID or
// untransmitted frame (Cod_Cng). Noise the robust detector finds too loud
// for the comfort noise is coded as speech at 5.3 kbit/s whatever WrkRate.
// Enc: in-out, the channel's encoder: reads WrkRate (left as it was),
//      UseHp, UseVx and the design taps; updates CodStat, CodCng, VadStat or
//      VadRob, and extra.
// DataBuff: in-out, double[240], the input frame on the 16-bit PCM scale;
//           used as working storage.
// Vout: out, unsigned char[24], the coded frame, FrameLength(Vout[0]) bytes
//       long, the rest 0.
void Coder(lbc_encoder *Enc, double *DataBuff, unsigned char *Vout);
