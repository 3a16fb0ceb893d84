// SPDX-License-Identifier: BSD-2-Clause
// Silence compression in noise, measured: the format's voice activity
// detector (-v) beside the noise-robust one (--vad=robust) on speech with
// pauses mixed with generated noises, noise steps, DTMF digits, and the
// level the comfort noise can reach. Every signal comes from fixed seeds and
// the codec2-examples speech, so the figures are reproducible.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <lbc/lbc.h>

#include "codec/lbctypes.h"
#include "codec/util2.h"
#include "dsp.h"
#include "lbcinput.h"
#include "vadmetrics.h"
#include "vadscene.h"

namespace {

using namespace vadeval;

const char kUsage[] =
    "usage: vadeval [--rate 63|53] [--pause SECONDS] COMMAND\n"
    "  table                 pause share, lost speech, onset clipping, comfort-noise level and\n"
    "                        spectrum, fwSNRseg and bitrate of -v and --vad=robust, per noise and\n"
    "                        level (markdown)\n"
    "  case NOISE DBOV       one noise and level, with the comfort noise's spectrum per band\n"
    "                        and the error of the LPC model of the noise\n"
    "  start NOISE DBOV      the same with speech from the first sample on\n"
    "  step NOISE DBOV DB    noise alone stepping up by DB after 6 s: seconds until\n"
    "                        compression resumes\n"
    "  file SPEECH           frame types and bitrate of a speech file (raw or audio) with each\n"
    "                        detector\n"
    "  dtmf                  DTMF digits in noise: the digits detected in the decoded speech\n"
    "  ceiling               the comfort noise's level against the noise's, with and without\n"
    "                        the robust detector's gain correction, and at the top SID gain\n"
    "  noises: white pink brown car babble\n";

struct Options {
    int rate = LBC_RATE_63;
    double pause = 4.0;
};

[[noreturn]] void Fail(const std::string &message)
{
    std::fprintf(stderr, "vadeval: %s\n%s", message.c_str(), kUsage);
    std::exit(1);
}

Noise ParseNoiseArg(const std::string &s)
{
    Noise n;
    if (!ParseNoise(s, &n)) Fail("unknown noise " + s);
    return n;
}

double ParseNumber(const std::string &s)
{
    char *end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (s.empty() || *end != '\0') Fail("bad number " + s);
    return v;
}

const std::vector<std::string> kUtterances = {"hts1", "forig", "hts2", "morig", "cross", "big_dog", "f2400", "m2400"};
constexpr uint64_t kSeed = 21;

struct Condition {
    Noise noise;
    double dbov;
};

const std::vector<Condition> kTable = {
    {Noise::White, -55}, {Noise::White, -50}, {Noise::White, -45}, {Noise::White, -41},
    {Noise::White, -38}, {Noise::White, -35}, {Noise::White, -30}, {Noise::Pink, -55},
    {Noise::Pink, -50},  {Noise::Pink, -44},  {Noise::Pink, -38},  {Noise::Pink, -34},
    {Noise::Pink, -30},  {Noise::Brown, -50}, {Noise::Brown, -40}, {Noise::Brown, -32},
    {Noise::Brown, -28}, {Noise::Brown, -24}, {Noise::Brown, -20}, {Noise::Car, -50},
    {Noise::Car, -40},   {Noise::Car, -30},   {Noise::Car, -25},   {Noise::Car, -20},
    {Noise::Car, -15},   {Noise::Babble, -50}, {Noise::Babble, -40}, {Noise::Babble, -30},
};

Mixture SceneIn(const Options &o, Noise noise, double dbov, bool startInSpeech = false)
{
    Scene s = SpeechWithPauses(kUtterances, o.pause, startInSpeech);
    std::vector<double> n = NoiseAt(noise, dbov, s.speech.size(), kSeed);
    return MakeMixture(std::move(s), std::move(n));
}

// The figures of -v and --vad=robust, and fwSNRseg without silence
// compression, on one condition.
struct Row {
    Figures format, robust;
    double plainFwSnr = 0.0;
};

Row MeasureRow(const Options &o, const Condition &c)
{
    const Mixture m = SceneIn(o, c.noise, c.dbov);
    Row r;
    r.plainFwSnr = Measure(m, RunCodec(m.input, o.rate, 0)).fwSnr;
    r.format = Measure(m, RunCodec(m.input, o.rate, LBC_VAD));
    r.robust = Measure(m, RunCodec(m.input, o.rate, LBC_VAD_ROBUST));
    return r;
}

std::string Cell(const Figures &f, double v, const char *format)
{
    if (f.cnFrames == 0) return "-";
    char b[32];
    std::snprintf(b, sizeof b, format, v);
    return b;
}

// One row: each figure of the format's detector, then of the robust one.
void PrintRow(const Row &r)
{
    const Figures &a = r.format, &b = r.robust;
    std::printf(" %.1f / %.1f | %.2f / %.2f | %.1f / %.1f | %s / %s | %s / %s | %+.2f / %+.2f | "
                "%.2f / %.2f |\n",
                100.0 * a.pauseSaved, 100.0 * b.pauseSaved, 100.0 * a.speechAsNoise,
                100.0 * b.speechAsNoise, a.clipMean, b.clipMean, Cell(a, a.cnLevel, "%+.1f").c_str(),
                Cell(b, b.cnLevel, "%+.1f").c_str(), Cell(a, a.cnSpectrum, "%.1f").c_str(),
                Cell(b, b.cnSpectrum, "%.1f").c_str(), a.fwSnr - r.plainFwSnr,
                b.fwSnr - r.plainFwSnr, a.kbps, b.kbps);
}

const char kHeader[] =
    "| pauses saved %% | speech as noise %% | clipped ms per onset | CN level dB | "
    "CN spectrum dB | fwSNRseg change dB | kbit/s |\n";

int Table(const Options &o)
{
    std::vector<Row> rows(kTable.size());
    std::vector<std::thread> workers;
    const unsigned jobs = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    for (unsigned w = 0; w < jobs; w++)
        workers.emplace_back([&, w]() {
            for (size_t i = w; i < kTable.size(); i += jobs) rows[i] = MeasureRow(o, kTable[i]);
        });
    for (std::thread &t : workers) t.join();

    std::printf("Each cell: the format's detector (-v) / the noise-robust one (--vad=robust).\n\n");
    std::printf("| noise | dBov ");
    std::printf(kHeader);
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (size_t i = 0; i < kTable.size(); i++) {
        std::printf("| %s | %.0f |", NoiseName(kTable[i].noise), kTable[i].dbov);
        PrintRow(rows[i]);
    }
    const Figures &f = rows[0].robust;
    std::printf("\n%zu pause frames, %zu speech frames, %zu onsets per condition\n", f.pauseFrames,
                f.speechFrames, f.onsets);
    return 0;
}

void PrintBands(const char *label, const std::vector<double> &e)
{
    std::printf("%-28s", label);
    for (double v : e) std::printf(" %+5.1f", v);
    std::printf("\n");
}

int Case(const Options &o, Noise noise, double dbov, bool startInSpeech)
{
    const Mixture m = SceneIn(o, noise, dbov, startInSpeech);
    Row r;
    std::vector<double> bands[2];
    r.plainFwSnr = Measure(m, RunCodec(m.input, o.rate, 0)).fwSnr;
    r.format = Measure(m, RunCodec(m.input, o.rate, LBC_VAD), &bands[0]);
    r.robust = Measure(m, RunCodec(m.input, o.rate, LBC_VAD_ROBUST), &bands[1]);
    std::printf("%s at %.1f dBov; each cell: -v / --vad=robust\n", NoiseName(noise), dbov);
    std::printf(kHeader);
    std::printf("|---:|---:|---:|---:|---:|---:|---:|\n|");
    PrintRow(r);
    std::printf("\nlong-term spectrum against the noise's, dB per third-octave band (level taken out)\n");
    std::printf("%-28s", "band from Hz");
    for (int b = 0; b < kSpectrumBands; b++) std::printf(" %5.0f", kSpectrumEdges[b]);
    std::printf("\n");
    if (!bands[0].empty()) PrintBands("comfort noise, format VAD", bands[0]);
    if (!bands[1].empty()) PrintBands("comfort noise, robust VAD", bands[1]);
    PrintBands("10th-order LPC model", LpcModelError(m.noise));
    PrintBands("the format's SID filter", SidModelError(m.noise));
    return 0;
}

int Step(const Options &o, Noise noise, double dbov, double db)
{
    const size_t half = 6 * kRate;
    std::vector<double> x = NoiseAt(noise, dbov, 2 * half, kSeed);
    const double g = std::pow(10.0, db / 20.0);
    for (size_t i = half; i < x.size(); i++) x[i] *= g;
    const std::vector<int16_t> pcm = Mix(std::vector<double>(x.size(), 0.0), x);
    for (int robust = 0; robust < 2; robust++) {
        const Coded c = RunCodec(pcm, o.rate, robust ? LBC_VAD_ROBUST : LBC_VAD);
        const double start = ResumeSeconds(c, 0), resume = ResumeSeconds(c, half);
        std::printf("%s: %s %.0f dBov, %+.0f dB after 6 s: compression from %s, again %s\n",
                    robust ? "robust" : "format", NoiseName(noise), dbov, db,
                    start < 0 ? "never" : (std::to_string(start).substr(0, 4) + " s").c_str(),
                    resume < 0 ? "never" : (std::to_string(resume).substr(0, 4) + " s after the step").c_str());
    }
    return 0;
}

int File(const Options &o, const std::string &name)
{
    std::vector<int16_t> pcm;
    std::string error;
    if (!Load_Speech(name.c_str(), &pcm, &error)) Fail(error);
    std::printf("%s: %.1f s\n", name.c_str(), pcm.size() / double(kRate));
    for (int flags : {int(LBC_VAD), int(LBC_VAD_ROBUST)}) {
        const Coded c = RunCodec(pcm, o.rate, flags);
        size_t n[4] = {};
        for (int t : c.types) n[t]++;
        const double f = 100.0 / c.types.size();
        std::printf("  %s: active at 6.3 kbit/s %.1f %%, at 5.3 kbit/s %.1f %%, SID %.1f %%, "
                    "untransmitted %.1f %%, %.2f kbit/s\n",
                    flags == LBC_VAD ? "format" : "robust", f * n[0], f * n[1], f * n[2], f * n[3],
                    c.bytes * 8.0 / (c.types.size() * 0.030) / 1000.0);
    }
    return 0;
}

std::string Digits(const std::vector<DtmfTone> &tones)
{
    std::string s;
    for (const DtmfTone &t : tones) s += t.digit;
    return s;
}

int Dtmf(const Options &o)
{
    const std::string digits = "1234567890*#ABCD5+9";
    for (double noise : {-60.0, -45.0}) {
        std::vector<double> tones = DtmfDigits(digits, 70.0, 70.0, -24.0);
        std::vector<double> x(2 * kRate, 0.0);
        x.insert(x.end(), tones.begin(), tones.end());
        x.resize(x.size() + kRate, 0.0);
        const std::vector<int16_t> pcm = Mix(x, NoiseAt(Noise::Pink, noise, x.size(), kSeed));
        std::printf("pink noise at %.0f dBov, digits %s, 70 ms on and off at -24 dBov per tone\n",
                    noise, digits.c_str());
        for (int flags : {0, int(LBC_VAD), int(LBC_VAD_ROBUST)}) {
            const Coded c = RunCodec(pcm, o.rate, flags);
            const std::vector<DtmfTone> found = DetectDtmf(c.decoded);
            size_t noiseFrames = 0;
            for (size_t f = 0; f < c.types.size(); f++) noiseFrames += c.Noise(f);
            std::printf("  %-7s detected %-20s %zu of %zu frames coded as noise; lengths ms:",
                        flags == 0 ? "no VAD" : flags == LBC_VAD ? "format" : "robust",
                        Digits(found).c_str(), noiseFrames, c.types.size());
            for (const DtmfTone &t : found) std::printf(" %zu", t.length / 8);
            std::printf("\n");
        }
    }
    return 0;
}

// Rewrites the gain index of every SID frame to the top one.
std::vector<uint8_t> TopGain(const std::vector<uint8_t> &bits)
{
    std::vector<uint8_t> out;
    for (size_t pos = 0; pos < bits.size(); pos += FrameLength(bits[pos])) {
        unsigned char frame[LBC_MAX_FRAME_BYTES] = {};
        const int n = FrameLength(bits[pos]);
        std::copy(bits.begin() + pos, bits.begin() + pos + n, frame);
        if ((frame[0] & 3) == LBC_FRAME_SID) {
            FrameType ftyp;
            int32_t rate = Rate63;
            LineRec line = Line_Unpk(frame, &ftyp, 0, &rate);
            line.Subfr[0].FcbGainIndex = 63;
            Line_Pack(&line, frame, FrameSid, rate);
        }
        out.insert(out.end(), frame, frame + n);
    }
    return out;
}

int Ceiling(const Options &o)
{
    std::printf("comfort noise level against the noise's in %.0f-%.0f Hz (dB), continuous noise, "
                "--vad=robust\n",
                kBandLow, kBandHigh);
    std::printf("| noise | dBov | frames as noise %% | without correction | with | top SID gain "
                "(index 63): comfort noise at dBov |\n|---|---:|---:|---:|---:|---:|\n");
    for (Noise noise : {Noise::White, Noise::Pink, Noise::Brown, Noise::Car}) {
        for (double dbov : {-60.0, -50.0, -45.0, -40.0}) {
            Scene s;
            s.speech.assign(12 * kRate, 0.0);
            s.pauses.emplace_back(0, s.speech.size());
            const Mixture m = MakeMixture(s, NoiseAt(noise, dbov, s.speech.size(), kSeed));
            double level[2];
            Figures f;
            for (int boost = 0; boost < 2; boost++) {
                const Coded c = RunCodec(m.input, o.rate, LBC_VAD_ROBUST, boost ? 0.0 : 1.0);
                f = Measure(m, c);
                level[boost] = f.cnLevel;
            }
            // The top gain on the same noise's SID frames.
            lbc_encoder *enc = lbc_encoder_create(o.rate, LBC_VAD_ROBUST);
            std::vector<uint8_t> bits;
            for (size_t i = 0; i + kFrame <= m.input.size(); i += kFrame) {
                uint8_t b[LBC_MAX_FRAME_BYTES];
                const int n = lbc_encode(enc, &m.input[i], b);
                bits.insert(bits.end(), b, b + n);
            }
            lbc_encoder_destroy(enc);
            const std::vector<uint8_t> top = TopGain(bits);
            lbc_decoder *dec = lbc_decoder_create(0);
            std::vector<int16_t> out;
            for (size_t pos = 0; pos < top.size(); pos += FrameLength(top[pos])) {
                int16_t pcm[kFrame];
                lbc_decode(dec, &top[pos], FrameLength(top[pos]), pcm);
                out.insert(out.end(), pcm, pcm + kFrame);
            }
            lbc_decoder_destroy(dec);
            std::vector<double> y(out.begin() + 2 * kRate, out.end());
            const std::vector<double> yb = quality::BandPass(y, kBandLow, kBandHigh);
            const std::vector<double> nb(m.noiseBand.begin() + 2 * kRate, m.noiseBand.end());
            double ey = 0.0, en = 0.0;
            for (double v : yb) ey += v * v;
            for (double v : nb) en += v * v;
            // The noise's level at which the top gain's comfort noise matches it.
            const double ceiling = dbov + 10.0 * std::log10(ey / en);
            std::printf("| %s | %.0f | %.1f | %+.2f | %+.2f | %.1f |\n", NoiseName(noise), dbov,
                        100.0 * f.cnFrames / f.pauseFrames, level[0], level[1], ceiling);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    Options o;
    std::vector<std::string> args;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--rate" && i + 1 < argc) {
            const std::string r = argv[++i];
            if (r != "63" && r != "53") Fail("bad --rate " + r);
            o.rate = r == "63" ? LBC_RATE_63 : LBC_RATE_53;
        } else if (a == "--pause" && i + 1 < argc) {
            o.pause = ParseNumber(argv[++i]);
            if (!(o.pause >= 0.5 && o.pause <= 60.0)) Fail("bad --pause " + std::string(argv[i]));
        } else if (a == "-h" || a == "--help") {
            std::printf("%s", kUsage);
            return 0;
        } else {
            args.push_back(a);
        }
    }
    if (args.size() == 1 && args[0] == "table") return Table(o);
    if (args.size() == 3 && (args[0] == "case" || args[0] == "start"))
        return Case(o, ParseNoiseArg(args[1]), ParseNumber(args[2]), args[0] == "start");
    if (args.size() == 4 && args[0] == "step")
        return Step(o, ParseNoiseArg(args[1]), ParseNumber(args[2]), ParseNumber(args[3]));
    if (args.size() == 1 && args[0] == "dtmf") return Dtmf(o);
    if (args.size() == 2 && args[0] == "file") return File(o, args[1]);
    if (args.size() == 1 && args[0] == "ceiling") return Ceiling(o);
    Fail(args.empty() ? "no command" : "bad command " + args[0]);
}
