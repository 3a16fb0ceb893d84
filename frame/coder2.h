// SPDX-License-Identifier: BSD-2-Clause
// The frame encoder: one frame of 240 input samples in, one coded frame out.
#pragma once

#include "codec/lbctypes.h"

// Enc: in-out, CodStat set to its initial value (see CodStatRec).
void Init_Coder(lbc_encoder *Enc);
// Codes one frame: at 5.3 kbit/s resets the search budget first
// (reset_max_time), then codes the frame as speech (Code_Speech, or
// Code_Speech_Hi above complexity 0) or, when the VAD (the format's, or the
// noise-robust one for VadRobust) finds noise, as a SID or untransmitted
// frame (Cod_Cng). Noise the robust detector finds too loud for the comfort
// noise is coded as speech at 5.3 kbit/s whatever WrkRate, at every level.
// Enc: in-out, the channel's encoder: reads WrkRate (left as it was),
//      UseHp, UseVx, Complexity and the design taps; updates CodStat,
//      CodCng, VadStat or VadRob, and extra.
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

// ---------------------------------------- shared by the unit's two files
// After a subframe's searches: decodes its adaptive-codebook contribution
// into Vect, shifts the excitation history by one subframe and appends the
// subframe's total excitation (fixed part in Exc, adaptive part added here),
// limited to the 16-bit range, updates the taming errors and runs the
// weighted synthesis (Upd_Ring) on the unlimited excitation.
// CodStat: in-out, ExcHist, TameErr and the ringing model's memories.
// Exc: in-out, double[60]; Vect: out, double[60].
// Lpc, Wgt: in, the subframe's LPC set and weighting coefficients.
// Line: in, the subframe's lags and gains; Sfc: subframe 0..3; Rate: 0 = 6.3,
// 1 = 5.3 kbit/s.
void Update_Subframe(CodStatRec &CodStat, double *Exc, double *Vect, const double *Lpc,
                     const double *Wgt, const LineRec *Line, int Sfc, int Rate);
// Codes an active frame at complexity 1 or above (coder2hi.cpp), as
// Code_Speech does at 0 but for the choices of the level: the LSP index
// (the frame's own LSP analysis), the targets (pre-compensated for the
// postfilter, no harmonic noise shaping) and the searches.
// Enc: in-out, as for Coder.
// DataBuff: out, double[240], the frame's reconstruction (as Code_Speech).
// Dpnt: in, double[385], the weighted speech (history, then the frame).
// PerLpc: in, double[80], the weighting coefficients (Wght_Lpc).
// Acf: in, double[44], the four subframes' autocorrelations (Comp_Lpc).
// Line: in-out, the open-loop lags in; the frame's parameters out.
void Code_Speech_Hi(lbc_encoder *Enc, double *DataBuff, const double *Dpnt, const double *PerLpc,
                    const double *Acf, LineRec *Line);
