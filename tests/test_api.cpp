// SPDX-License-Identifier: BSD-2-Clause
// The public library API: the same bytes and samples as the program, channels
// independent of each other on any thread, and misuse answered with errors.
#include <gtest/gtest.h>

#include <lbc/lbc.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testutil.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Pcm = std::vector<int16_t>;
using testutil::RunLbc;

// Unsigned, so that loops compare (f + 1) * Frame with vector sizes without mixing signs. That
// condition takes whole frames only: samples left over at the end are not coded. Code that needs a
// negative lag must cast to int first, since negating a size_t wraps.
constexpr size_t Frame = LBC_FRAME_SAMPLES;

// The samples keep the byte order they have in memory, two bytes each, so decoded output can be
// compared directly with the file the program wrote.
Bytes PcmBytes(const Pcm &pcm)
{
    Bytes b(pcm.size() * 2);
    std::memcpy(b.data(), pcm.data(), b.size());
    return b;
}

// Speech with pauses of digital silence and of low noise between the
// utterances, so that silence compression sends all four frame types.
Pcm SpeechWithPauses()
{
    Pcm out;
    // The fixed seed makes every call return the same signal, which the tests rely on when they
    // encode it more than once and compare the results. The generator lives outside the loop, so
    // the second pause continues the sequence and gets other noise than the first.
    testutil::UniformLcg noise(7);
    for (const char *name : {"hts1a", "forig"}) {
        // Each name gives 120 frames of speech, 25 of zeros and 25 of noise, 170 together, so the
        // whole signal is 340 frames long.
        Pcm s = testutil::Speech(name, 120 * Frame);
        out.insert(out.end(), s.begin(), s.end());
        out.insert(out.end(), 25 * Frame, 0);
        for (size_t i = 0; i < 25 * Frame; i++)
            out.push_back(static_cast<int16_t>(40.0 * noise.Next()));
    }
    return out;
}

// Encodes with an encoder set up for rates[0]: one rate per frame (the
// last one repeats).
Bytes EncodeWith(lbc_encoder *enc, const Pcm &pcm, const std::vector<int> &rates)
{
    // The encoder is neither reset nor destroyed here, so a second call carries on from the state
    // the first one left. The complexity and caller-memory tests depend on that. The list of rates
    // must not be empty, because rates.size() - 1 would wrap.
    Bytes out;
    for (size_t f = 0; (f + 1) * Frame <= pcm.size(); f++) {
        // With one rate in the list the index stays 0 for the whole signal; with three, frames 0,
        // 1, 2, 3, 4 use entries 0, 1, 2, 2, 2.
        EXPECT_EQ(lbc_encoder_set_rate(enc, rates[std::min(f, rates.size() - 1)]), LBC_OK);
        uint8_t frame[LBC_MAX_FRAME_BYTES];
        int n = lbc_encode(enc, &pcm[f * Frame], frame);
        // The size returned must agree with the size told by the first byte, since DecodeWith
        // finds the start of the next frame from that byte alone.
        EXPECT_EQ(n, lbc_frame_bytes(frame[0]));
        out.insert(out.end(), frame, frame + n);
    }
    return out;
}

// Encodes through a created encoder.
Bytes ApiEncode(const Pcm &pcm, const std::vector<int> &rates, int flags)
{
    lbc_encoder *enc = lbc_encoder_create(rates[0], flags);
    EXPECT_NE(enc, nullptr);
    Bytes out = EncodeWith(enc, pcm, rates);
    lbc_encoder_destroy(enc);
    return out;
}

// Decodes, walking the stream by the sizes lbc_decode returns; erased frames
// (nonzero words) are passed as NULL.
Pcm DecodeWith(lbc_decoder *dec, const Bytes &bits, const std::vector<int16_t> &erasures)
{
    // The decoder keeps its state between calls, as in EncodeWith. Frames beyond the end of the
    // erasure list count as received, so an empty list means no erasures.
    Pcm out;
    size_t pos = 0;
    for (size_t f = 0; pos < bits.size(); f++) {
        int16_t pcm[Frame];
        // Read before decoding, because the position has to move past an erased frame as well, for
        // which lbc_decode gets no bytes and returns 0.
        int want = lbc_frame_bytes(bits[pos]);
        if (f < erasures.size() && erasures[f] != 0) {
            EXPECT_EQ(lbc_decode(dec, nullptr, 0, pcm), 0);
        } else {
            // The decoder is offered the whole rest of the stream, not one frame, so it must work
            // out the frame's length itself and return it.
            EXPECT_EQ(lbc_decode(dec, &bits[pos], bits.size() - pos, pcm), want);
        }
        pos += static_cast<size_t>(want);
        // An erased frame also yields a full frame of samples, so the output stays aligned with
        // the frame count.
        out.insert(out.end(), pcm, pcm + Frame);
    }
    return out;
}

// Decodes through a created decoder.
Pcm ApiDecode(const Bytes &bits, const std::vector<int16_t> &erasures, int flags)
{
    lbc_decoder *dec = lbc_decoder_create(flags);
    EXPECT_NE(dec, nullptr);
    Pcm out = DecodeWith(dec, bits, erasures);
    lbc_decoder_destroy(dec);
    return out;
}

// Encodes and decodes frame by frame through created objects.
Pcm ApiRoundTrip(const Pcm &pcm, int rate, int encFlags, int decFlags)
{
    return ApiDecode(ApiEncode(pcm, {rate}, encFlags), {}, decFlags);
}

// Memory for objects set up by the caller: 8-byte aligned words, filled
// with a pattern so that nothing relies on zeroed memory.
std::vector<uint64_t> CallerMemory(size_t bytes)
{
    // The division rounds down and the extra word makes up for it: 20 bytes give 3 words, or 24
    // bytes. A size that is already a multiple of 8 gets one word more than it needs.
    return std::vector<uint64_t>(bytes / 8 + 1, 0xA5A5A5A5A5A5A5A5ull);
}

// Compares the library with the command-line program on the same input. Run executes the program
// in the test's directory, and the results must match byte for byte.
class ApiVsProgram : public testutil::DirTest {
protected:

    // The path in out is only read back afterwards; it is not added to the command, so the caller
    // must also put it among the arguments. The list is taken by value, which leaves the caller's
    // copy without the inserted option.
    Bytes Run(std::vector<std::string> args, const std::string &out)
    {
        args.insert(args.begin(), "-n");
        testutil::RunResult r = RunLbc(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return testutil::ReadFile(out);
    }
};

TEST_F(ApiVsProgram, EncoderEqualsTheProgram)
{
    const Pcm speech = SpeechWithPauses();
    testutil::WritePcm(P("in.raw"), speech);
    std::vector<int> switching;
    // Runs of three frames per rate, inverted on each seventh frame, so that switches fall at
    // uneven distances: frames 0 to 7 get 1, 0, 0, 1, 1, 1, 0, 1.
    for (size_t f = 0; f < speech.size() / Frame; f++)
        switching.push_back(((f / 3) % 2) ^ (f % 7 == 0 ? 1 : 0));
    // One byte per frame for the program's rate file, with the same values 0 and 1 that the API
    // side passes to lbc_encoder_set_rate.
    Bytes rateFile(switching.begin(), switching.end());
    testutil::WriteFile(P("rates"), rateFile);

    // Each case states the same setting twice, as program options and as API rates and flags, and
    // the two must be kept in agreement. Cases without a -r option expect the program to code at
    // 6.3 by default.
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::vector<int> rates;
        int flags;
    } cases[] = {
        {"6.3", {"-c", "-r63"}, {LBC_RATE_63}, 0},
        {"5.3", {"-c", "-r53"}, {LBC_RATE_53}, 0},
        {"switched per frame", {"-c", "-r" + P("rates")}, switching, 0},
        {"VAD", {"-c", "-v"}, {LBC_RATE_63}, LBC_VAD},
        {"VAD at 5.3 without high-pass", {"-c", "-r53", "-v", "-Noh"}, {LBC_RATE_53},
         LBC_VAD | LBC_NO_HIGHPASS},
        {"VAD switched per frame", {"-c", "-v", "-r" + P("rates")}, switching, LBC_VAD},
        {"robust VAD", {"-c", "--vad=robust"}, {LBC_RATE_63}, LBC_VAD_ROBUST},
        {"robust VAD switched per frame", {"-c", "--vad=robust", "-r" + P("rates")}, switching,
         LBC_VAD_ROBUST},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back(P("in.raw"));
        args.push_back(P("out.bit"));
        EXPECT_EQ(ApiEncode(speech, c.rates, c.flags), Run(args, P("out.bit"))) << c.name;
    }
}

TEST_F(ApiVsProgram, DecoderEqualsTheProgram)
{
    const Pcm speech = SpeechWithPauses();
    testutil::WritePcm(P("in.raw"), speech);
    const size_t frames = speech.size() / Frame;
    std::vector<int16_t> erasures(frames, 0);
    // Frames 4, 13, 22, 31 and so on are lost singly, and frames 40 to 43 in a row, so concealment
    // is compared both for isolated losses and for a burst.
    for (size_t f = 0; f < frames; f++)
        erasures[f] = (f % 9 == 4 || (f >= 40 && f < 44)) ? 1 : 0;
    // The same vector goes to the program as a file and to ApiDecode directly, one 16-bit word per
    // frame. Its index fits the coded stream because even an untransmitted frame takes one byte
    // there.
    testutil::WritePcm(P("fer"), erasures);

    struct Case {
        const char *name;
        std::vector<std::string> encArgs, decArgs;
        bool erase;
        int flags;
    } cases[] = {
        {"6.3", {"-r63"}, {}, false, 0},
        {"5.3, postfilter off", {"-r53"}, {"-Nop"}, false, LBC_NO_POSTFILTER},
        {"VAD with erasures", {"-v"}, {"-f" + P("fer")}, true, 0},
        {"5.3 VAD with erasures, postfilter off", {"-r53", "-v"}, {"-Nop", "-f" + P("fer")}, true,
         LBC_NO_POSTFILTER},
    };
    for (const Case &c : cases) {
        std::vector<std::string> enc = {"-c"};
        enc.insert(enc.end(), c.encArgs.begin(), c.encArgs.end());
        enc.insert(enc.end(), {P("in.raw"), P("in.bit")});
        // The stream comes from the program and is then given to both decoders, so a mismatch
        // below points to decoding and not to the API's encoder.
        const Bytes bits = Run(enc, P("in.bit"));
        std::vector<std::string> dec = {"-d"};
        dec.insert(dec.end(), c.decArgs.begin(), c.decArgs.end());
        dec.insert(dec.end(), {P("in.bit"), P("out.raw")});
        const Bytes program = Run(dec, P("out.raw"));
        EXPECT_EQ(PcmBytes(ApiDecode(bits, c.erase ? erasures : std::vector<int16_t>{}, c.flags)),
                  program)
            << c.name;
    }
}

TEST_F(ApiVsProgram, CombinedModeAndPeriodicResetEqualTheProgram)
{
    const Pcm speech = SpeechWithPauses();
    testutil::WritePcm(P("in.raw"), speech);
    // 0 stands for no periodic reset and is also passed to the program as -R0. The test reset > 0
    // further down comes first in its condition, so the remainder is not taken by zero.
    for (int reset : {0, 7}) {
        lbc_encoder *enc = lbc_encoder_create(LBC_RATE_53, LBC_VAD);
        lbc_decoder *dec = lbc_decoder_create(0);
        Pcm out;
        for (size_t f = 0; (f + 1) * Frame <= speech.size(); f++) {
            uint8_t frame[LBC_MAX_FRAME_BYTES];
            int16_t pcm[Frame];
            int n = lbc_encode(enc, &speech[f * Frame], frame);
            ASSERT_EQ(lbc_decode(dec, frame, static_cast<size_t>(n), pcm), n);
            out.insert(out.end(), pcm, pcm + Frame);
            // The reset comes after the frame has been both encoded and decoded, and hits both
            // sides together. With 7 it follows frames 6, 13, 20 and so on, counted from 0, so
            // each run between resets is seven frames long.
            if (reset > 0 && (f + 1) % static_cast<size_t>(reset) == 0) {
                lbc_encoder_reset(enc);
                lbc_decoder_reset(dec);
            }
        }
        lbc_encoder_destroy(enc);
        lbc_decoder_destroy(dec);
        const Bytes program = Run({"-b", "-r53", "-v", "-R" + std::to_string(reset), P("in.raw"),
                                   P("out.raw")},
                                  P("out.raw"));
        EXPECT_EQ(PcmBytes(out), program) << "reset every " << reset;
    }
}

// One channel's work: its own input, rate pattern, options and encoder
// complexity, encoded and decoded frame by frame.
struct ChannelJob {
    Pcm input;
    int rate, encFlags, decFlags, complexity;
    bool switchRate;
    Bytes coded;
    Pcm decoded;

    void Run()
    {
        lbc_encoder *enc = lbc_encoder_create(rate, encFlags);
        lbc_decoder *dec = lbc_decoder_create(decFlags);
        lbc_encoder_set_complexity(enc, complexity);
        coded.clear();
        decoded.clear();
        for (size_t f = 0; (f + 1) * Frame <= input.size(); f++) {
            // Replaces the job's rate from the first frame on, in the pattern 0, 0, 1, 1.
            if (switchRate)
                lbc_encoder_set_rate(enc, static_cast<int>((f / 2) % 2));
            uint8_t frame[LBC_MAX_FRAME_BYTES];
            int16_t pcm[Frame];
            int n = lbc_encode(enc, &input[f * Frame], frame);
            // Frames 10, 21, 32 and so on are decoded as erased. The NULL pointer marks the loss,
            // although the length passed is still that of the coded frame, which is kept in the
            // coded bytes either way.
            lbc_decode(dec, f % 11 == 10 ? nullptr : frame, static_cast<size_t>(n), pcm);
            coded.insert(coded.end(), frame, frame + n);
            decoded.insert(decoded.end(), pcm, pcm + Frame);
        }
        lbc_encoder_destroy(enc);
        lbc_decoder_destroy(dec);
    }
};

std::vector<ChannelJob> EightChannels()
{
    // Channels 4 and 5 reuse the files of channels 0 and 2. Their samples are changed below, so no
    // two channels have the same input.
    const char *files[] = {"hts1a", "hts2a", "forig", "morig", "hts1a", "forig", "mmt1", "cq_ref"};
    std::vector<ChannelJob> jobs;
    for (int i = 0; i < 8; i++) {
        ChannelJob j;
        j.input = testutil::Speech(files[i], 150 * Frame);
        // In every 30 frames the first 8 become zero and the other 22 are divided by 3. Over 150
        // frames that makes five pauses, starting at frames 0, 30, 60, 90 and 120.
        if (i >= 4)  // the same speech as another channel, quieter and with pauses
            for (size_t k = 0; k < j.input.size(); k++)
                j.input[k] = (k / Frame) % 30 < 8 ? 0 : static_cast<int16_t>(j.input[k] / 3);
        // The options follow from the index so that the combinations differ: odd channels start at
        // 5.3, channels 2, 3, 6 and 7 use silence compression, and the remaining settings pick out
        // single channels. Channel 6, for example, has silence compression, no postfilter and the
        // highest complexity.
        j.rate = i % 2;
        j.encFlags = (i & 2 ? LBC_VAD : 0) | (i == 5 ? LBC_NO_HIGHPASS : 0);
        j.decFlags = i == 3 || i == 6 ? LBC_NO_POSTFILTER : 0;
        j.complexity = i == 1 || i == 6 ? LBC_COMPLEXITY_MAX : i == 4 ? 2 : 0;
        j.switchRate = i == 7;
        jobs.push_back(std::move(j));
    }
    return jobs;
}

TEST(ApiThreads, EightChannelsOnEightThreadsEqualEachRunAlone)
{
    std::vector<ChannelJob> alone = EightChannels();
    for (ChannelJob &j : alone)
        j.Run();
    // A fresh set of jobs with identical inputs and settings, so the results of the first set
    // remain as the reference.
    std::vector<ChannelJob> together = EightChannels();
    std::vector<std::thread> threads;
    // The threads hold references to elements of the vector, so it must not grow or be destroyed
    // until they are joined. The results may be read only after the joins.
    for (ChannelJob &j : together)
        threads.emplace_back([&j] { j.Run(); });
    for (std::thread &t : threads)
        t.join();
    for (size_t i = 0; i < alone.size(); i++) {
        EXPECT_FALSE(alone[i].coded.empty());
        EXPECT_EQ(together[i].coded, alone[i].coded) << "channel " << i;
        EXPECT_EQ(together[i].decoded, alone[i].decoded) << "channel " << i;
    }
    // The channels differ, so equality above is not trivially true.
    EXPECT_NE(alone[0].coded, alone[2].coded);
}

TEST(ApiMisuse, BadArgumentsGiveErrorsAndShortFramesAreConcealed)
{
    int16_t pcm[Frame] = {};
    uint8_t out[LBC_MAX_FRAME_BYTES];
    // Rates just outside the two valid values, then flag bits the library does not define.
    // Creation answers with NULL because it has no other way to return an error.
    EXPECT_EQ(lbc_encoder_create(2, 0), nullptr);
    EXPECT_EQ(lbc_encoder_create(-1, 0), nullptr);
    EXPECT_EQ(lbc_encoder_create(LBC_RATE_63, 64), nullptr);
    EXPECT_EQ(lbc_decoder_create(1 << 10), nullptr);
    EXPECT_EQ(lbc_encoder_set_rate(nullptr, LBC_RATE_63), LBC_EINVAL);
    EXPECT_EQ(lbc_encode(nullptr, pcm, out), LBC_EINVAL);
    EXPECT_EQ(lbc_decode(nullptr, out, sizeof out, pcm), LBC_EINVAL);
    // These return nothing, so what is tested is that a NULL object is accepted and the test goes
    // on.
    lbc_encoder_reset(nullptr);
    lbc_decoder_reset(nullptr);
    lbc_encoder_destroy(nullptr);
    lbc_decoder_destroy(nullptr);

    lbc_encoder *enc = lbc_encoder_create(LBC_RATE_63, 0);
    lbc_decoder *dec = lbc_decoder_create(0);
    ASSERT_NE(enc, nullptr);
    ASSERT_NE(dec, nullptr);
    EXPECT_EQ(lbc_encoder_set_rate(enc, 5), LBC_EINVAL);
    EXPECT_EQ(lbc_encode(enc, nullptr, out), LBC_EINVAL);
    EXPECT_EQ(lbc_encode(enc, pcm, nullptr), LBC_EINVAL);
    // A known pattern to fill the output with before a short frame is decoded. If the decoder
    // returned the error without writing samples, the pattern would still be there.
    int16_t sentinel[Frame];
    for (int16_t &s : sentinel)
        s = 1234;
    EXPECT_EQ(lbc_decode(dec, out, sizeof out, nullptr), LBC_EINVAL);

    // A speech frame, then the same frame cut short: the short one is
    // concealed exactly like an erased frame.
    Pcm speech = testutil::Speech("hts1a", 40 * Frame);
    Bytes coded = ApiEncode(speech, {LBC_RATE_63}, 0);
    // The offsets 24 * f below hold only if each frame is a full 6.3 frame: without silence
    // compression 40 frames give 960 bytes.
    ASSERT_EQ(coded.size(), 40u * 24u);
    // A twin that decodes the same 30 frames and so reaches the same state as dec. Each short
    // frame given to dec is then matched by an erasure given to ref, and any difference in output
    // or later state shows in the comparisons.
    lbc_decoder *ref = lbc_decoder_create(0);
    int16_t a[Frame], b[Frame];
    for (size_t f = 0; f < 30; f++) {
        ASSERT_EQ(lbc_decode(dec, &coded[24 * f], 24, a), 24);
        ASSERT_EQ(lbc_decode(ref, &coded[24 * f], 24, b), 24);
    }
    struct Short {
        const char *name;
        size_t len;
    } cases[] = {{"23 of 24 bytes", 23}, {"1 of 24 bytes", 1}};
    // Declared outside the loops because it runs on through them: the short frames are 30 and 31,
    // and normal decoding resumes at 32.
    size_t f = 30;
    for (const Short &c : cases) {
        std::memcpy(a, sentinel, sizeof a);
        EXPECT_EQ(lbc_decode(dec, &coded[24 * f], c.len, a), LBC_EFRAME) << c.name;
        EXPECT_EQ(lbc_decode(ref, nullptr, 0, b), 0) << c.name;
        EXPECT_EQ(std::memcmp(a, b, sizeof a), 0) << c.name;
        EXPECT_NE(std::memcmp(a, sentinel, sizeof a), 0) << c.name;
        f++;
    }
    // Decoding goes on in step after the concealment.
    for (; f < 40; f++) {
        ASSERT_EQ(lbc_decode(dec, &coded[24 * f], 24, a), 24);
        ASSERT_EQ(lbc_decode(ref, &coded[24 * f], 24, b), 24);
        EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
    }
    // A frame given with more bytes than it needs uses only its own.
    EXPECT_EQ(lbc_decode(dec, &coded[0], coded.size(), a), 24);
    // The low two bits of the first byte give the type: 0x02 announces a SID frame of 4 bytes, so
    // 3 bytes are too few. In the same way 0x03 is complete with a single byte.
    const uint8_t sid[4] = {0x02, 0x00, 0x00, 0x00};
    EXPECT_EQ(lbc_decode(dec, sid, 3, a), LBC_EFRAME);
    EXPECT_EQ(lbc_decode(dec, sid, 4, a), 4);
    const uint8_t untransmitted = 0x03;
    EXPECT_EQ(lbc_decode(dec, &untransmitted, 1, a), 1);
    lbc_decoder_destroy(ref);
    lbc_encoder_destroy(enc);
    lbc_decoder_destroy(dec);
}

TEST(ApiMisuse, InitRefusesBadMemoryAndArgumentsAndLeavesTheMemory)
{
    // One buffer serves both kinds of object, so it takes the larger size. The extra room covers
    // the object that is later placed LBC_OBJECT_ALIGN bytes into the buffer.
    const size_t size = std::max(lbc_encoder_size(), lbc_decoder_size());
    std::vector<uint64_t> mem = CallerMemory(size + 2 * LBC_OBJECT_ALIGN);
    const std::vector<uint64_t> before = mem;
    char *base = reinterpret_cast<char *>(mem.data());
    // Each case has one bad argument and is otherwise valid, so the error can come from that
    // argument alone. The decoder has no rate, and its cases leave the field at 0.
    struct Case {
        const char *name;
        void *mem;
        int rate, flags;
    } encCases[] = {
        {"NULL", nullptr, LBC_RATE_63, 0},
        {"misaligned by 1", base + 1, LBC_RATE_63, 0},
        {"misaligned by 4", base + 4, LBC_RATE_63, 0},
        {"rate 2", base, 2, 0},
        {"rate -1", base, -1, 0},
        {"unknown flag", base, LBC_RATE_53, LBC_VAD | 16},
    }, decCases[] = {
        {"NULL", nullptr, 0, 0},
        {"misaligned by 4", base + 4, 0, 0},
        {"unknown flag", base, 0, 16},
        {"negative flags", base, 0, -1},
    };
    for (const Case &c : encCases)
        EXPECT_EQ(lbc_encoder_init(c.mem, c.rate, c.flags), LBC_EINVAL) << c.name;
    for (const Case &c : decCases)
        EXPECT_EQ(lbc_decoder_init(c.mem, c.flags), LBC_EINVAL) << c.name;
    // The pattern must be intact after all the refused calls, which shows that the arguments are
    // checked before anything is written to the memory.
    EXPECT_EQ(mem, before);

    // LBC_OBJECT_ALIGN is all the alignment an object needs.
    void *aligned = base + LBC_OBJECT_ALIGN;
    int16_t pcm[Frame] = {};
    uint8_t frame[LBC_MAX_FRAME_BYTES];
    // Each side accepts flags that concern the other, here the postfilter flag for an encoder and
    // the silence compression and high-pass flags for a decoder. One flags value can therefore
    // serve both.
    ASSERT_EQ(lbc_encoder_init(aligned, LBC_RATE_53, LBC_NO_POSTFILTER), LBC_OK);
    EXPECT_EQ(lbc_encode(static_cast<lbc_encoder *>(aligned), pcm, frame), 20);
    // The decoder is set up over the encoder without any call to end the latter, so the frame has
    // to be kept in a buffer of its own.
    ASSERT_EQ(lbc_decoder_init(aligned, LBC_VAD | LBC_NO_HIGHPASS), LBC_OK);
    EXPECT_EQ(lbc_decode(static_cast<lbc_decoder *>(aligned), frame, 20, pcm), 20);
}

TEST(ApiMisuse, FrameSizesVersionAndMessages)
{
    const int sizes[4] = {24, 20, 4, 1};
    // Only the low two bits count: 0xFE has 2 there and gives 4 bytes, whatever its upper six bits
    // hold.
    for (int b = 0; b < 256; b++)
        EXPECT_EQ(lbc_frame_bytes(static_cast<uint8_t>(b)), sizes[b & 3]);
    EXPECT_STREQ(lbc_version(), "1.2.0");
    // 99 is no error code of the library, yet it must get a non-empty text too, so callers can
    // print the result without a check.
    for (int e : {int{LBC_OK}, int{LBC_EINVAL}, int{LBC_ENOMEM}, int{LBC_EFRAME}, 99}) {
        ASSERT_NE(lbc_strerror(e), nullptr);
        EXPECT_GT(std::strlen(lbc_strerror(e)), 0u);
    }
    EXPECT_STRNE(lbc_strerror(LBC_EINVAL), lbc_strerror(LBC_EFRAME));
    EXPECT_GT(lbc_encoder_size(), lbc_decoder_size());
}

// The encoder complexity: 0 after create and init, any level 0 to
// LBC_COMPLEXITY_MAX set and read back, anything else refused with the
// setting left as it was; each level codes its own frames, from the next
// frame on, and a reset keeps the level: after it the encoder codes as a
// new one set to that level.
TEST(ApiComplexity, SetReadBackRefusedKeptByReset)
{
    lbc_encoder *enc = lbc_encoder_create(LBC_RATE_63, 0);
    ASSERT_NE(enc, nullptr);
    EXPECT_EQ(lbc_encoder_get_complexity(enc), 0);
    for (int level = LBC_COMPLEXITY_MAX; level >= 0; level--) {
        EXPECT_EQ(lbc_encoder_set_complexity(enc, level), LBC_OK);
        EXPECT_EQ(lbc_encoder_get_complexity(enc), level);
    }
    // A level other than the default, so that a refused call which fell back to 0 would be
    // noticed.
    ASSERT_EQ(lbc_encoder_set_complexity(enc, 2), LBC_OK);
    for (int bad : {-1, LBC_COMPLEXITY_MAX + 1, 1000}) {
        EXPECT_EQ(lbc_encoder_set_complexity(enc, bad), LBC_EINVAL) << bad;
        EXPECT_EQ(lbc_encoder_get_complexity(enc), 2) << bad;
    }
    EXPECT_EQ(lbc_encoder_set_complexity(nullptr, 1), LBC_EINVAL);
    EXPECT_EQ(lbc_encoder_get_complexity(nullptr), LBC_EINVAL);
    lbc_encoder_destroy(enc);
    std::vector<uint64_t> mem = CallerMemory(lbc_encoder_size());
    ASSERT_EQ(lbc_encoder_init(mem.data(), LBC_RATE_53, LBC_VAD), LBC_OK);
    // The memory was filled with a pattern, so reading 0 shows that init writes the level itself.
    EXPECT_EQ(lbc_encoder_get_complexity(reinterpret_cast<lbc_encoder *>(mem.data())), 0);

    const Pcm speech = testutil::Speech("hts1a", 40 * Frame);
    // Frames 20 to 39, the part coded after the level has been changed.
    const Pcm second(speech.begin() + 20 * Frame, speech.end());
    std::vector<Bytes> levels;
    // Level 0 must come first: levels[0] is the reference for the comparisons in this and the
    // later rounds.
    for (int level = 0; level <= LBC_COMPLEXITY_MAX; level++) {
        lbc_encoder *e = lbc_encoder_create(LBC_RATE_53, 0);
        ASSERT_EQ(lbc_encoder_set_complexity(e, level), LBC_OK);
        levels.push_back(EncodeWith(e, speech, {LBC_RATE_53}));
        // From the next frame on: 20 frames at level 0, then this level.
        lbc_encoder *changed = lbc_encoder_create(LBC_RATE_53, 0);
        Bytes mixed = EncodeWith(changed, Pcm(speech.begin(), speech.begin() + 20 * Frame),
                                 {LBC_RATE_53});
        // At 5.3 without silence compression a frame is 20 bytes, so the first 20 frames are the
        // first 400 bytes of the level 0 stream.
        EXPECT_EQ(mixed, Bytes(levels[0].begin(), levels[0].begin() + 20 * 20)) << level;
        ASSERT_EQ(lbc_encoder_set_complexity(changed, level), LBC_OK);
        const Bytes after = EncodeWith(changed, second, {LBC_RATE_53});
        // The expected result depends on the level. Setting 0 again must change nothing, so the
        // second half equals the rest of the level 0 stream; for a higher level it must differ.
        EXPECT_EQ(after == Bytes(levels[0].begin() + 20 * 20, levels[0].end()), level == 0) << level;
        // A reset keeps the level.
        lbc_encoder_reset(e);
        EXPECT_EQ(lbc_encoder_get_complexity(e), level);
        lbc_encoder *fresh = lbc_encoder_create(LBC_RATE_53, 0);
        lbc_encoder_set_complexity(fresh, level);
        // The encoder e has already coded 40 frames, so equality with a new one needs the reset to
        // clear its signal history while keeping the level.
        EXPECT_EQ(EncodeWith(e, second, {LBC_RATE_53}), EncodeWith(fresh, second, {LBC_RATE_53}))
            << level;
        for (lbc_encoder *x : {e, changed, fresh})
            lbc_encoder_destroy(x);
        // Each level is compared with all lower ones, so that over the whole loop every pair of
        // levels is shown to code differently.
        for (int lower = 0; lower < level; lower++)
            EXPECT_NE(levels[level], levels[lower]) << level << " against " << lower;
    }
}

// Objects set up in the caller's memory code exactly as created ones, after
// a reset too, and when the same memory is set up again for other options.
TEST(ApiInit, ObjectsInCallerMemoryCodeAsCreatedOnes)
{
    const Pcm speech = SpeechWithPauses();
    const size_t frames = speech.size() / Frame;
    std::vector<int> switching;
    std::vector<int16_t> erasures;
    for (size_t f = 0; f < frames; f++) {
        switching.push_back(static_cast<int>((f / 4) % 2));
        erasures.push_back(f % 13 == 6 ? 1 : 0);
    }
    std::vector<uint64_t> encMem = CallerMemory(lbc_encoder_size());
    std::vector<uint64_t> decMem = CallerMemory(lbc_decoder_size());
    lbc_encoder *enc = reinterpret_cast<lbc_encoder *>(encMem.data());
    lbc_decoder *dec = reinterpret_cast<lbc_decoder *>(decMem.data());

    struct Case {
        const char *name;
        std::vector<int> rates;
        int encFlags, decFlags;
    } cases[] = {
        {"6.3", {LBC_RATE_63}, 0, 0},
        {"5.3 VAD, postfilter off", {LBC_RATE_53}, LBC_VAD, LBC_NO_POSTFILTER},
        {"switched, VAD without high-pass", switching, LBC_VAD | LBC_NO_HIGHPASS, 0},
        {"robust VAD", {LBC_RATE_63}, LBC_VAD_ROBUST, 0},
    };
    // The two buffers are set up anew for each case over the objects of the case before, so
    // leftovers of the earlier options would show as a difference.
    for (const Case &c : cases) {
        ASSERT_EQ(lbc_encoder_init(encMem.data(), c.rates[0], c.encFlags), LBC_OK) << c.name;
        ASSERT_EQ(lbc_decoder_init(decMem.data(), c.decFlags), LBC_OK) << c.name;
        const Bytes created = ApiEncode(speech, c.rates, c.encFlags);
        const Pcm decoded = ApiDecode(created, erasures, c.decFlags);
        // The first pass starts from init and the second from the reset at the end of the first,
        // and both must match the output of the created objects.
        for (const char *pass : {"first pass", "after reset"}) {
            EXPECT_EQ(EncodeWith(enc, speech, c.rates), created) << c.name << ", " << pass;
            EXPECT_EQ(DecodeWith(dec, created, erasures), decoded) << c.name << ", " << pass;
            lbc_encoder_reset(enc);
            lbc_decoder_reset(dec);
        }
    }
}

// LBC_VAD_ROBUST is silence compression with the noise-robust detector,
// alone or with LBC_VAD, and codes otherwise than the format's detector.
TEST(ApiFlags, RobustDetectorImpliesSilenceCompression)
{
    const Pcm speech = SpeechWithPauses();
    const Bytes robust = ApiEncode(speech, {LBC_RATE_63}, LBC_VAD_ROBUST);
    EXPECT_EQ(ApiEncode(speech, {LBC_RATE_63}, LBC_VAD | LBC_VAD_ROBUST), robust);
    EXPECT_NE(ApiEncode(speech, {LBC_RATE_63}, LBC_VAD), robust);
    // Without silence compression the 340 frames take 8160 bytes, so the limit is 6120. The 100
    // pause frames account for 2400 of those bytes, so most of them must shrink to SID or
    // untransmitted frames to get below it.
    EXPECT_LT(robust.size(), ApiEncode(speech, {LBC_RATE_63}, 0).size() * 3 / 4);
}

// Every frame the encoder sends has the type of the rate in force or, with
// silence compression, is a SID or untransmitted frame; all four types
// occur, each with its size.
TEST(ApiFrames, TypesOfTheEncodedFrames)
{
    const Pcm speech = SpeechWithPauses();
    const std::map<int, int> bytes = {{LBC_FRAME_ACTIVE_63, 24}, {LBC_FRAME_ACTIVE_53, 20},
                                      {LBC_FRAME_SID, 4}, {LBC_FRAME_UNTRANSMITTED, 1}};
    lbc_encoder *enc = lbc_encoder_create(LBC_RATE_63, LBC_VAD);
    ASSERT_NE(enc, nullptr);
    std::map<int, int> count;
    for (size_t f = 0; (f + 1) * Frame <= speech.size(); f++) {
        const int rate = static_cast<int>((f / 5) % 2);
        // The rate changes every five frames, and an active frame must carry the type of the rate
        // set just before it, so a change that took effect a frame late would fail.
        ASSERT_EQ(lbc_encoder_set_rate(enc, rate), LBC_OK);
        uint8_t frame[LBC_MAX_FRAME_BYTES];
        const int n = lbc_encode(enc, &speech[f * Frame], frame);
        const int type = lbc_frame_type(frame[0]);
        // Stops the test on an unknown type, for which bytes.at would throw in the next line.
        ASSERT_EQ(bytes.count(type), 1u) << "frame " << f;
        EXPECT_EQ(n, bytes.at(type)) << "frame " << f;
        if (type != LBC_FRAME_SID && type != LBC_FRAME_UNTRANSMITTED) {
            EXPECT_EQ(type, rate == LBC_RATE_63 ? LBC_FRAME_ACTIVE_63 : LBC_FRAME_ACTIVE_53)
                << "frame " << f;
        }
        count[type]++;
    }
    lbc_encoder_destroy(enc);
    EXPECT_EQ(count.size(), 4u);
    // The type and the size are told by two separate functions; they must agree for every possible
    // first byte, not just for those the encoder produced.
    for (int b = 0; b < 256; b++)
        EXPECT_EQ(bytes.at(lbc_frame_type(static_cast<uint8_t>(b))),
                  lbc_frame_bytes(static_cast<uint8_t>(b)));
}

// The decoded speech is the input delayed by LBC_DELAY_SAMPLES: the
// normalised cross-correlation of the input and the output, over lags of a
// frame either way and more, peaks at that lag on real speech, at both
// rates, with and without the filters.
TEST(ApiDelay, CrossCorrelationPeaksAtTheCodecDelay)
{
    struct Case {
        const char *name;
        int rate, encFlags, decFlags;
    } cases[] = {
        {"6.3", LBC_RATE_63, 0, 0},
        {"5.3", LBC_RATE_53, 0, 0},
        {"6.3 without high-pass and postfilter", LBC_RATE_63, LBC_NO_HIGHPASS, LBC_NO_POSTFILTER},
        {"5.3 VAD", LBC_RATE_53, LBC_VAD, 0},
    };
    for (const char *file : {"hts1a", "forig", "morig", "mmt1"}) {
        const Pcm in = testutil::Speech(file);
        for (const Case &c : cases) {
            const Pcm out = ApiRoundTrip(in, c.rate, c.encFlags, c.decFlags);
            // One frame in gives one frame out, also with silence compression, and an incomplete
            // last frame is dropped. The sums below rely on out being no longer than in.
            ASSERT_EQ(out.size(), in.size() / Frame * Frame);
            const int n = static_cast<int>(out.size());
            int best = 0;
            double bestCorr = -1.0;
            for (int lag = -static_cast<int>(Frame); lag <= 2 * static_cast<int>(Frame); lag++) {
                double xy = 0.0, xx = 0.0, yy = 0.0;
                // Keeps both indices inside the signal: for lag 5 the input runs from 0 to n - 6
                // against output 5 to n - 1, and for lag -5 it starts at 5 against output 0. A
                // positive lag means that the output comes later.
                for (int i = std::max(0, -lag); i < n && i + lag < n; i++) {
                    xy += double(in[i]) * out[i + lag];
                    xx += double(in[i]) * in[i];
                    yy += double(out[i + lag]) * out[i + lag];
                }
                const double corr = xy / std::sqrt(xx * yy);
                // A lag with no energy on one side gives 0 / 0, and since a comparison with NaN is
                // false it cannot become the best.
                if (corr > bestCorr) {
                    bestCorr = corr;
                    best = lag;
                }
            }
            EXPECT_EQ(best, LBC_DELAY_SAMPLES) << file << ", " << c.name;
            // The highest of many low values would also be a peak; the limit makes sure that the
            // output really resembles the input at that lag.
            EXPECT_GT(bestCorr, 0.5) << file << ", " << c.name;
        }
    }
}

// The lines a shell command prints; the command must succeed.
std::vector<std::string> CommandLines(const std::string &command)
{
    std::vector<std::string> lines;
    FILE *p = popen(command.c_str(), "r");
    EXPECT_NE(p, nullptr) << command;
    if (p == nullptr)
        return lines;
    char line[512];
    while (std::fgets(line, sizeof line, p) != nullptr) {
        std::string s(line);
        // Cuts the newline off. For a blank line find_last_not_of returns npos, and npos + 1 wraps
        // to 0, which gives an empty string.
        lines.push_back(s.substr(0, s.find_last_not_of('\n') + 1));
    }
    EXPECT_EQ(pclose(p), 0) << command;
    return lines;
}

// The functions the public header declares.
std::set<std::string> HeaderFunctions()
{
    std::ifstream header(LBC_SOURCE_DIR "/include/lbc/lbc.h");
    const std::string text((std::istreambuf_iterator<char>(header)), std::istreambuf_iterator<char>());
    // A declaration starts a line with LBC_API; its name is the word before
    // its first parenthesis.
    std::set<std::string> names;
    // The newline in the search text ties the match to the start of a line, so the macro's own
    // #define or a mention within a comment line is not taken for a declaration.
    for (size_t at = text.find("\nLBC_API "); at != std::string::npos;
         at = text.find("\nLBC_API ", at + 1)) {
        const size_t end = text.find('(', at);
        // Walks back from the parenthesis over letters, digits and underscores, so the return type
        // needs no parsing, and a star before the name ends the walk as a space does.
        size_t start = end;
        while (start > at && (std::isalnum(static_cast<unsigned char>(text[start - 1])) ||
                              text[start - 1] == '_'))
            start--;
        names.insert(text.substr(start, end - start));
    }
    // Two names that must be there. Without this check an unreadable header would give an empty
    // set and a misleading comparison in the callers.
    EXPECT_TRUE(names.count("lbc_encoder_create") && names.count("lbc_decoder_init")) << "lbc.h not read";
    return names;
}

// The shared library exports the header's functions and nothing else, each
// with the version of the library that brought it.
TEST(ApiLibrary, SharedLibraryExportsTheHeadersFunctionsWithTheirVersions)
{
    // Lists only the functions added after the first version; a name not found here is expected to
    // carry LBC_1. A newly exported function needs an entry with its version.
    const std::map<std::string, std::string> since = {
        {"lbc_encoder_init", "LBC_1.1"}, {"lbc_decoder_init", "LBC_1.1"},
        {"lbc_frame_type", "LBC_1.1"}, {"lbc_encoder_set_complexity", "LBC_1.2"},
        {"lbc_encoder_get_complexity", "LBC_1.2"}};
    std::set<std::string> names;
    for (const std::string &line : CommandLines("nm -D --defined-only " LBC_SHARED_PATH)) {
        const std::string symbol = line.substr(line.find_last_of(' ') + 1);
        if (symbol.rfind("LBC_", 0) == 0)  // a version node
            continue;
        // nm prints a symbol with its default version as name@@version: lbc_encoder_init@@LBC_1.1
        // splits into the name and, two characters after the match, LBC_1.1.
        const size_t at = symbol.find("@@");
        ASSERT_NE(at, std::string::npos) << symbol << " has no version";
        const std::string name = symbol.substr(0, at);
        EXPECT_EQ(symbol.substr(at + 2), since.count(name) ? since.at(name) : "LBC_1") << name;
        names.insert(name);
    }
    // Comparing whole sets catches both a declared function that is not exported and an exported
    // name that the header lacks.
    EXPECT_EQ(names, HeaderFunctions());
}

// The static library defines the header's functions as its only global
// names: nothing in it can clash with a program's own names.
TEST(ApiLibrary, StaticLibraryDefinesOnlyTheHeadersFunctionsGlobally)
{
    std::set<std::string> names;
    for (const std::string &line : CommandLines("nm -g --defined-only " LBC_STATIC_PATH)) {
        // For an archive nm also prints a heading with the name of each member and blank lines
        // between them. These have no space, while a symbol's line has its name after the last
        // one.
        const size_t last = line.find_last_of(' ');
        if (last != std::string::npos)  // not a member's name or a blank line
            names.insert(line.substr(last + 1));
    }
    EXPECT_EQ(names, HeaderFunctions());
}

}  // namespace
