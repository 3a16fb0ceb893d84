// SPDX-License-Identifier: BSD-2-Clause
// Signal-processing helpers of the quality measures.
#include "dsp.h"

#include <cmath>
#include <complex>
#include <numbers>

namespace quality {

namespace {

constexpr double kPi = std::numbers::pi;

// In-place iterative radix-2 FFT; x.size() is a power of two.
void Fft(std::vector<std::complex<double>> &x)
{
    const size_t n = x.size();
    // Bit-reversal permutation: j counts upwards with its carry running from the top bit down, so
    // for n = 8 the indices 1, 2, 3 pair with 4, 2, 6. The test i < j swaps each pair once;
    // without it the second visit would undo the swap.
    for (size_t i = 1, j = 0; i < n; i++) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        // The factor w is worked out afresh from its angle for each k, so no rounding error builds
        // up, and then serves every block of this stage.
        for (size_t k = 0; k < len / 2; k++) {
            const double angle = -2.0 * kPi * static_cast<double>(k) / static_cast<double>(len);
            const std::complex<double> w(std::cos(angle), std::sin(angle));
            for (size_t start = 0; start < n; start += len) {
                const std::complex<double> u = x[start + k];
                const std::complex<double> v = x[start + k + len / 2] * w;
                x[start + k] = u + v;
                x[start + k + len / 2] = u - v;
            }
        }
    }
}

double Sinc(double t)
{
    // The limit at zero avoids 0 / 0, which the centre tap (m = 0) would otherwise hit.
    return t == 0.0 ? 1.0 : std::sin(kPi * t) / (kPi * t);
}

// Blackman-windowed ideal band-pass between f1 and f2 (fractions of the
// sampling rate), 2 * half + 1 taps.
std::vector<double> BandPassTaps(double f1, double f2, int half)
{
    const int n = 2 * half + 1;
    std::vector<double> h(n);
    for (int i = 0; i < n; i++) {
        const double m = i - half;
        const double phase = 2.0 * kPi * i / (n - 1);
        const double w = 0.42 - 0.5 * std::cos(phase) + 0.08 * std::cos(2.0 * phase);
        // Difference of two ideal low-passes. At the centre the window is 1, so a 300-3400 Hz
        // filter has the tap 2 * (0.425 - 0.0375) = 0.775.
        h[i] = w * (2.0 * f2 * Sinc(2.0 * f2 * m) - 2.0 * f1 * Sinc(2.0 * f1 * m));
    }
    return h;
}

}  // namespace

std::vector<double> HannWindow(int n)
{
    std::vector<double> w(n);
    // Counting from 1 over n + 1 steps puts the zeros just outside the window: n = 3 gives 0.5, 1,
    // 0.5.
    for (int i = 0; i < n; i++) w[i] = 0.5 - 0.5 * std::cos(2.0 * kPi * (i + 1) / (n + 1));
    return w;
}

std::vector<double> MagnitudeSpectrum(const std::vector<double> &x, int nfft)
{
    std::vector<std::complex<double>> buf(nfft);
    for (size_t i = 0; i < x.size(); i++) buf[i] = x[i];
    Fft(buf);
    // The input is real, so the upper half of the spectrum mirrors the lower one and is dropped,
    // along with the bin at nfft / 2.
    std::vector<double> mag(nfft / 2);
    for (int k = 0; k < nfft / 2; k++) mag[k] = std::abs(buf[k]);
    return mag;
}

std::vector<std::vector<double>> MelFilters(int bands, double lo, double hi, int nfft)
{
    auto mel = [](double f) { return 2595.0 * std::log10(1.0 + f / 700.0); };
    auto hz = [](double m) { return 700.0 * (std::pow(10.0, m / 2595.0) - 1.0); };
    // Neighbouring filters share these points, so between the first and the last centre the
    // falling side of one and the rising side of the next add up to 1.
    std::vector<double> point(bands + 2);
    for (int j = 0; j < bands + 2; j++)
        point[j] = hz(mel(lo) + (mel(hi) - mel(lo)) * j / (bands + 1));
    std::vector<std::vector<double>> filters(bands, std::vector<double>(nfft / 2, 0.0));
    for (int j = 0; j < bands; j++) {
        for (int k = 0; k < nfft / 2; k++) {
            const double f = k * 8000.0 / nfft;
            if (f > point[j] && f <= point[j + 1])
                filters[j][k] = (f - point[j]) / (point[j + 1] - point[j]);
            else if (f > point[j + 1] && f < point[j + 2])
                filters[j][k] = (point[j + 2] - f) / (point[j + 2] - point[j + 1]);
        }
    }
    return filters;
}

Cepstrum CosineCepstrum(const std::vector<double> &logAmplitude)
{
    const size_t bands = logAmplitude.size();
    // c[0] stays 0. A constant added to every log amplitude, that is a plain gain, cancels in the
    // other terms as long as n < 2 * bands.
    Cepstrum c{};
    for (int n = 1; n <= kCepOrder; n++) {
        double sum = 0.0;
        for (size_t j = 0; j < bands; j++)
            sum += logAmplitude[j] * std::cos(kPi * n * (j + 0.5) / static_cast<double>(bands));
        c[n] = 2.0 * sum / static_cast<double>(bands);
    }
    return c;
}

Autocorr Autocorrelation(const std::vector<double> &x)
{
    // Samples outside x count as zero. This form of the autocorrelation keeps the reflection
    // coefficients in LevinsonDurbin within 1 in magnitude, apart from rounding.
    Autocorr r{};
    for (int lag = 0; lag <= kLpcOrder; lag++)
        for (size_t i = lag; i < x.size(); i++) r[lag] += x[i] * x[i - lag];
    return r;
}

Lpc LevinsonDurbin(const Autocorr &r)
{
    Lpc flat{};
    flat[0] = 1.0;
    // The negated comparison also sends a NaN energy to the flat filter.
    if (!(r[0] > 1e-9)) return flat;
    Lpc a = flat;
    double err = r[0];
    for (int i = 1; i <= kLpcOrder; i++) {
        // acc is what the filter of order i - 1 leaves uncorrelated at lag i. With r[0] = 1 and
        // r[1] = 0.5 the first step gives k = -0.5 and err = 0.75.
        double acc = r[i];
        for (int j = 1; j < i; j++) acc += a[j] * r[i - j];
        const double k = -acc / err;
        if (!(std::fabs(k) < 1.0)) return flat;
        // The update reads the old coefficients from both ends, so it needs a copy; in place, the
        // second half would use values already changed.
        Lpc prev = a;
        for (int j = 1; j < i; j++) a[j] = prev[j] + k * prev[i - j];
        a[i] = k;
        err *= 1.0 - k * k;
    }
    return a;
}

double ResidualEnergy(const Lpc &a, const Autocorr &r)
{
    double sum = 0.0;
    for (int i = 0; i <= kLpcOrder; i++)
        for (int j = 0; j <= kLpcOrder; j++) sum += a[i] * a[j] * r[std::abs(i - j)];
    return sum;
}

Cepstrum LpcCepstrum(const Lpc &a)
{
    Cepstrum c{};
    for (int n = 1; n <= kCepOrder; n++) {
        // Coefficients past kLpcOrder count as zero, yet the cepstrum goes on: with a1 = -0.5
        // alone, c1 = 0.5 and c2 = 0.125.
        double acc = n <= kLpcOrder ? a[n] : 0.0;
        for (int k = 1; k < n; k++)
            if (n - k <= kLpcOrder) acc += static_cast<double>(k) / n * c[k] * a[n - k];
        c[n] = -acc;
    }
    return c;
}

std::vector<double> BandPass(const std::vector<double> &x, double lowHz, double highHz)
{
    constexpr int kHalf = 128;   // 257 taps: transition bands about 170 Hz wide
    const std::vector<double> h = BandPassTaps(lowHz / 8000.0, highHz / 8000.0, kHalf);
    const int n = static_cast<int>(x.size());
    std::vector<double> y(n);
    for (int i = 0; i < n; i++) {
        double acc = 0.0;
        for (int k = 0; k < static_cast<int>(h.size()); k++) {
            // Adding kHalf cancels the filter's delay. Samples beyond either end count as zero, so
            // y[0] is formed from x[0] to x[128] only.
            const int j = i + kHalf - k;
            if (j >= 0 && j < n) acc += h[k] * x[j];
        }
        y[i] = acc;
    }
    return y;
}

std::vector<double> TelephoneBand(const std::vector<double> &x)
{
    return BandPass(x, 300.0, 3400.0);
}

}  // namespace quality
