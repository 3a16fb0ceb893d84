// SPDX-License-Identifier: BSD-2-Clause
// The lbccode program run as a user runs it: options, messages, exit
// statuses, file handling and the frame loop.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/util2.h"
#include "lbcopts.h"
#include "testutil.h"

namespace {

using testutil::RunLbc;
using testutil::RunResult;
using Bytes = std::vector<uint8_t>;
using Args = std::vector<std::string>;

// Expected start of standard output, taken from the program's own SignOn so that a changed banner
// text needs no edit in these tests.
const std::string Banner = SignOn;

bool Exists(const std::string &path) { return std::filesystem::exists(path); }

// `frames` frames of real speech (from a voiced stretch), as file bytes.
Bytes SpeechBytes(size_t frames, size_t firstFrame = 20)
{
    // Reads from the start of the recording and skips firstFrame frames: with frames = 2 and
    // firstFrame = 20 it asks for 22 frames and keeps the last two.
    std::vector<int16_t> s = testutil::Speech("hts1a", (firstFrame + frames) * FRAME_LEN);
    Bytes b(frames * FRAME_LEN * 2);
    // The source offset counts samples while the length counts bytes. Speech must return every
    // sample asked for, because the copy does not check.
    std::memcpy(b.data(), s.data() + firstFrame * FRAME_LEN, b.size());
    return b;
}

// Packs 16-bit words into file bytes in the host's byte order, which is how the erasure files of
// these tests are made: two words become a file of four bytes.
Bytes Words(const std::vector<int16_t> &w)
{
    Bytes b(w.size() * 2);
    std::memcpy(b.data(), w.data(), b.size());
    return b;
}

// Lengths of the coded frames of a file, by their headers.
std::vector<int> FrameLengths(const Bytes &coded)
{
    std::vector<int> lens;
    // The step is the length just pushed, so lens.back() is valid by the time the increment runs.
    // FrameLength must be above 0 or the loop would not advance. A last frame cut short still
    // counts with its full length.
    for (size_t pos = 0; pos < coded.size(); pos += static_cast<size_t>(lens.back()))
        lens.push_back(FrameLength(coded[pos]));
    return lens;
}

// Takes len bytes starting at from. Nothing is clamped, so from + len must not exceed the size of
// b.
Bytes Slice(const Bytes &b, size_t from, size_t len)
{
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + len));
}

// GoogleTest builds a new fixture object for each test, so every test works in its own directory
// and file names need to be unique only within one test.
class CliTest : public ::testing::Test {
protected:
    // Only forms the path and creates nothing, which is why tests can use P("missing") as the name
    // of a file that does not exist.
    std::string P(const std::string &name) const { return dir_.Path(name); }

    // Writes the file and returns its path.
    std::string Make(const std::string &name, const Bytes &content) const
    {
        // Using a name again replaces the earlier content. The table tests rely on this when each
        // row writes its own version of the same file.
        testutil::WriteFile(P(name), content);
        return P(name);
    }

    // Runs the program and expects a clean exit.
    Bytes RunOk(const Args &args, const std::string &out) const
    {
        RunResult r = RunLbc(args);
        // EXPECT rather than ASSERT, because ASSERT macros can be used only in functions returning
        // void. After a failure the output file is therefore still read and returned.
        EXPECT_EQ(r.status, 0) << r.err;
        // A warning fails the check too, even with status 0, so runs that should warn have to call
        // RunLbc directly.
        EXPECT_EQ(r.err, "");
        // The caller must pass as out the same path it put last in args; the two are not compared.
        return testutil::ReadFile(out);
    }

    // The two lines printed once both names are accepted. When the output cannot be opened, the
    // tests expect the first of them alone.
    std::string FileLines(const std::string &in, const std::string &out) const
    {
        return "Input file:    " + in + "\nOutput file:    " + out + "\n";
    }

private:
    testutil::TempDir dir_;
};

// Summary for a run without a mode or rate option. The "later options win" row expects it as well,
// since its final -b and -r63 bring back the same settings.
const std::string SummaryBoth63 =
    "Options:\nEncoder/Decoder\nPostfilter enabled\nRate 6.3 kb/s\nHighpassfilter enabled\n"
    "VAD/CNG disabled\n";

// Each row is run twice, once with all messages and once with -n, and both runs must write the
// same output bytes.
TEST_F(CliTest, InformationLinesAndFrameCounts)
{
    const std::string speech = Make("speech.raw", SpeechBytes(2));
    const std::string oneFrame = Make("one.raw", SpeechBytes(1));
    // 1000 bytes are two frames of 480 and 40 bytes over. The expected output is two coded frames,
    // so the rest is dropped.
    const std::string kiloByte = Make("kilo.raw", Slice(SpeechBytes(3), 0, 1000));
    const std::string tiny = Make("tiny.raw", Slice(SpeechBytes(1), 0, 100));
    const std::string empty = Make("empty.bit", {});
    // A rate file holds one byte per frame: 1 selects 5.3 kb/s with 20-byte frames, 0 selects 6.3
    // kb/s with 24-byte frames.
    const std::string rate1 = Make("rate1", {1});
    const std::string rate0 = Make("rate0", {0});
    // One word for each of the two frames in coded.bit. With fewer words the decoder would warn,
    // and that row expects no warning.
    const std::string fer = Make("fer", Words({0, 0}));
    // Never created. The rows that pass it to an ignored option show that the program does not try
    // to open the file in that mode.
    const std::string missing = P("missing");
    const std::string coded = P("coded.bit");
    // Must succeed before the table runs, because the erasure file row decodes this file.
    ASSERT_EQ(RunLbc({"-n", "-c", speech, coded}).status, 0);

    const struct {
        const char *name;
        Args opts;
        std::string in;
        std::string middle;  // lines between the file lines and the summary
        // Progress overwrites itself with "\r". The encoder adds a percentage: 50 and 100 for the
        // two frames of 1000 bytes, but 0 for an input of 100 bytes, which is less than a frame.
        // The decoder prints the frame number alone.
        std::string rest;    // summary, progress and final newline
        // Bytes per frame are 24 or 20 when encoding and 480 when the output is speech, so two
        // decoded frames give 960.
        size_t outSize;
        // The default lets rows that expect no warning leave the field out.
        std::string err = "";  // warnings
    } cases[] = {
        {"defaults", {}, oneFrame, "", SummaryBoth63 + "Done :      1 100\r\n", 480},
        {"decoder, empty coded file",
         {"-d"},
         empty,
         "",
         "Options:\nDecoder\nPostfilter enabled\n\n",
         0},
        {"encoder at 5.3",
         {"-c", "-r53"},
         oneFrame,
         "",
         "Options:\nEncoder\nRate 5.3 kb/s\nHighpassfilter enabled\nVAD/CNG disabled\n"
         "Done :      1 100\r\n",
         20},
        {"encoder with a rate file",
         {"-c", "-r" + rate1, "-Noh", "-v"},
         oneFrame,
         "Rate   file:     " + rate1 + "\n",
         "Options:\nEncoder\nHighpassfilter disabled\nVAD/CNG enabled\nDone :      1 100\r\n",
         20},
        {"encoder with the robust detector, later than -v",
         {"-c", "-v", "--vad=robust"},
         oneFrame,
         "",
         "Options:\nEncoder\nRate 6.3 kb/s\nHighpassfilter enabled\n"
         "VAD/CNG enabled, noise-robust detector\nDone :      1 100\r\n",
         24},
        {"--vad=format is -v",
         {"-c", "--vad=robust", "--vad=format"},
         oneFrame,
         "",
         "Options:\nEncoder\nRate 6.3 kb/s\nHighpassfilter enabled\nVAD/CNG enabled\n"
         "Done :      1 100\r\n",
         24},
        {"both with a rate file",
         {"-r" + rate0, "-Nop"},
         oneFrame,
         "Rate   file:     " + rate0 + "\n",
         "Options:\nEncoder/Decoder\nPostfilter disabled\nHighpassfilter enabled\n"
         "VAD/CNG disabled\nDone :      1 100\r\n",
         480},
        {"decoder ignores a rate file",
         {"-d", "-r" + missing, "-Nop"},
         empty,
         "",
         "Options:\nDecoder\nPostfilter disabled\n\n",
         0,
         "Option ignored in decoder mode (-d): -r" + missing + "\n"},
        {"encoder ignores an erasure file",
         {"-c", "-f" + missing},
         oneFrame,
         "",
         "Options:\nEncoder\nRate 6.3 kb/s\nHighpassfilter enabled\nVAD/CNG disabled\n"
         "Done :      1 100\r\n",
         24,
         "Option ignored in encoder mode (-c): -f" + missing + "\n"},
        {"decoder with an erasure file",
         {"-d", "-f" + fer},
         coded,
         "FER    file:     " + fer + "\n",
         "Options:\nDecoder\nPostfilter enabled\nDone :      1\rDone :      2\r\n",
         960},
        {"later options win", {"-c", "-r53", "-d", "-b", "-r63"}, oneFrame, "",
         SummaryBoth63 + "Done :      1 100\r\n", 480},
        {"1000 bytes are two frames",
         {"-c"},
         kiloByte,
         "",
         "Options:\nEncoder\nRate 6.3 kb/s\nHighpassfilter enabled\nVAD/CNG disabled\n"
         "Done :      1  50\rDone :      2 100\r\n",
         48},
        {"100 bytes are one frame",
         {"-c"},
         tiny,
         "",
         "Options:\nEncoder\nRate 6.3 kb/s\nHighpassfilter enabled\nVAD/CNG disabled\n"
         "Done :      1   0\r\n",
         24},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = P("out");
        // The options go first because the program takes its last two arguments as the input and
        // output names.
        Args args = c.opts;
        args.push_back(c.in);
        args.push_back(out);
        RunResult r = RunLbc(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.err);
        // Compares the whole of standard output, so an extra, missing or reordered line fails the
        // row.
        EXPECT_EQ(r.out, Banner + FileLines(c.in, out) + c.middle + c.rest);
        EXPECT_EQ(testutil::ReadFile(out).size(), c.outSize);

        // "-n" silences everything but the banner and changes nothing else.
        const std::string quietOut = P("quiet");
        args.back() = quietOut;
        // Inserted at the front so that the two file names stay last.
        args.insert(args.begin(), "-n");
        r = RunLbc(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, Banner);
        // Warnings go to standard error and are still printed under -n.
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(testutil::ReadFile(quietOut), testutil::ReadFile(out));
    }
}

TEST_F(CliTest, TinyInputIsPaddedWithZeros)
{
    const Bytes tiny = Slice(SpeechBytes(1), 0, 100);
    Bytes padded = tiny;
    // One frame is 240 samples of two bytes, so 380 zero bytes follow the 100 bytes of speech.
    padded.resize(480, 0);
    const std::string a = P("a.bit"), b = P("b.bit");
    EXPECT_EQ(RunOk({"-n", "-c", Make("tiny.raw", tiny), a}, a),
              RunOk({"-n", "-c", Make("padded.raw", padded), b}, b));
}

TEST_F(CliTest, UsageWithoutTwoFileNames)
{
    // No argument at all, and a single name that could be an input but leaves no output.
    for (const Args &args : {Args{}, Args{"only.raw"}}) {
        RunResult r = RunLbc(args);
        EXPECT_EQ(r.status, 1);
        // The usage line repeats the path the program was started with, here LBCCODE_PATH, unlike
        // the help text, which prints the bare name.
        EXPECT_EQ(r.out, Banner + "Usage: " LBCCODE_PATH " [options] inputfile outputfile\n");
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(CliTest, IllegalArguments)
{
    // A valid input, so that the argument under test is the only reason for the run to fail.
    const std::string in = Make("in.raw", SpeechBytes(1));
    const std::string out = P("out");
    const struct {
        Args opts;
        // What follows "Illegal argument, " in the message: the argument as typed or, for a bad
        // --complexity, the option and its value with the reason.
        std::string bad;
    } cases[] = {
        {{"-V"}, "-V"},       {{"-x"}, "-x"},         {{"word"}, "word"},
        {{"-bb"}, "-bb"},     {{"-Noh2"}, "-Noh2"},   {{"-N"}, "-N"},
        {{"-"}, "-"},         {{""}, ""},             {{"-c", "-NOP"}, "-NOP"},
        {{in}, in},  // three file names: the first stands in an option position
        {{"--complexity", "4"}, "--complexity 4: not a level from 0 to 3"},
        {{"--complexity", "-1"}, "--complexity -1: not a level from 0 to 3"},
        {{"--complexity", "02"}, "--complexity 02: not a level from 0 to 3"},
        {{"--complexity=x"}, "--complexity=x: not a level from 0 to 3"},
        {{"--complexity="}, "--complexity=: not a level from 0 to 3"},
        {{"--complexity"}, "--complexity: its value is missing"},  // not the input file's name
        {{"--complexity2"}, "--complexity2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bad);
        Args args = c.opts;
        args.push_back(in);
        args.push_back(out);
        RunResult r = RunLbc(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, Banner);
        EXPECT_EQ(r.err, "Illegal argument, " + c.bad + "\n");
        // Arguments are checked before the output is opened, so a rejected command line must not
        // create the file.
        EXPECT_FALSE(Exists(out));
    }
}

TEST_F(CliTest, OpenFailures)
{
    const std::string speech = Make("in.raw", SpeechBytes(1));
    // The byte 0x03 is a complete coded frame by itself, which makes it the shortest valid decoder
    // input.
    const std::string coded = Make("in.bit", {0x03});
    const std::string missing = P("missing");
    const std::string out = P("out");
    // The folder nodir is never created, so opening this output has to fail.
    const std::string badOut = P("nodir/out");
    const std::string dirOut = P("adir");
    std::filesystem::create_directory(dirOut);
    // Recognisable content that shows whether a failed run truncated or rewrote an existing output
    // file.
    const Bytes precious = {'k', 'e', 'e', 'p'};

    const struct {
        const char *name;
        Args args;
        // Standard output after the banner, which shows how far the run got: nothing if the input
        // fails, the input line if the output fails, and both lines if the rate or erasure file
        // fails. The files are thus handled in that order.
        std::string out;
        std::string err;
    } cases[] = {
        {"input", {missing, out}, "", "Invalid input file name: " + missing + "\n"},
        {"output in a missing folder",
         {speech, badOut},
         "Input file:    " + speech + "\n",
         "Can't open output file: " + badOut + "\n"},
        {"output is a folder",
         {"-d", coded, dirOut},
         "Input file:    " + coded + "\n",
         "Can't open output file: " + dirOut + "\n"},
        {"erasure file", {"-d", "-f" + missing, coded, out}, FileLines(coded, out),
         "Can't open FER file: " + missing + "\n"},
        {"empty erasure file name", {"-d", "-f", coded, out}, FileLines(coded, out),
         "Can't open FER file: \n"},
        {"rate file", {"-c", "-r" + missing, speech, out}, FileLines(speech, out),
         "Can't open Rate file: " + missing + "\n"},
        {"-r alone, encoder", {"-c", "-r", speech, out}, FileLines(speech, out),
         "Can't open Rate file: \n"},
        {"-r alone, both", {"-r", speech, out}, FileLines(speech, out),
         "Can't open Rate file: \n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Both states matter. A run that creates the output too early fails the first pass, and
        // one that truncates it too early fails the second.
        for (bool outExists : {false, true}) {
            SCOPED_TRACE(outExists ? "output exists" : "no output");
            // Clears what the previous pass left behind. Removing a file that is not there is no
            // error.
            std::filesystem::remove(out);
            if (outExists) testutil::WriteFile(out, precious);

            RunResult r = RunLbc(c.args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, Banner + c.out);
            EXPECT_EQ(r.err, c.err);
            // A failed run neither leaves a new output file behind nor
            // destroys an existing one.
            if (outExists)
                EXPECT_EQ(testutil::ReadFile(out), precious);
            else
                EXPECT_FALSE(Exists(out));

            Args quiet = c.args;
            quiet.insert(quiet.begin(), "-n");
            r = RunLbc(quiet);
            EXPECT_EQ(r.status, 1);
            // Under -n even the file lines vanish, while the error message and the status stay the
            // same.
            EXPECT_EQ(r.out, Banner);
            EXPECT_EQ(r.err, c.err);
        }
    }
}

TEST_F(CliTest, RefusesToOverwriteItsOwnInput)
{
    const Bytes speechBytes = SpeechBytes(1);
    const Bytes codedBytes = {0x03, 0x03};
    const std::string speech = Make("s.raw", speechBytes);
    const std::string coded = Make("c.bit", codedBytes);
    const std::string link = P("link.bit");
    // A hard link is a second name for the same file. No comparison of path texts can detect it;
    // the files themselves have to be compared.
    ASSERT_EQ(::link(coded.c_str(), link.c_str()), 0);
    // Serves as both output and side file in the last two rows, so it must exist with known
    // content.
    const std::string out = Make("out", {'o', 'l', 'd'});
    const std::string sub = P("sub");
    std::filesystem::create_directory(sub);
    // Leads back to c.bit through an existing folder. The folder must be there, or the path would
    // not resolve.
    const std::string dotted = sub + "/../c.bit";

    const struct {
        const char *name;
        Args args;
        std::string out;
        std::string err;
    } cases[] = {
        {"decoder", {"-d", coded, coded}, "Input file:    " + coded + "\n",
         "Input and output are the same file: " + coded + "\n"},
        {"encoder", {"-c", speech, speech}, "Input file:    " + speech + "\n",
         "Input and output are the same file: " + speech + "\n"},
        {"other path", {"-d", coded, dotted}, "Input file:    " + coded + "\n",
         "Input and output are the same file: " + dotted + "\n"},
        {"hard link", {"-d", coded, link}, "Input file:    " + coded + "\n",
         "Input and output are the same file: " + link + "\n"},
        {"erasure file", {"-d", "-f" + out, coded, out}, FileLines(coded, out),
         "FER file and output are the same file: " + out + "\n"},
        {"rate file", {"-c", "-r" + out, speech, out}, FileLines(speech, out),
         "Rate file and output are the same file: " + out + "\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RunResult r = RunLbc(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, Banner + c.out);
        EXPECT_EQ(r.err, c.err);
        // All three files are checked after every row, whichever of them the row uses, so damage
        // to any of them shows at once.
        EXPECT_EQ(testutil::ReadFile(speech), speechBytes);
        EXPECT_EQ(testutil::ReadFile(coded), codedBytes);
        EXPECT_EQ(testutil::ReadFile(out), (Bytes{'o', 'l', 'd'}));
    }
}

TEST_F(CliTest, ExistingOutputIsReplaced)
{
    const std::string in = Make("in.bit", {0x03});
    // Longer than the 480 bytes the run writes. If the old file were overwritten without being
    // truncated, the size would stay 5000.
    Bytes longer(5000, 0x55);
    const std::string out = Make("out", longer);
    EXPECT_EQ(RunOk({"-n", "-d", in, out}, out).size(), 480u);
}

TEST_F(CliTest, CodedFileEndingInsideAFrame)
{
    const std::string coded = P("coded.bit");
    ASSERT_EQ(RunLbc({"-n", "-c", Make("s.raw", SpeechBytes(2)), coded}).status, 0);
    const Bytes full = testutil::ReadFile(coded);
    // Two frames of 24 bytes. The cut positions in the table below depend on this.
    ASSERT_EQ(full.size(), 48u);

    const struct {
        // 34 keeps the first frame and 10 bytes of the second, 5 cuts the only frame, and 47 lacks
        // just the final byte of the second.
        size_t keep;                    // bytes of the coded file kept
        std::vector<int16_t> erasures;  // the same frames, whole, with these erasures
    } cases[] = {{34, {0, 1}}, {5, {1}}, {47, {0, 1}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keep);
        const std::string cut = Make("cut.bit", Slice(full, 0, c.keep));
        const std::string out = P("cut.pcm");
        RunResult r = RunLbc({"-n", "-d", cut, out});
        // A cut file is worth a warning but is not a failure.
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "Coded file ends inside a frame: " + cut + "\n");

        const size_t frames = c.erasures.size();
        const std::string whole = Make("whole.bit", Slice(full, 0, 24 * frames));
        const std::string ref = P("ref.pcm");
        // The reference decodes whole frames with the cut one marked as erased. For keep = 34 that
        // is 48 bytes with the words 0 and 1. There is a word for every frame, so no warning about
        // a short erasure file upsets RunOk.
        Bytes want = RunOk({"-n", "-d", "-f" + Make("fer", Words(c.erasures)), whole, ref}, ref);
        Bytes got = testutil::ReadFile(out);
        EXPECT_EQ(got.size(), 480 * frames);
        EXPECT_EQ(got, want);
    }
}

// On Linux /dev/full can be opened, but writes to it fail for lack of space. The error therefore
// comes after all the checks made on opening.
TEST_F(CliTest, WriteErrorsAreReported)
{
    const std::string speech = Make("s.raw", SpeechBytes(2));
    const std::string coded = Make("c.bit", {0x03, 0x03});
    const std::string empty = Make("e.bit", {});
    const struct {
        Args args;
        int status;
    } cases[] = {
        {{"-c", speech, "/dev/full"}, 1},
        {{"-b", speech, "/dev/full"}, 1},
        {{"-d", coded, "/dev/full"}, 1},
        {{"-d", empty, "/dev/full"}, 0},  // nothing to write
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        RunResult r = RunLbc(c.args);
        EXPECT_EQ(r.status, c.status);
        // With an empty coded file nothing is written, so the full device goes unnoticed and the
        // run succeeds.
        EXPECT_EQ(r.err, c.status ? "Write error on output file: /dev/full\n" : "");
    }
}

TEST_F(CliTest, RateFile)
{
    const std::string out = P("out.bit");
    const struct {
        const char *name;
        Args opts;
        // One signed byte per frame, so 0xFF is reported as -1. The last byte stays in force when
        // the file is shorter than the input: {1} codes two frames as 20 and 20 bytes.
        Bytes rates;
        size_t frames;
        std::vector<int> lengths;  // coded frame lengths; empty: the run fails
        // Frames are numbered from 0 in the message, so the 7 in {0, 7} is reported at frame 1.
        std::string err;
    } cases[] = {
        {"last rate stays", {"-c"}, {1}, 2, {20, 20}, ""},
        {"switching", {"-c"}, {0, 1, 0}, 3, {24, 20, 24}, ""},
        {"empty file keeps the option", {"-c", "-r53"}, {}, 2, {20, 20}, ""},
        {"file overrides the option", {"-c", "-r53"}, {0}, 2, {24, 24}, ""},
        {"invalid rate", {"-c"}, {0, 7}, 2, {}, "Invalid rate 7 in rate file at frame 1\n"},
        {"negative rate", {"-c"}, {0xFF}, 1, {}, "Invalid rate -1 in rate file at frame 0\n"},
        {"invalid rate, both", {"-b"}, {1, 1, 2}, 3, {}, "Invalid rate 2 in rate file at frame 2\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Args args = c.opts;
        args.insert(args.begin(), "-n");
        args.push_back("-r" + Make("rates", c.rates));
        args.push_back(Make("in.raw", SpeechBytes(c.frames)));
        args.push_back(out);
        RunResult r = RunLbc(args);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.lengths.empty() ? 1 : 0);
        // Only successful runs have their output compared; a failing row checks the message and
        // the status.
        if (!c.lengths.empty()) {
            EXPECT_EQ(FrameLengths(testutil::ReadFile(out)), c.lengths);
        }
    }
}

// An erasure file shorter than the coded file: its last word stays in
// force, and a warning says from which frame on and what that means.
TEST_F(CliTest, ErasureFile)
{
    const std::string coded = P("coded.bit");
    ASSERT_EQ(RunLbc({"-n", "-c", Make("s.raw", SpeechBytes(3)), coded}).status, 0);
    // Has to be the name that decode gives its erasure file, because the expected warnings quote
    // the path.
    const std::string ferName = P("fer");
    // Decodes the three coded frames and checks status, warning and size. A null fer leaves out
    // -f, whereas an empty one passes an empty file.
    auto decode = [&](const Bytes *fer, const std::string &warning) {
        const std::string out = P("out.pcm");
        Args args = {"-n", "-d"};
        if (fer) args.push_back("-f" + Make("fer", *fer));
        args.push_back(coded);
        args.push_back(out);
        RunResult r = RunLbc(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, warning);
        Bytes pcm = testutil::ReadFile(out);
        EXPECT_EQ(pcm.size(), 3 * 480u);
        return pcm;
    };
    const Bytes clean = decode(nullptr, "");
    const Bytes lastTwoErased = Words({0, 1, 1});
    const Bytes concealed = decode(&lastTwoErased, "");
    // The rows below tell the two results apart by comparing bytes, so they would prove nothing if
    // erasing frames had no effect.
    EXPECT_NE(concealed, clean);

    const std::string ends = "FER file ends before the coded file: " + ferName;
    // Five bytes in the end: the words 0 and 1 and one odd byte. Frame 2 must still use the word
    // 1, which gives the same speech as {0, 1, 1}.
    Bytes oddTail = Words({0, 1});
    oddTail.push_back(0x00);  // half a word does not replace the last one
    const struct {
        const char *name;
        // The value 0x100 has a zero low byte and must still erase, so the whole 16-bit word
        // counts and not just one byte of it.
        Bytes fer;
        // A reference to clean or concealed above, both of which outlive the table.
        const Bytes &want;
        std::string warning;
    } cases[] = {
        {"empty file", {}, clean, ends + " (it holds no word: frames 0 on are not erased)\n"},
        {"half a word", {0x01}, clean, ends + " (it holds no word: frames 0 on are not erased)\n"},
        {"zero words", Words({0, 0, 0}), clean, ""},
        {"short file of zeros", Words({0}), clean,
         ends + " (its last word stays in force: frames 1 on are not erased)\n"},
        {"short file repeats the last word", Words({0, 1}), concealed,
         ends + " (its last word stays in force: frames 2 on are erased)\n"},
        {"odd byte at the end", oddTail, concealed,
         ends + " (its last word stays in force: frames 2 on are erased)\n"},
        {"any nonzero word erases", Words({0, -3, 0x100}), concealed, ""},
        {"longer than the coded file", Words({0, 1, 1, 0}), concealed, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode(&c.fer, c.warning), c.want);
    }
}

std::vector<Bytes> Split(const Bytes &b, size_t len)
{
    std::vector<Bytes> parts;
    // A tail shorter than len is left out, so callers check the total size or the number of parts
    // separately. len must not be 0.
    for (size_t pos = 0; pos + len <= b.size(); pos += len)
        parts.push_back(Slice(b, pos, len));
    return parts;
}

TEST_F(CliTest, PeriodicReset)
{
    // Seventeen copies of one voiced frame.
    const Bytes frame = SpeechBytes(1, 30);
    // Since all input frames are equal, coded frames can differ only through the state the encoder
    // carries from one frame to the next.
    Bytes input;
    for (int i = 0; i < 17; i++)
        input.insert(input.end(), frame.begin(), frame.end());
    const std::string in = Make("in.raw", input);
    auto code = [&](const Args &opts) {
        const std::string out = P("out.bit");
        Args args = {"-n", "-c"};
        args.insert(args.end(), opts.begin(), opts.end());
        args.push_back(in);
        args.push_back(out);
        Bytes coded = RunOk(args, out);
        EXPECT_EQ(coded.size(), 17 * 24u);
        return coded;
    };

    const Bytes never = code({});
    const Bytes every16 = code({"-R16"});
    // Zero, a negative number and text that is not a number all mean no reset, and none of them is
    // an error.
    for (const char *opt : {"-R0", "-R-5", "-Rabc"}) {
        SCOPED_TRACE(opt);
        EXPECT_EQ(code({opt}), never);
    }
    // The count may be written in hexadecimal or octal: 0x10 and 020 are both 16.
    for (const char *opt : {"-R0x10", "-R020"}) {
        SCOPED_TRACE(opt);
        EXPECT_EQ(code({opt}), every16);
    }

    const std::vector<Bytes> nf = Split(never, 24), rf = Split(every16, 24);
    // Frame 16 differs from frame 0 without a reset, which gives the next check its meaning: with
    // -R16 the same frame comes out like the first one.
    EXPECT_NE(nf[16], nf[0]);
    EXPECT_EQ(rf[16], nf[0]);
    // The reset must change nothing before it is due, so frames 0 to 15 match the run without
    // resets.
    EXPECT_EQ(Slice(every16, 0, 16 * 24), Slice(never, 0, 16 * 24));
    for (const Bytes &f : Split(code({"-R1"}), 24))
        EXPECT_EQ(f, nf[0]);

    // Encoder and decoder alike start over after every frame.
    const std::string pcm = P("out.pcm");
    // Without -c or -d the program encodes and decodes in one run, so this covers the reset of
    // both sides.
    std::vector<Bytes> decoded = Split(RunOk({"-n", "-R1", in, pcm}, pcm), 480);
    ASSERT_EQ(decoded.size(), 17u);
    for (const Bytes &f : decoded)
        EXPECT_EQ(f, decoded[0]);
    // Without resets the last frame does differ, so the equality above is not just an effect of
    // the constant input.
    EXPECT_NE(Split(RunOk({"-n", in, pcm}, pcm), 480)[16], decoded[0]);
}

// --complexity N (or =N) codes exactly as the library at that level, the
// periodic reset keeping the level; a later one overrides an earlier one,
// the option summary names a level above 0, and the decoder, which has no
// such setting, names it in a warning and decodes as without it.
TEST_F(CliTest, ComplexityCodesAsTheLibraryAndSurvivesResets)
{
    const Bytes speech = SpeechBytes(25);
    const std::string in = Make("in.raw", speech);
    const std::string out = P("out.bit");
    std::vector<int16_t> pcm(speech.size() / 2);
    std::memcpy(pcm.data(), speech.data(), speech.size());
    // Starts at 1 because level 0 is the default, which is covered after the loop.
    for (int level = 1; level <= LBC_COMPLEXITY_MAX; level++) {
        SCOPED_TRACE(level);
        // Rate and detector match the -r53 and -v given to the program below. The two outputs
        // could not be equal otherwise.
        lbc_encoder *enc = lbc_encoder_create(LBC_RATE_53, LBC_VAD);
        ASSERT_EQ(lbc_encoder_set_complexity(enc, level), LBC_OK);
        Bytes lib;
        for (size_t f = 0; f < 25; f++) {
            uint8_t frame[LBC_MAX_FRAME_BYTES];
            const int n = lbc_encode(enc, &pcm[f * 240], frame);
            // The frame length varies with the detector's decisions, so only the n bytes actually
            // produced are appended.
            lib.insert(lib.end(), frame, frame + n);
            // Resets after frames 6, 13 and 20, as -R7 does. The level is not set again, so the
            // comparison also depends on the reset keeping it.
            if (f % 7 == 6)
                lbc_encoder_reset(enc);
        }
        lbc_encoder_destroy(enc);
        const std::string l = std::to_string(level);
        EXPECT_EQ(RunOk({"-n", "-c", "-r53", "-v", "-R7", "--complexity", l, in, out}, out), lib);
        EXPECT_EQ(RunOk({"-n", "-c", "-r53", "-v", "-R7", "--complexity=" + l, in, out}, out), lib);
        EXPECT_EQ(RunOk({"-n", "-c", "-r53", "-v", "--complexity", "0", "-R7", "--complexity=" + l,
                         in, out},
                        out),
                  lib);
        // Run without -n, because the option summary is what is being checked.
        RunResult r = RunLbc({"-c", "--complexity", l, in, out});
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("VAD/CNG disabled\nEncoder complexity " + l + "\n"), std::string::npos);
    }
    const Bytes plain = RunOk({"-n", "-c", in, out}, out);
    // The later =0 must undo the 3 completely and give the same bytes as no option at all.
    EXPECT_EQ(RunOk({"-n", "-c", "--complexity", "3", "--complexity=0", in, out}, out), plain);
    EXPECT_EQ(RunLbc({"-c", in, out}).out.find("complexity"), std::string::npos);
    const std::string bits = Make("in.bit", plain), dec = P("out.raw");
    const Bytes decoded = RunOk({"-n", "-d", bits, dec}, dec);
    RunResult r = RunLbc({"-n", "-d", "--complexity", "3", bits, dec});
    EXPECT_EQ(r.status, 0);
    // The warning names the option without its value, though the value 3 was still taken as part
    // of it and not as a file name.
    EXPECT_EQ(r.err, "Option ignored in decoder mode (-d): --complexity\n");
    EXPECT_EQ(testutil::ReadFile(dec), decoded);
}

}  // namespace

namespace {

// The encoder codes size / 480 frames (at least one) whatever the input
// length, and -b writes 480 bytes for each of them.
TEST_F(CliTest, EncoderFrameCountsForAnyInputLength)
{
    const Bytes speech = testutil::ReadFile(testutil::SpeechPath("ve9qrp"));
    // Values on both sides of the frame size, an empty file and a whole recording. The recording
    // must hold at least 1001 bytes, because Slice does not clamp.
    for (size_t size : {size_t{0}, size_t{1}, size_t{100}, size_t{479}, size_t{480}, size_t{481},
                        size_t{1001}, speech.size()}) {
        SCOPED_TRACE(size);
        const std::string in = Make("in.raw", Slice(speech, 0, size));
        // Whole division drops a partial frame: 1001 gives 2, while 0 and 479 give 0 and are
        // raised to 1.
        const size_t frames = std::max<size_t>(1, size / 480);
        for (const char *rate : {"-r63", "-r53"}) {
            const Bytes coded = RunOk({"-n", "-c", rate, in, P("out.bit")}, P("out.bit"));
            // rate[2] is the first digit of the rate, the 6 of "-r63" or the 5 of "-r53".
            EXPECT_EQ(coded.size(), frames * (rate[2] == '6' ? 24 : 20));
        }
        // Inputs of 100000 bytes or more are only encoded; the shorter ones also go through the
        // combined mode.
        if (size < 100000) {
            EXPECT_EQ(RunOk({"-n", "-b", in, P("out.raw")}, P("out.raw")).size(), frames * 480);
        }
    }
}

// A periodic reset with -v restarts the voice activity detector too: its
// initial hangover makes the first frames after every reset active, so with
// -R1 even digital silence is coded as active speech.
TEST_F(CliTest, PeriodicResetRestartsTheVoiceActivityDetector)
{
    const std::string in = Make("silence.raw", Bytes(12 * 480, 0));
    const Bytes vad = RunOk({"-n", "-c", "-v", in, P("v.bit")}, P("v.bit"));
    std::vector<int> lens = FrameLengths(vad);
    ASSERT_EQ(lens.size(), 12u);
    // The hangover covers three frames of 24 bytes, then the fourth shrinks to 4 bytes. Without
    // this check the result with -R1 could simply mean that the detector was off.
    EXPECT_EQ(std::vector<int>(lens.begin(), lens.begin() + 4), (std::vector<int>{24, 24, 24, 4}));
    const Bytes reset = RunOk({"-n", "-c", "-v", "-R1", in, P("r.bit")}, P("r.bit"));
    EXPECT_EQ(FrameLengths(reset), std::vector<int>(12, 24));
}

// Arbitrary bytes as a coded file and arbitrary erasure files (of any length,
// odd ones included): the decoder never fails and writes 480 bytes for every
// frame the file starts, the last one even when the file ends inside it.
TEST_F(CliTest, DecoderAcceptsArbitraryFiles)
{
    // A fixed start value makes every run produce the same files, so a failure can be repeated.
    uint64_t s = 99;
    auto next = [&s]() {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        // Keeps the upper 31 bits. The low bits of such a generator repeat after short periods,
        // which would show in the remainders taken below.
        return static_cast<uint32_t>(s >> 33);
    };
    for (int run = 0; run < 12; run++) {
        Bytes coded(next() % 4000), fer(next() % 300);
        for (uint8_t &b : coded) b = static_cast<uint8_t>(next());
        // About a quarter of the bytes are random and the rest zero, so the erasure words mix zero
        // and nonzero values.
        for (uint8_t &b : fer) b = static_cast<uint8_t>(next() % 4 == 0 ? next() : 0);
        const std::string bit = Make("in.bit", coded), ferName = Make("fer.bin", fer);
        size_t frames = 0;
        // Steps from header to header as FrameLengths does. A last frame that runs past the end is
        // still counted, matching the 480 bytes the decoder writes for it.
        for (size_t pos = 0; pos < coded.size(); pos += FrameLength(coded[pos])) frames++;
        for (const std::string &opt : {std::string("-Nop"), std::string("-n"), "-f" + ferName}) {
            RunResult r = RunLbc({"-n", "-d", opt, bit, P("out.raw")});
            // Standard error is not compared, because random files may well end inside a frame or
            // have too few erasure words, and both only cause warnings.
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(testutil::ReadFile(P("out.raw")).size(), frames * 480) << "run " << run;
        }
    }
}

}  // namespace

namespace {

// --help and -h print the usage line, every option on a line of its own
// and two examples, on standard output alone, and end with status 0 before
// any file is looked at; --version prints the banner and the library's
// version.
TEST_F(CliTest, HelpAndVersion)
{
    const std::string out = P("out");
    // In the last set the input was never created, so status 0 shows that --help wins before any
    // file is opened, even after another option.
    for (const Args &args : {Args{"--help"}, Args{"-h"}, Args{"-c", "--help", P("in"), out}}) {
        SCOPED_TRACE(args[0]);
        RunResult r = RunLbc(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // rfind with position 0 can match only at the start, so this tests that the usage line
        // comes first, with no banner before it.
        EXPECT_EQ(r.out.rfind("Usage: lbccode [options] inputfile outputfile\n", 0), 0u);
        // Each option must start a line after two spaces and be followed by at least two more. A
        // mention inside another option's description therefore does not count.
        for (const char *opt : {"-b", "-c", "-d", "-r63", "-r53", "-rFILE", "-v", "--vad=robust",
                                "--vad=format", "-Noh", "--complexity N", "-Nop", "-fFILE",
                                "--loss P[:B]", "--seed N", "-n", "-q, --quiet", "--stats[=json]",
                                "-RN", "-h, --help", "--version"})
            EXPECT_NE(r.out.find(std::string("\n  ") + opt + "  "), std::string::npos) << opt;
        const size_t examples = r.out.find("\nExamples:\n");
        ASSERT_NE(examples, std::string::npos);
        std::vector<std::string> commands;
        // Visits each indented line after the heading. If the character after the two spaces is
        // another space, the line continues the one above and is skipped; otherwise its text up to
        // the line end is one command.
        for (size_t at = r.out.find("\n  ", examples); at != std::string::npos;
             at = r.out.find("\n  ", at + 1))
            if (r.out.compare(at + 3, 1, " ") != 0)
                commands.push_back(r.out.substr(at + 3, r.out.find('\n', at + 1) - at - 3));
        ASSERT_EQ(commands.size(), 2u);
        EXPECT_EQ(commands[0].rfind("lbccode ", 0), 0u);
        // The second example is a pipeline, with lbccode reading from another command.
        EXPECT_NE(commands[1].find("| lbccode "), std::string::npos);
        EXPECT_FALSE(Exists(out));
    }
    RunResult r = RunLbc({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Matches the entire output, so the program must report the same library version as the
    // library linked into this test.
    EXPECT_EQ(r.out, Banner + "lbc library " + lbc_version() + "\n");
}

}  // namespace
