// SPDX-License-Identifier: BSD-2-Clause
// Objective quality of decoded against original speech, 8 kHz mono 16-bit
// (raw PCM, or an audio file converted to that as the codec's program does):
// lines each decoded file up with its original, then reports the segmental
// SNR, frequency-weighted segmental SNR, LPC log-likelihood ratio, cepstral
// distance and mel-cepstral distortion, pooled over all pairs, full band and
// telephone band (both signals band-passed 300-3400 Hz). See
// docs/quality.md. With --convert it writes one input as the codec's
// program reads it, raw 8 kHz mono 16-bit, for tools that work on the same
// samples.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "align.h"
#include "dsp.h"
#include "lbcfile.h"
#include "lbcinput.h"
#include "measures.h"

namespace {

using namespace quality;

// Upper end of the automatic search, 50 ms at 8 kHz. The usage text states the same 0..400 and has
// to change with it.
constexpr int kMaxDelay = 400;

const char kUsage[] =
    "usage: quality [--band full|tel|both] [--delay N|auto] [--csv]\n"
    "               original decoded [original decoded ...]\n"
    "       quality --convert input output.raw\n"
    "  files: raw 16-bit mono PCM at 8 kHz, or audio files (WAV, FLAC, AIFF, ...)\n"
    "         converted to 8 kHz mono 16-bit\n"
    "  --delay  delay of decoded against original in samples, or auto (default):\n"
    "           the one in 0..400 with the highest normalised cross-correlation\n"
    "  --csv    one line: frames, then for each band shown (full, then tel)\n"
    "           segsnr,fwsegsnr,llr,cepdist,mcd\n"
    "  --convert  write the input as the codec's program reads it: raw 16-bit\n"
    "           little-endian 8 kHz mono PCM (\"-\": standard output)\n";

struct Options {
    bool full = true, tel = true, csv = false;
    int delay = -1;   // -1: find it
    std::vector<std::string> files;
};

// Callers rely on this not returning: they go on to use values that are only valid when it wasn't
// called.
[[noreturn]] void Fail(const std::string &message)
{
    std::fprintf(stderr, "quality: %s\n%s", message.c_str(), kUsage);
    std::exit(1);
}

void ParseBand(const std::string &v, Options &o)
{
    if (v != "full" && v != "tel" && v != "both") Fail("bad --band " + v);
    // "both" matches neither comparison and leaves both flags set. At least one flag is therefore
    // true, which the frame count in the reports depends on.
    o.full = v != "tel";
    o.tel = v != "full";
}

void ParseDelay(const std::string &v, Options &o)
{
    if (v == "auto") {
        o.delay = -1;
        return;
    }
    char *end = nullptr;
    const long d = std::strtol(v.c_str(), &end, 10);
    // An empty string needs its own test because strtol accepts it with end at the terminator.
    // Trailing text as in "12x" stops end early, and the upper limit catches overflow and keeps
    // the cast to int in range.
    if (v.empty() || *end != '\0' || d < 0 || d > 100000) Fail("bad --delay " + v);
    o.delay = static_cast<int>(d);
}

Options ParseArgs(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        // An option that lacks its value as the last argument fails this test and falls through to
        // the "bad option" branch.
        const bool hasValue = i + 1 < argc;
        if (a == "--csv") {
            o.csv = true;
        } else if (a == "--band" && hasValue) {
            ParseBand(argv[++i], o);
        } else if (a == "--delay" && hasValue) {
            ParseDelay(argv[++i], o);
        } else if (a.size() > 1 && a[0] == '-') {
            Fail("bad option " + a);
        } else {
            // A lone "-" also lands here, since the option test asks for more than one character.
            o.files.push_back(a);
        }
    }
    // main steps through the list two at a time and reads files[i + 1] unchecked, so the count
    // must be even.
    if (o.files.empty() || o.files.size() % 2 != 0) Fail("give files in pairs");
    return o;
}

std::vector<double> Load(const std::string &path)
{
    std::vector<int16_t> pcm;
    std::string error;
    if (!Load_Speech(path.c_str(), &pcm, &error)) Fail(error);
    // The samples are widened but not scaled; the silence threshold in SpeechFrames counts on
    // 16-bit steps.
    return std::vector<double>(pcm.begin(), pcm.end());
}

struct Pooled {
    FrameScores full, tel;
    // One entry for each scored pair, in command-line order; PrintHuman also takes the pair count
    // from its size.
    std::vector<int> delays;
};

void ScorePair(const std::string &origPath, const std::string &decPath, const Options &o,
               Pooled &pool)
{
    std::vector<double> x = Load(origPath), y = Load(decPath);
    // A delay given by the user, 0 included, applies to every pair, while -1 makes each pair
    // search for its own.
    const int delay = o.delay >= 0 ? o.delay : FindDelay(x, y, kMaxDelay);
    // Must come before framing: it makes x and y equally long, so positions found in x are valid
    // in y too.
    Align(x, y, delay);
    pool.delays.push_back(delay);
    // Speech frames are chosen once, on the original before any band-pass. The filter keeps length
    // and timing, so the same positions serve both bands and their frame counts agree.
    const std::vector<size_t> starts = SpeechFrames(x);
    if (o.full) pool.full.Append(ScoreFrames(x, y, starts, kFullMelBand));
    if (o.tel)
        pool.tel.Append(ScoreFrames(TelephoneBand(x), TelephoneBand(y), starts, kTelephoneMelBand));
}

void PrintHuman(const Options &o, const Pooled &pool, const Summary &full, const Summary &tel)
{
    // A band that wasn't asked for has an empty summary, so the frame count comes from one that
    // was scored.
    std::printf("%zu pair(s), %zu speech frames, delay", pool.delays.size(),
                o.full ? full.frames : tel.frames);
    for (int d : pool.delays) std::printf(" %d", d);
    std::printf(" samples\n");
    struct Row {
        const char *name, *format;
        // A pointer to member lets one table row pick the same figure out of either summary. The
        // formats are 16 characters wide to match the column headings below.
        double Summary::*value;
    };
    const Row rows[] = {
        {"segmental SNR (dB)", "  %14.2f", &Summary::segSnr},
        {"freq-weighted segmental SNR (dB)", "  %14.2f", &Summary::fwSegSnr},
        {"LPC log-likelihood ratio", "  %14.3f", &Summary::llr},
        {"cepstral distance (dB)", "  %14.3f", &Summary::cepDist},
        {"mel-cepstral distortion (dB)", "  %14.3f", &Summary::melCepDist},
    };
    std::printf("%-34s%s%s\n", "measure", o.full ? "       full band" : "",
                o.tel ? "  telephone band" : "");
    for (const Row &r : rows) {
        std::printf("%-34s", r.name);
        if (o.full) std::printf(r.format, full.*r.value);
        if (o.tel) std::printf(r.format, tel.*r.value);
        std::printf("\n");
    }
}

void PrintCsvBand(const Summary &s)
{
    // The leading comma joins the figures to the frame count or to the band before them. The order
    // is the one the usage text promises.
    std::printf(",%.3f,%.3f,%.4f,%.4f,%.4f", s.segSnr, s.fwSegSnr, s.llr, s.cepDist, s.melCepDist);
}

void PrintCsv(const Options &o, const Summary &full, const Summary &tel)
{
    std::printf("%zu", o.full ? full.frames : tel.frames);
    if (o.full) PrintCsvBand(full);
    if (o.tel) PrintCsvBand(tel);
    std::printf("\n");
}

// Writes the speech of Input, read as the program reads it, to Output as
// raw samples.
int Convert(const char *input, const char *output)
{
    std::vector<int16_t> pcm;
    std::string error;
    if (!Load_Speech(input, &pcm, &error)) Fail(error);
    FILE *out = std::strcmp(output, "-") == 0 ? stdout : std::fopen(output, "wb");
    if (out == nullptr) Fail(std::string("can't open ") + output);
    // The file is closed only if every sample was written. The result of fclose counts as well,
    // because buffered data may fail to reach the disk only at that point.
    const bool ok = Write_lbc(pcm.data(), static_cast<int>(pcm.size()), out) ==
                        static_cast<int>(pcm.size()) &&
                    std::fclose(out) == 0;
    if (!ok) Fail(std::string("write error on ") + output);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    // Recognised only as the first argument; anywhere else ParseArgs rejects it as a bad option.
    if (argc > 1 && std::strcmp(argv[1], "--convert") == 0) {
        if (argc != 4) Fail("--convert takes an input and an output");
        return Convert(argv[2], argv[3]);
    }
    const Options o = ParseArgs(argc, argv);
    Pooled pool;
    // All pairs add to the same pool, so the summaries below are means over frames, not over
    // files.
    for (size_t i = 0; i < o.files.size(); i += 2) ScorePair(o.files[i], o.files[i + 1], o, pool);
    const Summary full = Summarise(pool.full), tel = Summarise(pool.tel);
    // Summarise gives zeros when there are no frames, so this stops them from being printed as
    // measurements.
    if ((o.full ? full.frames : tel.frames) == 0) {
        std::fprintf(stderr, "quality: no speech frames to measure\n");
        return 1;
    }
    if (o.csv)
        PrintCsv(o, full, tel);
    else
        PrintHuman(o, pool, full, tel);
    return 0;
}
