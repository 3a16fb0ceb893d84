// SPDX-License-Identifier: BSD-2-Clause
// Helpers shared by the tests: running the command-line program, temporary
// files, speech fixtures and output hashes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testutil {

struct RunResult {
    int status = -1;       // exit status, or -1 when the program did not exit normally
    std::string out;       // standard output
    std::string err;       // standard error
    int signal = 0;        // the signal that ended the program, or 0
};

// Reproducible pseudo-random values in [-1, 1).
class UniformLcg {
public:
    explicit UniformLcg(uint32_t seed) : s_(seed) {}
    double Next()
    {
        s_ = s_ * 1664525u + 1013904223u;
        return (s_ >> 8) / 8388608.0 - 1.0;
    }

private:
    uint32_t s_;
};

// Runs the lbccode program with the given arguments (no shell involved).
RunResult RunLbc(const std::vector<std::string> &args);

// The lbccode program running in the background (no shell involved), its
// standard input a pipe that the test feeds, its standard output and error
// collected in files.
class LbcProcess {
public:
    explicit LbcProcess(const std::vector<std::string> &args);
    ~LbcProcess();
    LbcProcess(const LbcProcess &) = delete;
    LbcProcess &operator=(const LbcProcess &) = delete;

    // Writes to the program's standard input; false when it no longer reads.
    bool Feed(const std::vector<uint8_t> &data);
    void Kill(int sig);
    // Closes the standard input and waits for the end of the program.
    RunResult Wait();

private:
    int pid_ = -1;
    int in_ = -1;
    std::string outName_, errName_;
};

// Runs the program with the given arguments, its standard input a pipe
// holding `input`.
RunResult RunLbcFed(const std::vector<std::string> &args, const std::vector<uint8_t> &input);

// Runs a bash command line with standard input from /dev/null; "$LBC" in
// it is the program's path.
RunResult RunShell(const std::string &command);

// A fresh empty directory for one test; removed by the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string Path(const std::string &name) const;

private:
    std::string dir_;
};

// A test with its own temporary directory: P(name) is a path in it, Make
// writes a file there and returns its path, Names lists what is there.
class DirTest : public ::testing::Test {
protected:
    std::string P(const std::string &name) const { return dir_.Path(name); }
    std::string Make(const std::string &name, const std::vector<uint8_t> &content) const;
    std::vector<std::string> Names() const;  // sorted

private:
    TempDir dir_;
};

std::vector<uint8_t> ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::vector<uint8_t> &data);
// Raw 16-bit samples of any file, such as the program's raw output.
std::vector<int16_t> ReadPcm(const std::string &path);
void WritePcm(const std::string &path, const std::vector<int16_t> &pcm);

// 64-bit FNV-1a hash of a byte string, printed as 16 hex digits.
std::string Fnv1a(const std::vector<uint8_t> &data);

// Path of a raw 8 kHz speech file of the codec2-examples package, for
// example "hts1a"; the test fails when it is not installed.
std::string SpeechPath(const std::string &name);
// Its samples (the whole file, or at most maxSamples), read as the program
// reads speech.
std::vector<int16_t> Speech(const std::string &name, size_t maxSamples = SIZE_MAX);

// Segmental SNR in dB of decoded against original, over 240-sample frames,
// decoded delayed by `delay` samples; frames of the original below
// `minEnergy` per sample are skipped and each frame's SNR is clamped to
// [-10, 60] dB.
double SegSnr(const std::vector<int16_t> &orig, const std::vector<int16_t> &decoded, int delay,
              double minEnergy = 100.0);

}  // namespace testutil
