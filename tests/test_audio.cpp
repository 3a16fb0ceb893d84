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

#include "codec_run.h"
#include "lbcfile.h"
#include "lbcopts.h"
#include "testutil.h"

namespace {

using testutil::RunLbc;
using testutil::RunResult;
using Bytes = std::vector<uint8_t>;
using Args = std::vector<std::string>;

const std::string Banner = SignOn;

// 99 frames and a part of one of 8 kHz speech.
std::vector<int16_t> Speech8k() { return testutil::Speech("hts1a", 99 * 240 + 50); }

// Samples as raw file bytes (little-endian), and back.
Bytes AsBytes(const std::vector<int16_t> &pcm)
{
    Bytes b(pcm.size() * 2);
    Words_To_Le16(pcm.data(), pcm.size(), b.data());
    return b;
}

std::vector<int16_t> AsSamples(const Bytes &b)
{
    std::vector<int16_t> pcm(b.size() / 2);
    Le16_To_Words(b.data(), pcm.size(), pcm.data());
    return pcm;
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
    const Bytes wav = testutil::ReadFile(P("good.wav"));
    std::filesystem::remove(P("good.wav"));
    Bytes noChannels = wav;
    noChannels[22] = noChannels[23] = 0;
    const std::string text = "This is not a sound file, only a line of text.\n";
    Bytes id3 = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0};
    id3.resize(2000, 0x55);

    const std::string header = "Can't read audio file: ";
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

}

void Put32(Bytes *b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++) (*b)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A WAV file of 8 kHz mono 16-bit samples with chunks of zeros (id, size)
// before "fmt " and between it and "data"; dataSize, when given, is the data
// chunk's size field instead of the samples' size.
using Chunks = std::vector<std::pair<std::string, uint32_t>>;
Bytes Wav(const std::vector<int16_t> &pcm, const Chunks &before, const Chunks &after,
          int64_t dataSize = -1)
{
    const auto chunk = [](Bytes *b, const std::string &id, uint32_t size) {
        b->insert(b->end(), id.begin(), id.end());
        b->resize(b->size() + 4);
        Put32(b, b->size() - 4, size);
    };
    Bytes w = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    for (const auto &[id, size] : before) {
        chunk(&w, id, size);
        w.resize(w.size() + size, 0);
    }
    chunk(&w, "fmt ", 16);
    const Bytes fmt = {1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0, 2, 0, 16, 0};
    w.insert(w.end(), fmt.begin(), fmt.end());
    for (const auto &[id, size] : after) {
        chunk(&w, id, size);
        w.resize(w.size() + size, 0);
    }
    const Bytes data = AsBytes(pcm);
    chunk(&w, "data", dataSize >= 0 ? static_cast<uint32_t>(dataSize) : static_cast<uint32_t>(data.size()));
    w.insert(w.end(), data.begin(), data.end());
    Put32(&w, 4, static_cast<uint32_t>(w.size() - 8));
    return w;
}

// The samples libsndfile gives for an 8 kHz mono audio file, rounded as the
// program rounds them: what the program codes of it.
std::vector<int16_t> Decoded(const std::string &path)
{
    SF_INFO info = {};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
    std::vector<int16_t> pcm;
    if (f == nullptr) return pcm;
    EXPECT_EQ(info.samplerate, 8000);
    EXPECT_EQ(info.channels, 1);
    double buf[4096];
    for (sf_count_t got; (got = sf_readf_double(f, buf, 4096)) > 0;)
        for (sf_count_t i = 0; i < got; i++)
            pcm.push_back(static_cast<int16_t>(std::lround(std::clamp(buf[i] * 32768.0, -32768.0, 32767.0))));
    sf_close(f);
    return pcm;
}

// The library's coding of the samples at 6.3 kbit/s: the program's -c output.
Bytes Coded(const std::vector<int16_t> &pcm) { return testutil::Channel().Encode(pcm); }

// Inputs that the program took for something else, each from a file under
// its name and from a pipe: an MP3 file without a tag (under an .mp3 or a
// raw name), one with a tag, audio cut short, WAV headers longer than what a
// stream keeps for seeks back, a WAV with the size sox writes for a stream,
// a WAV that claims 1 Hz, audio given to the decoder, and raw speech that
// starts like an MPEG frame. What is coded is the library's coding of the
// samples libsndfile gives (of the raw samples for raw input), with the
// message on standard error and the status given; a refused input leaves
// the existing output as it was.
TEST_F(AudioTest, MistakenInputs)
{
    const std::vector<int16_t> pcm = Speech8k();
    const std::vector<double> samples(pcm.begin(), pcm.end());
    const auto audio = [&](const char *name, int format) {
        WriteAudio(P(name), format, 8000, 1, samples);
        const Bytes b = testutil::ReadFile(P(name));
        std::filesystem::remove(P(name));
        return b;
    };
    const Bytes wav = Wav(pcm, {}, {});
    const Bytes aiff = audio("s.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
    const Bytes flac = audio("s.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    const Bytes mp3 = audio("s.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III);
    const Bytes ogg = audio("s.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS);
    const Bytes au = audio("s.au", SF_FORMAT_AU | SF_FORMAT_PCM_16);
    ASSERT_EQ(mp3[0], 0xFF);  // no tag: MPEG frames from the first byte
    // The same MP3 after an ID3v2.4 tag holding a title.
    Bytes tagged = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 22, 'T', 'I', 'T', '2', 0, 0, 0, 12, 0, 0, 3};
    const std::string title = "speech test";
    tagged.insert(tagged.end(), title.begin(), title.end());
    tagged.insert(tagged.end(), mp3.begin(), mp3.end());
    Bytes oneHz = wav;
    Put32(&oneHz, 24, 1);  // samples per second
    Put32(&oneHz, 28, 2);  // bytes per second
    // Raw speech whose first four bytes are an MPEG frame header (MPEG-2.5
    // Layer III at 8 kHz; MPEG-1 Layer III at 44.1 kHz).
    const auto startingWith = [&](const Bytes &header) {
        Bytes b = AsBytes(pcm);
        std::copy(header.begin(), header.end(), b.begin());
        return b;
    };

    const std::string early = "Audio file ends early: ";
    const std::string notCoded = "Input is an audio file, not coded frames: ";
    enum Kind { Audio, Raw, Refused };
    const struct {
        const char *name;
        Bytes content;
        const char *mode;
        Kind kind;
        std::string message;  // what standard error says before the input's name, "" nothing
        std::string tail;     // and after it; "N of M": the samples there are of those promised
    } cases[] = {
        {"speech.mp3", mp3, "-c", Audio, "", ""},
        {"mp3-named.raw", mp3, "-c", Audio, "", ""},
        {"tagged.raw", tagged, "-c", Audio, "", ""},
        {"cut.wav", Cut(wav, wav.size() / 2 + 1), "-c", Audio, early, " (N of M samples)\n"},
        {"cut.aiff", Cut(aiff, aiff.size() / 2), "-c", Audio, early, " (N of M samples)\n"},
        {"cut.flac", Cut(flac, flac.size() / 2), "-c", Audio, early, " (N of M samples)\n"},
        {"cut.mp3", Cut(mp3, mp3.size() / 2), "-c", Audio, early, " (N of M samples)\n"},
        {"long-list.wav", Wav(pcm, {}, {{"LIST", 2000000}}), "-c", Audio, "", ""},
        {"two-long.wav", Wav(pcm, {{"JUNK", 1500000}}, {{"LIST", 1500000}}), "-c", Audio, "", ""},
        {"stream-size.wav", Wav(pcm, {}, {}, 0x7ffff000), "-c", Audio, "", ""},
        {"1hz.wav", oneHz, "-c", Refused, "Can't read audio file: ", " (sample rate 1 Hz not supported)\n"},
        {"speech.wav", wav, "-d", Refused, notCoded, "\n"},
        {"speech.flac", flac, "-d", Refused, notCoded, "\n"},
        {"speech.ogg", ogg, "-d", Refused, notCoded, "\n"},
        {"speech.aiff", aiff, "-d", Refused, notCoded, "\n"},
        {"speech.au", au, "-d", Refused, notCoded, "\n"},
        {"mp3.bit", mp3, "-d", Refused, notCoded, "\n"},
        {"tagged.bit", tagged, "-d", Refused, notCoded, "\n"},
        {"mpeg25-like.raw", startingWith({0xFF, 0xE3, 0x48, 0xC4}), "-c", Raw, "", ""},
        {"mpeg1-like.raw", startingWith({0xFF, 0xFB, 0x90, 0x64}), "-c", Raw, "", ""},
    };
    const Bytes precious = {'k', 'e', 'e', 'p'};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = Make(c.name, c.content);
        Bytes want;
        std::string tail = c.tail;
        if (c.kind != Refused) {
            const std::vector<int16_t> got = c.kind == Raw ? AsSamples(c.content) : Decoded(in);
            EXPECT_GE(got.size(), 2000u);
            want = Coded(got);
            if (tail.find("N of M") != std::string::npos) {
                EXPECT_LT(got.size(), pcm.size());
                tail.replace(tail.find("N of M"), 6, std::to_string(got.size()) + " of " + std::to_string(pcm.size()));
            }
        }
        for (bool pipe : {false, true}) {
            SCOPED_TRACE(pipe ? "pipe" : "file");
            testutil::WriteFile(P("out"), precious);
            const Args args = {"-n", c.mode, pipe ? "-" : in, P("out")};
            RunResult r = pipe ? testutil::RunLbcFed(args, c.content) : RunLbc(args);
            EXPECT_EQ(r.status, c.kind == Refused ? 1 : 0);
            EXPECT_EQ(r.err, c.message.empty() ? "" : c.message + (pipe ? "-" : in) + tail);
            EXPECT_EQ(testutil::ReadFile(P("out")), c.kind == Refused ? precious : want);
        }
        std::filesystem::remove(in);
    }

    // A FLAC file whose header gives no sample count, cut short: from a file
    // libsndfile tells that it stops on data it cannot decode (from a pipe it
    // only sees the end).
    Bytes noCount = flac;
    noCount[21] &= 0xF0;  // the 36-bit sample count of the STREAMINFO block
    std::fill(noCount.begin() + 22, noCount.begin() + 26, 0);
    const std::string cut = Make("no-count.flac", Cut(noCount, noCount.size() / 2));
    const std::vector<int16_t> there = Decoded(cut);
    RunResult r = RunLbc({"-n", "-c", cut, P("out")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Audio file ends early: " + cut + " (" + std::to_string(there.size()) +
                         " samples, then data that cannot be decoded)\n");
    EXPECT_EQ(testutil::ReadFile(P("out")), Coded(there));

    // The MP3 file's quality, coded and decoded: close to the raw speech's.
    const std::string raw = Make("speech.raw", AsBytes(pcm));
    const Bytes rawOut = RunOk({"-n", "-b", raw, P("raw.out")}, P("raw.out"));
    const double rawSnr = testutil::SegSnr(pcm, testutil::ReadPcm(P("raw.out")), 60);
    const std::string mp3Name = Make("speech.mp3", mp3);
    const Bytes mp3Out = RunOk({"-n", "-b", mp3Name, P("mp3.out")}, P("mp3.out"));
    EXPECT_EQ(mp3Out.size(), rawOut.size());
    // Measured: 6.93 dB from the raw speech, 6.39 dB from the MP3 file.
    EXPECT_GE(testutil::SegSnr(pcm, testutil::ReadPcm(P("mp3.out")), 60), rawSnr - 1.0);
}

// The samples of an audio file as libsndfile reads them, with its format.
struct AudioRead {
    SF_INFO info = {};
    std::vector<int16_t> pcm;
};
AudioRead ReadAudio(const std::string &path)
{
    AudioRead a;
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &a.info);
    EXPECT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
    if (f == nullptr) return a;
    short buf[4096];
    for (sf_count_t got; (got = sf_read_short(f, buf, 4096)) > 0;) a.pcm.insert(a.pcm.end(), buf, buf + got);
    sf_close(f);
    return a;
}

// Speech written to a name of another audio format is that format, written
// by libsndfile at 8 kHz mono 16-bit: lossless formats hold the raw output's
// samples exactly, lossy ones (Vorbis, Opus, MP3) as many samples, close to
// them. Through a FIFO, FLAC is written as a stream (no sample count in its
// header) with the same samples, and a format that must complete its header
// at the end is refused before anything is written. Standard output stays
// raw. The encoder's output named for audio is coded frames, with a warning.
TEST_F(AudioTest, AudioOutput)
{
    const std::string raw = Make("speech.raw", AsBytes(Speech8k()));
    const std::string coded = P("coded.bit");
    const Bytes codedBytes = RunOk({"-n", "-c", raw, coded}, coded);
    const std::vector<int16_t> decoded = AsSamples(RunOk({"-n", "-d", coded, P("ref.raw")}, P("ref.raw")));

    const struct {
        const char *name;
        int format;
        double snr;  // lossy: the least segmental SNR against the raw output, dB; 0: the same samples
    } cases[] = {
        {"out.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 0},
        {"out.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 0},
        {"OUT.AU", SF_FORMAT_AU | SF_FORMAT_PCM_16, 0},
        {"out.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, 0},
        {"out.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 15},  // measured 17.7 dB
        {"out.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 12},   // 14.5 dB
        {"out.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 15},  // 18.2 dB
    };
    for (const auto &c : cases) {
        // The one-pass mode's output is the decoder's of the coded file.
        for (const Args &mode : {Args{"-d", coded}, Args{"-b", raw}}) {
            SCOPED_TRACE(c.name + (" " + mode[0]));
            RunResult r = RunLbc({"-n", mode[0], mode[1], P(c.name)});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            const AudioRead a = ReadAudio(P(c.name));
            EXPECT_EQ(a.info.format, c.format);
            EXPECT_EQ(a.info.samplerate, 8000);
            EXPECT_EQ(a.info.channels, 1);
            if (c.snr == 0) {
                EXPECT_EQ(a.pcm, decoded);
            } else {
                EXPECT_EQ(a.pcm.size(), decoded.size());
                EXPECT_GE(testutil::SegSnr(decoded, a.pcm, 0, 0.0), c.snr);
            }
        }
    }

    // Through FIFOs.
    ASSERT_EQ(mkfifo(P("fifo.flac").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(P("fifo.aiff").c_str(), 0600), 0);
    const auto throughFifo = [&](const std::string &fifo) {
        return testutil::RunShell("cat " + fifo + " > " + P("caught") + " & \"$LBC\" -n -d " + coded + " " +
                                  fifo + "; status=$?; wait; exit $status");
    };
    RunResult r = throughFifo(P("fifo.flac"));
    EXPECT_EQ(r.status, 0) << r.err;
    const AudioRead a = ReadAudio(P("caught"));
    EXPECT_EQ(a.info.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    EXPECT_EQ(a.pcm, decoded);
    r = throughFifo(P("fifo.aiff"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Can't open output file: " + P("fifo.aiff") + " (AIFF can't be written to a stream)\n");
    EXPECT_EQ(testutil::ReadFile(P("caught")), Bytes());

    // A format libsndfile does not write (MPEG Layer II) is refused, and an
    // existing file of that name kept.
    const std::string mp2 = Make("out.mp2", {'k', 'e', 'e', 'p'});
    r = RunLbc({"-n", "-d", coded, mp2});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("Can't open output file: " + mp2 + " (", 0), 0u) << r.err;
    EXPECT_EQ(testutil::ReadFile(mp2), Bytes({'k', 'e', 'e', 'p'}));

    // Standard output is raw whatever the name; the encoder writes coded frames.
    r = RunLbc({"-n", "-d", coded, "-"});
    EXPECT_EQ(AsSamples(Bytes(r.out.begin(), r.out.end())), decoded);
    for (const char *name : {"coded.wav", "coded.flac", "coded.MP3"}) {
        SCOPED_TRACE(name);
        r = RunLbc({"-n", "-c", raw, P(name)});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "Output is coded frames, not audio: " + P(name) + "\n");
        EXPECT_EQ(testutil::ReadFile(P(name)), codedBytes);
    }
}

}  // namespace
