// SPDX-License-Identifier: BSD-2-Clause
// Voice activity detector: inverse-filtered frame energy against an adaptive
// noise level, with a periodicity detector and a hangover.
#include <cmath>
#include <cstdlib>

#include "cng/vad2.h"

namespace {

// Threshold factors in units of 1/4096, indexed by the noise level's octave
// (higher index = quieter noise).
const double ScfTab[11] = {9170.0,  9170.0,  9170.0,  9170.0,  10289.0, 11544.0,
                           12953.0, 14533.0, 16306.0, 18296.0, 20529.0};

// Raises the periodicity counter when the lags of the last two frames are
// multiples of a common lag (or a tone was detected), lowers it otherwise.
void Update_Period_Count(VadStatRec &VadStat, int16_t SineDet)
{
    int minLag = PITCH_MAX;
    for (int i = 0; i < 4; i++)
        if (VadStat.LagHist[i] < minLag) minLag = VadStat.LagHist[i];

    int count = 0;
    for (int i = 0; i < 4; i++)
        for (int j = 1; j <= 8; j++)
            if (std::abs(j * minLag - VadStat.LagHist[i]) <= 3) count++;

    if (count == 4 || SineDet < 0)
        VadStat.PeriodCount += 2;
    else
        VadStat.PeriodCount -= 1;
    if (VadStat.PeriodCount > 6) VadStat.PeriodCount = 6;
    if (VadStat.PeriodCount < 0) VadStat.PeriodCount = 0;
}

// Energy of samples 60..239 after the noise inverse filter.
double Inverse_Filtered_Energy(const VadStatRec &VadStat, const double *Dpnt)
{
    double sum = 0.0;
    for (int n = SUBFR_LEN; n < FRAME_LEN; n++) {
        double pred = 0.0;
        for (int j = 0; j < LPC_ORDER; j++)
            pred += VadStat.NoiseLpc[j] * Dpnt[n - 1 - j];
        double res = Dpnt[n] - pred;
        sum += res * res;
    }
    return (sum / 180.0) * 0.5;
}

// Moves the noise level toward the previous frame's energy, lets it drift
// up (no periodicity) or down (periodicity), and keeps it within bounds.
void Update_Noise_Level(VadStatRec &VadStat, double frameEnergy)
{
    if (VadStat.NoiseLevel > VadStat.PrevEnergy)
        VadStat.NoiseLevel = 0.25 * VadStat.NoiseLevel + 0.75 * VadStat.PrevEnergy;
    if (VadStat.PeriodCount == 0)
        VadStat.NoiseLevel = VadStat.NoiseLevel * 1.03125;
    else
        VadStat.NoiseLevel = VadStat.NoiseLevel * 0.99951171875;
    VadStat.PrevEnergy = frameEnergy;
    if (VadStat.NoiseLevel < 128.0) VadStat.NoiseLevel = 128.0;
    if (VadStat.NoiseLevel > 131071.0) VadStat.NoiseLevel = 131071.0;
}

// Decision threshold: the noise level times a factor interpolated within the
// level's octave. Within the level bounds the exponent is 8..17, so both
// table reads stay in 0..10.
double Decision_Threshold(double noiseLevel)
{
    int e;
    double m = std::frexp(noiseLevel, &e);
    double f = std::floor(m * 128.0) / 64.0 - 1.0;
    double k = (1.0 - f) * ScfTab[18 - e] + f * ScfTab[17 - e];
    return (k * noiseLevel) / 4096.0;
}

// Applies the hangover to the raw decision.
int Apply_Hangover(VadStatRec &VadStat, int raw)
{
    if (raw) {
        VadStat.ActiveCount++;
        VadStat.Hangover++;
    } else if (VadStat.ActiveCount > 0) {
        VadStat.ActiveCount--;
    }
    if (VadStat.ActiveCount >= 2) {
        VadStat.Hangover = 6;
        if (VadStat.ActiveCount > 3) VadStat.ActiveCount = 3;
    }
    int decision = raw;
    if (VadStat.Hangover != 0) {
        decision = 1;
        if (VadStat.ActiveCount == 0) VadStat.Hangover--;
    }
    return decision;
}

}  // namespace

void Init_Vad(VadStatRec *Vs)
{
    VadStatRec &VadStat = *Vs;
    VadStat.Hangover = 3;
    VadStat.ActiveCount = 0;
    VadStat.PrevEnergy = 1024.0;
    VadStat.NoiseLevel = 1024.0;
    VadStat.PeriodCount = 0;
    VadStat.LagHist[0] = 1;
    VadStat.LagHist[1] = 1;
    VadStat.LagHist[2] = 60;
    VadStat.LagHist[3] = 60;
    for (int i = 0; i < LPC_ORDER; i++)
        VadStat.NoiseLpc[i] = 0.0;
}

int Comp_Vad(VadStatRec *Vs, const double *Dpnt, int16_t SineDet, int UseVx)
{
    if (UseVx == 0) return 1;

    VadStatRec &VadStat = *Vs;
    Update_Period_Count(VadStat, SineDet);
    double frameEnergy = Inverse_Filtered_Energy(VadStat, Dpnt);
    Update_Noise_Level(VadStat, frameEnergy);
    int raw = Decision_Threshold(VadStat.NoiseLevel) > frameEnergy ? 0 : 1;
    int decision = Apply_Hangover(VadStat, raw);

    VadStat.LagHist[0] = VadStat.LagHist[2];
    VadStat.LagHist[1] = VadStat.LagHist[3];
    return decision;
}
