// SPDX-License-Identifier: BSD-2-Clause
// Side-by-side speed of this codec (6.3 and 5.3 kbit/s, through its public
// frame API) and the peer codecs built into the peers harness, on the same
// speech in one process: CPU time of encoding and of decoding per second of
// speech (median of several runs, pinned to one core), and the ratio of
// this codec's times to each peer's.
//
//   bench_peers [runs]     (default 7)
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <lbc/lbc.h>

#include "lbcinput.h"
#include "peers.h"

namespace {

// This codec as a frame codec of the peers harness, through the public
// API: one encoder (high-pass on, no VAD) and one decoder (postfilter on).
class Lbc {
public:
    explicit Lbc(int rate) : enc_(lbc_encoder_create(rate, 0)), dec_(lbc_decoder_create(0))
    {
        if (enc_ == nullptr || dec_ == nullptr) {
            std::fprintf(stderr, "bench_peers: cannot create the codec\n");
            std::exit(1);
        }
    }
    ~Lbc()
    {
        lbc_encoder_destroy(enc_);
        lbc_decoder_destroy(dec_);
    }
    Lbc(const Lbc &) = delete;
    Lbc &operator=(const Lbc &) = delete;

    int FrameSamples() const { return LBC_FRAME_SAMPLES; }
    int MaxBytes() const { return LBC_MAX_FRAME_BYTES; }
    int Encode(const int16_t *frame, uint8_t *out) { return lbc_encode(enc_, frame, out); }
    void Decode(const uint8_t *in, int bytes, int16_t *frame)
    {
        lbc_decode(dec_, in, static_cast<size_t>(bytes), frame);
    }

private:
    lbc_encoder *enc_;
    lbc_decoder *dec_;
};

peers::Result RunLbc(int rate, const std::vector<int16_t> &speech)
{
    Lbc codec(rate);
    return peers::RunFrames(codec, speech);
}

std::vector<int16_t> LoadSpeech()
{
    std::vector<int16_t> all;
    for (const char *name : {"hts1a", "hts2a", "mmt1", "kristoff", "cq_ref", "vk5qi"}) {
        const std::string path = std::string("/usr/share/codec2/raw/") + name + ".raw";
        std::vector<int16_t> s;
        std::string error;
        if (!Load_Speech(path.c_str(), &s, &error)) {
            std::fprintf(stderr, "bench_peers: %s (package codec2-examples)\n", error.c_str());
            std::exit(1);
        }
        all.insert(all.end(), s.begin(), s.end());
    }
    return all;
}

// Keeps the process on the core it runs on, so that every run is timed on
// the same one.
void PinToOneCore()
{
    const int cpu = sched_getcpu();
    if (cpu < 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
}

struct Entry {
    std::string label;
    std::function<peers::Result(const std::vector<int16_t> &)> run;
    std::vector<double> encode, decode;   // per run, CPU seconds per second of speech
    double kbps = 0.0;
};

std::vector<Entry> Entries()
{
    std::vector<Entry> e;
    e.push_back({"lbc 6.3", [](const std::vector<int16_t> &s) { return RunLbc(LBC_RATE_63, s); }, {}, {}});
    e.push_back({"lbc 5.3", [](const std::vector<int16_t> &s) { return RunLbc(LBC_RATE_53, s); }, {}, {}});
    for (const peers::Mode &m : peers::Modes()) e.push_back({m.label, m.run, {}, {}});
    return e;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Runs every entry once per round, the rounds one after the other, so that
// a slow spell of the machine touches all codecs alike.
void RunAll(std::vector<Entry> &entries, const std::vector<int16_t> &speech, int runs)
{
    const size_t n = speech.size();
    for (int r = 0; r < runs; r++) {
        for (Entry &e : entries) {
            const peers::Result res = e.run(speech);
            e.encode.push_back(peers::EncodePerSecond(res, n));
            e.decode.push_back(peers::DecodePerSecond(res, n));
            e.kbps = peers::KbitPerSecond(res, n);
        }
    }
}

void PrintTimes(const std::vector<Entry> &entries)
{
    std::printf("| codec | kbit/s | encode ms per s | decode ms per s | encode x real time | decode x real time |\n");
    std::printf("|---|---:|---:|---:|---:|---:|\n");
    for (const Entry &e : entries) {
        const double enc = Median(e.encode), dec = Median(e.decode);
        std::printf("| %s | %.2f | %.3f | %.3f | %.0f | %.0f |\n", e.label.c_str(), e.kbps, enc * 1e3,
                    dec * 1e3, 1.0 / enc, 1.0 / dec);
    }
}

// Ratio of this codec's median times (first two entries) to each peer's:
// above 1 means this codec needs more CPU time.
void PrintRatios(const std::vector<Entry> &entries)
{
    std::printf("\n| peer | lbc 6.3 / peer encode | lbc 6.3 / peer decode "
                "| lbc 5.3 / peer encode | lbc 5.3 / peer decode |\n");
    std::printf("|---|---:|---:|---:|---:|\n");
    for (size_t p = 2; p < entries.size(); p++) {
        std::printf("| %s", entries[p].label.c_str());
        for (size_t own = 0; own < 2; own++)
            std::printf(" | %.2f | %.2f", Median(entries[own].encode) / Median(entries[p].encode),
                        Median(entries[own].decode) / Median(entries[p].decode));
        std::printf(" |\n");
    }
}

}  // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::atoi(argv[1]) : 7;
    if (runs < 1 || argc > 2) {
        std::fprintf(stderr, "usage: bench_peers [runs]\n");
        return 1;
    }
    PinToOneCore();
    const std::vector<int16_t> speech = LoadSpeech();
    std::vector<Entry> entries = Entries();
    std::printf("speech: hts1a hts2a mmt1 kristoff cq_ref vk5qi, %.1f s; CPU time per second of "
                "speech, median of %d runs, one core\n\n",
                static_cast<double>(speech.size()) / 8000.0, runs);
    RunAll(entries, speech, runs);
    PrintTimes(entries);
    if (entries.size() > 2)
        PrintRatios(entries);
    else
        std::printf("\nno peer codec built in (install the peer codec packages and reconfigure)\n");
    return 0;
}
