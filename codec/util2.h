// SPDX-License-Identifier: BSD-2-Clause
// Sample conversion, bit packing of the frame parameters and a few small
// signal helpers.
#pragma once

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

int FrameLength(unsigned char FirstByte);
// Rounds half away from zero and saturates to 16 bits, as speech is written.
inline int16_t ToSample(double x)
{
    if (x < -32767.5) return -32768;
    if (x > 32766.5) return 32767;
    if (x < 0.0) return static_cast<int16_t>(x - 0.5);
    return static_cast<int16_t>(x + 0.5);
}

void Line_Pack(const LineRec *Line, unsigned char *Vout, FrameType FrType, int32_t Rate);
int16_t *Par2Ser(int32_t Inp, int16_t *Pnt, int BitNum);
// Rate: the decoder's rate, set from the header of an active frame.
LineRec Line_Unpk(const unsigned char *Vinp, FrameType *Ftyp, int16_t Crc, int32_t *Rate);
int32_t Ser2Par(int16_t **Pnt, int Count);

void Rem_Dc(CodStatRec *Cs, double *Dpnt, int UseHp);
void Mem_Shift(double *PrevDat, double *DataBuff);
void Scale(DecStatRec *Ds, double *Tv, double Sen);
int16_t Rand_lbc(int16_t *p);
