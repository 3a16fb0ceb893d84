// Speed of the encoder and decoder on real speech: per frame at each rate,
// and whole-file throughput. Reports frames per second and times real time
// (one frame is 30 ms of speech).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lbc.h"

namespace {

std::vector<int16_t> LoadSpeech()
{
    std::vector<int16_t> all;
    for (const char *name : {"hts1a", "hts2a", "mmt1", "kristoff", "cq_ref"}) {
        std::ifstream f(std::string("/usr/share/codec2/raw/") + name + ".raw", std::ios::binary);
        std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        size_t n = s.size() / 2 / FRAME_LEN * FRAME_LEN;
        size_t old = all.size();
        all.resize(old + n);
        std::memcpy(&all[old], s.data(), n * 2);
    }
    return all;
}

const std::vector<int16_t> &Speech()
{
    static const std::vector<int16_t> speech = LoadSpeech();
    return speech;
}

void InitAll()
{
    Init_Coder();
    Init_Decod();
    Init_Dec_Cng();
}

void EncodeFrame(size_t f, unsigned char *bytes)
{
    const std::vector<int16_t> &s = Speech();
    double buf[FRAME_LEN];
    for (int i = 0; i < FRAME_LEN; i++) buf[i] = s[f * FRAME_LEN + i];
    if (WrkRate == Rate53) reset_max_time();
    Coder(buf, bytes);
}

void SetRealTime(benchmark::State &state, int64_t frames)
{
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames),
                                                    benchmark::Counter::kIsRate);
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(frames) * 0.030,
                                                      benchmark::Counter::kIsRate);
}

void BM_Coder(benchmark::State &state)
{
    WrkRate = static_cast<int32_t>(state.range(0));
    UseVx = 0;
    InitAll();
    size_t frames = Speech().size() / FRAME_LEN, f = 0;
    unsigned char bytes[24];
    for (auto _ : state) {
        EncodeFrame(f, bytes);
        benchmark::DoNotOptimize(bytes);
        f = (f + 1) % frames;
    }
    SetRealTime(state, state.iterations());
}

void BM_Decod(benchmark::State &state)
{
    WrkRate = static_cast<int32_t>(state.range(0));
    UsePf = 1;
    UseVx = 0;
    InitAll();
    size_t frames = Speech().size() / FRAME_LEN;
    std::vector<unsigned char> coded(frames * 24);
    for (size_t f = 0; f < frames; f++) EncodeFrame(f, &coded[f * 24]);
    size_t f = 0;
    double buf[FRAME_LEN];
    for (auto _ : state) {
        Decod(buf, &coded[f * 24], 0);
        benchmark::DoNotOptimize(buf);
        f = (f + 1) % frames;
    }
    SetRealTime(state, state.iterations());
}

// Whole-file encode then decode of the speech set, from a fresh state.
void BM_File(benchmark::State &state)
{
    WrkRate = static_cast<int32_t>(state.range(0));
    UsePf = 1;
    UseVx = 0;
    size_t frames = Speech().size() / FRAME_LEN;
    std::vector<unsigned char> coded(frames * 24);
    double buf[FRAME_LEN];
    for (auto _ : state) {
        InitAll();
        for (size_t f = 0; f < frames; f++) EncodeFrame(f, &coded[f * 24]);
        for (size_t f = 0; f < frames; f++) Decod(buf, &coded[f * 24], 0);
        benchmark::DoNotOptimize(buf);
    }
    SetRealTime(state, state.iterations() * static_cast<int64_t>(frames));
}

}  // namespace

BENCHMARK(BM_Coder)->Arg(Rate63)->Arg(Rate53);
BENCHMARK(BM_Decod)->Arg(Rate63)->Arg(Rate53);
BENCHMARK(BM_File)->Arg(Rate63)->Arg(Rate53)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
