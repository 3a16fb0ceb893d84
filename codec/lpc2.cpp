// LPC analysis, perceptual weighting, impulse response and ringing model of
// the encoder; synthesis filter and formant postfilter of the decoder.
#include "lbc.h"
#include "tab2.h"

#include <cmath>

namespace {

constexpr double MinEnergy = 1.1754943508222875e-38;  // 2^-126
constexpr int HistBuf = PITCH_MAX + SUBFR_LEN;        // shaping history plus one subframe

// Moves a newest-first filter memory on by one sample and stores x at [0].
void Shift_In(double *Mem, double x)
{
    for (int k = LPC_ORDER - 1; k > 0; k--)
        Mem[k] = Mem[k - 1];
    Mem[0] = x;
}

// One sample of the pole-zero filter (1 - sum zero z^-k) / (1 - sum pole z^-k).
// Fir holds the past inputs, Iir the past outputs.
double Pole_Zero_Step(double x, const double *Zero, const double *Pole, double *Fir, double *Iir)
{
    double v = x - DotProd(Zero, Fir, LPC_ORDER);
    Shift_In(Fir, x);
    v = v + DotProd(Pole, Iir, LPC_ORDER);
    Shift_In(Iir, v);
    return v;
}

// One sample of the synthesis filter 1/A(z) followed by the weighting filter,
// both running on the reconstructed speech kept in Fir. Returns the weighted
// sample; *Syn receives the reconstructed one.
double Cascade_Step(double x, const double *QntLpc, const double *PerLpc, double *Fir, double *Iir,
                    double *Syn)
{
    double y = x + DotProd(QntLpc, Fir, LPC_ORDER);
    *Syn = y;
    return Pole_Zero_Step(y, PerLpc, PerLpc + LPC_ORDER, Fir, Iir);
}

// Runs the synthesis, weighting and noise shaping cascade for one subframe
// from the given memories, with an input of Impulse at sample 0 and zeros
// after it. Buff holds the weighted history in [0..144]; the subframe's
// weighted samples are appended behind it for the shaping filter.
void Shaped_Response(double *Resp, const double *QntLpc, const double *PerLpc, double *Fir,
                     double *Iir, double *Buff, double Impulse, PwRec Pw)
{
    for (int i = 0; i < SUBFR_LEN; i++) {
        double y;
        double v = Cascade_Step(i == 0 ? Impulse : 0.0, QntLpc, PerLpc, Fir, Iir, &y);
        Buff[PITCH_MAX + i] = v;
        Resp[i] = v - Pw.HnsGain * Buff[PITCH_MAX + i - Pw.HnsLag];
    }
}

}  // namespace

void Comp_Lpc(double *UnqLpc, const double *PrevDat, const double *DataBuff)
{
    double Signal[LPC_FRAME - SUBFR_LEN + FRAME_LEN];
    for (int i = 0; i < LPC_FRAME - SUBFR_LEN; i++)
        Signal[i] = PrevDat[i];
    for (int i = 0; i < FRAME_LEN; i++)
        Signal[LPC_FRAME - SUBFR_LEN + i] = DataBuff[i];

    double Acf[SUBFRAMES * (LPC_ORDER + 1)];
    for (int s = 0; s < SUBFRAMES; s++) {
        double x[LPC_FRAME];
        for (int i = 0; i < LPC_FRAME; i++)
            x[i] = Signal[SUBFR_LEN * s + i] * HammingWindowTable[i];

        double *R = &Acf[(LPC_ORDER + 1) * s];
        R[0] = DotProd(x, x, LPC_FRAME) / 32400.0;
        R[0] = R[0] * 1.0009765625;  // white-noise correction
        for (int k = 1; k <= LPC_ORDER; k++)
            R[k] = R[0] == 0.0
                       ? 0.0
                       : DotProd(x, x + k, LPC_FRAME - k) / 32400.0 * BinomialWindowTable[k - 1];

        double k2;
        Durbin(&UnqLpc[LPC_ORDER * s], &R[1], R[0], &k2);

        // One detector flag per subframe, newest in bit 0.
        CodStat.SineDet = static_cast<int16_t>(static_cast<uint16_t>(CodStat.SineDet) << 1);
        if (k2 > 0.95)
            CodStat.SineDet = static_cast<int16_t>(CodStat.SineDet + 1);
    }

    // Bit 15 marks a tone: 14 or more of the last 15 subframes flagged.
    uint16_t Word = static_cast<uint16_t>(CodStat.SineDet) & 0x7fff;
    int Count = 0;
    for (int b = 0; b < 15; b++)
        Count += (Word >> b) & 1;
    if (Count > 13)
        Word |= 0x8000;
    CodStat.SineDet = static_cast<int16_t>(Word);

    Update_Acf(Acf);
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

void Error_Wght(double *Dpnt, const double *PerLpc)
{
    for (int s = 0; s < SUBFRAMES; s++) {
        const double *Zero = &PerLpc[2 * LPC_ORDER * s];
        for (int i = 0; i < SUBFR_LEN; i++) {
            double &x = Dpnt[SUBFR_LEN * s + i];
            x = Pole_Zero_Step(x, Zero, Zero + LPC_ORDER, CodStat.WghtFirMem, CodStat.WghtIirMem);
        }
    }
}

void Comp_Ir(double *ImpResp, const double *QntLpc, const double *PerLpc, PwRec Pw)
{
    double Fir[LPC_ORDER] = {};
    double Iir[LPC_ORDER] = {};
    double Buff[HistBuf] = {};
    Shaped_Response(ImpResp, QntLpc, PerLpc, Fir, Iir, Buff, 1.0, Pw);
}

void Sub_Ring(double *Dpnt, const double *QntLpc, const double *PerLpc, const double *PrevErr, PwRec Pw)
{
    double Fir[LPC_ORDER];
    double Iir[LPC_ORDER];
    double Buff[HistBuf];
    for (int k = 0; k < LPC_ORDER; k++) {
        Fir[k] = CodStat.RingFirMem[k];
        Iir[k] = CodStat.RingIirMem[k];
    }
    for (int k = 0; k < PITCH_MAX; k++)
        Buff[k] = PrevErr[k];

    double Ring[SUBFR_LEN];
    Shaped_Response(Ring, QntLpc, PerLpc, Fir, Iir, Buff, 0.0, Pw);
    for (int i = 0; i < SUBFR_LEN; i++)
        Dpnt[i] = Dpnt[i] - Ring[i];
}

void Upd_Ring(double *Dpnt, const double *QntLpc, const double *PerLpc, double *PrevErr)
{
    for (int k = 0; k < PITCH_MAX - SUBFR_LEN; k++)
        PrevErr[k] = PrevErr[k + SUBFR_LEN];

    for (int i = 0; i < SUBFR_LEN; i++) {
        PrevErr[PITCH_MAX - SUBFR_LEN + i] =
            Cascade_Step(Dpnt[i], QntLpc, PerLpc, CodStat.RingFirMem, CodStat.RingIirMem, &Dpnt[i]);
    }
}

void Synt(double *Dpnt, const double *Lpc)
{
    for (int i = 0; i < SUBFR_LEN; i++) {
        double y = Dpnt[i] + DotProd(Lpc, DecStat.SynMem, LPC_ORDER);
        Shift_In(DecStat.SynMem, y);
        Dpnt[i] = y;
    }
}

double Spf(double *Tv, const double *Lpc)
{
    double Zero[LPC_ORDER];
    double Pole[LPC_ORDER];
    for (int k = 0; k < LPC_ORDER; k++) {
        Zero[k] = Lpc[k] * PostFiltZeroTable[k];
        Pole[k] = Lpc[k] * PostFiltPoleTable[k];
    }

    double r1 = DotProd(Tv, Tv + 1, SUBFR_LEN - 1);
    double r0 = DotProd(Tv, Tv, SUBFR_LEN);
    double t = r0 > MinEnergy ? r1 / r0 : 0.0;
    DecStat.PostTilt = DecStat.PostTilt * 0.75 + t * 0.25;
    double g = DecStat.PostTilt * -0.25;

    for (int i = 0; i < SUBFR_LEN; i++) {
        double v = Pole_Zero_Step(Tv[i], Zero, Pole, DecStat.PostFirMem, DecStat.PostIirMem);
        Tv[i] = v + DecStat.PostIirMem[1] * g;  // tilt compensation 1 + g z^-1
    }
    return r0;
}
