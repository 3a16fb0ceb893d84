// SPDX-License-Identifier: BSD-2-Clause
// Unit tests of the program's file functions: speech samples in and out,
// coded frames in and out.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "codec/util2.h"
#include "lbcfile.h"

namespace {

using Bytes = std::vector<uint8_t>;

class TempFile {
public:
    explicit TempFile(const Bytes &content = {}) : fp_(std::tmpfile())
    {
        if (!content.empty()) std::fwrite(content.data(), 1, content.size(), fp_);
        std::rewind(fp_);
    }
    ~TempFile() { std::fclose(fp_); }
    FILE *get() const { return fp_; }
    Bytes Content() const
    {
        std::fflush(fp_);
        long pos = std::ftell(fp_);
        std::rewind(fp_);
        Bytes b(static_cast<size_t>(pos));
        EXPECT_EQ(std::fread(b.data(), 1, b.size(), fp_), b.size());
        return b;
    }

private:
    FILE *fp_;
};

// Samples and erasure words are little-endian in files whatever the host's
// byte order: the conversions, on byte arrays, both ways and in place, and
// Write_lbc's bytes.
TEST(LbcFile, WordsAreLittleEndian)
{
    const std::vector<int16_t> words = {32767, -32768, 0, 1, -1, 0x1234, -0x4321, 0x00FF, -256};
    const Bytes bytes = {0xFF, 0x7F, 0x00, 0x80, 0x00, 0x00, 0x01, 0x00, 0xFF,
                         0xFF, 0x34, 0x12, 0xDF, 0xBC, 0xFF, 0x00, 0x00, 0xFF};
    Bytes toBytes(bytes.size(), 0xEE);
    Words_To_Le16(words.data(), words.size(), toBytes.data());
    EXPECT_EQ(toBytes, bytes);
    std::vector<int16_t> toWords(words.size(), 7);
    Le16_To_Words(bytes.data(), bytes.size() / 2, toWords.data());
    EXPECT_EQ(toWords, words);

    // In place, as the raw reader converts what it has read.
    std::vector<int16_t> inPlace(words.size());
    std::memcpy(inPlace.data(), bytes.data(), bytes.size());
    Le16_To_Words(reinterpret_cast<const uint8_t *>(inPlace.data()), inPlace.size(), inPlace.data());
    EXPECT_EQ(inPlace, words);

    // Write_lbc, with more samples than a frame (it converts in pieces).
    std::vector<int16_t> many;
    Bytes manyBytes;
    for (int i = 0; i < 60; i++) {
        many.insert(many.end(), words.begin(), words.end());
        manyBytes.insert(manyBytes.end(), bytes.begin(), bytes.end());
    }
    TempFile f;
    EXPECT_EQ(Write_lbc(many.data(), static_cast<int>(many.size()), f.get()),
              static_cast<int>(many.size()));
    EXPECT_EQ(f.Content(), manyBytes);
}

TEST(LbcFile, LineWrLengthFollowsTheHeader)
{
    const struct {
        uint8_t first;
        size_t len;
    } cases[] = {{0x1C, 24}, {0x1D, 20}, {0x1E, 4}, {0x1F, 1}};
    for (auto c : cases) {
        SCOPED_TRACE(c.first);
        Bytes frame(24);
        for (size_t i = 0; i < frame.size(); i++)
            frame[i] = static_cast<uint8_t>(i + 0x40);
        frame[0] = c.first;
        EXPECT_EQ(FrameLength(c.first), static_cast<int>(c.len));
        TempFile f;
        EXPECT_EQ(Line_Wr(frame.data(), f.get()), 1);
        EXPECT_EQ(f.Content(), Bytes(frame.begin(), frame.begin() + c.len));
    }
}

TEST(LbcFile, WritesReportFailure)
{
    FILE *full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    std::setvbuf(full, nullptr, _IONBF, 0);
    uint8_t frame[24] = {0x00};
    int16_t speech[FRAME_LEN] = {};
    EXPECT_EQ(Line_Wr(frame, full), 0);
    EXPECT_LT(Write_lbc(speech, FRAME_LEN, full), FRAME_LEN);
    std::fclose(full);
}

TEST(LbcFile, LineRdFramesBackToBack)
{
    // A SID frame, an untransmitted frame, a 5.3 kbit/s frame, then a 6.3
    // kbit/s frame cut after 6 bytes.
    Bytes sid = {0x5A, 0xD1, 0x48, 0x14};
    Bytes active(20);
    for (size_t i = 0; i < active.size(); i++)
        active[i] = static_cast<uint8_t>(0x81 + 4 * i);  // low bits of byte 0: 1
    Bytes cut = {0x00, 1, 2, 3, 4, 5};
    Bytes file = sid;
    file.push_back(0x03);
    file.insert(file.end(), active.begin(), active.end());
    file.insert(file.end(), cut.begin(), cut.end());

    const struct {
        int status;
        Bytes frame;  // the buffer after the call, from 0xEE-filled; its size is the length read
    } steps[] = {
        {LineOk, sid},
        {LineOk, {0x03}},
        {LineOk, active},
        {LineShort, cut},
        {LineEof, {}},
    };
    TempFile f(file);
    for (const auto &s : steps) {
        Bytes buf(24, 0xEE);
        int len = -1;
        EXPECT_EQ(Line_Rd(buf.data(), &len, f.get()), s.status);
        EXPECT_EQ(len, static_cast<int>(s.frame.size()));
        Bytes want = s.frame;
        want.resize(24, 0xEE);
        EXPECT_EQ(buf, want);
    }
}

TEST(LbcFile, LineRdAtTheEnd)
{
    uint8_t buf[24];
    int len = -1;
    TempFile empty;
    EXPECT_EQ(Line_Rd(buf, &len, empty.get()), LineEof);
    EXPECT_EQ(len, 0);
    TempFile one({0x03});
    EXPECT_EQ(Line_Rd(buf, &len, one.get()), LineOk);
    EXPECT_EQ(len, 1);
    EXPECT_EQ(buf[0], 0x03);
    EXPECT_EQ(Line_Rd(buf, &len, one.get()), LineEof);
    EXPECT_EQ(len, 0);
}

}  // namespace
