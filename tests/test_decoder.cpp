// SPDX-License-Identifier: BSD-2-Clause
// Decoder tests over fixed coded streams: golden hashes of the decoded
// speech with and without the postfilter and with erasures, and robustness
// against arbitrary bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "codec_run.h"
#include "frame/decod2.h"
#include "testutil.h"

using namespace testutil;

namespace {

// Hashes of the decoded speech of the fixed random stream.
constexpr const char *GOLDEN_PF = "c9b8379316859f3f";
constexpr const char *GOLDEN_NOP = "0c664caf05ee8a05";
constexpr const char *GOLDEN_PF_FER = "9d57fc20fa203b06";
constexpr const char *GOLDEN_NOP_FER = "82cdef98f54033ba";

std::vector<uint8_t> Bytes(const std::vector<int16_t> &pcm)
{
    std::vector<uint8_t> b(pcm.size() * 2);
    std::memcpy(b.data(), pcm.data(), b.size());
    return b;
}

// Decoder flags with the postfilter on (pf = 1) or off.
int DecFlags(int pf) { return pf ? 0 : LBC_NO_POSTFILTER; }

}  // namespace

TEST(DecoderGolden, RandomValidFramesOfAllTypes)
{
    std::vector<uint8_t> bits = RandomFrames(20261221, 400);
    std::vector<int16_t> erasures(400);
    for (size_t i = 0; i < erasures.size(); i++) erasures[i] = (i % 13 == 3 || i % 29 < 4) ? 1 : 0;

    struct Case {
        int pf;
        bool fer;
        const char *golden;
    } cases[] = {
        {1, false, GOLDEN_PF},
        {0, false, GOLDEN_NOP},
        {1, true, GOLDEN_PF_FER},
        {0, true, GOLDEN_NOP_FER},
    };
    for (const Case &c : cases) {
        Channel ch(Rate63, 0, DecFlags(c.pf));
        std::vector<int16_t> out = ch.Decode(bits, c.fer ? erasures : std::vector<int16_t>{});
        EXPECT_EQ(400u * FRAME_LEN, out.size());
        EXPECT_EQ(c.golden, Fnv1a(Bytes(out))) << "postfilter " << c.pf << " erasures " << c.fer;
    }
}

// Arbitrary bytes and erasure words: every frame decodes to finite samples
// (run under the sanitizers this also shows that nothing is read or written
// outside its array). The frame decoder is called directly so that whole
// erasure words, not only erased or not, reach it.
TEST(DecoderRobust, ArbitraryBytesAndErasures)
{
    uint64_t s = 12345;
    auto next = [&s]() {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<uint32_t>(s >> 33);
    };
    for (int pf = 0; pf <= 1; pf++) {
        Channel ch(Rate63, 0, DecFlags(pf));
        for (int f = 0; f < 20000; f++) {
            unsigned char frame[24];
            for (unsigned char &b : frame) b = static_cast<unsigned char>(next());
            int erasure = (next() % 8 == 0) ? static_cast<int>(next() % 65536) - 32768 : 0;
            double buf[FRAME_LEN];
            Decod(ch.Dec, buf, frame, erasure);
            for (double x : buf) ASSERT_TRUE(std::isfinite(x)) << "frame " << f;
        }
    }
}
