// SPDX-License-Identifier: BSD-2-Clause
// Speed change of a speech file by a rational factor: the file played
// `speed` times as fast, so its formants and pitch move by that factor, as
// another speaker's would. Windowed-sinc interpolation (Kaiser window), one
// kernel per phase of the output positions, each with unit gain at DC; the
// cut-off follows the lower of the two sampling rates so that nothing
// aliases. Only +, -, *, / and sqrt in double precision, so that the
// result is the same bit for bit on every machine.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "train.h"

namespace train {

namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr int HalfTaps = 16;     // kernel half-width in periods of the cut-off
constexpr double KaiserBeta = 8.0;

// sin x by reduction to [-pi/2, pi/2] and its Taylor series.
double Sin(double x)
{
    const double k = std::round(x / Pi);
    const double r = x - k * Pi;
    double term = r, sum = r;
    for (int n = 1; n <= 12; n++) {
        term *= -(r * r) / static_cast<double>((2 * n) * (2 * n + 1));
        sum += term;
    }
    return std::fmod(k, 2.0) == 0.0 ? sum : -sum;
}

// The modified Bessel function I0 by its power series.
double BesselI0(double z)
{
    double term = 1.0, sum = 1.0;
    for (int k = 1; k <= 40; k++) {
        term *= (z / (2.0 * k)) * (z / (2.0 * k));
        sum += term;
    }
    return sum;
}

}  // namespace

std::vector<double> ChangeSpeed(const std::vector<double> &x, int64_t num, int64_t den)
{
    const int64_t g = std::gcd(num, den);
    const int64_t p = num / g, q = den / g;  // output sample n reads input at n p / q
    if (p == q) return x;
    const double cutoff = std::min(1.0, static_cast<double>(q) / static_cast<double>(p));
    const int reach = static_cast<int>(std::ceil(HalfTaps / cutoff));
    const double i0Beta = BesselI0(KaiserBeta);

    // kernel[phase][i]: weight of input sample base - reach + 1 + i for the
    // output position base + phase / q.
    std::vector<std::vector<double>> kernel(q, std::vector<double>(2 * reach));
    for (int64_t ph = 0; ph < q; ph++) {
        double sum = 0.0;
        for (int i = 0; i < 2 * reach; i++) {
            const double d = static_cast<double>(i - reach + 1) - static_cast<double>(ph) / q;
            const double u = d * cutoff / HalfTaps;
            double w = 0.0;
            if (u > -1.0 && u < 1.0) {
                const double a = Pi * cutoff * d;
                const double sinc = d == 0.0 ? 1.0 : Sin(a) / a;
                w = sinc * BesselI0(KaiserBeta * std::sqrt(1.0 - u * u)) / i0Beta;
            }
            kernel[ph][i] = w;
            sum += w;
        }
        for (double &w : kernel[ph]) w /= sum;
    }

    std::vector<double> y;
    const int64_t n = static_cast<int64_t>(x.size());
    for (int64_t out = 0; out * p < n * q; out++) {
        const int64_t base = out * p / q, ph = out * p % q;
        double acc = 0.0;
        for (int i = 0; i < 2 * reach; i++) {
            const int64_t k = base - reach + 1 + i;
            if (k >= 0 && k < n) acc += kernel[ph][i] * x[k];
        }
        y.push_back(std::clamp(std::round(acc), -32768.0, 32767.0));
    }
    return y;
}

}  // namespace train
