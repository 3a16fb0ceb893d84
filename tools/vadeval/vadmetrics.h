// SPDX-License-Identifier: BSD-2-Clause
// What silence compression does to speech with pauses in noise, measured
// against the clean speech and the noise that were mixed: the share of the
// pauses it saves, the speech it loses, how well the comfort noise matches
// the noise, and the quality of the speech.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vadscene.h"

namespace vadeval {

// One coding run through the library: the type of every frame (its header
// bits: 0, 1 active, 2 SID, 3 untransmitted), the decoded speech (default
// decoder) and the coded bytes.
struct Coded {
    std::vector<int> types;
    std::vector<int16_t> decoded;
    size_t bytes = 0;
    bool Noise(size_t f) const { return types[f] >= 2; }
};

// Codes and decodes pcm at the rate with the encoder flags. sidGainBoost,
// when positive, replaces the encoder's factor on the SID gain's input (to
// measure the comfort noise without the robust detector's correction).
Coded RunCodec(const std::vector<int16_t> &pcm, int rate, int flags, double sidGainBoost = 0.0);

// The comfort-noise band, 150-3400 Hz.
constexpr double kBandLow = 150.0, kBandHigh = 3400.0;
// Frames at the start that the pause share leaves out: the floor filling.
constexpr double kSettleSeconds = 2.0;

struct Figures {
    size_t pauseFrames = 0;     // frames wholly in a pause, after the first 2 s
    size_t speechFrames = 0;    // frames whose speech is 6 dB above the noise in the band
    size_t onsets = 0;          // speech onsets after 300 ms without speech
    size_t cnFrames = 0;        // pause frames coded as noise
    double pauseSaved = 0.0;    // share of the pause frames sent as SID or untransmitted
    double speechAsNoise = 0.0; // share of the speech frames coded as noise
    double clipMean = 0.0;      // speech lost before the first active frame, ms per onset
    double clipMax = 0.0;       // the worst onset, ms
    double cnLevel = 0.0;       // comfort noise against the noise, dB in the band
    double cnSpectrum = 0.0;    // RMS over third-octave bands of the long-term spectrum's
                                // error, the level error taken out, dB
    double fwSnr = 0.0;         // fwSNRseg of the speech frames, dB
    double kbps = 0.0;
};

// Third-octave bands of the long-term spectra, 150-3400 Hz.
constexpr int kSpectrumBands = 14;
extern const double kSpectrumEdges[kSpectrumBands + 1];

// A scene's speech mixed with a noise: the codec's input, and both parts
// band-passed to the comfort-noise band for the measures.
struct Mixture {
    Scene scene;
    std::vector<double> noise;
    std::vector<int16_t> input;
    std::vector<double> speechBand, noiseBand;
};
Mixture MakeMixture(Scene scene, std::vector<double> noise);

// The figures of a run on a mixture's input. bandError, when given,
// receives the comfort noise's long-term spectrum against the noise's per
// band, the level error taken out, in dB.
Figures Measure(const Mixture &mix, const Coded &run, std::vector<double> *bandError = nullptr);

// Long-term power spectrum of the given frames of x (frame f starting at
// sample 240 f - 60, the samples a coded frame holds), in the bands.
std::vector<double> BandSpectrum(const std::vector<double> &x, const std::vector<size_t> &frames);

// The error per band of a 10th-order LPC model of x (the spectral envelope
// the codec's filters can draw) against x's long-term spectrum, the level
// error taken out, in dB.
std::vector<double> LpcModelError(const std::vector<double> &x);

// The same for the noise model the format carries: the LPC filter of the
// codec's own analysis of x (its autocorrelations summed over all frames),
// quantised as a SID frame's filter.
std::vector<double> SidModelError(const std::vector<double> &x);

// Seconds from sample `at` to the start of the first run of ten frames
// coded as noise after it (compression resumed); negative when none.
double ResumeSeconds(const Coded &run, size_t at);

}  // namespace vadeval
