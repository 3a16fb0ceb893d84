// SPDX-License-Identifier: BSD-2-Clause
// Signal-processing helpers of the quality measures: windows, spectra,
// LPC analysis and the telephone-band filter. Plain double arithmetic in a
// fixed order, so every result is reproducible.
#pragma once

#include <array>
#include <vector>

namespace quality {

constexpr int kLpcOrder = 10;
constexpr int kCepOrder = 12;

using Lpc = std::array<double, kLpcOrder + 1>;        // 1, a1..a10 of A(z) = 1 + sum ak z^-k
using Autocorr = std::array<double, kLpcOrder + 1>;   // r[0..10]
using Cepstrum = std::array<double, kCepOrder + 1>;   // c[0] unused, c[1..12]

// Hann window of n points (symmetric, no zero end points).
std::vector<double> HannWindow(int n);

// Magnitudes |X(k)|, k = 0..nfft/2-1, of the nfft-point DFT of x (zero
// padded); nfft is a power of two, x.size() <= nfft.
std::vector<double> MagnitudeSpectrum(const std::vector<double> &x, int nfft);

Autocorr Autocorrelation(const std::vector<double> &x);

// LPC coefficients by the Levinson-Durbin recursion; a frame without
// energy (or an unstable recursion) gives the flat filter A(z) = 1.
Lpc LevinsonDurbin(const Autocorr &r);

// a^T R a with R the Toeplitz matrix of r: the prediction error energy of
// the filter a on the signal whose autocorrelation is r.
double ResidualEnergy(const Lpc &a, const Autocorr &r);

// Cepstrum of the all-pole model 1/A(z) (gain term left out).
Cepstrum LpcCepstrum(const Lpc &a);

// Triangular filters over the DFT bins k = 0..nfft/2-1 (bin k at
// k * 8000 / nfft Hz) whose centres are equally spaced on the mel scale,
// mel(f) = 2595 log10(1 + f / 700), strictly between lo and hi Hz: filter j
// rises linearly (in Hz) from point j to 1 at point j + 1 and falls to 0 at
// point j + 2, with the points lo, the centres, hi.
std::vector<std::vector<double>> MelFilters(int bands, double lo, double hi, int nfft);

// Cepstrum c_1..c_12 of a log amplitude spectrum sampled at `bands` points
// equally spaced in (warped) frequency, L_j at (j + 1/2) pi / bands: the
// coefficients of L(w) = c_0 + sum c_n cos(n w), c_n = (2 / bands) sum_j
// L_j cos(n (j + 1/2) pi / bands), the form of the LPC cepstrum.
Cepstrum CosineCepstrum(const std::vector<double> &logAmplitude);

// Linear-phase FIR band-pass lowHz-highHz at 8 kHz (257 taps) applied with
// its delay removed (zero phase): output[n] lines up with input[n], same
// length.
std::vector<double> BandPass(const std::vector<double> &x, double lowHz, double highHz);
// BandPass 300-3400 Hz.
std::vector<double> TelephoneBand(const std::vector<double> &x);

}  // namespace quality
