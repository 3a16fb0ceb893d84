// SPDX-License-Identifier: BSD-2-Clause
// Comfort-noise helpers shared by encoder and decoder: the 6-bit SID gain
// quantiser and the random comfort-noise excitation.
#include <cstring>
#include <cmath>

#include "cng/utilcng2.h"
#include "codec/exc2.h"
#include "codec/lsp2.h"
#include "codec/tab2.h"
#include "codec/util2.h"

int random_number(int number_max_p1, int16_t *nRandom)
{
    int v = Rand_lbc(nRandom) & 32767;
    return (v * number_max_p1) >> 15;
}

// Level of index j within a segment: j * 2^shift + base.
static double Seg_Level(int j, int shift, int segment)
{
    return (j << shift) + base[segment];
}

int Qua_SidGain(const double *Ener, int nq)
{
    double x;
    if (nq == 0) {
        x = fact[0] * Ener[0];
    } else {
        double sum = 0.0;
        for (int i = 0; i < nq; i++)
            sum += Ener[i];
        x = sum * fact[nq];
    }

    if (x >= bseg[2]) return 63;

    int segment, depth;
    if (x >= bseg[1]) {
        segment = 2;
        depth = 4;
    } else {
        segment = x >= bseg[0] ? 1 : 0;
        depth = 3;
    }
    int shift = segment + 1;

    // Binary search for the level just around sqrt(x).
    int j = 1 << depth;
    int k = j >> 1;
    for (int i = 0; i < depth; i++) {
        double y = Seg_Level(j, shift, segment);
        if (x >= y * y)
            j += k;
        else
            j -= k;
        k >>= 1;
    }

    // Pick the neighbour whose square is nearer to x.
    double y = Seg_Level(j, shift, segment);
    double d = y * y - x;
    if (d <= 0.0) {
        double y1 = Seg_Level(j + 1, shift, segment);
        double d1 = x - y1 * y1;
        return d > d1 ? 16 * segment + j : 16 * segment + j + 1;
    }
    double y1 = Seg_Level(j - 1, shift, segment);
    double d1 = x - y1 * y1;
    return d1 > d ? 16 * segment + j : 16 * segment + j - 1;
}

double Dec_SidGain(int i_gain)
{
    int segment = i_gain >> 4;
    if (segment == 3) segment = 2;
    return Seg_Level(i_gain - 16 * segment, segment + 1, segment);
}

namespace {

constexpr int HalfFrame = 2 * SUBFR_LEN;
constexpr int PulsesPerHalf = 11;

// Random pulse grid offsets, signs and positions of one frame; the order of
// the draws is fixed so that encoder and decoder stay in step.
struct RandPulses {
    int Offset[SUBFRAMES];
    double Sign[2 * PulsesPerHalf];
    int Pos[2 * PulsesPerHalf];
};

RandPulses Draw_Pulses(int16_t *nRandom)
{
    RandPulses rp;
    for (int b = 0; b < 2; b++) {
        int t = random_number(1 << 13, nRandom);
        rp.Offset[2 * b] = t & 1;
        rp.Offset[2 * b + 1] = SUBFR_LEN + ((t >> 1) & 1);
        for (int j = 0; j < PulsesPerHalf; j++)
            rp.Sign[PulsesPerHalf * b + j] = ((t >> (2 + j)) & 1) ? 1.0 : -1.0;
    }

    // Distinct slots per subframe: draw from a shrinking pool of 30.
    int n = 0;
    for (int s = 0; s < SUBFRAMES; s++) {
        int pool[SUBFR_LEN / 2];
        for (int i = 0; i < SUBFR_LEN / 2; i++)
            pool[i] = i;
        int p = SUBFR_LEN / 2;
        for (int i = 0; i < Nb_puls[s]; i++) {
            int q = random_number(p, nRandom);
            rp.Pos[n++] = rp.Offset[s] + 2 * pool[q];
            p--;
            pool[q] = pool[p];
        }
    }
    return rp;
}

// Amplitude x of the pulses that gives the half frame the energy
// 120 * gain^2: the root of smaller magnitude of x^2 + 2 b x + c = 0.
double Pulse_Amplitude(double energy, double pulseCross, double gain)
{
    const double inv11 = 1.0 / 11.0;
    double c = (energy - gain * gain * 120.0) * inv11;
    double b = pulseCross * inv11;
    double delta = b * b - c;
    double x;
    if (delta <= 0.0) {
        x = -b;
    } else {
        double r = std::sqrt(delta);
        x = r - b;
        if (std::fabs(r - b) > std::fabs(r + b)) x = -(r + b);
    }
    if (x > 5000.0) x = 5000.0;
    if (x < -5000.0) x = -5000.0;
    return x;
}

}  // namespace

void Calc_Exc_Rand(double cur_gain, double *PrevExc, double *DataExc, int16_t *nRandom,
                   LineRec *Line)
{
    Line->OpenLoopLag[0] = random_number(21, nRandom) + 123;
    Line->OpenLoopLag[1] = random_number(21, nRandom) + 123;
    for (int s = 0; s < SUBFRAMES; s++)
        Line->Subfr[s].AcbGainIndex = random_number(50, nRandom) + 1;
    Line->Subfr[0].AcbLag = 1;
    Line->Subfr[1].AcbLag = 0;
    Line->Subfr[2].AcbLag = 1;
    Line->Subfr[3].AcbLag = 3;

    const RandPulses rp = Draw_Pulses(nRandom);

    for (int b = 0; b < 2; b++) {
        double *E = DataExc + HalfFrame * b;
        const SubfrRec &s0 = Line->Subfr[2 * b];
        const SubfrRec &s1 = Line->Subfr[2 * b + 1];
        // The second subframe's history is the first one's shifted by 60;
        // with lags of 122 and more it never reaches the new samples. Such
        // lags take the 170-row gain table at either rate.
        Decod_Acbk(E, PrevExc, Line->OpenLoopLag[b], s0.AcbLag, s0.AcbGainIndex, Rate53);
        Decod_Acbk(E + SUBFR_LEN, PrevExc + SUBFR_LEN, Line->OpenLoopLag[b], s1.AcbLag,
                   s1.AcbGainIndex, Rate53);

        const int *pos = rp.Pos + PulsesPerHalf * b;
        const double *sign = rp.Sign + PulsesPerHalf * b;
        double energy = DotProd(E, E, HalfFrame);
        double pulseCross = 0.0;
        for (int j = 0; j < PulsesPerHalf; j++)
            pulseCross += E[pos[j]] * sign[j];

        double x = Pulse_Amplitude(energy, pulseCross, cur_gain);
        for (int j = 0; j < PulsesPerHalf; j++)
            E[pos[j]] = E[pos[j]] + x * sign[j];
        for (int i = 0; i < HalfFrame; i++)
            E[i] = Clip16(E[i]);

        for (int i = 0; i < PITCH_MAX - HalfFrame; i++)
            PrevExc[i] = PrevExc[i + HalfFrame];
        for (int i = 0; i < HalfFrame; i++)
            PrevExc[PITCH_MAX - HalfFrame + i] = E[i];
    }
}

void Cng_Frame(double *NoiseGain, FrameType PrevFrameType, double SidGain, const double *SidLsp,
               double *ExcHist, double *LspPrev, int16_t *Seed, double *DataExc, LineRec *Line,
               double *QntLpc)
{
    // The first noise frame after speech takes the gain as it is; later ones
    // glide towards it.
    if (PrevFrameType == FrameActive)
        *NoiseGain = SidGain;
    else
        *NoiseGain = 0.875 * *NoiseGain + 0.125 * SidGain;

    Calc_Exc_Rand(*NoiseGain, ExcHist, DataExc, Seed, Line);

    Lsp_Int(QntLpc, SidLsp, LspPrev);
    std::memcpy(LspPrev, SidLsp, LPC_ORDER * sizeof(double));
}
