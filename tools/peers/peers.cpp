// SPDX-License-Identifier: BSD-2-Clause
// Timing helpers, the writing of PCM files and the table of peer codec modes
// built into the harness.
#include "peers.h"

#include <ctime>
#include <fstream>

#ifdef PEERS_HAVE_AMRNB
#include <opencore-amrnb/interf_enc.h>
#endif
#ifdef PEERS_HAVE_CODEC2
#include <codec2/codec2.h>
#endif

namespace peers {

namespace {

// Builds the table of codec modes from the libraries enabled at compile time, and turns the totals
// of a run into figures per second of speech. Each table entry holds a function that binds a mode
// to its codec's run function, so callers can treat the codecs alike. Modes and FindMode share one
// table, built on first use.
constexpr double kSampleRate = 8000.0;

double SpeechSeconds(size_t samples)
{
    return static_cast<double>(samples) / kSampleRate;
}

std::vector<Mode> BuildModes()
{
    std::vector<Mode> modes;
#ifdef PEERS_HAVE_AMRNB
    const struct {
        const char *name;
        int mode;
    } amr[] = {{"5.15", MR515}, {"5.9", MR59}, {"6.7", MR67}};
    // The lambda captures the mode number by value, since it outlives both the loop variable and
    // the array.
    for (const auto &m : amr)
        modes.push_back({"amrnb", m.name, std::string("AMR-NB ") + m.name,
                         [mode = m.mode](const std::vector<int16_t> &s) { return RunAmrNb(mode, s); }});
#endif
#ifdef PEERS_HAVE_SPEEX
    const struct {
        const char *name;
        int bitsPerSecond;
    } speex[] = {{"5.95", 5950}, {"8", 8000}};
    for (const auto &m : speex) {
        const int quality = SpeexNbQualityFor(m.bitsPerSecond);
        if (quality < 0) continue;
        modes.push_back({"speex", m.name, std::string("Speex NB ") + m.name,
                         [quality](const std::vector<int16_t> &s) { return RunSpeexNb(quality, s); }});
    }
#endif
#ifdef PEERS_HAVE_CODEC2
    modes.push_back({"codec2", "3200", "Codec 2 3200",
                     [](const std::vector<int16_t> &s) { return RunCodec2(CODEC2_MODE_3200, s); }});
#endif
#ifdef PEERS_HAVE_GSM
    modes.push_back({"gsm", "13", "GSM FR 13", [](const std::vector<int16_t> &s) { return RunGsmFullRate(s); }});
#endif
#ifdef PEERS_HAVE_G729
    modes.push_back({"g729", "8", "G.729 8", [](const std::vector<int16_t> &s) { return RunG729(s); }});
#endif
#ifdef PEERS_HAVE_OPUS
    modes.push_back({"opus", "8", "Opus NB 8", [](const std::vector<int16_t> &s) { return RunOpusNb(8000, s); }});
#endif
    return modes;
}

}  // namespace

bool WritePcm(const std::string &path, const std::vector<int16_t> &samples)
{
    std::string s(samples.size() * 2, '\0');
    for (size_t i = 0; i < samples.size(); i++) {
        // Going through an unsigned value and shifts writes the low byte first on any host: -2 is
        // 0xFFFE and becomes FE FF.
        const auto v = static_cast<uint16_t>(samples[i]);
        s[2 * i] = static_cast<char>(v & 0xff);
        s[2 * i + 1] = static_cast<char>(v >> 8);
    }
    std::ofstream f(path, std::ios::binary);
    f.write(s.data(), static_cast<std::streamsize>(s.size()));
    // False after a failed open as well as a failed write, as the stream keeps its error state.
    return static_cast<bool>(f);
}

double CpuSeconds()
{
    timespec ts{};
    // Counts the processor time of all threads of the process but not time spent waiting;
    // RunFrames uses differences of two readings.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double KbitPerSecond(const Result &r, size_t samples)
{
    // For 20 bytes from 160 samples: 160 bits / 0.02 s / 1000 = 8 kbit/s. The sample count is a
    // divisor and must not be 0.
    return static_cast<double>(r.bytes) * 8.0 / SpeechSeconds(samples) / 1000.0;
}

double EncodePerSecond(const Result &r, size_t samples)
{
    // Half a second of CPU time for 80000 samples (10 s) gives 0.05.
    return r.encodeSeconds / SpeechSeconds(samples);
}

double DecodePerSecond(const Result &r, size_t samples)
{
    return r.decodeSeconds / SpeechSeconds(samples);
}

const std::vector<Mode> &Modes()
{
    // The table is never changed after this, so the pointers FindMode returns stay valid while the
    // program runs.
    static const std::vector<Mode> modes = BuildModes();
    return modes;
}

const Mode *FindMode(const std::string &codec, const std::string &mode)
{
    for (const Mode &m : Modes())
        if (m.codec == codec && m.mode == mode) return &m;
    return nullptr;
}

}  // namespace peers
