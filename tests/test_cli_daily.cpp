// SPDX-License-Identifier: BSD-2-Clause
// The program's options for daily work, run as a user runs them: quiet
// runs, the summary of --stats, frame loss with --loss and --seed, the
// erasure file in the combined mode, the warnings for options that do
// nothing in a mode, "--" before file names that look like options, and
// side files read from standard input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "lbcloss.h"
#include "lbcopts.h"
#include "testutil.h"

namespace {

using testutil::RunLbc;
using testutil::RunResult;
using testutil::RunShell;
using Bytes = std::vector<uint8_t>;
using Args = std::vector<std::string>;
using Json = std::map<std::string, std::string>;

const std::string Banner = SignOn;

// `frames` frames of the hts1a speech from frame `first` on, as file bytes.
Bytes SpeechBytes(size_t frames, size_t first = 0)
{
    std::vector<int16_t> s = testutil::Speech("hts1a", (first + frames) * 240);
    s.erase(s.begin(), s.begin() + static_cast<long>(first * 240));
    Bytes b(s.size() * 2);
    std::memcpy(b.data(), s.data(), b.size());
    return b;
}

Bytes Words(const std::vector<int16_t> &w)
{
    Bytes b(w.size() * 2);
    for (size_t i = 0; i < w.size(); i++) {
        b[2 * i] = static_cast<uint8_t>(w[i]);
        b[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(w[i]) >> 8);
    }
    return b;
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The frames of a coded file by their headers: the type (the two low bits
// of the first byte) and the bytes there are of each.
struct Frame {
    int type;
    size_t bytes;
};
std::vector<Frame> Frames(const Bytes &coded)
{
    static const size_t Sizes[4] = {24, 20, 4, 1};
    std::vector<Frame> frames;
    for (size_t pos = 0; pos < coded.size(); pos += Sizes[coded[pos] & 3])
        frames.push_back({coded[pos] & 3, std::min(Sizes[coded[pos] & 3], coded.size() - pos)});
    return frames;
}

// The frame-loss pattern of the shared generator, as an erasure file.
std::vector<bool> LossPattern(double percent, double burst, uint64_t seed, size_t frames)
{
    LossGen gen;
    Init_Loss(&gen, percent / 100.0, burst, seed);
    std::vector<bool> lost(frames);
    for (size_t i = 0; i < frames; i++) lost[i] = Next_Loss(&gen);
    return lost;
}

Bytes ErasureFile(const std::vector<bool> &lost)
{
    std::vector<int16_t> w(lost.begin(), lost.end());
    return Words(w);
}

class DailyTest : public testutil::DirTest {
protected:
    // Runs the program and expects a clean run with nothing on standard
    // error; returns the output file.
    Bytes RunOk(const Args &args) const
    {
        RunResult r = RunLbc(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        return testutil::ReadFile(args.back());
    }

    // The JSON text parsed by Python's json module, as "a.b" -> the leaf's
    // JSON text; fails the test when it does not parse.
    Json ParseJson(const std::string &text) const
    {
        const std::string script = Make("flat.py", Text(
            "import json, sys\n"
            "def walk(path, v):\n"
            "    if isinstance(v, dict):\n"
            "        for k, x in v.items(): walk(path + [k], x)\n"
            "    else: print('.'.join(path), json.dumps(v))\n"
            "walk([], json.load(sys.stdin))\n"));
        const std::string in = Make("stats.json", Text(text));
        RunResult r = RunShell("/usr/bin/python3 " + script + " < " + in);
        EXPECT_EQ(r.status, 0) << "not JSON: " << text << r.err;
        Json json;
        size_t at = 0;
        for (size_t nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1) {
            const std::string line = r.out.substr(at, nl - at);
            json[line.substr(0, line.find(' '))] = line.substr(line.find(' ') + 1);
        }
        return json;
    }

    static Bytes Text(const std::string &s) { return Bytes(s.begin(), s.end()); }
};

// The counts of a side of --stats=json against the frames themselves.
void ExpectCounts(const Json &json, const std::string &side, const std::vector<Frame> &frames)
{
    long types[4] = {}, bytes = 0;
    for (const Frame &f : frames) {
        types[f.type]++;
        bytes += static_cast<long>(f.bytes);
    }
    const long n = static_cast<long>(frames.size());
    EXPECT_EQ(json.at(side + ".frames"), std::to_string(n));
    EXPECT_EQ(json.at(side + ".bytes"), std::to_string(bytes));
    EXPECT_EQ(json.at(side + ".active63"), std::to_string(types[0]));
    EXPECT_EQ(json.at(side + ".active53"), std::to_string(types[1]));
    EXPECT_EQ(json.at(side + ".sid"), std::to_string(types[2]));
    EXPECT_EQ(json.at(side + ".untransmitted"), std::to_string(types[3]));
    EXPECT_NEAR(std::stod(json.at(side + ".seconds")), 0.03 * n, 0.005);
    EXPECT_NEAR(std::stod(json.at(side + ".kbps")), bytes * 8.0 / (0.03 * n) / 1000.0, 0.0005);
}

// -q: nothing on standard output or standard error but the error message
// (nothing at all for a good run, warnings included); the output is the
// output of the same run without -q.
TEST_F(DailyTest, QuietPrintsNothingButErrors)
{
    const std::string speech = Make("speech.raw", SpeechBytes(20));
    const std::string coded = P("coded.bit");
    RunOk({"-n", "-c", speech, coded});
    Bytes codedBytes = testutil::ReadFile(coded);
    const std::string cut = Make("cut.bit", Bytes(codedBytes.begin(), codedBytes.end() - 5));
    const std::string shortFer = Make("short.fer", Words({0, 1}));
    const std::string wav = P("speech.wav");
    RunOk({"-n", "-d", coded, wav});
    Bytes wavBytes = testutil::ReadFile(wav);
    const std::string cutWav = Make("cut.wav", Bytes(wavBytes.begin(), wavBytes.end() - 3000));
    const std::string badRate = Make("bad.rate", {7});
    const std::string missing = P("missing.raw");
    const std::string noDir = P("nodir/out");

    const struct {
        const char *name;
        Args args;      // the output file last
        int status;
        std::string out, err;  // of the quiet run
    } cases[] = {
        {"encoder", {"-c", speech, P("o.bit")}, 0, "", ""},
        {"decoder", {"-d", coded, P("o.raw")}, 0, "", ""},
        {"both", {"-b", "-v", speech, P("o.raw")}, 0, "", ""},
        {"coded frames named .wav", {"-c", speech, P("o.wav")}, 0, "", ""},
        {"coded file cut inside a frame", {"-d", cut, P("o.raw")}, 0, "", ""},
        {"short erasure file", {"-d", "-f" + shortFer, coded, P("o.raw")}, 0, "", ""},
        {"idle options", {"-d", "-r53", "-v", "--seed", "4", coded, P("o.raw")}, 0, "", ""},
        {"audio cut short", {"-c", cutWav, P("o.bit")}, 0, "", ""},
        {"missing input", {"-c", missing, P("o.bit")}, 1, "",
         "Invalid input file name: " + missing + "\n"},
        {"illegal argument", {"-x", speech, P("o.bit")}, 1, "", "Illegal argument, -x\n"},
        {"bad loss", {"-d", "--loss", "200", coded, P("o.raw")}, 1, "",
         "Illegal argument, --loss 200: loss fraction 2 outside 0 to 1\n"},
        {"output in a missing folder", {"-c", speech, noDir}, 1, "",
         "Can't open output file: " + noDir + "\n"},
        {"invalid rate", {"-c", "-r" + badRate, speech, P("o.bit")}, 1, "",
         "Invalid rate 7 in rate file at frame 0\n"},
    };
    for (const char *quiet : {"-q", "--quiet"}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(quiet) + " " + c.name);
            std::filesystem::remove(c.args.back());
            RunResult loud = RunLbc(c.args);
            const Bytes loudOut = testutil::ReadFile(c.args.back());
            std::filesystem::remove(c.args.back());
            // -q anywhere among the options, even after the illegal one.
            Args args = c.args;
            args.insert(args.begin() + 1, quiet);
            RunResult r = RunLbc(args);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.status, loud.status);
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(testutil::ReadFile(c.args.back()), loudOut);
            if (c.status != 0) {
                EXPECT_FALSE(std::filesystem::exists(c.args.back()));
            }
        }
    }

    // To standard output: nothing but the data there either.
    RunResult r = RunLbc({"-q", "-c", speech, "-"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Bytes(r.out.begin(), r.out.end()), codedBytes);
    // The usage message without the banner.
    r = RunLbc({"-q"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Usage: " LBCCODE_PATH " [options] inputfile outputfile\n");
    EXPECT_EQ(r.err, "");
}

// --stats counts what the encoder coded and the decoder decoded: the frame
// types and bytes of the coded file itself, the frames concealed by the
// erasure file, by --loss and for a frame cut short.
TEST_F(DailyTest, StatsCountTheCodedFrames)
{
    // Two utterances with pauses of digital silence, coded with silence
    // compression and a rate switching every 20 frames.
    const std::string speech = Make("pauses.raw", Concat({SpeechBytes(60), Bytes(480 * 40, 0),
                                                          SpeechBytes(50, 50), Bytes(480 * 30, 0)}));
    Bytes rates;
    for (int i = 0; i < 180; i++) rates.push_back((i / 20) % 2);
    const std::string rateFile = Make("switch.rate", rates);
    const std::string coded = P("coded.bit");
    RunResult r = RunLbc({"-q", "--stats=json", "-c", "-v", "-r" + rateFile, speech, coded});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    const Bytes codedBytes = testutil::ReadFile(coded);
    const std::vector<Frame> frames = Frames(codedBytes);
    ASSERT_EQ(frames.size(), 180u);
    Json json = ParseJson(r.err);
    EXPECT_EQ(json.at("mode"), "\"encode\"");
    EXPECT_EQ(json.count("decoder"), 0u);
    ExpectCounts(json, "encoder", frames);
    for (const char *type : {"encoder.active63", "encoder.active53", "encoder.sid",
                             "encoder.untransmitted"})
        EXPECT_NE(json.at(type), "0") << type << ": every type in the file";
    EXPECT_NE(json.at("speed"), "");
    EXPECT_NE(json.at("cpu_seconds"), "");

    // The decoder on the file cut inside its last SID frame, with erasures.
    size_t end = 0, lastSid = 0;
    for (size_t i = 0; i < frames.size(); end += frames[i++].bytes)
        if (frames[i].type == 2) lastSid = end;
    const Bytes cutBytes(codedBytes.begin(), codedBytes.begin() + static_cast<long>(lastSid + 2));
    const std::vector<Frame> cutFrames = Frames(cutBytes);
    ASSERT_GT(cutFrames.size(), 100u);
    ASSERT_EQ(cutFrames.back().bytes, 2u);
    const std::string cut = Make("cut.bit", cutBytes);
    std::vector<int16_t> fer(cutFrames.size() - 10, 0);
    for (size_t i = 5; i + 1 < fer.size(); i += 9) fer[i] = 1;
    const std::string ferFile = Make("fer", Words(fer));
    long marked = 0;
    for (int16_t w : fer) marked += w != 0;
    r = RunLbc({"-q", "--stats=json", "-d", "-f" + ferFile, cut, P("out.raw")});
    ASSERT_EQ(r.status, 0);
    json = ParseJson(r.err);
    EXPECT_EQ(json.at("mode"), "\"decode\"");
    ExpectCounts(json, "decoder", cutFrames);
    EXPECT_EQ(json.at("decoder.erased"), std::to_string(marked));  // the last word, 0, stays
    EXPECT_EQ(json.at("decoder.cut"), "1");
    EXPECT_EQ(json.at("decoder.concealed"), std::to_string(marked + 1));

    // The same as text, after the reports and warnings.
    r = RunLbc({"-n", "--stats", "-d", "-f" + ferFile, cut, P("out.raw")});
    ASSERT_EQ(r.status, 0);
    const size_t at = r.err.find("Decoder: ");
    ASSERT_NE(at, std::string::npos) << r.err;
    const std::string text = r.err.substr(at);
    char want[512];
    double share[4] = {};
    for (const Frame &f : cutFrames) share[f.type] += 100.0 / double(cutFrames.size());
    const double seconds = 0.03 * double(cutFrames.size());
    std::snprintf(want, sizeof want,
                  "Decoder: %zu frames, %.2f s, %zu bytes, %.2f kbit/s\n"
                  "  frames: %.1f %% 6.3 kbit/s, %.1f %% 5.3 kbit/s, %.1f %% SID, %.1f %% "
                  "untransmitted\n"
                  "  concealed: %ld frames (%ld erased, 1 cut)\n"
                  "Speed: ",
                  cutFrames.size(), seconds, cutBytes.size(), cutBytes.size() * 8 / seconds / 1000,
                  share[0], share[1], share[2], share[3], marked + 1, marked);
    EXPECT_EQ(text.substr(0, std::strlen(want)), want);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);

    // The combined mode: both sides, the decoder's losses from --loss.
    r = RunLbc({"-q", "--stats=json", "-b", "-v", "-r" + rateFile, "--loss", "15:2", "--seed",
                "9", speech, P("both.raw")});
    ASSERT_EQ(r.status, 0);
    json = ParseJson(r.err);
    EXPECT_EQ(json.at("mode"), "\"both\"");
    ExpectCounts(json, "encoder", frames);
    ExpectCounts(json, "decoder", frames);
    long lost = 0;
    for (bool l : LossPattern(15, 2, 9, frames.size())) lost += l;
    EXPECT_GT(lost, 0);
    EXPECT_EQ(json.at("decoder.erased"), std::to_string(lost));
    EXPECT_EQ(json.at("decoder.cut"), "0");
}

// --loss: frame i is lost when the shared generator's i-th draw says so,
// exactly as an erasure file holding that pattern; the same seed gives the
// same bytes. Over 100 000 frames the losses have the rate and mean burst
// length asked for, within five standard errors.
TEST_F(DailyTest, LossIsTheSharedGeneratorsPattern)
{
    const std::string utterance = P("utt.bit");
    RunOk({"-n", "-c", Make("s.raw", SpeechBytes(100)), utterance});
    const Bytes one = testutil::ReadFile(utterance);
    Bytes many;
    for (int i = 0; i < 1000; i++) many.insert(many.end(), one.begin(), one.end());
    const std::string coded = Make("many.bit", many);
    const size_t N = 100000;

    const double percent = 20, burst = 3;
    const uint64_t seed = 11;
    const std::string lossOut = P("loss.raw");
    RunResult r = RunLbc({"-q", "--stats=json", "-d", "-Nop", "--loss", "20:3", "--seed", "11",
                          coded, lossOut});
    ASSERT_EQ(r.status, 0);
    const std::vector<bool> lost = LossPattern(percent, burst, seed, N);
    const std::string ferOut = P("fer.raw");
    RunOk({"-n", "-d", "-Nop", "-f" + Make("pattern.fer", ErasureFile(lost)), coded, ferOut});
    EXPECT_TRUE(testutil::ReadFile(lossOut) == testutil::ReadFile(ferOut));

    long lostFrames = 0, bursts = 0;
    for (size_t i = 0; i < N; i++) {
        lostFrames += lost[i];
        bursts += lost[i] && (i == 0 || !lost[i - 1]);
    }
    EXPECT_EQ(ParseJson(r.err).at("decoder.erased"), std::to_string(lostFrames));
    const double f = percent / 100;
    const double rho = 1 - 1 / burst - f / (burst * (1 - f));
    EXPECT_NEAR(double(lostFrames) / N, f, 5 * std::sqrt(f * (1 - f) / N * (1 + rho) / (1 - rho)));
    EXPECT_NEAR(double(lostFrames) / double(bursts), burst,
                5 * std::sqrt(burst * (burst - 1) / double(bursts)));

    // Independent losses, the form --loss=P, and the seed's effect, on the
    // first 3000 frames.
    const std::string part = Make("part.bit", Bytes(many.begin(), many.begin() + 30 * one.size()));
    auto decodeLoss = [&](const Args &loss) {
        Args args = {"-n", "-d"};
        args.insert(args.end(), loss.begin(), loss.end());
        args.push_back(part);
        args.push_back(P("part.raw"));
        return RunOk(args);
    };
    const Bytes seed5 = decodeLoss({"--loss=10", "--seed", "5"});
    EXPECT_EQ(decodeLoss({"--seed=5", "--loss", "10:1"}), seed5);
    EXPECT_NE(decodeLoss({"--loss=10", "--seed", "6"}), seed5);
    EXPECT_EQ(decodeLoss({"-f" + Make("p5.fer", ErasureFile(LossPattern(10, 1, 5, 3000)))}), seed5);
    EXPECT_EQ(decodeLoss({"--loss", "10"}), decodeLoss({"--loss", "10", "--seed", "0"}));
    EXPECT_EQ(decodeLoss({"--loss", "0"}), decodeLoss({}));
}

// -b with an erasure file or --loss equals -c, then -d with the same.
TEST_F(DailyTest, CombinedModeLosesFramesAsTheDecoderDoes)
{
    const std::string speech = Make("s.raw", SpeechBytes(60));
    const std::string coded = P("c.bit");
    std::vector<int16_t> fer(60, 0);
    for (int i : {3, 4, 5, 20, 41}) fer[static_cast<size_t>(i)] = 1;
    const std::string ferFile = Make("fer", Words(fer));
    for (const Args &opts : {Args{"-f" + ferFile}, Args{"--loss", "25:2", "--seed", "3"}}) {
        for (const Args &enc : {Args{"-r53"}, Args{"-v", "-Noh"}}) {
            SCOPED_TRACE(opts[0] + " " + enc[0]);
            Args c = {"-n", "-c"}, d = {"-n", "-d"}, b = {"-n", "-b"};
            c.insert(c.end(), enc.begin(), enc.end());
            b.insert(b.end(), enc.begin(), enc.end());
            d.insert(d.end(), opts.begin(), opts.end());
            b.insert(b.end(), opts.begin(), opts.end());
            c.insert(c.end(), {speech, coded});
            d.insert(d.end(), {coded, P("d.raw")});
            b.insert(b.end(), {speech, P("b.raw")});
            RunOk(c);
            const Bytes twoPasses = RunOk(d);
            EXPECT_EQ(RunOk(b), twoPasses);
            EXPECT_NE(RunOk({"-n", "-d", coded, P("clean.raw")}), twoPasses);
        }
    }
    // The erasure file's line in the reports of the combined mode.
    RunResult r = RunLbc({"-f" + ferFile, speech, P("b.raw")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, r.out.find("Options:")),
              Banner + "Input file:    " + speech + "\nOutput file:    " + P("b.raw") +
                  "\nFER    file:     " + ferFile + "\n");
}

// Options that do nothing in the mode of the run say so, once, on standard
// error; the run's output and reports are those of the run without them.
TEST_F(DailyTest, IdleOptionsWarnOnce)
{
    const std::string speech = Make("s.raw", SpeechBytes(5));
    const std::string coded = P("c.bit");
    RunOk({"-n", "-c", speech, coded});
    const std::string rates = Make("rates", {1});
    const std::string fer = Make("fer", Words({1, 0, 0, 0, 0}));
    const std::string encoder = "Option ignored in encoder mode (-c): ";
    const std::string decoder = "Option ignored in decoder mode (-d): ";
    const struct {
        const char *mode;
        Args opts;
        std::string warning;  // "" for options that act
    } cases[] = {
        {"-c", {"-f" + fer}, encoder + "-f" + fer},
        {"-c", {"--loss", "10"}, encoder + "--loss"},
        {"-c", {"--loss=10:2", "--seed=3"}, encoder + "--loss=10:2\n" + encoder + "--seed=3"},
        {"-c", {"-Nop"}, encoder + "-Nop"},
        {"-c", {"-Nop", "-Nop"}, encoder + "-Nop"},
        {"-d", {"-r53"}, decoder + "-r53"},
        {"-d", {"-r" + rates}, decoder + "-r" + rates},
        {"-d", {"-r" + rates, "-r63"}, decoder + "-r63"},
        {"-d", {"-v"}, decoder + "-v"},
        {"-d", {"-Noh"}, decoder + "-Noh"},
        {"-d", {"-v", "-Noh", "-r53"}, decoder + "-r53\n" + decoder + "-v\n" + decoder + "-Noh"},
        {"-d", {"--complexity=2", "-Noh", "--vad", "robust"},
         decoder + "--vad\n" + decoder + "-Noh\n" + decoder + "--complexity=2"},
        {"-d", {"--seed", "3"}, "Option ignored without --loss: --seed"},
        {"-b", {"--seed", "3"}, "Option ignored without --loss: --seed"},
        {"-b", {"-f" + fer, "--loss", "10", "-Nop", "-v", "-Noh", "-r53"}, ""},
        {"-d", {"-f" + fer, "--loss", "10", "--seed", "2", "-Nop"}, ""},
        {"-c", {"-r" + rates, "-v", "-Noh", "--complexity", "1"}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.opts[0]);
        const std::string in = std::string(c.mode) == "-d" ? coded : speech;
        const std::string out = P("out");
        RunResult plain = RunLbc({c.mode, in, out});
        const Bytes plainOut = testutil::ReadFile(out);
        Args args = {c.mode};
        args.insert(args.end(), c.opts.begin(), c.opts.end());
        args.insert(args.end(), {in, out});
        RunResult r = RunLbc(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.warning.empty() ? "" : c.warning + "\n");
        if (!c.warning.empty()) {
            EXPECT_EQ(r.out, plain.out);
            EXPECT_EQ(testutil::ReadFile(out), plainOut);
        }
    }
}

// "--" ends the options: names after it are file names, even -h and
// --help; before it, -h is the help as always.
TEST_F(DailyTest, DoubleDashEndsTheOptions)
{
    const Bytes speech = SpeechBytes(3);
    Make("-h", speech);
    const std::string in = Make("in.raw", speech);
    const Bytes coded = RunOk({"-n", "-c", in, P("want.bit")});
    const std::string cd = "cd " + P("") + " && \"$LBC\" ";
    RunResult r = RunShell(cd + "-n -c -- -h out.bit");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, Banner);
    EXPECT_EQ(testutil::ReadFile(P("out.bit")), coded);
    r = RunShell(cd + "-q -d -- out.bit --help");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testutil::ReadFile(P("--help")).size(), 3 * 480u);
    Make("--version", speech);
    r = RunShell(cd + "-q -c -- --version out3.bit");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testutil::ReadFile(P("out3.bit")), coded);

    r = RunShell(cd + "-c -- a b c");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Illegal argument, a\n");
    r = RunShell(cd + "-c -- -v a b");
    EXPECT_EQ(r.err, "Illegal argument, -v\n");
    r = RunShell(cd + "-c -h out2.bit");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Usage: lbccode [options] inputfile outputfile\n", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(P("out2.bit")));
}

// -f- and -r- read the erasure or rate file from standard input, a pipe or
// a file; not when standard input is the input file or the other side file.
TEST_F(DailyTest, SideFilesFromStandardInput)
{
    const std::string speech = Make("s.raw", SpeechBytes(8));
    const std::string coded = P("c.bit");
    RunOk({"-n", "-c", speech, coded});
    const std::string fer = Make("fer", Words({0, 1, 1, 0, 0, 0, 0, 0}));
    const std::string rates = Make("rates", {0, 1, 1, 0, 1, 0, 0, 1});
    const std::string out = P("out");
    const std::string L = "\"$LBC\" -n ";
    const struct {
        std::string withStdin, withFile;
    } cases[] = {
        {L + "-d -f- " + coded + " " + out + " < " + fer, L + "-d -f" + fer + " " + coded + " " + out},
        {"cat " + fer + " | " + L + "-d -f- " + coded + " " + out,
         L + "-d -f" + fer + " " + coded + " " + out},
        {L + "-c -r- " + speech + " " + out + " < " + rates,
         L + "-c -r" + rates + " " + speech + " " + out},
        {"cat " + rates + " | " + L + "-b -r- -f" + fer + " " + speech + " " + out,
         L + "-b -r" + rates + " -f" + fer + " " + speech + " " + out},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.withStdin);
        RunResult r = RunShell(c.withFile);
        ASSERT_EQ(r.status, 0) << r.err;
        const Bytes want = testutil::ReadFile(out);
        r = RunShell(c.withStdin);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(testutil::ReadFile(out), want);
    }
    RunResult r = RunShell("\"$LBC\" -d -f- " + coded + " " + out + " < " + fer);
    EXPECT_NE(r.out.find("FER    file:     -\n"), std::string::npos) << r.out;

    const Bytes precious = {'k', 'e', 'e', 'p'};
    const struct {
        std::string command, err;
    } refused[] = {
        {"cat " + coded + " | " + L + "-d -f- - " + out,
         "Can't open FER file: - (standard input is the input file)\n"},
        {"cat " + speech + " | " + L + "-c -r- /dev/stdin " + out,
         "Can't open Rate file: - (standard input is the input file)\n"},
        {"cat " + rates + " | " + L + "-b -r- -f- " + speech + " " + out,
         "Can't open FER file: - (standard input is the rate file)\n"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.command);
        testutil::WriteFile(out, precious);
        r = RunShell(c.command);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(testutil::ReadFile(out), precious);
    }
}

}  // namespace
