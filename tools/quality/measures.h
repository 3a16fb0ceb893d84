// SPDX-License-Identifier: BSD-2-Clause
// Frame-based objective measures of decoded against original speech:
// segmental SNR, frequency-weighted segmental SNR, LPC log-likelihood
// ratio, LPC cepstral distance and mel-cepstral distortion. Frames of both files are compared at the
// same positions; the decoded signal must already be aligned.
#pragma once

#include <cstddef>
#include <vector>

namespace quality {

constexpr int kFrameLen = 240;   // 30 ms at 8 kHz
constexpr int kFrameHop = 60;    // 75 % overlap

// The band the mel-cepstral distortion's filters span, in Hz: the whole
// band, or the telephone band of the band-passed signals.
struct MelBand {
    double lo, hi;
};
constexpr MelBand kFullMelBand = {0.0, 4000.0};
constexpr MelBand kTelephoneMelBand = {300.0, 3400.0};

// Per-frame values of the five measures, frames of one or more files.
struct FrameScores {
    std::vector<double> segSnr, fwSegSnr, llr, cepDist, melCepDist;
    void Append(const FrameScores &other);
};

// The pooled figure of each measure.
struct Summary {
    size_t frames = 0;
    double segSnr = 0, fwSegSnr = 0, llr = 0, cepDist = 0, melCepDist = 0;
};

// Start positions of the frames of x that carry speech: frame energy at
// most 40 dB below the loudest frame of x (and not digital silence).
std::vector<size_t> SpeechFrames(const std::vector<double> &x);

// Scores the frames starting at `starts` of decoded y against original x,
// the mel-cepstral distortion over `band`.
FrameScores ScoreFrames(const std::vector<double> &x, const std::vector<double> &y,
                        const std::vector<size_t> &starts, MelBand band);

// Means over all frames; the LLR mean leaves out the worst 5 % of frames.
Summary Summarise(const FrameScores &scores);

}  // namespace quality
