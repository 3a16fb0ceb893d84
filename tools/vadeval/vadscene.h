// SPDX-License-Identifier: BSD-2-Clause
// Signals for measuring the voice activity detectors: real speech with
// pauses, continuous noises from seeded generators (white, pink, brown,
// car-like, babble) at a level in dBov, and DTMF digits with a detector
// for them. Everything is 8 kHz, on the 16-bit PCM scale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vadeval {

constexpr int kRate = 8000;
constexpr int kFrame = 240;   // one coded frame
constexpr int kDelay = 60;    // the codec's look-ahead: decoded n + 60 is input n

enum class Noise { White, Pink, Brown, Car, Babble };
constexpr Noise kNoises[] = {Noise::White, Noise::Pink, Noise::Brown, Noise::Car, Noise::Babble};
const char *NoiseName(Noise n);
// The noise of a name as NoiseName gives it; false for an unknown name.
bool ParseNoise(const std::string &name, Noise *n);

// A small reproducible generator (PCG32): uniform and Gaussian draws.
class Rng {
public:
    explicit Rng(uint64_t seed);
    uint32_t Next();
    double Uniform();    // [0, 1)
    double Gaussian();   // zero mean, unit variance (Box-Muller)

private:
    uint64_t state_;
};

// The RMS value of a level in dBov (0 dBov: RMS 32768).
double DbovToRms(double dbov);
double RmsToDbov(double rms);

// n samples of the noise with an RMS of 1 over their length, from the seed:
// white (Gaussian), pink (-3 dB per octave), brown (-6 dB per octave above
// 38 Hz), car-like (white noise through two low-pass poles at about 100 Hz,
// with a hum of 90 and 180 Hz whose strength wavers) and babble (six
// talkers of codec2-examples speech, each looped from its own offset).
std::vector<double> MakeNoise(Noise type, size_t n, uint64_t seed);

// Clean speech with pauses: a pause (unless startInSpeech), then each
// utterance (a raw file of codec2-examples by name) followed by a pause.
struct Scene {
    std::vector<double> speech;                        // 0 in the pauses
    std::vector<std::pair<size_t, size_t>> pauses;     // sample ranges [first, end)
};
Scene SpeechWithPauses(const std::vector<std::string> &names, double pauseSeconds,
                       bool startInSpeech = false);

// The samples of a raw 16-bit speech file of codec2-examples ("hts1a");
// exits with a message when it cannot be read.
std::vector<int16_t> LoadSpeech(const std::string &name);

// speech + noise (same length), rounded to 16 bits and limited.
std::vector<int16_t> Mix(const std::vector<double> &speech, const std::vector<double> &noise);

// Noise at the level `dbov` (a MakeNoise signal scaled), n samples.
std::vector<double> NoiseAt(Noise type, double dbov, size_t n, uint64_t seed);

// DTMF digits (0-9, *, #, A-D), each tone of a digit at `dbov`, on for
// onMs and off for offMs; a digit followed by '+' is held 30 times longer.
std::vector<double> DtmfDigits(const std::string &digits, double onMs, double offMs, double dbov);

// A detected digit: its character, first sample and length in samples.
struct DtmfTone {
    char digit;
    size_t start, length;
};
// The DTMF digits in a signal: Goertzel energies of the eight tones over
// 20 ms blocks every 10 ms; a block holds a digit when its strongest row and
// column tones carry most of its energy and stand 10 dB above the others
// of their group; a digit is a run of at least three such blocks.
std::vector<DtmfTone> DetectDtmf(const std::vector<int16_t> &pcm);

}  // namespace vadeval
