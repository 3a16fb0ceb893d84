// SPDX-License-Identifier: BSD-2-Clause
// Speed of the encoder and decoder on real speech through the public frame
// API (16-bit samples in and out): per frame at each rate, whole-file
// throughput, and many channels served frame by frame on one core, which
// shows where the channels' state stops fitting the caches. Reports frames
// per second and times real time (one frame is 30 ms of speech); the
// channel cases also report the bytes of one encoder or decoder object and
// of all of them.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <lbc/lbc.h>

#include "cng/vad2.h"
#include "cng/vadrob2.h"
#include "codec/lpc2.h"
#include "codec/lsp2.h"
#include "codec/tab2.h"
#include "codec/util2.h"
#include "frame/coder2.h"
#include "lbcinput.h"

namespace {

constexpr int kFrame = LBC_FRAME_SAMPLES;
constexpr size_t kSlot = LBC_MAX_FRAME_BYTES;   // room for one coded frame

// Whole frames of each file, one after the other.
std::vector<int16_t> LoadSpeech()
{
    std::vector<int16_t> all;
    for (const char *name : {"hts1a", "hts2a", "mmt1", "kristoff", "cq_ref"}) {
        const std::string path = std::string("/usr/share/codec2/raw/") + name + ".raw";
        std::vector<int16_t> s;
        std::string error;
        if (!Load_Speech(path.c_str(), &s, &error)) {
            std::fprintf(stderr, "bench_codec: %s (package codec2-examples)\n", error.c_str());
            std::exit(1);
        }
        const size_t n = s.size() / kFrame * kFrame;
        all.insert(all.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
    }
    return all;
}

const std::vector<int16_t> &Speech()
{
    static const std::vector<int16_t> speech = LoadSpeech();
    return speech;
}

size_t SpeechFrames() { return Speech().size() / kFrame; }

const int16_t *SpeechFrame(size_t f) { return &Speech()[f * kFrame]; }

// The whole speech set coded at one rate by one fresh encoder, one frame per
// kSlot bytes.
std::vector<uint8_t> CodedSpeech(int rate)
{
    lbc_encoder *enc = lbc_encoder_create(rate, 0);
    size_t frames = SpeechFrames();
    std::vector<uint8_t> coded(frames * kSlot);
    for (size_t f = 0; f < frames; f++) lbc_encode(enc, SpeechFrame(f), &coded[f * kSlot]);
    lbc_encoder_destroy(enc);
    return coded;
}

void SetRealTime(benchmark::State &state, int64_t frames)
{
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames),
                                                    benchmark::Counter::kIsRate);
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(frames) * 0.030,
                                                      benchmark::Counter::kIsRate);
}

// Encodes the speech one frame at a time, round and round, then destroys enc.
void Encode_Frames(benchmark::State &state, lbc_encoder *enc)
{
    size_t frames = SpeechFrames(), f = 0;
    uint8_t bytes[kSlot];
    for (auto _ : state) {
        lbc_encode(enc, SpeechFrame(f), bytes);
        benchmark::DoNotOptimize(bytes);
        f = (f + 1) % frames;
    }
    SetRealTime(state, state.iterations());
    lbc_encoder_destroy(enc);
}

// One frame at a time at each rate and encoder complexity level.
void BM_Coder(benchmark::State &state)
{
    lbc_encoder *enc = lbc_encoder_create(static_cast<int>(state.range(0)), 0);
    lbc_encoder_set_complexity(enc, static_cast<int>(state.range(1)));
    Encode_Frames(state, enc);
}

void BM_Decod(benchmark::State &state)
{
    std::vector<uint8_t> coded = CodedSpeech(static_cast<int>(state.range(0)));
    lbc_decoder *dec = lbc_decoder_create(0);
    size_t frames = SpeechFrames(), f = 0;
    int16_t pcm[kFrame];
    for (auto _ : state) {
        lbc_decode(dec, &coded[f * kSlot], kSlot, pcm);
        benchmark::DoNotOptimize(pcm);
        f = (f + 1) % frames;
    }
    SetRealTime(state, state.iterations());
    lbc_decoder_destroy(dec);
}

// The decoder's recursions alone, per frame: Synt_Post_Frame (the 10th-order
// synthesis and formant postfilter recursions, the tilt, the energy and the
// gain scaling of the four subframes), with the LPC sets of a steady
// spectrum and the speech itself as excitation. The lower bound of a
// decoder that keeps these exact recursions; compare with BM_Decod.
void BM_Recursions(benchmark::State &state)
{
    lbc_decoder *dec = lbc_decoder_create(0);
    double Lpc[SUBFRAMES * LPC_ORDER];
    Lsp_Int(Lpc, LspDcTable, LspDcTable);
    size_t frames = SpeechFrames(), f = 0;
    double Buff[FRAME_LEN];
    for (auto _ : state) {
        const int16_t *pcm = SpeechFrame(f);
        for (int i = 0; i < FRAME_LEN; i++)
            Buff[i] = 0.25 * pcm[i];
        Synt_Post_Frame(&dec->DecStat, Buff, Lpc);
        benchmark::DoNotOptimize(Buff);
        f = (f + 1) % frames;
    }
    SetRealTime(state, state.iterations());
    lbc_decoder_destroy(dec);
}

// Whole-file encode then decode of the speech set, from a fresh state.
void BM_File(benchmark::State &state)
{
    lbc_encoder *enc = lbc_encoder_create(static_cast<int>(state.range(0)), 0);
    lbc_decoder *dec = lbc_decoder_create(0);
    size_t frames = SpeechFrames();
    std::vector<uint8_t> coded(frames * kSlot);
    int16_t pcm[kFrame];
    for (auto _ : state) {
        lbc_encoder_reset(enc);
        lbc_decoder_reset(dec);
        for (size_t f = 0; f < frames; f++) lbc_encode(enc, SpeechFrame(f), &coded[f * kSlot]);
        for (size_t f = 0; f < frames; f++) lbc_decode(dec, &coded[f * kSlot], kSlot, pcm);
        benchmark::DoNotOptimize(pcm);
    }
    SetRealTime(state, state.iterations() * static_cast<int64_t>(frames));
    lbc_encoder_destroy(enc);
    lbc_decoder_destroy(dec);
}

// The encoder with silence compression on speech, with the format's voice
// activity detector and with the noise-robust one.
void BM_CoderVad(benchmark::State &state)
{
    lbc_encoder *enc = lbc_encoder_create(LBC_RATE_63, static_cast<int>(state.range(0)));
    Encode_Frames(state, enc);
}

// The two detectors alone, per frame of speech: their input, the
// high-passed frame and its autocorrelation, made beforehand as the
// encoder makes them.
struct VadInput {
    std::vector<double> frames, acf;
};

const VadInput &VadFrames()
{
    static const VadInput in = [] {
        VadInput v;
        lbc_encoder *enc = lbc_encoder_create(LBC_RATE_63, LBC_VAD_ROBUST);
        for (size_t f = 0; f < SpeechFrames(); f++) {
            double x[kFrame], unq[SUBFRAMES * LPC_ORDER], acf[SUBFRAMES * (LPC_ORDER + 1)];
            for (int i = 0; i < kFrame; i++) x[i] = SpeechFrame(f)[i];
            CodStatRec &cs = enc->CodStat;
            Rem_Dc(&cs, x, 1);
            Comp_Lpc(unq, acf, cs.SpeechHist, x, &cs.SineDet);
            Mem_Shift(cs.SpeechHist, x);
            v.frames.insert(v.frames.end(), x, x + kFrame);
            for (int k = 0; k <= LPC_ORDER; k++)
                v.acf.push_back(acf[k] + acf[11 + k] + acf[22 + k] + acf[33 + k]);
        }
        lbc_encoder_destroy(enc);
        return v;
    }();
    return in;
}

void BM_Vad(benchmark::State &state)
{
    const bool robust = state.range(0) != 0;
    const VadInput &in = VadFrames();
    lbc_encoder *enc = lbc_encoder_create(LBC_RATE_63, robust ? LBC_VAD_ROBUST : LBC_VAD);
    size_t frames = SpeechFrames(), f = 0;
    for (auto _ : state) {
        const double *x = &in.frames[f * kFrame];
        int speech = robust ? Comp_Vad_Rob(&enc->VadRob, x, &in.acf[f * (LPC_ORDER + 1)])
                            : Comp_Vad(&enc->VadStat, x, enc->CodStat.SineDet, 1);
        benchmark::DoNotOptimize(speech);
        f = (f + 1) % frames;
    }
    SetRealTime(state, state.iterations());
    lbc_encoder_destroy(enc);
}

// Channels served round-robin on one core: channel c starts at its own
// place in the speech (spread evenly over it), and every iteration codes
// one frame of each channel. Counters: frames/s over all channels, the
// bytes of one channel's object and of all channels' objects.
void SetChannelCounters(benchmark::State &state, size_t channels, size_t objectBytes)
{
    SetRealTime(state, state.iterations() * static_cast<int64_t>(channels));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(channels));
    state.counters["obj_bytes"] = static_cast<double>(objectBytes);
    state.counters["all_KiB"] = static_cast<double>(objectBytes * channels) / 1024.0;
}

void BM_EncodeChannels(benchmark::State &state)
{
    const int rate = static_cast<int>(state.range(0));
    const size_t channels = static_cast<size_t>(state.range(1)), frames = SpeechFrames();
    std::vector<lbc_encoder *> enc(channels);
    std::vector<size_t> pos(channels);
    std::vector<uint8_t> out(channels * kSlot);
    for (size_t c = 0; c < channels; c++) {
        enc[c] = lbc_encoder_create(rate, 0);
        pos[c] = c * frames / channels;
    }
    for (auto _ : state) {
        for (size_t c = 0; c < channels; c++) {
            lbc_encode(enc[c], SpeechFrame(pos[c]), &out[c * kSlot]);
            pos[c] = pos[c] + 1 == frames ? 0 : pos[c] + 1;
        }
        benchmark::DoNotOptimize(out.data());
    }
    SetChannelCounters(state, channels, lbc_encoder_size());
    for (lbc_encoder *e : enc) lbc_encoder_destroy(e);
}

void BM_DecodeChannels(benchmark::State &state)
{
    const int rate = static_cast<int>(state.range(0));
    const size_t channels = static_cast<size_t>(state.range(1)), frames = SpeechFrames();
    std::vector<uint8_t> coded = CodedSpeech(rate);
    std::vector<lbc_decoder *> dec(channels);
    std::vector<size_t> pos(channels);
    std::vector<int16_t> pcm(channels * kFrame);
    for (size_t c = 0; c < channels; c++) {
        dec[c] = lbc_decoder_create(0);
        pos[c] = c * frames / channels;
    }
    for (auto _ : state) {
        for (size_t c = 0; c < channels; c++) {
            lbc_decode(dec[c], &coded[pos[c] * kSlot], kSlot, &pcm[c * kFrame]);
            pos[c] = pos[c] + 1 == frames ? 0 : pos[c] + 1;
        }
        benchmark::DoNotOptimize(pcm.data());
    }
    SetChannelCounters(state, channels, lbc_decoder_size());
    for (lbc_decoder *d : dec) lbc_decoder_destroy(d);
}

void ChannelArgs(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"rate", "channels"});
    for (int rate : {LBC_RATE_63, LBC_RATE_53})
        for (int channels : {1, 8, 64, 512}) b->Args({rate, channels});
}

void CoderArgs(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"rate", "complexity"});
    for (int rate : {LBC_RATE_63, LBC_RATE_53})
        for (int level = 0; level <= LBC_COMPLEXITY_MAX; level++) b->Args({rate, level});
}

}  // namespace

BENCHMARK(BM_Coder)->Apply(CoderArgs);
BENCHMARK(BM_Decod)->Arg(LBC_RATE_63)->Arg(LBC_RATE_53);
BENCHMARK(BM_Recursions);
BENCHMARK(BM_CoderVad)->ArgName("flags")->Arg(0)->Arg(LBC_VAD)->Arg(LBC_VAD_ROBUST);
BENCHMARK(BM_Vad)->ArgName("robust")->Arg(0)->Arg(1);
BENCHMARK(BM_File)->Arg(LBC_RATE_63)->Arg(LBC_RATE_53)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeChannels)->Apply(ChannelArgs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeChannels)->Apply(ChannelArgs)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    benchmark::AddCustomContext("lbc_encoder_size", std::to_string(lbc_encoder_size()) + " bytes");
    benchmark::AddCustomContext("lbc_decoder_size", std::to_string(lbc_decoder_size()) + " bytes");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
