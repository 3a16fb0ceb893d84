// SPDX-License-Identifier: BSD-2-Clause
// Signals for measuring the voice activity detectors; see vadscene.h.
#include "vadscene.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>

#include "lbcinput.h"

namespace vadeval {

namespace {

// Makes the test signals and finds key tones in coded or plain speech samples. MakeNoise seeds an
// Rng, passes it to the generator for the type and scales the result to an RMS of 1, from which
// NoiseAt sets the level. SpeechWithPauses joins recordings and silence and notes where the pauses
// lie; Mix then adds noise and converts to 16 bits. Rng is the only source of chance, so equal
// arguments and recordings give equal noise. DtmfDigits and DetectDtmf share the tables of tones
// and keys, so what one writes the other can name.
constexpr double kPi = std::numbers::pi;

struct NoiseInfo {
    Noise type;
    const char *name;
};
constexpr NoiseInfo kNoiseInfo[] = {{Noise::White, "white"}, {Noise::Pink, "pink"},
                                    {Noise::Brown, "brown"}, {Noise::Car, "car"},
                                    {Noise::Babble, "babble"}};

// Scales x to an RMS of 1 (left alone when silent).
void Normalise(std::vector<double> &x)
{
    double sum = 0.0;
    for (double v : x) sum += v * v;
    // Silence has no level to scale, and the division below would be by zero.
    if (sum <= 0.0) return;
    const double g = 1.0 / std::sqrt(sum / x.size());
    for (double &v : x) v *= g;
}

std::vector<double> White(size_t n, Rng &rng)
{
    std::vector<double> x(n);
    for (double &v : x) v = rng.Gaussian();
    return x;
}

// Paul Kellet's pink filter: -3 dB per octave over the whole band.
std::vector<double> Pink(size_t n, Rng &rng)
{
    std::vector<double> x(n);
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    for (double &v : x) {
        const double w = rng.Gaussian();
        b0 = 0.99886 * b0 + w * 0.0555179;
        b1 = 0.99332 * b1 + w * 0.0750759;
        b2 = 0.96900 * b2 + w * 0.1538520;
        b3 = 0.86650 * b3 + w * 0.3104856;
        b4 = 0.55000 * b4 + w * 0.5329522;
        b5 = -0.7616 * b5 - w * 0.0168980;
        v = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
        // Set after the output is formed, so b6 adds the previous sample's share: a delay of one
        // sample. Moving it up would change the filter.
        b6 = w * 0.115926;
    }
    return x;
}

// A leaky integrator of white noise: -6 dB per octave above 38 Hz.
std::vector<double> Brown(size_t n, Rng &rng)
{
    std::vector<double> x(n);
    double y = 0.0;
    // The pole sets the corner: (1 - 0.97) * 8000 / (2 pi) is about 38 Hz. The level is left to
    // MakeNoise.
    for (double &v : x) v = y = 0.97 * y + rng.Gaussian();
    return x;
}

// Low-pass noise (two poles at about 95 Hz, -12 dB per octave above) with
// an engine hum at 90 and 180 Hz, 6 dB below the noise, its strength
// wavering by 30 % at 0.7 Hz.
std::vector<double> Car(size_t n, Rng &rng)
{
    std::vector<double> x(n);
    const double p = 0.925;
    double y1 = 0.0, y2 = 0.0;
    for (double &v : x) {
        y1 = p * y1 + (1.0 - p) * rng.Gaussian();
        y2 = p * y2 + (1.0 - p) * y1;
        v = y2;
    }
    // Brings the noise to an RMS of 1 first, so that the hum's strength below is relative to it.
    Normalise(x);
    const double phase = 2.0 * kPi * rng.Uniform();
    for (size_t i = 0; i < n; i++) {
        const double t = static_cast<double>(i) / kRate;
        const double a = 0.5 * (1.0 + 0.3 * std::sin(2.0 * kPi * 0.7 * t));
        // Sines of amplitude 1 and 0.5 have a power of 1.25 / 2, which the root scales to 1. The
        // mean a of 0.5 then puts the hum 6 dB below the noise.
        x[i] += a * std::sqrt(2.0 / 1.25) *
                (std::sin(2.0 * kPi * 90.0 * t + phase) + 0.5 * std::sin(2.0 * kPi * 180.0 * t));
    }
    return x;
}

// Six talkers, each at the same RMS and looped from its own offset.
std::vector<double> Babble(size_t n, Rng &rng)
{
    std::vector<double> x(n, 0.0);
    for (const char *name : {"kristoff", "vk5qi", "cq_ref", "g3plx", "mmt1", "ve9qrp_10s"}) {
        const std::vector<int16_t> s = LoadSpeech(name);
        std::vector<double> talker(s.begin(), s.end());
        // Done for each talker, so that a loud recording does not dominate the sum.
        Normalise(talker);
        size_t pos = rng.Next() % talker.size();
        for (double &v : x) {
            v += talker[pos];
            pos = (pos + 1) % talker.size();
        }
    }
    return x;
}

}  // namespace

const char *NoiseName(Noise n)
{
    for (const NoiseInfo &i : kNoiseInfo)
        if (i.type == n) return i.name;
    return "?";
}

bool ParseNoise(const std::string &name, Noise *n)
{
    for (const NoiseInfo &i : kNoiseInfo) {
        if (name == i.name) {
            *n = i.type;
            return true;
        }
    }
    // *n is left as it was when the name is unknown.
    return false;
}

// Stepping from 0 sets the state to the increment; the seed is added to that, and the second step
// multiplies it through the state. Without that step the first output would come from the barely
// mixed seed.
Rng::Rng(uint64_t seed) : state_(0)
{
    Next();
    state_ += seed;
    Next();
}

uint32_t Rng::Next()
{
    const uint64_t old = state_;
    state_ = old * 6364136223846793005ull + 1442695040888963407ull;
    const uint32_t xs = static_cast<uint32_t>(((old >> 18) ^ old) >> 27);
    const uint32_t rot = static_cast<uint32_t>(old >> 59);
    // Rotates right by the state's top five bits. The mask matters when rot is 0: a shift by 32
    // would be undefined.
    return (xs >> rot) | (xs << ((32 - rot) & 31));
}

double Rng::Uniform() { return Next() / 4294967296.0; }

double Rng::Gaussian()
{
    // The half keeps u1 above 0, where the logarithm would be infinite. The smallest u1, 2^-33,
    // limits the result to about 6.8 in magnitude.
    const double u1 = (Next() + 0.5) / 4294967296.0;
    const double u2 = Uniform();
    // The Box-Muller transform, using the cosine value only, so each Gaussian takes two steps of
    // the generator.
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kPi * u2);
}

// 0 dBov is an RMS of 32768, so -20 dBov gives 3276.8.
double DbovToRms(double dbov) { return 32768.0 * std::pow(10.0, dbov / 20.0); }

double RmsToDbov(double rms) { return 20.0 * std::log10(rms / 32768.0); }

std::vector<double> MakeNoise(Noise type, size_t n, uint64_t seed)
{
    Rng rng(seed);
    std::vector<double> x;
    switch (type) {
    case Noise::White: x = White(n, rng); break;
    case Noise::Pink: x = Pink(n, rng); break;
    case Noise::Brown: x = Brown(n, rng); break;
    case Noise::Car: x = Car(n, rng); break;
    case Noise::Babble: x = Babble(n, rng); break;
    }
    // Needed for every type, since the generators leave different levels: the babble, for one, is
    // a sum of six talkers at RMS 1.
    Normalise(x);
    return x;
}

std::vector<double> NoiseAt(Noise type, double dbov, size_t n, uint64_t seed)
{
    std::vector<double> x = MakeNoise(type, n, seed);
    const double g = DbovToRms(dbov);
    for (double &v : x) v *= g;
    return x;
}

std::vector<int16_t> LoadSpeech(const std::string &name)
{
    const std::string path = "/usr/share/codec2/raw/" + name + ".raw";
    std::vector<int16_t> pcm;
    std::string error;
    // A recording that fails to load ends the program, so callers have no error to check.
    if (!Load_Speech(path.c_str(), &pcm, &error)) {
        std::fprintf(stderr, "vadeval: %s (package codec2-examples)\n", error.c_str());
        std::exit(1);
    }
    return pcm;
}

Scene SpeechWithPauses(const std::vector<std::string> &names, double pauseSeconds,
                       bool startInSpeech)
{
    Scene s;
    const size_t pause = static_cast<size_t>(pauseSeconds * kRate);
    auto addPause = [&]() {
        // Noted before the resize, while the speech's size is still the pause's first sample. The
        // second value is one past its last.
        s.pauses.emplace_back(s.speech.size(), s.speech.size() + pause);
        s.speech.resize(s.speech.size() + pause, 0.0);
    };
    // A pause also follows each recording, so the scene ends in a pause either way.
    if (!startInSpeech) addPause();
    for (const std::string &name : names) {
        for (int16_t v : LoadSpeech(name)) s.speech.push_back(v);
        addPause();
    }
    return s;
}

std::vector<int16_t> Mix(const std::vector<double> &speech, const std::vector<double> &noise)
{
    std::vector<int16_t> out(speech.size());
    // Reads noise up to the speech's length, so noise must be at least as long. The clamp comes
    // before the cast, which would be undefined out of range: a sum of 40000 becomes 32767.
    for (size_t i = 0; i < speech.size(); i++)
        out[i] = static_cast<int16_t>(std::clamp(std::round(speech[i] + noise[i]), -32768.0, 32767.0));
    return out;
}

namespace {

constexpr double kRows[4] = {697.0, 770.0, 852.0, 941.0};
constexpr double kCols[4] = {1209.0, 1336.0, 1477.0, 1633.0};
// Row and column here index kRows and kCols. Each string needs a fifth place for its terminator.
constexpr char kKeys[4][5] = {"123A", "456B", "789C", "*0#D"};

bool FindKey(char c, int *row, int *col)
{
    for (int r = 0; r < 4; r++) {
        for (int k = 0; k < 4; k++) {
            if (kKeys[r][k] == c) {
                *row = r;
                *col = k;
                return true;
            }
        }
    }
    return false;
}

// |X(f)|^2 of the block by the Goertzel recursion.
double Goertzel(const int16_t *x, int n, double f)
{
    // Taken straight from f, so the tone need not fall on a bin of the block's transform.
    const double coeff = 2.0 * std::cos(2.0 * kPi * f / kRate);
    double s1 = 0.0, s2 = 0.0;
    for (int i = 0; i < n; i++) {
        const double s = x[i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}

// The strongest of four tones, or -1 when it is not 10 dB above the rest.
int Strongest(const double *p)
{
    int best = 0;
    for (int i = 1; i < 4; i++)
        if (p[i] > p[best]) best = i;
    // The values are powers, so a factor of 10 is 10 dB. Four zeros pass this test and return 0;
    // DetectDtmf turns silence away by its energy test.
    for (int i = 0; i < 4; i++)
        if (i != best && p[best] < 10.0 * p[i]) return -1;
    return best;
}

}  // namespace

std::vector<double> DtmfDigits(const std::string &digits, double onMs, double offMs, double dbov)
{
    // Each of the two sines gets an RMS of dbov, which puts their sum about 3 dB higher.
    const double amp = DbovToRms(dbov) * std::sqrt(2.0);
    std::vector<double> x;
    for (size_t d = 0; d < digits.size(); d++) {
        int row = 0, col = 0;
        // Characters that are no key make neither tone nor gap. This also passes over the '+' that
        // the digit before it has already used.
        if (!FindKey(digits[d], &row, &col)) continue;
        // A '+' after a digit holds it 30 times as long: 100 ms becomes 3 s.
        const bool held = d + 1 < digits.size() && digits[d + 1] == '+';
        const size_t on = static_cast<size_t>(onMs * (held ? 30 : 1) * kRate / 1000.0);
        for (size_t i = 0; i < on; i++) {
            const double t = static_cast<double>(i) / kRate;
            x.push_back(amp * (std::sin(2.0 * kPi * kRows[row] * t) +
                               std::sin(2.0 * kPi * kCols[col] * t)));
        }
        x.resize(x.size() + static_cast<size_t>(offMs * kRate / 1000.0), 0.0);
    }
    return x;
}

std::vector<DtmfTone> DetectDtmf(const std::vector<int16_t> &pcm)
{
    // Blocks of 20 ms every 10 ms. Three in a row span 2 * 80 + 160 = 320 samples, so a reported
    // tone covers at least 40 ms.
    constexpr int kBlock = 160, kHop = 80, kMinBlocks = 3;
    std::vector<char> block;
    for (size_t start = 0; start + kBlock <= pcm.size(); start += kHop) {
        const int16_t *x = &pcm[start];
        double rows[4], cols[4], energy = 0.0;
        for (int i = 0; i < kBlock; i++) energy += static_cast<double>(x[i]) * x[i];
        for (int i = 0; i < 4; i++) {
            rows[i] = Goertzel(x, kBlock, kRows[i]);
            cols[i] = Goertzel(x, kBlock, kCols[i]);
        }
        // Each group needs one clear tone, and the two together must hold over half of the block's
        // energy, which keeps out sounds with much energy elsewhere.
        const int r = Strongest(rows), c = Strongest(cols);
        // A tone's energy in the block is 2 |X|^2 / n.
        const bool found = r >= 0 && c >= 0 && 2.0 * (rows[r] + cols[c]) / kBlock > 0.5 * energy;
        // 0 stands for no key, so such blocks also form runs below, which are then skipped.
        block.push_back(found ? kKeys[r][c] : 0);
    }
    std::vector<DtmfTone> tones;
    for (size_t i = 0; i < block.size();) {
        size_t j = i;
        while (j < block.size() && block[j] == block[i]) j++;
        // Blocks 5 to 7 with the same key give a start of 400 and a length of 320 samples. A
        // single block without the key splits a tone into two runs.
        if (block[i] != 0 && j - i >= kMinBlocks)
            tones.push_back({block[i], i * kHop, (j - 1 - i) * kHop + kBlock});
        i = j;
    }
    return tones;
}

}  // namespace vadeval
