// SPDX-License-Identifier: BSD-2-Clause
// LPC analysis, perceptual weighting, impulse response and ringing model of
// the encoder; synthesis filter and formant postfilter of the decoder.
#include "codec/lpc2.h"
#include "codec/lanes.h"
#include "codec/tab2.h"
#include "codec/util2.h"

#include <cmath>

namespace {

constexpr int HistBuf = PITCH_MAX + SUBFR_LEN;        // shaping history plus one subframe

// While a filter runs, its signals are kept in time order: a history buffer
// holds the filter memory, oldest first, followed by the new samples, so
// that a step appends its value instead of shifting the memory.

// The newest-first memory Mem as the first LPC_ORDER values of a history.
void Mem_To_Hist(double *H, const double *Mem)
{
    for (int k = 0; k < LPC_ORDER; k++)
        H[LPC_ORDER - 1 - k] = Mem[k];
}

// The newest-first memory of the samples before End.
void Hist_To_Mem(double *Mem, const double *End)
{
    for (int k = 0; k < LPC_ORDER; k++)
        Mem[k] = End[-1 - k];
}

// Sum over k = 0..9 of c[k] * Now[-1 - k] in ascending k: the DotProd of c
// with the newest-first memory of the sample that goes to Now.
inline double Past_Sum(const double *c, const double *Now)
{
    double Sum = 0.0;
    for (int k = 0; k < LPC_ORDER; k++)
        Sum += c[k] * Now[-1 - k];
    return Sum;
}

// The same on two independent runs at once, one per lane.
inline Lanes2 Past_Sum(const double *c, const Lanes2 *Now)
{
    Lanes2 Sum = {};
    for (int k = 0; k < LPC_ORDER; k++)
        Sum += Splat2(c[k]) * Now[-1 - k];
    return Sum;
}

// One sample of the pole-zero filter (1 - sum zero z^-k) / (1 - sum pole z^-k)
// at position n of its input history In and output history Out: computes
// both sums from the memories as they are, then appends x and the output.
inline double Pole_Zero_Step(double x, const double *Zero, const double *Pole, double *In,
                             double *Out, int n)
{
    double v = x - Past_Sum(Zero, &In[n]);
    In[n] = x;
    v = v + Past_Sum(Pole, &Out[n]);
    Out[n] = v;
    return v;
}

// One sample of the synthesis filter 1/A(z) followed by the weighting filter,
// both running on the reconstructed speech kept in Syn (the weighted output
// in Wgt), at position n. Returns the weighted sample; *Rec receives the
// reconstructed one.
inline double Cascade_Step(double x, const double *QntLpc, const double *PerLpc, double *Syn,
                           double *Wgt, int n, double *Rec)
{
    double y = x + Past_Sum(QntLpc, &Syn[n]);
    *Rec = y;
    return Pole_Zero_Step(y, PerLpc, PerLpc + LPC_ORDER, Syn, Wgt, n);
}

// Runs the synthesis, weighting and noise shaping cascade of one subframe
// twice side by side: lane 0 from zero memories with a unit impulse at
// sample 0 (the impulse response, Resp), lane 1 from the memories Fir0, Iir0
// and the weighted history PrevErr with zero input (the ringing, Ring). The
// subframe's weighted samples are appended behind the history for the
// shaping filter.
void Shaped_Responses(double *Resp, double *Ring, const double *QntLpc, const double *PerLpc,
                      const double *Fir0, const double *Iir0, const double *PrevErr, PwRec Pw)
{
    const double *Zero = PerLpc;
    const double *Pole = PerLpc + LPC_ORDER;
    Lanes2 Syn[LPC_ORDER + SUBFR_LEN], Wgt[LPC_ORDER + SUBFR_LEN];
    for (int k = 0; k < LPC_ORDER; k++) {
        Syn[LPC_ORDER - 1 - k] = Lanes2{0.0, Fir0[k]};
        Wgt[LPC_ORDER - 1 - k] = Lanes2{0.0, Iir0[k]};
    }
    Lanes2 Buff[HistBuf];
    for (int k = 0; k < PITCH_MAX; k++)
        Buff[k] = Lanes2{0.0, PrevErr[k]};

    const Lanes2 Gain = Splat2(Pw.HnsGain);
    for (int i = 0; i < SUBFR_LEN; i++) {
        const int n = LPC_ORDER + i;
        const Lanes2 x = {i == 0 ? 1.0 : 0.0, 0.0};
        const Lanes2 y = x + Past_Sum(QntLpc, &Syn[n]);
        Lanes2 v = y - Past_Sum(Zero, &Syn[n]);
        Syn[n] = y;
        v = v + Past_Sum(Pole, &Wgt[n]);
        Wgt[n] = v;
        Buff[PITCH_MAX + i] = v;
        const Lanes2 r = v - Gain * Buff[PITCH_MAX + i - Pw.HnsLag];
        Resp[i] = r[0];
        Ring[i] = r[1];
    }
}

}  // namespace

void Comp_Lpc(double *UnqLpc, double *Acf, const double *PrevDat, const double *DataBuff,
              int16_t *SineDet)
{
    double Signal[LPC_FRAME - SUBFR_LEN + FRAME_LEN];
    for (int i = 0; i < LPC_FRAME - SUBFR_LEN; i++)
        Signal[i] = PrevDat[i];
    for (int i = 0; i < FRAME_LEN; i++)
        Signal[LPC_FRAME - SUBFR_LEN + i] = DataBuff[i];

    for (int s = 0; s < SUBFRAMES; s++) {
        // The windowed segment with zeros behind it, so that the sums of all
        // lags run side by side over 180 terms: the zero products after the
        // last real term of a lag leave its sum unchanged.
        double x[LPC_FRAME + 12] = {};
        for (int i = 0; i < LPC_FRAME; i++)
            x[i] = Signal[SUBFR_LEN * s + i] * HammingWindowTable[i];
        double Sum[12];
        DotProd_Shifts<12>(Sum, x, x, LPC_FRAME);

        double *R = &Acf[(LPC_ORDER + 1) * s];
        R[0] = Sum[0] / 32400.0;
        R[0] = R[0] * 1.0009765625;  // white-noise correction
        for (int k = 1; k <= LPC_ORDER; k++)
            R[k] = R[0] == 0.0 ? 0.0 : Sum[k] / 32400.0 * BinomialWindowTable[k - 1];

        double k2;
        Durbin(&UnqLpc[LPC_ORDER * s], &R[1], R[0], &k2);

        // One detector flag per subframe, newest in bit 0.
        *SineDet = static_cast<int16_t>(static_cast<uint16_t>(*SineDet) << 1);
        if (k2 > 0.95)
            *SineDet = static_cast<int16_t>(*SineDet + 1);
    }

    // Bit 15 marks a tone: 14 or more of the last 15 subframes flagged.
    uint16_t Word = static_cast<uint16_t>(*SineDet) & 0x7fff;
    int Count = 0;
    for (int b = 0; b < 15; b++)
        Count += (Word >> b) & 1;
    if (Count > 13)
        Word |= 0x8000;
    *SineDet = static_cast<int16_t>(Word);
}

double Durbin(double *Lpc, const double *Corr, double Err, double *Pk2)
{
    for (int i = 0; i < LPC_ORDER; i++)
        Lpc[i] = 0.0;

    for (int i = 0; i < LPC_ORDER; i++) {
        double Sum = 0.0;
        for (int j = 0; j < i; j++)
            Sum += Lpc[j] * Corr[i - j - 1];
        double e = Corr[i] - Sum;

        if (std::fabs(e) >= Err) {
            *Pk2 = 0.99;  // unstable: keep the lower order
            break;
        }

        double k = e / Err;
        Lpc[i] = k;
        Err = Err - e * k;
        if (i == 1)
            *Pk2 = -k;

        double Old[LPC_ORDER];
        for (int j = 0; j < i; j++)
            Old[j] = Lpc[j];
        for (int j = 0; j < i; j++)
            Lpc[j] = Old[j] - k * Old[i - 1 - j];
    }
    return Err;
}

void Wght_Lpc(double *PerLpc, const double *UnqLpc)
{
    for (int s = 0; s < SUBFRAMES; s++) {
        for (int k = 0; k < LPC_ORDER; k++) {
            PerLpc[2 * LPC_ORDER * s + k] = UnqLpc[LPC_ORDER * s + k] * PerFiltZeroTable[k];
            PerLpc[2 * LPC_ORDER * s + LPC_ORDER + k] = UnqLpc[LPC_ORDER * s + k] * PerFiltPoleTable[k];
        }
    }
}

void Error_Wght(CodStatRec *Cs, double *Dpnt, const double *PerLpc)
{
    double In[LPC_ORDER + FRAME_LEN], Out[LPC_ORDER + FRAME_LEN];
    Mem_To_Hist(In, Cs->WghtFirMem);
    Mem_To_Hist(Out, Cs->WghtIirMem);
    for (int s = 0; s < SUBFRAMES; s++) {
        const double *Zero = &PerLpc[2 * LPC_ORDER * s];
        for (int i = 0; i < SUBFR_LEN; i++) {
            const int n = SUBFR_LEN * s + i;
            Dpnt[n] = Pole_Zero_Step(Dpnt[n], Zero, Zero + LPC_ORDER, In, Out, LPC_ORDER + n);
        }
    }
    Hist_To_Mem(Cs->WghtFirMem, &In[LPC_ORDER + FRAME_LEN]);
    Hist_To_Mem(Cs->WghtIirMem, &Out[LPC_ORDER + FRAME_LEN]);
}

void Comp_Ir(double *ImpResp, const double *QntLpc, const double *PerLpc, PwRec Pw)
{
    const double Zeros[PITCH_MAX] = {};
    double Ring[SUBFR_LEN];
    Shaped_Responses(ImpResp, Ring, QntLpc, PerLpc, Zeros, Zeros, Zeros, Pw);
}

void Comp_Ir_Ring(CodStatRec *Cs, double *ImpResp, double *Dpnt, const double *QntLpc,
                  const double *PerLpc, const double *PrevErr, PwRec Pw)
{
    double Ring[SUBFR_LEN];
    Shaped_Responses(ImpResp, Ring, QntLpc, PerLpc, Cs->RingFirMem, Cs->RingIirMem,
                     PrevErr, Pw);
    for (int i = 0; i < SUBFR_LEN; i++)
        Dpnt[i] = Dpnt[i] - Ring[i];
}

void Sub_Ring(CodStatRec *Cs, double *Dpnt, const double *QntLpc, const double *PerLpc,
              const double *PrevErr, PwRec Pw)
{
    double ImpResp[SUBFR_LEN];
    Comp_Ir_Ring(Cs, ImpResp, Dpnt, QntLpc, PerLpc, PrevErr, Pw);
}

void Upd_Ring(CodStatRec *Cs, double *Dpnt, const double *QntLpc, const double *PerLpc,
              double *PrevErr)
{
    for (int k = 0; k < PITCH_MAX - SUBFR_LEN; k++)
        PrevErr[k] = PrevErr[k + SUBFR_LEN];

    double Syn[LPC_ORDER + SUBFR_LEN], Wgt[LPC_ORDER + SUBFR_LEN];
    Mem_To_Hist(Syn, Cs->RingFirMem);
    Mem_To_Hist(Wgt, Cs->RingIirMem);
    for (int i = 0; i < SUBFR_LEN; i++)
        PrevErr[PITCH_MAX - SUBFR_LEN + i] =
            Cascade_Step(Dpnt[i], QntLpc, PerLpc, Syn, Wgt, LPC_ORDER + i, &Dpnt[i]);
    Hist_To_Mem(Cs->RingFirMem, &Syn[LPC_ORDER + SUBFR_LEN]);
    Hist_To_Mem(Cs->RingIirMem, &Wgt[LPC_ORDER + SUBFR_LEN]);
}

void Synt(DecStatRec *Ds, double *Dpnt, const double *Lpc)
{
    double Syn[LPC_ORDER + SUBFR_LEN];
    Mem_To_Hist(Syn, Ds->SynMem);
    for (int i = 0; i < SUBFR_LEN; i++) {
        double y = Dpnt[i] + Past_Sum(Lpc, &Syn[LPC_ORDER + i]);
        Syn[LPC_ORDER + i] = y;
        Dpnt[i] = y;
    }
    Hist_To_Mem(Ds->SynMem, &Syn[LPC_ORDER + SUBFR_LEN]);
}

namespace {

// The formant postfilter's zero and pole coefficients from a subframe's LPC set.
void Post_Coefs(const double *Lpc, double *Zero, double *Pole)
{
    for (int k = 0; k < LPC_ORDER; k++) {
        Zero[k] = Lpc[k] * PostFiltZeroTable[k];
        Pole[k] = Lpc[k] * PostFiltPoleTable[k];
    }
}

// Updates PostTilt from the postfilter's input x (one subframe) and returns
// the tilt factor; *Energy receives the input's energy. Both products run
// side by side, each in ascending order.
double Post_Tilt(DecStatRec *Ds, const double *x, double *Energy)
{
    double r1 = 0.0, r0 = 0.0;
    for (int i = 0; i < SUBFR_LEN - 1; i++) {
        r1 += x[i] * x[i + 1];
        r0 += x[i] * x[i];
    }
    r0 += x[SUBFR_LEN - 1] * x[SUBFR_LEN - 1];
    double t = r0 > MinEnergy ? r1 / r0 : 0.0;
    Ds->PostTilt = Ds->PostTilt * 0.75 + t * 0.25;
    *Energy = r0;
    return Ds->PostTilt * -0.25;
}

// Tilt compensation 1 + g z^-1 of the pole-zero outputs of one subframe,
// Out[LPC_ORDER..] in a history whose Out[LPC_ORDER - 1] is the previous
// subframe's last output.
void Post_Tilt_Out(double *Tv, const double *Out, double g)
{
    for (int i = 0; i < SUBFR_LEN; i++)
        Tv[i] = Out[LPC_ORDER + i] + Out[LPC_ORDER + i - 1] * g;
}

}  // namespace

double Spf(DecStatRec *Ds, double *Tv, const double *Lpc)
{
    double Zero[LPC_ORDER];
    double Pole[LPC_ORDER];
    Post_Coefs(Lpc, Zero, Pole);

    double r0;
    double g = Post_Tilt(Ds, Tv, &r0);

    double In[LPC_ORDER + SUBFR_LEN], Out[LPC_ORDER + SUBFR_LEN];
    Mem_To_Hist(In, Ds->PostFirMem);
    Mem_To_Hist(Out, Ds->PostIirMem);
    for (int i = 0; i < SUBFR_LEN; i++)
        Pole_Zero_Step(Tv[i], Zero, Pole, In, Out, LPC_ORDER + i);
    Hist_To_Mem(Ds->PostFirMem, &In[LPC_ORDER + SUBFR_LEN]);
    Hist_To_Mem(Ds->PostIirMem, &Out[LPC_ORDER + SUBFR_LEN]);
    Post_Tilt_Out(Tv, Out, g);
    return r0;
}

namespace {

// Synthesis and formant postfilter of one subframe, Dpnt the excitation in
// and the tilt-compensated output out; returns the energy to keep (Spf's
// value, the target of Scale). The synthesis and the postfilter's pole-zero
// section run sample by sample in one loop, so that their two recursions
// overlap. With Prev, the same loop scales the previous subframe's output
// (Scale_Step towards PrevQ, PostGain carried on): the gain recursion does
// not depend on the synthesis and runs in its shadow.
double Synt_Post_Sub(DecStatRec *Ds, double *Dpnt, const double *Lpc, double *Prev, double PrevQ)
{
    double Zero[LPC_ORDER];
    double Pole[LPC_ORDER];
    Post_Coefs(Lpc, Zero, Pole);

    double Syn[LPC_ORDER + SUBFR_LEN], In[LPC_ORDER + SUBFR_LEN], Out[LPC_ORDER + SUBFR_LEN];
    Mem_To_Hist(Syn, Ds->SynMem);
    Mem_To_Hist(In, Ds->PostFirMem);
    Mem_To_Hist(Out, Ds->PostIirMem);
    double Gain = Ds->PostGain;
    for (int i = 0; i < SUBFR_LEN; i++) {
        const int n = LPC_ORDER + i;
        double y = Dpnt[i] + Past_Sum(Lpc, &Syn[n]);
        Syn[n] = y;
        Pole_Zero_Step(y, Zero, Pole, In, Out, n);
        if (Prev)
            Prev[i] = Scale_Step(&Gain, PrevQ, Prev[i]);
    }
    Ds->PostGain = Gain;
    Hist_To_Mem(Ds->SynMem, &Syn[LPC_ORDER + SUBFR_LEN]);
    Hist_To_Mem(Ds->PostFirMem, &In[LPC_ORDER + SUBFR_LEN]);
    Hist_To_Mem(Ds->PostIirMem, &Out[LPC_ORDER + SUBFR_LEN]);

    double r0;
    double g = Post_Tilt(Ds, &Syn[LPC_ORDER], &r0);
    Post_Tilt_Out(Dpnt, Out, g);
    return r0;
}

}  // namespace

void Synt_Post_Frame(DecStatRec *Ds, double *DataBuff, const double *QntLpc)
{
    double *Prev = nullptr;
    double PrevQ = 0.0;
    for (int s = 0; s < SUBFRAMES; s++) {
        double *Tv = &DataBuff[s * SUBFR_LEN];
        const double Sen = Synt_Post_Sub(Ds, Tv, &QntLpc[s * LPC_ORDER], Prev, PrevQ);
        PrevQ = Scale_Target(Tv, Sen);
        Prev = Tv;
    }
    Scale_Gain(Ds, Prev, PrevQ);
}
