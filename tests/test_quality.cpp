// SPDX-License-Identifier: BSD-2-Clause
// The quality tool's mel-cepstral distortion on real speech: zero for the
// signal itself, blind to the overall gain as the cepstrum leaves c0 out,
// growing with the strength of a spectral change, and blind to what lies
// outside the band its filters span.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "testutil.h"
#include "tools/quality/dsp.h"
#include "tools/quality/measures.h"

namespace {

using quality::kFullMelBand;
using quality::kTelephoneMelBand;

std::vector<double> SpeechSignal()
{
    std::vector<double> x;
    for (const char *name : {"hts1a", "forig"})
        for (int16_t s : testutil::Speech(name))
            x.push_back(s);
    return x;
}

double Mcd(const std::vector<double> &x, const std::vector<double> &y, quality::MelBand band)
{
    return quality::Summarise(quality::ScoreFrames(x, y, quality::SpeechFrames(x), band)).melCepDist;
}

// y[n] = x[n] - a x[n - 1]: a tilt towards high frequencies, stronger with a.
std::vector<double> Tilted(const std::vector<double> &x, double a)
{
    std::vector<double> y(x.size());
    for (size_t n = 0; n < x.size(); n++)
        y[n] = x[n] - (n > 0 ? a * x[n - 1] : 0.0);
    return y;
}

}  // namespace

TEST(QualityMcd, ZeroForItselfBlindToGainGrowsWithTheChange)
{
    const std::vector<double> x = SpeechSignal();
    std::vector<double> louder(x);
    for (double &v : louder) v *= 3.0;
    for (quality::MelBand band : {kFullMelBand, kTelephoneMelBand}) {
        EXPECT_EQ(Mcd(x, x, band), 0.0);
        EXPECT_LT(Mcd(x, louder, band), 1e-9);
        const double weak = Mcd(x, Tilted(x, 0.3), band), strong = Mcd(x, Tilted(x, 0.9), band);
        EXPECT_GT(weak, 0.3);
        EXPECT_GT(strong, 2.0 * weak);
    }
}

// A tone at 3.8 kHz added after the telephone band-pass has removed what lies
// above 3.4 kHz: the full band sees it, the telephone band's filters (up to
// 3.4 kHz) hardly do.
TEST(QualityMcd, OnlyTheBandOfItsFilters)
{
    const std::vector<double> x = quality::TelephoneBand(SpeechSignal());
    std::vector<double> y(x);
    for (size_t n = 0; n < y.size(); n++)
        y[n] += 300.0 * std::sin(2.0 * M_PI * 3800.0 * static_cast<double>(n) / 8000.0);
    const double full = Mcd(x, y, kFullMelBand), tel = Mcd(x, y, kTelephoneMelBand);
    EXPECT_GT(full, 1.0);
    EXPECT_LT(tel, 0.2 * full);
}
