// SPDX-License-Identifier: BSD-2-Clause
// The program on streams: standard input and output ("-"), pipes, FIFOs and
// /dev/stdin give exactly the bytes of the same data as regular files; the
// console reports move to standard error when the output is standard
// output; a pipe closed on the output is a write error.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lbcopts.h"
#include "testutil.h"

namespace {

using testutil::RunLbc;
using testutil::RunResult;
using Bytes = std::vector<uint8_t>;
using Args = std::vector<std::string>;

const std::string Banner = SignOn;

// The first `bytes` bytes of the hts1a speech (100 frames and more).
Bytes SpeechBytes(size_t bytes)
{
    Bytes b = testutil::ReadFile(testutil::SpeechPath("hts1a"));
    b.resize(bytes);
    return b;
}

std::string Join(const Args &args)
{
    std::string s;
    for (const std::string &a : args) s += a + " ";
    return s;
}

// The progress lines of n frames: with the percentage of `count` frames,
// or the count alone when count is negative.
std::string Progress(int n, int count)
{
    std::string s;
    char line[64];
    for (int f = 1; f <= n; f++) {
        if (count < 0)
            std::snprintf(line, sizeof line, "Done : %6d\r", f);
        else
            std::snprintf(line, sizeof line, "Done : %6d %3d\r", f, 100 * f / count);
        s += line;
    }
    return s;
}

class StreamTest : public testutil::DirTest {
protected:
    // The program's output for the options and a regular input file.
    Bytes FileResult(const Args &opts, const std::string &in) const
    {
        Args args = {"-n"};
        args.insert(args.end(), opts.begin(), opts.end());
        args.push_back(in);
        args.push_back(P("ref.out"));
        RunResult r = RunLbc(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return testutil::ReadFile(P("ref.out"));
    }

};

// Every way of streaming, for coding, decoding and both, with the options
// that change the frame loop, gives the bytes of the regular-file run.
TEST_F(StreamTest, StreamsGiveTheBytesOfFiles)
{
    const std::string speech = Make("speech.raw", SpeechBytes(48000 + 301));  // partial last frame
    const std::string tiny = Make("tiny.raw", SpeechBytes(100));               // one padded frame
    const std::string coded = P("coded.bit");
    ASSERT_EQ(RunLbc({"-n", "-c", "-v", "-r53", speech, coded}).status, 0);
    const std::string rates = Make("rates", {0, 1, 1, 0, 1});
    Bytes fer(2 * 100, 0);
    for (size_t i = 10; i < fer.size(); i += 14) fer[i] = 1;  // every seventh frame erased
    const std::string erasures = Make("fer", fer);

    const struct {
        Args opts;
        std::string in;
    } runs[] = {
        {{"-c"}, speech},
        {{"-c"}, tiny},
        {{"-b"}, speech},
        {{"-d"}, coded},
        {{"-c", "-v"}, speech},
        {{"-b", "-v", "-r53"}, speech},
        {{"-d", "-Nop"}, coded},
        {{"-c", "-R7"}, speech},
        {{"-b", "-R0x10"}, speech},
        {{"-c", "-r" + rates}, speech},
        {{"-b", "-r" + rates, "-Noh"}, speech},
        {{"-d", "-f" + erasures}, coded},
    };
    // IN, OPTS and OUT stand for the input file, the options and the output.
    const char *ways[] = {
        "cat IN | \"$LBC\" -n OPTS - OUT",
        "cat IN | \"$LBC\" -n OPTS /dev/stdin OUT",
        "mkfifo FIFO && { cat IN > FIFO & \"$LBC\" -n OPTS FIFO OUT; }",
        "\"$LBC\" -n OPTS IN - > OUT",
        "cat IN | \"$LBC\" -n OPTS - - | cat > OUT",
    };
    for (const auto &run : runs) {
        const Bytes want = FileResult(run.opts, run.in);
        ASSERT_FALSE(want.empty());
        for (const char *way : ways) {
            std::string cmd = way;
            const std::pair<std::string, std::string> subs[] = {
                {"IN", run.in}, {"OPTS", Join(run.opts)}, {"OUT", P("stream.out")},
                {"FIFO", P("fifo")}};
            for (const auto &[key, value] : subs)
                for (size_t at; (at = cmd.find(key)) != std::string::npos;)
                    cmd.replace(at, key.size(), value);
            SCOPED_TRACE(cmd);
            std::remove(P("fifo").c_str());
            RunResult r = testutil::RunShell(cmd);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(testutil::ReadFile(P("stream.out")), want);
        }
    }
}

// The rate and erasure files may be streams too.
TEST_F(StreamTest, SideFilesFromPipes)
{
    const std::string speech = Make("speech.raw", SpeechBytes(48000));
    const std::string rates = Make("rates", {1, 0, 0, 1, 1, 0});
    const std::string coded = P("coded.bit");
    ASSERT_EQ(RunLbc({"-n", "-c", speech, coded}).status, 0);
    const std::string fer = Make("fer", Bytes{0, 0, 1, 0, 1, 0, 0, 0, 3, 0});
    const struct {
        Args fileOpts;
        std::string pipeOpts;
        std::string in;
    } cases[] = {
        {{"-c", "-r" + rates}, "-c -r<(cat " + rates + ")", speech},
        {{"-d", "-f" + fer}, "-d -f<(cat " + fer + ")", coded},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pipeOpts);
        RunResult r = testutil::RunShell("cat " + c.in + " | \"$LBC\" -n " + c.pipeOpts + " - " +
                                         P("out"));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(testutil::ReadFile(P("out")), FileResult(c.fileOpts, c.in));
    }
}

// A coded stream that ends inside a frame is decoded as the same file is,
// with the same warning.
TEST_F(StreamTest, CodedStreamEndingInsideAFrame)
{
    const std::string coded = P("coded.bit");
    ASSERT_EQ(RunLbc({"-n", "-c", Make("s.raw", SpeechBytes(4800)), coded}).status, 0);
    Bytes cut = testutil::ReadFile(coded);
    cut.resize(cut.size() - 7);
    const std::string cutName = Make("cut.bit", cut);
    RunResult r = testutil::RunLbcFed({"-n", "-d", "-", "-"}, cut);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, Banner + "Coded file ends inside a frame: -\n");
    EXPECT_EQ(Bytes(r.out.begin(), r.out.end()), FileResult({"-d"}, cutName));
}

// With standard output as the output, standard output holds the data alone
// and every report, the banner first, goes to standard error; a percentage
// is shown when the input's length is known.
TEST_F(StreamTest, ReportsGoToStandardErrorWhenTheOutputIsStandardOutput)
{
    const Bytes speechBytes = SpeechBytes(4800);  // 10 frames
    const std::string speech = Make("speech.raw", speechBytes);
    const Bytes coded = FileResult({"-c"}, speech);
    const std::string codedName = Make("coded.bit", coded);
    const std::string encoder =
        "Options:\nEncoder\nRate 6.3 kb/s\nHighpassfilter enabled\nVAD/CNG disabled\n";
    const std::string decoder = "Options:\nDecoder\nPostfilter enabled\n";
    const struct {
        const char *name;
        Args args;
        const Bytes *input;  // fed through a pipe, or null
        std::string err;
        const Bytes &out;
    } cases[] = {
        {"file to -", {"-c", speech, "-"}, nullptr,
         "Input file:    " + speech + "\nOutput file:    -\n" + encoder + Progress(10, 10) + "\n",
         coded},
        {"file to /dev/stdout", {"-c", speech, "/dev/stdout"}, nullptr,
         "Input file:    " + speech + "\nOutput file:    /dev/stdout\n" + encoder +
             Progress(10, 10) + "\n",
         coded},
        {"pipe to -", {"-c", "-", "-"}, &speechBytes,
         "Input file:    -\nOutput file:    -\n" + encoder + Progress(10, -1) + "\n", coded},
        {"decoder", {"-d", codedName, "-"}, nullptr,
         "Input file:    " + codedName + "\nOutput file:    -\n" + decoder + Progress(10, -1) +
             "\n",
         FileResult({"-d"}, codedName)},
        {"quiet", {"-n", "-c", "-", "-"}, &speechBytes, "", coded},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RunResult r = c.input ? testutil::RunLbcFed(c.args, *c.input) : RunLbc(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, Banner + c.err);
        EXPECT_EQ(Bytes(r.out.begin(), r.out.end()), c.out);
    }
}

// A refused run whose output is standard output writes nothing there, not
// even the banner: the file that standard output appends to stays as it was.
TEST_F(StreamTest, RefusedRunLeavesStandardOutputAlone)
{
    const Bytes coded = {0x03, 0x03, 0x03};
    const std::string f = Make("f.bit", coded);
    const std::string g = Make("g.bit", coded);
    for (const char *out : {"/dev/stdout", "-"}) {
        SCOPED_TRACE(out);
        RunResult r = testutil::RunShell("\"$LBC\" -n -d -f" + P("missing") + " " + g + " " + out +
                                         " >> " + f);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, Banner + "Can't open FER file: " + P("missing") + "\n");
        EXPECT_EQ(testutil::ReadFile(f), coded);

        r = testutil::RunShell("\"$LBC\" -n -d " + f + " " + out + " >> " + f);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, Banner + "Input and output are the same file: " + out + "\n");
        EXPECT_EQ(testutil::ReadFile(f), coded);
    }
}

// A reader that goes away ends the run with a write error naming the
// output, in every mode (the output is far larger than a pipe holds).
TEST_F(StreamTest, ClosedPipeIsAWriteError)
{
    const std::string speech = Make("speech.raw", SpeechBytes(48000));
    std::string big;
    for (int i = 0; i < 40; i++) big += speech + " ";
    const std::string bigCoded = P("big.bit");
    ASSERT_EQ(testutil::RunShell("cat " + big + " | \"$LBC\" -n -c - " + bigCoded).status, 0);
    // The program's place in the pipeline, and the pipeline.
    const std::pair<int, std::string> cases[] = {
        {1, "cat " + big + " | \"$LBC\" -n -b - -"},
        {1, "cat " + big + " | \"$LBC\" -n -c - -"},
        {0, "\"$LBC\" -n -d " + bigCoded + " -"},
    };
    for (const auto &[place, cmd] : cases) {
        SCOPED_TRACE(cmd);
        RunResult r = testutil::RunShell(cmd + " | head -c 10 > /dev/null; exit ${PIPESTATUS[" +
                                         std::to_string(place) + "]}");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, Banner + "Write error on output file: -\n");
    }
}

}  // namespace
