// SPDX-License-Identifier: BSD-2-Clause
// Input and output faults: inputs that are neither files nor streams, read
// errors, frame counts beyond 32 bits, and failed or interrupted runs, which
// leave an existing output file (and the links to it) exactly as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "lbcopts.h"
#include "testutil.h"

namespace {

namespace fs = std::filesystem;
using testutil::RunLbc;
using testutil::RunResult;
using Bytes = std::vector<uint8_t>;
using Args = std::vector<std::string>;

const std::string Banner = SignOn;
const Bytes Precious = {'k', 'e', 'e', 'p'};

Bytes SpeechBytes(size_t frames)
{
    Bytes b = testutil::ReadFile(testutil::SpeechPath("hts1a"));
    b.resize(frames * 480);
    return b;
}

using FaultTest = testutil::DirTest;

// Waits (10 s at most) until the program's temporary output file, the
// hidden file in dir, holds at least `bytes` bytes.
bool WaitForTemp(const std::string &dir, uintmax_t bytes)
{
    for (int i = 0; i < 1000; i++) {
        for (const auto &e : fs::directory_iterator(dir))
            if (e.path().filename().string()[0] == '.' && e.file_size() >= bytes) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A directory (or any input that is neither a regular file nor a stream)
// is refused in every mode, before any output is made; so is a directory as
// a rate or erasure file.
TEST_F(FaultTest, DirectoryInputIsRefused)
{
    const std::string dir = P("adir");
    fs::create_directory(dir);
    const std::string speech = Make("s.raw", SpeechBytes(2));
    const std::string coded = Make("c.bit", {0x03, 0x03});
    const std::string out = P("out");
    const struct {
        Args args;
        std::string out;  // the standard output after the banner
        std::string err;
    } cases[] = {
        {{"-c", dir, out}, "", "Input is not a regular file or a stream: " + dir + "\n"},
        {{"-b", dir, out}, "", "Input is not a regular file or a stream: " + dir + "\n"},
        {{"-d", dir, out}, "", "Input is not a regular file or a stream: " + dir + "\n"},
        {{"-c", "-r" + dir, speech, out},
         "Input file:    " + speech + "\nOutput file:    " + out + "\n",
         "Can't open Rate file: " + dir + "\n"},
        {{"-d", "-f" + dir, coded, out},
         "Input file:    " + coded + "\nOutput file:    " + out + "\n",
         "Can't open FER file: " + dir + "\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        for (bool outExists : {false, true}) {
            fs::remove(out);
            if (outExists) testutil::WriteFile(out, Precious);
            RunResult r = RunLbc(c.args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, Banner + c.out);
            EXPECT_EQ(r.err, c.err);
            if (outExists) {
                EXPECT_EQ(testutil::ReadFile(out), Precious);
            } else {
                EXPECT_FALSE(fs::exists(out));
            }
        }
    }
}

// A read that fails (not just the end of a file) stops the run with status
// 1, for the input in every mode and for the side files.
TEST_F(FaultTest, ReadErrorsStopTheRun)
{
    // Reading this process's memory from address 0 fails.
    const std::string bad = "/proc/self/mem";
    const std::string speech = Make("s.raw", SpeechBytes(2));
    const std::string coded = Make("c.bit", {0x03, 0x03});
    const std::string out = Make("out", Precious);
    const Args runs[] = {
        {"-c", bad, out},           {"-b", bad, out},           {"-d", bad, out},
        {"-c", "-r" + bad, speech, out}, {"-d", "-f" + bad, coded, out},
    };
    for (const Args &args : runs) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        Args quiet = args;
        quiet.insert(quiet.begin(), "-n");
        RunResult r = RunLbc(quiet);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Read error on input file: " + bad + "\n");
        EXPECT_EQ(testutil::ReadFile(out), Precious);
        EXPECT_EQ(Names(), (std::vector<std::string>{"c.bit", "out", "s.raw"}));
    }
}

// The outputs a failed run must leave alone: a file, a symbolic link to a
// file, a link to a file that does not exist yet, and no file at all.
struct OutputKind {
    const char *name;
    bool link;
    bool targetExists;
};
const OutputKind Outputs[] = {
    {"existing file", false, true},
    {"link to a file", true, true},
    {"dangling link", true, false},
    {"new file", false, false},
};

// Makes the output of the kind in a sub-directory (links point from out to
// the relative name "../target/file"); returns the output's name.
std::string MakeOutput(const std::string &dir, const OutputKind &k)
{
    fs::remove_all(dir + "/o");
    fs::remove_all(dir + "/target");
    fs::create_directories(dir + "/o");
    fs::create_directories(dir + "/target");
    const std::string file = k.link ? dir + "/target/file" : dir + "/o/out";
    if (k.targetExists) testutil::WriteFile(file, Precious);
    if (k.link) fs::create_symlink("../target/file", dir + "/o/out");
    return dir + "/o/out";
}

void ExpectOutputUntouched(const std::string &dir, const OutputKind &k)
{
    const std::string file = k.link ? dir + "/target/file" : dir + "/o/out";
    if (k.link) {
        EXPECT_TRUE(fs::is_symlink(dir + "/o/out"));
        EXPECT_EQ(fs::read_symlink(dir + "/o/out"), "../target/file");
    }
    if (k.targetExists) {
        EXPECT_EQ(testutil::ReadFile(file), Precious);
    } else {
        EXPECT_FALSE(fs::exists(file));
    }
    // No temporary file is left behind either.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir + "/o"), fs::directory_iterator()),
              k.link ? 1 : k.targetExists);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir + "/target"), fs::directory_iterator()),
              k.link && k.targetExists);
}

// A run that fails after it started writing (an invalid rate byte at frame
// 1) leaves every kind of output as it was.
TEST_F(FaultTest, FailedRunLeavesTheOutputAsItWas)
{
    const std::string speech = Make("s.raw", SpeechBytes(3));
    const std::string rates = Make("rates", {0, 7});
    for (const OutputKind &k : Outputs) {
        for (const char *mode : {"-c", "-b"}) {
            SCOPED_TRACE(std::string(k.name) + " " + mode);
            const std::string out = MakeOutput(P("w"), k);
            RunResult r = RunLbc({"-n", mode, "-r" + rates, speech, out});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "Invalid rate 7 in rate file at frame 1\n");
            ExpectOutputUntouched(P("w"), k);
        }
    }
}

// A run stopped by a signal in the middle leaves the output as it was.
TEST_F(FaultTest, InterruptedRunLeavesTheOutputAsItWas)
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        for (const OutputKind &k : Outputs) {
            SCOPED_TRACE(std::string(k.name) + " " + strsignal(sig));
            const std::string out = MakeOutput(P("w"), k);
            testutil::LbcProcess p({"-n", "-b", "-", out});
            EXPECT_TRUE(p.Feed(SpeechBytes(50)));
            // Frames are being written, beside the file they replace, when
            // the signal comes.
            EXPECT_TRUE(WaitForTemp(P(k.link ? "w/target" : "w/o"), 4096));
            p.Kill(sig);
            RunResult r = p.Wait();
            EXPECT_EQ(r.signal, sig);
            ExpectOutputUntouched(P("w"), k);
        }
    }
}

// A completed run replaces the file at the end of the links, keeping its
// mode (a new file gets 0666 less the umask); the links stay.
TEST_F(FaultTest, CompletedRunReplacesTheFileThroughLinks)
{
    const std::string speech = Make("s.raw", SpeechBytes(3));
    const std::string ref = P("ref.bit");
    ASSERT_EQ(RunLbc({"-n", "-c", speech, ref}).status, 0);
    const Bytes want = testutil::ReadFile(ref);
    const mode_t oldMask = umask(027);
    for (const OutputKind &k : Outputs) {
        SCOPED_TRACE(k.name);
        const std::string out = MakeOutput(P("w"), k);
        const std::string file = k.link ? P("w/target/file") : out;
        if (k.targetExists) chmod(file.c_str(), 0604);
        RunResult r = RunLbc({"-n", "-c", speech, out});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(testutil::ReadFile(file), want);
        EXPECT_EQ(fs::is_symlink(out), k.link);
        struct stat st;
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, k.targetExists ? 0604u : 0640u);
        EXPECT_EQ(std::distance(fs::directory_iterator(P("w/o")), fs::directory_iterator()), 1);
    }
    umask(oldMask);
}

// Frame counts are 64-bit: a sparse input of 1 TiB is coded frame after
// frame (a 32-bit count made it one frame), with its percentage.
TEST_F(FaultTest, FrameCountsDoNotWrap)
{
    const std::string huge = P("huge.raw");
    testutil::WriteFile(huge, SpeechBytes(1));
    fs::resize_file(huge, (uintmax_t{1} << 40) + 960);
    testutil::LbcProcess p({"-c", huge, P("out")});
    EXPECT_TRUE(WaitForTemp(P(""), 4096));
    p.Kill(SIGTERM);
    RunResult r = p.Wait();
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_NE(r.out.find("\rDone :    100   0\r"), std::string::npos);
    EXPECT_FALSE(fs::exists(P("out")));
}

}  // namespace
