// SPDX-License-Identifier: BSD-2-Clause
// Frame-based objective measures; see measures.h and docs/quality.md.
#include "measures.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

#include "dsp.h"

namespace quality {

namespace {

constexpr int kNfft = 512;
// Each frame's SNR is held to this range so that a few silent or near-perfect frames can't
// dominate the mean.
constexpr double kSnrMin = -10.0, kSnrMax = 35.0;
constexpr double kCepDistMax = 10.0;
constexpr double kLlrKeep = 0.95;
constexpr double kBandWeightPower = 0.2;
// Floor for energies, which keeps logarithms and quotients finite when a frame or band is empty.
constexpr double kTiny = 1e-20;
constexpr int kMelBands = 24;

// 25 critical bands up to 4 kHz: centre frequencies and bandwidths in Hz.
constexpr int kBands = 25;
constexpr double kBandCentre[kBands] = {
    50.0,     120.0,    190.0,    260.0,    330.0,    400.0,    470.0,    540.0,    617.372,
    703.378,  798.717,  904.128,  1020.38,  1148.30,  1288.72,  1442.54,  1610.70,  1794.16,
    1993.93,  2211.08,  2446.71,  2701.97,  2978.04,  3276.17,  3597.63};
constexpr double kBandWidth[kBands] = {
    70.0,     70.0,     70.0,     70.0,     70.0,     70.0,     70.0,     77.3724,  86.0056,
    95.3398,  105.411,  116.256,  127.914,  140.423,  153.823,  168.154,  183.457,  199.776,
    217.153,  235.631,  255.255,  276.072,  298.126,  321.465,  346.136};

using BandFilters = std::vector<std::vector<double>>;

// Gaussian-shaped band filters over the DFT bins, scaled down for the wider
// bands and cut off below -30 dB.
BandFilters MakeBandFilters()
{
    const int bins = kNfft / 2;
    const double binsPerHz = bins / 4000.0;
    const double floor = std::exp(-30.0 / (2.0 * 2.303));
    BandFilters filters(kBands, std::vector<double>(bins));
    for (int b = 0; b < kBands; b++) {
        // The centre is moved down to a whole bin: 50 Hz is 3.2 bins and becomes 3. The width
        // stays fractional.
        const double centre = std::floor(kBandCentre[b] * binsPerHz);
        const double width = kBandWidth[b] * binsPerHz;
        // exp(norm) is the ratio of the first bandwidth to this one, so the last band peaks at 70
        // / 346.136, about 0.2.
        const double norm = std::log(kBandWidth[0]) - std::log(kBandWidth[b]);
        for (int k = 0; k < bins; k++) {
            const double t = (k - centre) / width;
            const double g = std::exp(-11.0 * t * t + norm);
            filters[b][k] = g > floor ? g : 0.0;
        }
    }
    return filters;
}

// What the measures need of one frame.
struct FrameAnalysis {
    std::vector<double> windowed;
    std::vector<double> bandEnergy;   // of the magnitude spectrum normalised to unit sum
    // Kept beside the filter because LogLikelihoodRatio runs both frames' filters on the
    // original's autocorrelation.
    Autocorr r;
    Lpc a;
    Cepstrum c;
    Cepstrum mel;                     // mel cepstrum of the log amplitude
};

// The mel cepstrum of one frame's magnitude spectrum: the log amplitude of
// each mel filter's energy (power spectrum), then its cosine cepstrum.
Cepstrum MelCepstrum(const std::vector<double> &mag, const BandFilters &filters)
{
    std::vector<double> logAmplitude(filters.size());
    for (size_t j = 0; j < filters.size(); j++) {
        double energy = 0.0;
        for (size_t k = 0; k < mag.size(); k++) energy += filters[j][k] * mag[k] * mag[k];
        // Half the log of a power is the log of an amplitude. An empty filter gives about -23
        // rather than minus infinity.
        logAmplitude[j] = 0.5 * std::log(std::max(energy, kTiny));
    }
    return CosineCepstrum(logAmplitude);
}

FrameAnalysis Analyse(const std::vector<double> &signal, size_t start, const BandFilters &mel)
{
    // The window and band filters are the same for every call, so they are built once, on the
    // first. The mel filters depend on the band being scored and come from the caller.
    static const std::vector<double> window = HannWindow(kFrameLen);
    static const BandFilters filters = MakeBandFilters();
    FrameAnalysis f;
    f.windowed.resize(kFrameLen);
    for (int i = 0; i < kFrameLen; i++) f.windowed[i] = signal[start + i] * window[i];
    std::vector<double> mag = MagnitudeSpectrum(f.windowed, kNfft);
    // This has to precede the scaling of mag below, so that the kTiny floor applies to the
    // energies as measured.
    f.mel = MelCepstrum(mag, mel);
    // Dividing by the sum makes the band energies independent of the frame's level, so a pure gain
    // doesn't lower the frequency-weighted SNR. An all-zero spectrum is left as it is, which
    // avoids 0 / 0.
    const double total = std::accumulate(mag.begin(), mag.end(), 0.0);
    if (total > 0.0)
        for (double &m : mag) m /= total;
    f.bandEnergy.resize(kBands);
    for (int b = 0; b < kBands; b++)
        f.bandEnergy[b] = std::inner_product(mag.begin(), mag.end(), filters[b].begin(), 0.0);
    f.r = Autocorrelation(f.windowed);
    f.a = LevinsonDurbin(f.r);
    f.c = LpcCepstrum(f.a);
    return f;
}

double ClampSnr(double snr)
{
    return std::clamp(snr, kSnrMin, kSnrMax);
}

double SnrDb(double signal, double noise)
{
    return 10.0 * std::log10(std::max(signal, kTiny) / std::max(noise, kTiny));
}

double SegmentSnr(const FrameAnalysis &x, const FrameAnalysis &y)
{
    double signal = 0.0, noise = 0.0;
    for (int i = 0; i < kFrameLen; i++) {
        // Unlike the band measure, this one counts a level change as noise: a decoded frame at
        // half amplitude scores about 6 dB.
        const double e = x.windowed[i] - y.windowed[i];
        signal += x.windowed[i] * x.windowed[i];
        noise += e * e;
    }
    // For identical frames the noise falls to the kTiny floor and the clamp turns the huge ratio
    // into 35 dB.
    return ClampSnr(SnrDb(signal, noise));
}

double FreqWeightedSnr(const FrameAnalysis &x, const FrameAnalysis &y)
{
    double weighted = 0.0, weights = 0.0;
    for (int b = 0; b < kBands; b++) {
        const double clean = x.bandEnergy[b];
        const double error = clean - y.bandEnergy[b];
        // The power 0.2 flattens the weights: a band with 32 times the energy of another counts
        // only twice as much.
        const double w = std::pow(clean, kBandWeightPower);
        weighted += w * ClampSnr(SnrDb(clean * clean, error * error));
        weights += w;
    }
    // The weights add up to zero when the original has nothing in any band; the frame then gets
    // the worst score.
    return weights > 0.0 ? weighted / weights : kSnrMin;
}

// log of the original's prediction error through the decoded frame's
// filter over that through its own (optimal) filter.
double LogLikelihoodRatio(const FrameAnalysis &x, const FrameAnalysis &y)
{
    // Both energies use x.r, so the measure isn't symmetric: swapping original and decoded changes
    // the result. Equal filters give 0.
    const double own = ResidualEnergy(x.a, x.r);
    const double other = ResidualEnergy(y.a, x.r);
    return std::log(std::max(other, kTiny) / std::max(own, kTiny));
}

// (10 / ln 10) sqrt(2 sum (cx_n - cy_n)^2) over n = 1..12, in dB.
double CepstrumDistanceDb(const Cepstrum &cx, const Cepstrum &cy)
{
    double sum = 0.0;
    for (int n = 1; n <= kCepOrder; n++) {
        const double d = cx[n] - cy[n];
        sum += d * d;
    }
    // A difference of 0.1 in a single coefficient comes to 4.343 * sqrt(0.02), about 0.61 dB.
    return 10.0 / std::numbers::ln10 * std::sqrt(2.0 * sum);
}

double CepstralDistance(const FrameAnalysis &x, const FrameAnalysis &y)
{
    return std::min(CepstrumDistanceDb(x.c, y.c), kCepDistMax);
}

double MelCepstralDistortion(const FrameAnalysis &x, const FrameAnalysis &y)
{
    // Not capped, unlike CepstralDistance, so one bad frame can weigh heavily in the mean.
    return CepstrumDistanceDb(x.mel, y.mel);
}

double Mean(const std::vector<double> &v)
{
    return v.empty() ? 0.0 : std::accumulate(v.begin(), v.end(), 0.0) / v.size();
}

// Mean of the lowest `keep` fraction of the values.
double LowerMean(std::vector<double> v, double keep)
{
    std::sort(v.begin(), v.end());
    // At least one value is kept: of 200 values 190 stay, while 3 values all stay because 2.85
    // rounds to 3. The min in the resize stops an empty list from growing a zero.
    const size_t n = std::max<size_t>(1, static_cast<size_t>(std::lround(keep * v.size())));
    v.resize(std::min(n, v.size()));
    return Mean(v);
}

void AppendTo(std::vector<double> &to, const std::vector<double> &from)
{
    to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

void FrameScores::Append(const FrameScores &other)
{
    // Frames are joined rather than averaged per file, so a longer file weighs more in the pooled
    // mean. All five lists must grow together, since Summarise takes the frame count from segSnr
    // alone.
    AppendTo(segSnr, other.segSnr);
    AppendTo(fwSegSnr, other.fwSegSnr);
    AppendTo(llr, other.llr);
    AppendTo(cepDist, other.cepDist);
    AppendTo(melCepDist, other.melCepDist);
}

std::vector<size_t> SpeechFrames(const std::vector<double> &x)
{
    std::vector<double> energy;
    // Only whole frames count, so a signal under 240 samples has none, and 480 samples give five,
    // starting at 0, 60, 120, 180 and 240.
    for (size_t start = 0; start + kFrameLen <= x.size(); start += kFrameHop) {
        double e = 0.0;
        for (int i = 0; i < kFrameLen; i++) e += x[start + i] * x[start + i];
        energy.push_back(e);
    }
    const double loudest = energy.empty() ? 0.0 : *std::max_element(energy.begin(), energy.end());
    // The factor 1e-4 in energy is the 40 dB. The lower bound kFrameLen equals a mean square of 1,
    // so it assumes samples in 16-bit steps, not scaled to 1.
    const double threshold = std::max(loudest * 1e-4, static_cast<double>(kFrameLen));
    std::vector<size_t> starts;
    for (size_t f = 0; f < energy.size(); f++)
        if (energy[f] >= threshold) starts.push_back(f * kFrameHop);
    return starts;
}

FrameScores ScoreFrames(const std::vector<double> &x, const std::vector<double> &y,
                        const std::vector<size_t> &starts, MelBand band)
{
    const BandFilters mel = MelFilters(kMelBands, band.lo, band.hi, kNfft);
    FrameScores s;
    // Nothing here checks ranges: every start + kFrameLen must lie within both x and y.
    // SpeechFrames ensures it for x, and equal lengths carry it over to y.
    for (size_t start : starts) {
        const FrameAnalysis fx = Analyse(x, start, mel), fy = Analyse(y, start, mel);
        s.segSnr.push_back(SegmentSnr(fx, fy));
        s.fwSegSnr.push_back(FreqWeightedSnr(fx, fy));
        s.llr.push_back(LogLikelihoodRatio(fx, fy));
        s.cepDist.push_back(CepstralDistance(fx, fy));
        s.melCepDist.push_back(MelCepstralDistortion(fx, fy));
    }
    return s;
}

Summary Summarise(const FrameScores &scores)
{
    Summary s;
    s.frames = scores.segSnr.size();
    // Without frames every figure stays 0, which would read as a real result, so callers must look
    // at frames first.
    if (s.frames == 0) return s;
    s.segSnr = Mean(scores.segSnr);
    s.fwSegSnr = Mean(scores.fwSegSnr);
    // A higher ratio is worse, so keeping the lowest 95 % drops the worst frames.
    s.llr = LowerMean(scores.llr, kLlrKeep);
    s.cepDist = Mean(scores.cepDist);
    s.melCepDist = Mean(scores.melCepDist);
    return s;
}

}  // namespace quality
