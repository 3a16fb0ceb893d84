// SPDX-License-Identifier: BSD-2-Clause
#include "lbcloss.h"

#include <cmath>
#include <cstdio>

namespace {

// splitmix64: a full-period 64-bit generator with well-mixed outputs.
uint64_t Next_Random(uint64_t *State)
{
    uint64_t Z = (*State += 0x9e3779b97f4a7c15ULL);
    Z = (Z ^ (Z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    Z = (Z ^ (Z >> 27)) * 0x94d049bb133111ebULL;
    return Z ^ (Z >> 31);
}

// A uniform value in [0, 1) with 53 random bits.
double Uniform(uint64_t *State)
{
    return static_cast<double>(Next_Random(State) >> 11) * 0x1.0p-53;
}

}  // namespace

std::string Loss_Check(double Fraction, double MeanBurst)
{
    char Text[160];
    if (!(Fraction >= 0.0 && Fraction <= 1.0)) {
        std::snprintf(Text, sizeof Text, "loss fraction %g outside 0 to 1", Fraction);
        return Text;
    }
    if (!(MeanBurst >= 1.0) || std::isinf(MeanBurst)) {
        std::snprintf(Text, sizeof Text, "mean burst %g frames not 1 or more", MeanBurst);
        return Text;
    }
    if (MeanBurst > 1.0 && Fraction > MeanBurst / (MeanBurst + 1.0)) {
        std::snprintf(Text, sizeof Text,
                      "loss fraction %g too high for bursts of %g frames (at most %g)",
                      Fraction, MeanBurst, MeanBurst / (MeanBurst + 1.0));
        return Text;
    }
    return "";
}

void Init_Loss(LossGen *Gen, double Fraction, double MeanBurst, uint64_t Seed)
{
    *Gen = LossGen{};
    Gen->State = Seed;
    Gen->LossFirst = Fraction;
    if (MeanBurst <= 1.0) {
        Gen->LossAfterOk = Fraction;
        Gen->LossAfterLost = Fraction;
    } else {
        // Bursts end with probability 1/B; the share of lost frames in the
        // long run, p / (p + 1/B), equals Fraction for this p.
        Gen->LossAfterLost = 1.0 - 1.0 / MeanBurst;
        Gen->LossAfterOk = Fraction < 1.0 ? Fraction / (MeanBurst * (1.0 - Fraction)) : 1.0;
    }
}

bool Next_Loss(LossGen *Gen)
{
    const double P = !Gen->Started ? Gen->LossFirst
                     : Gen->Lost   ? Gen->LossAfterLost
                                   : Gen->LossAfterOk;
    Gen->Started = true;
    Gen->Lost = Uniform(&Gen->State) < P;
    return Gen->Lost;
}
