// SPDX-License-Identifier: BSD-2-Clause
// Sample conversion, bit packing of the frame parameters and a few small
// signal helpers.
#pragma once

#include <cmath>
#include <cstdint>

#include "codec/lbctypes.h"

// Limits an excitation value to the 16-bit range without rounding it.
inline double Clip16(double x)
{
    if (x < -32767.5) return -32768.0;
    if (x > 32766.5) return 32767.0;
    return x;
}

// Sum of in1[i] * in2[i] for i = 0..len-1, accumulated from 0.0 in ascending
// order (0.0 for len <= 0). Inline so that the short fixed-length products of
// the filters unroll where they are used.
inline double DotProd(const double *in1, const double *in2, int len)
{
    double sum = 0.0;
    for (int i = 0; i < len; i++)
        sum += in1[i] * in2[i];
    return sum;
}

// The 2-bit header that opens every coded frame: the frame's type and, for
// an active frame, its rate.
enum FrameHeader : int32_t {
    HeaderActive63 = 0,
    HeaderActive53 = 1,
    HeaderSid = 2,
    HeaderUntransmitted = 3,
};

// Returns the length in bytes of the frame whose first byte is FirstByte:
// 24, 20, 4 or 1 by its header.
int FrameLength(unsigned char FirstByte);
// Rounds half away from zero and saturates to 16 bits, as speech is written:
// x - 0.5 below zero, x + 0.5 otherwise, limited to the 16-bit range
// (Rounded_Sample) and truncated. Written without branches, so that a loop
// over many samples runs them side by side; the half takes the sign of x,
// which differs from "below zero" only at -0.0, where both round to 0.
inline double Rounded_Sample(double x)
{
    double r = x + std::copysign(0.5, x);
    r = r < -32768.0 ? -32768.0 : r;
    return r > 32767.0 ? 32767.0 : r;
}
inline int16_t ToSample(double x)
{
    return static_cast<int16_t>(static_cast<int32_t>(Rounded_Sample(x)));
}
// pcm: out, int16_t[240], ToSample of each value of the frame x (double[240]).
void To_Samples(int16_t *pcm, const double *x);

// ------------------------------------------------------------ bit packing
// Fields are written least significant bit first, bit k of a frame in bit
// k mod 8 of byte k / 8.
// Line: in, the frame's parameters; only those of its type are read.
// Vout: out, unsigned char[24], the coded frame; all 24 bytes are written,
//       those past the frame's length 0.
// FrType: the frame's type.
// Rate: the layout of an active frame, Rate63 or Rate53.
void Line_Pack(const LineRec *Line, unsigned char *Vout, FrameType FrType, int32_t Rate);
// Inp: the value; its BitNum low bits are written, least significant first.
// Pnt: out, int16_t[BitNum], one bit per element.
// Returns Pnt + BitNum.
int16_t *Par2Ser(int32_t Inp, int16_t *Pnt, int BitNum);
// Vinp: in, unsigned char[24], the coded frame (not read when Crc is nonzero).
// Ftyp: out, the frame's type (left alone when Crc is nonzero).
// Crc: the caller's erasure word, stored in Erased; nonzero returns at once.
// Rate: in-out, the decoder's rate, set from the header of an active frame.
// Returns the parameters; Erased is 1 for a lag or gain index that no
// encoder sends.
LineRec Line_Unpk(const unsigned char *Vinp, FrameType *Ftyp, int16_t Crc, int32_t *Rate);
// Pnt: in-out, a cursor over one-bit elements, advanced by Count.
// Returns the Count bits read as a value, least significant first.
int32_t Ser2Par(int16_t **Pnt, int Count);

// --------------------------------------------------------- signal helpers
// Cs: in-out, the filter memories HpfInPrev and HpfOutPrev.
// Dpnt: in-out, double[240], the input frame, high-passed in place by
//       (1 - z^-1) / (1 - 0.9921875 z^-1).
// UseHp: 0 leaves the frame and the memories as they are.
void Rem_Dc(CodStatRec *Cs, double *Dpnt, int UseHp);
// PrevDat: in-out, double[120], the input before the frame
//          (CodStat.SpeechHist); on return the frame's last 120 samples.
// DataBuff: in-out, double[240], the frame; on return delayed by 60 samples:
//           PrevDat's last 60, then the frame's first 180.
void Mem_Shift(double *PrevDat, double *DataBuff);
// Ds: in-out, the smoothed gain PostGain.
// Tv: in-out, double[60], the postfiltered subframe, scaled in place
//     towards the energy Sen.
// Sen: the energy to keep, the postfilter input's (Spf).
void Scale(DecStatRec *Ds, double *Tv, double Sen);
// Scale in parts, for a caller that runs the gain recursion beside other
// work: Scale is Scale_Gain with Scale_Target's Q, and Scale_Gain is
// Scale_Step on each sample in turn.
// Tv: in, double[60]; Sen as for Scale.
// Returns Q, the step of the subframe's gain recursion.
double Scale_Target(const double *Tv, double Sen);
// Ds: in-out, PostGain. Tv: in-out, double[60], scaled in place.
void Scale_Gain(DecStatRec *Ds, double *Tv, double Q);
// One step of the gain recursion towards Q (Gain: in-out, PostGain before
// the subframe's first step), applied to the sample x: returns x scaled.
inline double Scale_Step(double *Gain, double Q, double x)
{
    *Gain = *Gain * 0.9375 + Q;
    return x * 1.0625 * *Gain;
}
// p: in-out, the seed: p * 521 + 259, kept to 16 bits.
// Returns the new seed.
int16_t Rand_lbc(int16_t *p);
