// SPDX-License-Identifier: BSD-2-Clause
// Audio files in and out: speech inputs with a header are read with
// libsndfile (8 kHz mono 16-bit exactly as raw, anything else converted),
// broken audio is refused without touching the output, and speech output
// named .wav is a WAV file.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <soxr.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

using testutil::RunLbc;
using testutil::RunResult;
using Bytes = std::vector<uint8_t>;
using Args = std::vector<std::string>;

const std::string Banner = "ZEMBRAL FLOATING POINT CODEC LBC Ver 5.1F\n";

// 99 frames and a part of one of 8 kHz speech.
std::vector<int16_t> Speech8k() { return testutil::Speech("hts1a", 99 * 240 + 50); }

Bytes AsBytes(const std::vector<int16_t> &pcm)
{
    Bytes b(pcm.size() * 2);
    std::memcpy(b.data(), pcm.data(), b.size());
    return b;
}

// Writes an audio file. 16-bit formats get the samples exactly; others get
// them as fractions of full scale (libsndfile's reading scale).
void WriteAudio(const std::string &path, int format, int rate, int channels,
                const std::vector<double> &interleaved)
{
    SF_INFO info = {};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    const sf_count_t frames = static_cast<sf_count_t>(interleaved.size()) / channels;
    if ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16) {
        std::vector<int16_t> s;
        for (double x : interleaved) s.push_back(static_cast<int16_t>(std::lround(x)));
        EXPECT_EQ(sf_writef_short(f, s.data(), frames), frames);
    } else {
        std::vector<double> d(interleaved);
        for (double &x : d) x /= 32768.0;
        EXPECT_EQ(sf_writef_double(f, d.data(), frames), frames);
    }
    sf_close(f);
}

std::vector<double> Resample(const std::vector<int16_t> &pcm, double rate)
{
    std::vector<double> in(pcm.begin(), pcm.end());
    std::vector<double> out(static_cast<size_t>(std::lround(pcm.size() * rate / 8000.0)));
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
    size_t done = 0;
    EXPECT_EQ(soxr_oneshot(8000, rate, 1, in.data(), in.size(), nullptr, out.data(), out.size(),
                           &done, &io, &q, nullptr),
              nullptr);
    out.resize(done);
    return out;
}

// Two channels whose average is the signal.
std::vector<double> Stereo(const std::vector<double> &mono)
{
    std::vector<double> s;
    for (double x : mono) {
        s.push_back(1.5 * x);
        s.push_back(0.5 * x);
    }
    return s;
}

class AudioTest : public testutil::DirTest {
protected:
    Bytes RunOk(const Args &args, const std::string &out) const
    {
        RunResult r = RunLbc(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return testutil::ReadFile(out);
    }
};

// 8 kHz mono 16-bit audio in any container, from a file or a pipe, codes
// exactly as the same samples in a raw file, with no conversion line.
TEST_F(AudioTest, EightKilohertzMono16BitCodesLikeRaw)
{
    const std::vector<int16_t> pcm = Speech8k();
    const std::string raw = Make("speech.raw", AsBytes(pcm));
    const std::vector<double> samples(pcm.begin(), pcm.end());
    const struct {
        const char *name;
        int format;
    } files[] = {
        {"speech.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"speech.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        {"speech.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {"speech.au", SF_FORMAT_AU | SF_FORMAT_PCM_16},
        {"wav-named.raw", SF_FORMAT_WAV | SF_FORMAT_PCM_16},  // the header counts, not the name
    };
    for (const char *mode : {"-c", "-b"}) {
        const Bytes want = RunOk({"-n", mode, raw, P("want")}, P("want"));
        for (const auto &f : files) {
            SCOPED_TRACE(std::string(mode) + " " + f.name);
            WriteAudio(P(f.name), f.format, 8000, 1, samples);
            RunResult r = RunLbc({mode, P(f.name), P("out")});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out.find("Converted"), std::string::npos);
            EXPECT_NE(r.out.find("Done :     99 100\r\n"), std::string::npos);  // the length is known
            EXPECT_EQ(testutil::ReadFile(P("out")), want);
            r = testutil::RunLbcFed({"-n", mode, "-", "-"}, testutil::ReadFile(P(f.name)));
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(Bytes(r.out.begin(), r.out.end()), want);
        }
    }
}

// Other rates, channel counts and sample formats are converted to 8 kHz
// mono 16-bit (one line says so), from a file or a pipe alike: the frame
// count is the original's and the quality is the original's but for the
// resampling.
TEST_F(AudioTest, OtherFormatsAreConverted)
{
    const std::vector<int16_t> pcm = Speech8k();
    const std::vector<double> samples(pcm.begin(), pcm.end());
    const std::string raw = Make("speech.raw", AsBytes(pcm));
    const Bytes rawCoded = RunOk({"-n", "-b", raw, P("raw.out")}, P("raw.out"));
    const double rawSnr = testutil::SegSnr(pcm, testutil::ReadPcm(P("raw.out")), 60);

    const struct {
        const char *name;
        int format, rate, channels;
        std::vector<double> samples;
        const char *line;
        double snrLoss;  // the most that segmental SNR may lose to the conversion, dB
    } cases[] = {
        {"stereo16k.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 2, Stereo(Resample(pcm, 16000)),
         "Converted: 16000 Hz, 2 channels, Signed 16 bit PCM -> 8000 Hz mono 16-bit", 0.5},
        {"float44k.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 1, Resample(pcm, 44100),
         "Converted: 44100 Hz, 1 channel, 32 bit float -> 8000 Hz mono 16-bit", 0.5},
        // Averaging the two channels gives the samples back exactly.
        {"stereo8k.aiff", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 8000, 2, Stereo(samples),
         "Converted: 8000 Hz, 2 channels, 32 bit float -> 8000 Hz mono 16-bit", 0.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WriteAudio(P(c.name), c.format, c.rate, c.channels, c.samples);
        RunResult r = RunLbc({"-b", P(c.name), P("out")});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.substr(0, Banner.size()), Banner);
        EXPECT_NE(r.out.find("Input file:    " + P(c.name) + "\n" + c.line + "\nOutput file:"),
                  std::string::npos)
            << r.out.substr(0, 300);
        const Bytes out = testutil::ReadFile(P("out"));
        EXPECT_EQ(out.size(), rawCoded.size());  // 99 frames
        const std::vector<int16_t> decoded = testutil::ReadPcm(P("out"));
        EXPECT_GE(testutil::SegSnr(pcm, decoded, 60), rawSnr - c.snrLoss);
        if (c.snrLoss == 0.0) {
            EXPECT_EQ(out, rawCoded);
        }

        r = testutil::RunLbcFed({"-b", "-", "-"}, testutil::ReadFile(P(c.name)));
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.err.find(std::string("\n") + c.line + "\n"), std::string::npos);
        EXPECT_EQ(Bytes(r.out.begin(), r.out.end()), out);
    }
}

Bytes Cut(const Bytes &b, size_t len) { return Bytes(b.begin(), b.begin() + static_cast<long>(len)); }

// Audio that cannot be read is refused with a message naming the file and
// the reason, status 1, and neither an existing nor a new output file is
// touched; the same holds when it comes through a pipe.
TEST_F(AudioTest, BrokenAudioIsRefused)
{
    const std::vector<int16_t> pcm = Speech8k();
    const std::vector<double> samples(pcm.begin(), pcm.end());
    WriteAudio(P("good.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, samples);
    WriteAudio(P("good.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 8000, 1, samples);
    const Bytes wav = testutil::ReadFile(P("good.wav"));
    const Bytes flac = testutil::ReadFile(P("good.flac"));
    std::filesystem::remove(P("good.wav"));
    std::filesystem::remove(P("good.flac"));
    Bytes noChannels = wav;
    noChannels[22] = noChannels[23] = 0;
    const std::string text = "This is not a sound file, only a line of text.\n";
    Bytes id3 = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0};
    id3.resize(2000, 0x55);

    const std::string header = "Can't read audio file: ";
    const std::string readError = "Read error on input file: ";
    const struct {
        const char *name;
        Bytes content;
        const std::string &message;  // what the message starts with, before the name
        bool header;                 // an audio header, refused from a pipe too
    } cases[] = {
        {"cut4.wav", Cut(wav, 4), header, true},
        {"cut12.wav", Cut(wav, 12), header, true},
        {"cut20.wav", Cut(wav, 20), header, true},
        {"cut40.wav", Cut(wav, 40), header, true},
        {"cut43.wav", Cut(wav, 43), header, true},
        {"cut44.wav", Cut(wav, 44), header, true},  // all header, no samples
        {"text.wav", Bytes(text.begin(), text.end()), header, false},
        {"half.flac", Cut(flac, flac.size() / 2), readError, true},
        {"nochannels.wav", noChannels, header, true},
        {"riff-cut.raw", Cut(wav, 30), header, true},  // a raw name does not make a header raw
        {"tag.raw", id3, header, true},                // an MP3's tag: not a format read here
    };
    const Bytes precious = {'k', 'e', 'e', 'p'};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = Make(c.name, c.content);
        for (const char *mode : {"-c", "-b"}) {
            for (bool outExists : {false, true}) {
                std::filesystem::remove(P("out"));
                if (outExists) testutil::WriteFile(P("out"), precious);
                RunResult r = RunLbc({"-n", mode, in, P("out")});
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.err.substr(0, c.message.size() + in.size()), c.message + in) << r.err;
                std::vector<std::string> left = {c.name};
                if (outExists) {
                    EXPECT_EQ(testutil::ReadFile(P("out")), precious);
                    left.push_back("out");
                    std::sort(left.begin(), left.end());
                }
                EXPECT_EQ(Names(), left);
            }
        }
        if (c.header) {
            RunResult r = testutil::RunLbcFed({"-n", "-c", "-", P("out")}, c.content);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err.substr(0, c.message.size() + 1), c.message + "-") << r.err;
            EXPECT_EQ(testutil::ReadFile(P("out")), precious);
        }
        std::filesystem::remove(in);
    }
}

uint32_t U32(const Bytes &b, size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t U16(const Bytes &b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

// The 44-byte header of an 8 kHz mono 16-bit PCM WAV with this data size.
void ExpectWavHeader(const Bytes &w, uint32_t dataBytes)
{
    ASSERT_GE(w.size(), 44u);
    EXPECT_EQ(std::string(w.begin(), w.begin() + 4), "RIFF");
    EXPECT_EQ(U32(w, 4), dataBytes + 36);
    EXPECT_EQ(std::string(w.begin() + 8, w.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(U32(w, 16), 16u);
    EXPECT_EQ(U16(w, 20), 1);      // PCM
    EXPECT_EQ(U16(w, 22), 1);      // mono
    EXPECT_EQ(U32(w, 24), 8000u);  // samples per second
    EXPECT_EQ(U32(w, 28), 16000u); // bytes per second
    EXPECT_EQ(U16(w, 32), 2);      // bytes per frame
    EXPECT_EQ(U16(w, 34), 16);     // bits per sample
    EXPECT_EQ(std::string(w.begin() + 36, w.begin() + 40), "data");
    EXPECT_EQ(U32(w, 40), dataBytes);
}

// Speech written to a name ending in .wav (any case) is a WAV file holding
// the raw output's samples; libsndfile reads it back. A FIFO gets the
// header of a stream of unknown length. Coded frames are never wrapped.
TEST_F(AudioTest, WavOutput)
{
    const std::string raw = Make("speech.raw", AsBytes(Speech8k()));
    const std::string coded = P("coded.bit");
    RunOk({"-n", "-c", raw, coded}, coded);
    const Bytes decoded = RunOk({"-n", "-d", coded, P("ref.raw")}, P("ref.raw"));
    const Bytes both = RunOk({"-n", "-b", raw, P("ref2.raw")}, P("ref2.raw"));
    const std::string empty = Make("empty.bit", {});

    const struct {
        Args args;
        std::string out;
        const Bytes &samples;
    } cases[] = {
        {{"-d", coded}, P("out.wav"), decoded},
        {{"-b", raw}, P("OUT.WAV"), both},
        {{"-d", empty}, P("empty.wav"), {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.out);
        Args args = c.args;
        args.insert(args.begin(), "-n");
        args.push_back(c.out);
        const Bytes w = RunOk(args, c.out);
        ExpectWavHeader(w, static_cast<uint32_t>(c.samples.size()));
        EXPECT_EQ(Bytes(w.begin() + std::min<long>(44, w.size()), w.end()), c.samples);

        SF_INFO info = {};
        SNDFILE *f = sf_open(c.out.c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
        EXPECT_EQ(info.samplerate, 8000);
        EXPECT_EQ(info.channels, 1);
        EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        EXPECT_EQ(info.frames, static_cast<sf_count_t>(c.samples.size() / 2));
        sf_close(f);
    }

    // Through a FIFO named .wav the header cannot be completed afterwards.
    ASSERT_EQ(mkfifo(P("fifo.wav").c_str(), 0600), 0);
    RunResult r = testutil::RunShell("cat " + P("fifo.wav") + " > " + P("caught") + " & \"$LBC\" -n -d " +
                                     coded + " " + P("fifo.wav") + "; wait");
    EXPECT_EQ(r.status, 0) << r.err;
    const Bytes w = testutil::ReadFile(P("caught"));
    ExpectWavHeader(w, 0x7ffff000);
    EXPECT_EQ(Bytes(w.begin() + 44, w.end()), decoded);

    // The encoder's .wav output is coded frames as always.
    EXPECT_EQ(RunOk({"-n", "-c", raw, P("coded.wav")}, P("coded.wav")), testutil::ReadFile(coded));
}

}  // namespace
