// SPDX-License-Identifier: BSD-2-Clause
// Postfilter pre-compensation, for the encoder's higher complexity levels:
// the weighted speech the encoder codes towards passes through the inverse
// of the decoder's formant postfilter, so that after the postfilter the
// envelope comes back as it was while the coding noise keeps the
// postfilter's shaping.
#include "codec/lpc2.h"
#include "codec/util2.h"

#include <cmath>

namespace {

// Samples before the frame filtered first, so that the filter's memories
// have settled when the frame starts (its poles lie within radius 0.715).
constexpr int PreWarmup = 40;

// The zero and pole factors of the inverse, the postfilter's pole and zero
// factors (0.75, 0.65) widened by 1.1: A(z/0.825) / A(z/0.715).
constexpr double PreZeroFactor = 0.825;
constexpr double PrePoleFactor = 0.715;

// Zero[k] = Lpc[k] * 0.825^(k + 1), Pole[k] = Lpc[k] * 0.715^(k + 1).
void Pre_Coefs(const double *Lpc, double *Zero, double *Pole)
{
    double z = PreZeroFactor, p = PrePoleFactor;
    for (int k = 0; k < LPC_ORDER; k++) {
        Zero[k] = Lpc[k] * z;
        Pole[k] = Lpc[k] * p;
        z *= PreZeroFactor;
        p *= PrePoleFactor;
    }
}

// Filters In[Begin..End-1] into Out with the pole-zero filter of Lpc,
// reading the past inputs from In and the past outputs from Out; both hold
// LPC_ORDER zeros before the signal. The zero section runs first over the
// whole segment; the pole section's sum takes the oldest output first, so
// that only its last term waits for the output just computed.
void Pre_Filter(double *Out, const double *In, int Begin, int End, const double *Lpc)
{
    double Zero[LPC_ORDER], Pole[LPC_ORDER];
    Pre_Coefs(Lpc, Zero, Pole);
    for (int n = Begin; n < End; n++) {
        double v = 0.0;
        for (int k = LPC_ORDER - 1; k >= 0; k--)
            v += Zero[k] * In[n - 1 - k];
        Out[n] = In[n] - v;
    }
    for (int n = Begin; n < End; n++) {
        double v = 0.0;
        for (int k = LPC_ORDER - 1; k >= 0; k--)
            v += Pole[k] * Out[n - 1 - k];
        Out[n] = Out[n] + v;
    }
}

// The gain that gives Out[Begin..End-1] the energy of In[Begin..End-1].
double Energy_Gain(const double *Out, const double *In, int Begin, int End)
{
    const double Ein = DotProd(&In[Begin], &In[Begin], End - Begin);
    const double Eout = DotProd(&Out[Begin], &Out[Begin], End - Begin);
    return Eout > MinEnergy ? std::sqrt(Ein / Eout) : 1.0;
}

}  // namespace

void Post_Precomp(double *Out, const double *In, const double *PrevLpc, const double *QntLpc)
{
    // The warm-up: the last PreWarmup samples before the frame, from rest,
    // with the previous frame's last filter.
    double X[LPC_ORDER + PreWarmup + FRAME_LEN] = {}, Y[LPC_ORDER + PreWarmup + FRAME_LEN] = {};
    for (int n = 0; n < PreWarmup + FRAME_LEN; n++)
        X[LPC_ORDER + n] = In[n - PreWarmup];
    double *x = &X[LPC_ORDER], *y = &Y[LPC_ORDER];
    Pre_Filter(y, x, 0, PreWarmup, PrevLpc);
    double Gain = Energy_Gain(y, x, 0, PreWarmup);
    // Each subframe with its own filter, the gain moving linearly from the
    // previous subframe's (the warm-up's for the first) to its own.
    for (int s = 0; s < SUBFRAMES; s++) {
        const int Begin = PreWarmup + SUBFR_LEN * s;
        Pre_Filter(y, x, Begin, Begin + SUBFR_LEN, &QntLpc[LPC_ORDER * s]);
        const double Next = Energy_Gain(y, x, Begin, Begin + SUBFR_LEN);
        for (int i = 0; i < SUBFR_LEN; i++) {
            const double w = (i + 1) * (1.0 / SUBFR_LEN);
            Out[SUBFR_LEN * s + i] = y[Begin + i] * (Gain + (Next - Gain) * w);
        }
        Gain = Next;
    }
}
