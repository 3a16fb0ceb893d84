// SPDX-License-Identifier: BSD-2-Clause
// LPC analysis, perceptual weighting, impulse response and ringing model of
// the encoder; synthesis filter and formant postfilter of the decoder; the
// postfilter pre-compensation of the encoder's higher complexity levels
// (lpc2pre.cpp).
#pragma once

#include <cstdint>

#include "codec/lbctypes.h"

// An LPC set is 10 predictor coefficients a1..a10 of A(z) = 1 - sum ak z^-k;
// a frame's block holds four sets, subframe s at 10 s. Filter memories are
// newest first, histories oldest first; signals are on the 16-bit PCM scale.

// ------------------------------------------------------------ LPC analysis
// UnqLpc: out, double[40], the unquantised LPC set of each subframe.
// Acf: out, double[44], the four subframes' 11 autocorrelations, for the
//      comfort-noise history (Update_Acf).
// PrevDat: in, double[120], the high-passed input before the frame
//          (CodStat.SpeechHist, oldest first).
// DataBuff: in, double[240], the high-passed frame.
// SineDet: in-out, the tone detector word (CodStat.SineDet): one flag per
//          subframe shifted in at bit 0, bit 15 set for a tone.
void Comp_Lpc(double *UnqLpc, double *Acf, const double *PrevDat, const double *DataBuff,
              int16_t *SineDet);
// Lpc: out, double[10], the predictor of the order reached (the rest 0).
// Corr: in, double[10], autocorrelations r1..r10.
// Err: r0.
// Pk2: out, minus the second reflection coefficient, or 0.99 when the
//      recursion stops unstable.
// Returns the prediction error energy of the order reached.
double Durbin(double *Lpc, const double *Corr, double Err, double *Pk2);

// ------------------------------------------------- perceptual weighting
// PerLpc: out, double[80], per subframe the 10 zero then the 10 pole
//         coefficients of the weighting filter A(z/0.9)/A(z/0.5).
// UnqLpc: in, double[40], the unquantised LPC sets (Comp_Lpc).
void Wght_Lpc(double *PerLpc, const double *UnqLpc);
// Cs: in-out, the weighting filter memories WghtFirMem and WghtIirMem.
// Dpnt: in-out, double[240], the frame, weighted in place.
// PerLpc: in, double[80], the weighting coefficients (Wght_Lpc).
void Error_Wght(CodStatRec *Cs, double *Dpnt, const double *PerLpc);

// ------------------------------------- impulse response and ringing model
// The encoder models one subframe's cascade: synthesis 1/A(z) with the
// quantised set, weighting, and harmonic noise shaping 1 - g z^-L.
//
// Comp_Ir and Sub_Ring are the reference forms of the two halves of
// Comp_Ir_Ring, which the encoder uses: reached only from the tests.
// ImpResp: out, double[60], the cascade's response to a unit impulse from rest.
// QntLpc: in, double[10], the subframe's quantised LPC set.
// PerLpc: in, double[20], the subframe's weighting coefficients (Wght_Lpc).
// Pw: in, the subframe's shaping lag and gain (Comp_Pw).
void Comp_Ir(double *ImpResp, const double *QntLpc, const double *PerLpc, PwRec Pw);
// Cs: in, the ringing memories RingFirMem and RingIirMem (left unchanged).
// Dpnt: in-out, double[60], the target; on return minus the ringing, the
//       cascade's output for zero input from those memories.
// PrevErr: in, double[145], the weighted reconstruction before the subframe
//          (CodStat.WgtSynHist, oldest first), the shaping's past.
// QntLpc, PerLpc, Pw: as for Comp_Ir.
void Sub_Ring(CodStatRec *Cs, double *Dpnt, const double *QntLpc, const double *PerLpc,
              const double *PrevErr, PwRec Pw);
// Comp_Ir and Sub_Ring of one subframe in one pass, with the same results.
// Cs: in (left unchanged); ImpResp: out; Dpnt: in-out; the rest as above.
void Comp_Ir_Ring(CodStatRec *Cs, double *ImpResp, double *Dpnt, const double *QntLpc,
                  const double *PerLpc, const double *PrevErr, PwRec Pw);
// Cs: in-out, RingFirMem and RingIirMem carried to the next subframe.
// Dpnt: in-out, double[60], the subframe's excitation in, the reconstructed
//       speech out.
// QntLpc, PerLpc: as for Comp_Ir.
// PrevErr: in-out, double[145], the weighted reconstruction (oldest first):
//          shifted by 60, the subframe's weighted output appended.
void Upd_Ring(CodStatRec *Cs, double *Dpnt, const double *QntLpc, const double *PerLpc,
              double *PrevErr);

// ---------------------------------------------- synthesis and postfilter
// Ds: in-out, the synthesis memory SynMem.
// Dpnt: in-out, double[60], the excitation in, the speech out.
// Lpc: in, double[10], the subframe's LPC set.
void Synt(DecStatRec *Ds, double *Dpnt, const double *Lpc);
// Spf is the reference form of the formant postfilter, which the
// decoder runs inside Synt_Post_Frame: reached only from the tests.
// Ds: in-out, PostTilt, PostFirMem and PostIirMem.
// Tv: in-out, double[60], the synthesised speech in, the postfiltered
//     speech (A(z/0.65)/A(z/0.75), then the tilt compensation) out.
// Lpc: in, double[10], the subframe's LPC set.
// Returns the energy of the input (sum of squares), the target of Scale.
double Spf(DecStatRec *Ds, double *Tv, const double *Lpc);
// Synt, Spf and Scale of each subframe of a frame in turn, with the same
// results: the synthesis and the postfilter's pole-zero section run sample
// by sample in one loop, so that their two recursions overlap, and each
// subframe's gain scaling runs inside the next subframe's loop (it does not
// depend on it), the last one's after it.
// Ds: in-out, SynMem, PostTilt, PostFirMem, PostIirMem and PostGain.
// DataBuff: in-out, double[240], the excitation in, the postfiltered,
//           scaled speech out.
// QntLpc: in, double[40], the four subframes' LPC sets.
void Synt_Post_Frame(DecStatRec *Ds, double *DataBuff, const double *QntLpc);

// ------------------------------- postfilter pre-compensation (lpc2pre.cpp)
// For the encoder's higher complexity levels: the weighted speech the
// encoder codes towards through the inverse of the decoder's formant
// postfilter, A(z/0.825) / A(z/0.715) (the postfilter's factors widened by
// 1.1), built from the LPC sets the decoder will use, with each subframe's
// energy restored.
// Out: out, double[240], the pre-compensated frame.
// In: in, the frame's 240 weighted samples, with at least 40 samples of
//     weighted history before In[0] (the filter starts from rest 40 samples
//     before the frame, with PrevLpc).
// PrevLpc: in, double[10], the previous frame's last decoded LPC set.
// QntLpc: in, double[40], the frame's four decoded LPC sets, one per
//         subframe. Each subframe's gain, the one that gives its filtered
//         samples the energy of its input, is reached linearly from the one
//         before (the warm-up's for the first subframe).
void Post_Precomp(double *Out, const double *In, const double *PrevLpc, const double *QntLpc);
