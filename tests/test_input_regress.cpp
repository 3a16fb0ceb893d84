// SPDX-License-Identifier: BSD-2-Clause
// What the fuzz target of the program's speech input (tests/fuzz/
// fuzz_audio.cpp) found, kept as tests: each reproducer read through
// Open_Speech and Read_Speech as the program reads it, with what went wrong
// checked directly, and the check widened to inputs of the same kind.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "lbcinput.h"
#include "testutil.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Read {
    bool opened = false;
    std::string error;       // Open_Speech's message when it refused
    std::string conversion;  // Speech_Conversion
    int64_t known = -2;      // Speech_Samples, after Open_Speech
    long samples = 0;        // read to the end, in frames as the program reads
    bool failed = false;     // Read_Speech gave -1
    std::string warning;     // Speech_Warning at the end
};

// Reads the input on Fd, named Name, to its end.
Read ReadAll(int fd, const char *name)
{
    Read r;
    SpeechInput *in = Open_Speech(fd, name, &r.error);
    if (in == nullptr) return r;
    r.opened = true;
    r.conversion = Speech_Conversion(in);
    r.known = Speech_Samples(in);
    int16_t frame[240];
    for (long got = 240; got == 240;) {
        got = Read_Speech(in, frame, 240);
        if (got < 0) {
            r.failed = true;
            break;
        }
        r.samples += got;
    }
    r.warning = Speech_Warning(in);
    Close_Speech(in);
    return r;
}

// The file at path, read as a regular file.
Read ReadFileInput(const std::string &path)
{
    std::string error;
    int fd = Open_Input(path.c_str(), &error);
    EXPECT_GE(fd, 0) << error;
    Read r = ReadAll(fd, path.c_str());
    close(fd);
    return r;
}

// The same bytes coming through a pipe (a stream), under the same name.
Read ReadPipeInput(const std::string &path)
{
    const Bytes data = testutil::ReadFile(path);
    int p[2];
    EXPECT_EQ(pipe(p), 0);
    std::thread writer([&] {
        size_t done = 0;
        while (done < data.size()) {
            ssize_t w = write(p[1], data.data() + done, data.size() - done);
            if (w <= 0) break;
            done += static_cast<size_t>(w);
        }
        close(p[1]);
    });
    Read r = ReadAll(p[0], path.c_str());
    close(p[0]);
    writer.join();
    return r;
}

// Writes pcm (8 kHz) as an audio file of the given format, rate and
// channels, resampled by repeating or dropping samples (the content does
// not matter here, only that it is audio of that kind).
void WriteAudio(const std::string &path, int format, int rate, int channels,
                const std::vector<int16_t> &pcm)
{
    SF_INFO info = {};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
    const size_t frames = pcm.size() * static_cast<size_t>(rate) / 8000;
    std::vector<int16_t> s;
    for (size_t i = 0; i < frames; i++)
        for (int c = 0; c < channels; c++) s.push_back(pcm[i * 8000 / static_cast<size_t>(rate)]);
    EXPECT_EQ(sf_writef_short(f, s.data(), static_cast<sf_count_t>(frames)),
              static_cast<sf_count_t>(frames));
    sf_close(f);
}

}  // namespace

// fuzz_audio_fptrap and fuzz_audio_guards, on inputs of 4968 and 6796
// bytes, minimised to these 12 (control byte 0xfc: a memory file named
// in.ogg): MPEG-1 Layer II frame headers. The audio extension sends the
// input to libsndfile, which reads it as MPEG audio and, from its size and
// bit rate, estimated 358 samples at 8 kHz, while decoding it gives 209:
// Speech_Samples promised a length the input does not have, and the
// program's progress report would have shown it. The length of MPEG audio
// is no longer promised: -1, or the number of samples read to the end.
TEST(InputRegress, MpegLengthIsNotAnEstimate)
{
    const Bytes repro = {0xff, 0xfc, 0x01, 0xff, 0xfc, 0xfc, 0x01, 0xff, 0xfc, 0x01, 0xff, 0xfc};
    testutil::TempDir dir;
    for (const char *name : {"in.ogg", "in.wav"}) {
        SCOPED_TRACE(name);
        testutil::WriteFile(dir.Path(name), repro);
        const Read r = ReadFileInput(dir.Path(name));
        ASSERT_TRUE(r.opened) << r.error;
        EXPECT_NE(r.conversion.find("MPEG"), std::string::npos) << r.conversion;
        EXPECT_FALSE(r.failed);
        EXPECT_GT(r.samples, 0);
        EXPECT_TRUE(r.known == -1 || r.known == r.samples) << r.known << " vs " << r.samples;
    }
}

// Widened: audio files of every kind libsndfile writes here, at 8 kHz and
// at other rates, with one or two channels. From a file, the length is
// known and is what reading to the end gives (MPEG audio: unknown or that);
// from a pipe it is unknown; both give the same samples' count, and no
// warning that the audio ends early.
TEST(InputRegress, KnownLengthIsTheLengthRead)
{
    const std::vector<int16_t> pcm = testutil::Speech("hts1a", 8000 + 2000);
    const std::vector<int16_t> clip(pcm.begin() + 8000, pcm.end());  // 0.25 s of speech
    const struct {
        const char *name;
        int format, rate, channels;
    } cases[] = {
        {"pcm16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1},
        {"stereo16k.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 2},
        {"float44k.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 1},
        {"ima.wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 8000, 1},
        {"msadpcm11k.wav", SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 11025, 1},
        {"gsm.wav", SF_FORMAT_WAV | SF_FORMAT_GSM610, 8000, 1},
        {"pcm24k22.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 22050, 1},
        {"ulaw.au", SF_FORMAT_AU | SF_FORMAT_ULAW, 8000, 1},
        {"speech.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 8000, 1},
        {"stereo48k.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000, 2},
        {"vorbis.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 8000, 1},
        {"vorbis16k.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 16000, 2},
        {"opus.ogg", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, 1},
        {"layer3.wav", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 8000, 1},
        {"layer3-44k.wav", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, 2},
    };
    testutil::TempDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Path(c.name);
        WriteAudio(path, c.format, c.rate, c.channels, clip);
        const Read file = ReadFileInput(path);
        ASSERT_TRUE(file.opened) << file.error;
        EXPECT_FALSE(file.failed);
        // About the clip's length: codecs with a delay or whole blocks (two
        // GSM blocks are 640 samples) add a little.
        EXPECT_NEAR(file.samples, static_cast<long>(clip.size()), 640);
        EXPECT_EQ(file.warning, "");
        const bool mpeg = (c.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG;
        if (mpeg)
            EXPECT_TRUE(file.known == -1 || file.known == file.samples) << file.known;
        else
            EXPECT_EQ(file.known, file.samples);

        const Read stream = ReadPipeInput(path);
        ASSERT_TRUE(stream.opened) << stream.error;
        EXPECT_FALSE(stream.failed);
        EXPECT_EQ(stream.known, -1);
        EXPECT_EQ(stream.samples, file.samples);
        EXPECT_EQ(stream.conversion, file.conversion);
        EXPECT_EQ(stream.warning, "");
    }
}

// Widened again: for MPEG audio without a frame count of its own (no Xing
// or Info frame), libsndfile's estimate of the length from a file's size
// also ends its reading there; such a file is read whole, as from a pipe.
TEST(InputRegress, MpegWithoutFrameCountIsReadWhole)
{
    const std::vector<int16_t> clip = testutil::Speech("hts1a");
    testutil::TempDir dir;
    const std::string path = dir.Path("info.mp3");
    WriteAudio(path, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 8000, 1, clip);
    // Without the first frame, the Xing (or Info) frame that holds the count.
    Bytes mp3 = testutil::ReadFile(path);
    const std::string bytes(mp3.begin(), mp3.end());
    const size_t info = std::min(bytes.find("Xing"), bytes.find("Info"));
    ASSERT_LT(info, 64u);
    const size_t second = bytes.find(bytes.substr(0, 2), info);
    ASSERT_NE(second, std::string::npos);
    mp3.erase(mp3.begin(), mp3.begin() + static_cast<long>(second));
    for (const char *name : {"no-count.mp3", "no-count.raw"}) {
        SCOPED_TRACE(name);
        testutil::WriteFile(dir.Path(name), mp3);
        const Read file = ReadFileInput(dir.Path(name));
        ASSERT_TRUE(file.opened) << file.error;
        EXPECT_EQ(file.known, -1);
        EXPECT_GE(file.samples, static_cast<long>(clip.size()));  // the decoder's delay is not trimmed
        const Read stream = ReadPipeInput(dir.Path(name));
        EXPECT_EQ(stream.samples, file.samples);
        EXPECT_EQ(file.warning, "");
        EXPECT_EQ(stream.warning, "");
    }
}
