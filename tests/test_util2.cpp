// SPDX-License-Identifier: BSD-2-Clause
// Unit tests of the bit packing, the rounding of output samples and the
// small signal helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "codec_run.h"
#include "codec/util2.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Flattens a record to one line of text so that whole records compare with a single EXPECT_EQ and
// a mismatch prints readably. The tests see only what is written here: a field left out would go
// unchecked in the round trips.
std::string Describe(const LineRec &r)
{
    std::ostringstream s;
    s << "Erased " << r.Erased << " Lsp 0x" << std::hex << r.LspIndex << std::dec << " Olp "
      << r.OpenLoopLag[0] << "," << r.OpenLoopLag[1];
    for (int i = 0; i < SUBFRAMES; i++) {
        const SubfrRec &f = r.Subfr[i];
        s << " | " << f.AcbLag << " " << f.AcbGainIndex << " " << f.FcbGainIndex << " " << f.Grid
          << " " << f.TrainFlag << " " << f.PulseSigns << " " << f.PulsePositions;
    }
    return s.str();
}

// Plain values of one subframe, in the order the brace lists below use: lag, two gains, grid,
// train flag, signs, positions.
struct SubfrFields {
    int32_t acbLag, acbGain, fcbGain, grid, train, signs, positions;
};

// Builds an active record; Erased stays 0 from the value initialisation. The subframe is filled by
// position, so the list must follow the member order of SubfrRec.
LineRec MakeRec(int32_t lsp, int32_t lag0, int32_t lag1, const SubfrFields (&sf)[4])
{
    LineRec r{};
    r.LspIndex = lsp;
    r.OpenLoopLag[0] = lag0;
    r.OpenLoopLag[1] = lag1;
    for (int i = 0; i < SUBFRAMES; i++)
        r.Subfr[i] = {sf[i].acbLag, sf[i].acbGain, sf[i].fcbGain, sf[i].grid,
                      sf[i].train,  sf[i].signs,   sf[i].positions};
    return r;
}

// A comfort-noise record keeps its gain in subframe 0; the other subframe fields and both lags
// stay 0, which is also what unpacking must return.
LineRec SidRec(int32_t lsp, int32_t gain)
{
    LineRec r{};
    r.LspIndex = lsp;
    r.Subfr[0].FcbGainIndex = gain;
    return r;
}

// Both lags are at least 58, so no train flag is set. Position 589900 lies above 589824 (9 *
// 65536), and 142505 is the largest code RandomRec can draw for an odd subframe.
const LineRec Active63 = MakeRec(0x123456, 60, 100,
                                 {{1, 10, 5, 0, 0, 0x2A, 100000},
                                  {2, 20, 6, 1, 0, 0x15, 50000},
                                  {1, 30, 7, 0, 0, 0x3F, 589900},
                                  {0, 40, 8, 1, 0, 0x00, 142505}});

// Uses the top gain index, 169, in the last subframe, and a different single sign bit in each
// subframe, so that swapped sign fields would show.
const LineRec Active53 = MakeRec(0x123456, 60, 100,
                                 {{1, 10, 5, 0, 0, 1, 0x123},
                                  {2, 120, 6, 1, 0, 2, 0x456},
                                  {1, 30, 7, 0, 0, 4, 0x789},
                                  {0, 169, 8, 1, 0, 8, 0xABC}});

// Fills a shorter frame up to 24 bytes with zeros, since the packer is expected to clear the tail
// as well.
Bytes Padded(Bytes b)
{
    b.resize(24, 0);
    return b;
}

// The buffer starts as 0xEE, not 0, so a byte that Line_Pack fails to write differs from the zeros
// expected in the padding.
Bytes Pack(const LineRec &r, FrameType type, int32_t rate)
{
    Bytes out(24, 0xEE);
    Line_Pack(&r, out.data(), type, rate);
    return out;
}

// Writes `width` bits of `value` at bit `start` of a frame, LSB first.
void SetBits(Bytes &b, int start, int width, uint32_t value)
{
    // Bit n lives in byte n / 8 at position n % 8. A field of 12 bits at 44 thus covers the high
    // half of byte 5 and all of byte 6. Each target bit is cleared before it is set, so
    // neighbouring fields survive.
    for (int k = 0; k < width; k++) {
        int bit = start + k;
        b[bit / 8] = static_cast<uint8_t>((b[bit / 8] & ~(1u << (bit % 8))) |
                                          (((value >> k) & 1u) << (bit % 8)));
    }
}

// One frame checked in both directions: rec must pack to bytes, and bytes must unpack to unpacked.
// The two records differ when the frame type drops fields.
struct PackCase {
    const char *name;
    LineRec rec;
    FrameType type;
    int32_t rate;
    Bytes bytes;
    LineRec unpacked;
    int32_t rateAfter;  // the decoder rate after unpacking
};

// A decoder rate value that only an untouched rate can still hold.
constexpr int32_t Untouched = 7;
// A frame type that Line_Unpk never writes.
constexpr FrameType Unset = static_cast<FrameType>(-1);

TEST(Util2, PackAndUnpackStatedFrames)
{
    LineRec silence = Active63;  // every field but the type is ignored
    // The low two bits of byte 0 are 0 for 6.3, 1 for 5.3, 2 for SID and 3 for untransmitted. The
    // LSP index follows at bit 2: 0x123456 << 2 is 0x48D158, giving 58 D1 48 at rate 6.3. At bit
    // 26 comes the lag less 18: 60 gives 42, and 42 << 2 is the 0xA8 of byte 3.
    const PackCase cases[] = {
        {"untransmitted", silence, FrameUntransmitted, Rate53, Padded({0x03}), LineRec{}, Untouched},
        {"sid", SidRec(0x123456, 5), FrameSid, Rate63, Padded({0x5A, 0xD1, 0x48, 0x14}),
         SidRec(0x123456, 5), Untouched},
        {"active 6.3", Active63, FrameActive, Rate63,
         {0x58, 0xD1, 0x48, 0xA8, 0x94, 0x52, 0x0F, 0xE6, 0x71, 0x2D, 0xC8, 0xA3,
          0x22, 0x09, 0xA8, 0x21, 0xD4, 0xC0, 0x04, 0x90, 0xCA, 0xAA, 0xF5, 0x07},
         Active63, Rate63},
        {"active 5.3", Active53, FrameActive, Rate53,
         Padded({0x59, 0xD1, 0x48, 0xA8, 0x94, 0x52, 0x0F, 0x46, 0x7B, 0x2D, 0xE0, 0xAF,
                 0x23, 0x61, 0x45, 0x89, 0xC7, 0xAB, 0x21, 0x84}),
         Active53, Rate53},
    };
    for (const PackCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Pack(c.rec, c.type, c.rate), c.bytes);

        // Both outputs start at values no frame yields, so the checks tell a written value from
        // one left alone. Only active frames may change the rate.
        int32_t rate = Untouched;
        FrameType type = Unset;
        LineRec got = Line_Unpk(c.bytes.data(), &type, 0, &rate);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(Describe(got), Describe(c.unpacked));
        EXPECT_EQ(rate, c.rateAfter);
    }
}

TEST(Util2, ReservedBitIsZeroAndIgnored)
{
    // Flipping the bit in a valid frame must not change a single decoded field, so the decoder may
    // neither reject the frame nor let the bit leak into a neighbour.
    Bytes b = Pack(Active63, FrameActive, Rate63);
    EXPECT_EQ((b[12] >> 0) & 1, 0);  // bit 96
    b[12] |= 1;
    FrameType type = Unset;
    int32_t rate = Rate53;
    EXPECT_EQ(Describe(Line_Unpk(b.data(), &type, 0, &rate)), Describe(Active63));
}

// A valid frame with one field overwritten, and what unpacking must make of it. The lags out are
// checked for refused frames too.
struct FieldCase {
    const char *name;
    int32_t rate;
    int32_t lag0;
    int bitStart;  // the field overwritten in a packed valid frame
    int width;
    uint32_t value;
    int16_t erased;
    SubfrFields sf0;  // expected gain fields of subframe 0 when valid
    int32_t lagOut0;
    int32_t lagOut1;
};

TEST(Util2, UnpackChecksLagAndGainFields)
{
    // Stands in where the frame is refused, as the gain fields are then not compared.
    const SubfrFields any{};
    // The 12-bit gain code is 24 * AcbGainIndex + FcbGainIndex, with bit 11 as train flag when the
    // rate is 6.3 and the lag is below 58. So 0x86B (2155) is 2048 + 4 * 24 + 11 at lag 57, but 89
    // * 24 + 19 at lag 58. Lag codes run to 123 (lag 141). A refused lag reads 0 while fields
    // accepted before it stay: a bad second lag still leaves 60 in the first.
    const FieldCase cases[] = {
        {"train bit below 58", Rate63, 57, 44, 12, 0x86B, 0, {1, 4, 11, 0, 1, 0, 0}, 57, 100},
        {"no train at 58", Rate63, 58, 44, 12, 0x86B, 0, {1, 89, 19, 0, 0, 0, 0}, 58, 100},
        {"lag code 123", Rate63, 60, 26, 7, 123, 0, {1, 10, 5, 0, 0, 0, 0}, 141, 100},
        {"lag code 124", Rate63, 60, 26, 7, 124, 1, any, 0, 0},
        {"lag code 127", Rate53, 60, 26, 7, 127, 1, any, 0, 0},
        {"second lag 124", Rate53, 60, 35, 7, 124, 1, any, 60, 0},
        {"second lag 127", Rate63, 60, 35, 7, 127, 1, any, 60, 0},
        {"gain 170 at 5.3", Rate53, 60, 44, 12, 4080, 1, any, 60, 100},
        {"gain 169 at 5.3", Rate53, 60, 44, 12, 4079, 0, {1, 169, 23, 0, 0, 0, 0}, 60, 100},
        {"gain 85 below 58", Rate63, 57, 44, 12, 85 * 24, 1, any, 57, 100},
        {"gain 85 with train", Rate63, 57, 44, 12, 2048 + 85 * 24, 1, any, 57, 100},
        {"gain 84 below 58", Rate63, 57, 44, 12, 84 * 24 + 23, 0, {1, 84, 23, 0, 0, 0, 0}, 57,
         100},
        {"gain 170 at 6.3", Rate63, 58, 44, 12, 4080, 1, any, 58, 100},
    };
    for (const FieldCase &c : cases) {
        SCOPED_TRACE(c.name);
        LineRec rec = c.rate == Rate63 ? Active63 : Active53;
        rec.OpenLoopLag[0] = c.lag0;
        // Below lag 58 at 6.3 the index must stay under 85. Subframe 1 shares this lag, and its
        // index of 20 fits as well.
        rec.Subfr[0].AcbGainIndex = 10;  // valid for every lag
        Bytes b = Pack(rec, FrameActive, c.rate);
        SetBits(b, c.bitStart, c.width, c.value);

        // Starts from the other rate, so the check below proves the rate was written, even for
        // frames whose fields are refused.
        int32_t rate = c.rate == Rate63 ? Rate53 : Rate63;
        FrameType type = Unset;
        LineRec got = Line_Unpk(b.data(), &type, 0, &rate);
        EXPECT_EQ(got.Erased, c.erased);
        EXPECT_EQ(type, FrameActive);
        EXPECT_EQ(rate, c.rate);
        EXPECT_EQ(got.OpenLoopLag[0], c.lagOut0);
        EXPECT_EQ(got.OpenLoopLag[1], c.lagOut1);
        // Of sf0 only these three members are compared; its lag, grid, signs and positions are
        // not.
        if (c.erased == 0) {
            EXPECT_EQ(got.Subfr[0].TrainFlag, c.sf0.train);
            EXPECT_EQ(got.Subfr[0].AcbGainIndex, c.sf0.acbGain);
            EXPECT_EQ(got.Subfr[0].FcbGainIndex, c.sf0.fcbGain);
        }
    }
}

TEST(Util2, CallerErasureSkipsTheBytes)
{
    // The frame itself is valid, so only the caller's flag can cause the erasure. Any nonzero
    // value counts, negative ones included, and must arrive unchanged in Erased.
    for (int16_t crc : {int16_t{1}, int16_t{-7}, int16_t{0x1234}}) {
        Bytes b = Pack(Active63, FrameActive, Rate63);
        int32_t rate = Rate53;
        FrameType type = Unset;
        LineRec got = Line_Unpk(b.data(), &type, crc, &rate);
        LineRec want{};
        want.Erased = crc;
        EXPECT_EQ(Describe(got), Describe(want));
        EXPECT_EQ(type, Unset);
        EXPECT_EQ(rate, Rate53);
    }
}

// A random record whose fields lie in the ranges of its rate.
LineRec RandomRec(std::mt19937 &gen, int32_t rate)
{
    // Draws 0 to n - 1. The sequence of mt19937 is fixed by the C++ standard, so a given seed
    // repeats the same draws.
    auto pick = [&gen](uint32_t n) { return static_cast<int32_t>(gen() % n); };
    LineRec r{};
    r.LspIndex = pick(1u << 24);
    for (int h = 0; h < 2; h++)
        r.OpenLoopLag[h] = 18 + pick(124);
    for (int i = 0; i < SUBFRAMES; i++) {
        SubfrRec &f = r.Subfr[i];
        // Subframes 0 and 1 use the first lag, 2 and 3 the second. A short lag at 6.3 limits the
        // gain index to 0..84 and frees a bit for the train flag.
        bool small = rate == Rate63 && r.OpenLoopLag[i / 2] < 58;
        // Only odd subframes have a varying lag offset; even ones must hold 1 because that is what
        // unpacking returns for them.
        f.AcbLag = i % 2 ? pick(4) : 1;
        f.AcbGainIndex = pick(small ? 85 : 170);
        f.FcbGainIndex = pick(24);
        f.Grid = pick(2);
        f.TrainFlag = small ? pick(2) : 0;
        if (rate == Rate63) {
            // The position limits are exclusive and differ by subframe parity, as do the sign
            // widths: 6 bits for even subframes, 5 for odd.
            int32_t max = i % 2 ? 142506 : 593775;
            f.PulseSigns = pick(i % 2 ? 32 : 64);
            // Half the even subframes get a position code with high part 9.
            f.PulsePositions = i % 2 == 0 && pick(2) ? 589824 + pick(593775 - 589824) : pick(max);
        } else {
            f.PulseSigns = pick(16);
            f.PulsePositions = pick(4096);
        }
    }
    return r;
}

TEST(Util2, RandomRecordsRoundTrip)
{
    std::mt19937 gen(20240611u);
    for (int n = 0; n < 2000; n++) {
        // Alternates the rates, so both layouts get 1000 records.
        int32_t rate = n % 2 ? Rate53 : Rate63;
        LineRec rec = RandomRec(gen, rate);
        Bytes b = Pack(rec, FrameActive, rate);
        // A 5.3 frame fills 20 bytes; the last four must be cleared over the 0xEE of Pack.
        if (rate == Rate53) {
            EXPECT_EQ(Bytes(b.begin() + 20, b.end()), Bytes(4, 0));
        }
        // Gives the opposite rate as long as the two constants are 0 and 1.
        int32_t decRate = 1 - rate;
        FrameType type = Unset;
        LineRec got = Line_Unpk(b.data(), &type, 0, &decRate);
        ASSERT_EQ(Describe(got), Describe(rec)) << "record " << n;
        ASSERT_EQ(type, FrameActive);
        ASSERT_EQ(decRate, rate);
    }
}

TEST(Util2, BitSerialisation)
{
    int16_t bits[8] = {};
    // -2 ends in binary 1110 and goes out lowest bit first as 0, 1, 1, 1. The returned pointer is
    // one past the last bit, so the next call can append there.
    int16_t *end = Par2Ser(-2, bits, 4);  // arithmetic shift keeps the sign bits
    EXPECT_EQ(end, bits + 4);
    EXPECT_EQ(std::vector<int16_t>(bits, bits + 4), (std::vector<int16_t>{0, 1, 1, 1}));
    Par2Ser(0x5, end, 3);
    int16_t *cur = bits;
    // Reading does not extend the sign: the four bits written from -2 come back as 14. The cursor
    // advances by the width, which lets the second read find the 5.
    EXPECT_EQ(Ser2Par(&cur, 4), 14);
    EXPECT_EQ(Ser2Par(&cur, 3), 5);
    EXPECT_EQ(cur, bits + 7);
}

// ------------------------------------------------------ output samples

TEST(Util2, ToSampleRoundsHalfAwayFromZeroAndSaturates)
{
    // Covers ties on both signs, values just short of a tie, and both limits. -32767.5 reaches
    // -32768 by rounding alone, while 40000 has to be clamped.
    const struct {
        double in;
        int16_t out;
    } cases[] = {{32767.4, 32767},  {32766.5, 32767}, {40000.0, 32767}, {-32767.5, -32768},
                 {-32767.6, -32768}, {0.5, 1},        {-0.4999, 0},     {2.5, 3},
                 {-2.5, -3},         {-0.5, -1},      {0.0, 0},         {1234.49, 1234}};
    for (auto c : cases)
        EXPECT_EQ(ToSample(c.in), c.out) << c.in;
}

// ------------------------------------------------------ signal helpers

// A fresh encoder, high-pass filter on unless remade without it.
using Util2Encoder = testutil::ChannelTest;

TEST_F(Util2Encoder, RemDcRemovesAConstant)
{
    ASSERT_EQ(Enc()->UseHp, 1);
    // Two frames are filtered in separate calls, so the decay stays unbroken across the boundary
    // only if the filter state is carried over.
    std::vector<double> x(2 * FRAME_LEN, 1000.0);
    Rem_Dc(&Enc()->CodStat, x.data(), Enc()->UseHp);
    Rem_Dc(&Enc()->CodStat, x.data() + FRAME_LEN, Enc()->UseHp);
    EXPECT_EQ(x[0], 1000.0);
    // With zero state the first sample passes whole. After that the input no longer changes, so
    // the output just shrinks by 127/128 per sample: 1000, 992.1875 and so on.
    for (int n = 0; n < 2 * FRAME_LEN; n++)
        EXPECT_NEAR(x[n], 1000.0 * std::pow(0.9921875, n), 1e-9) << "sample " << n;
    EXPECT_EQ(Enc()->CodStat.HpfInPrev, 1000.0);
    EXPECT_EQ(Enc()->CodStat.HpfOutPrev, x.back());

    // With the filter off, the samples must pass unchanged and the filter memories must stay at
    // zero.
    Remake(Rate63, LBC_NO_HIGHPASS);
    ASSERT_EQ(Enc()->UseHp, 0);
    std::vector<double> y(FRAME_LEN, 1000.0);
    Rem_Dc(&Enc()->CodStat, y.data(), Enc()->UseHp);
    EXPECT_EQ(y, std::vector<double>(FRAME_LEN, 1000.0));
    EXPECT_EQ(Enc()->CodStat.HpfInPrev, 0.0);
    EXPECT_EQ(Enc()->CodStat.HpfOutPrev, 0.0);
}

TEST(Util2, MemShiftDelaysBySixtySamples)
{
    // The input counts up from 1, so each sample is distinct and none can be mistaken for the
    // zeros of the empty history.
    std::vector<double> hist(120, 0.0), input(2 * FRAME_LEN);
    for (size_t i = 0; i < input.size(); i++)
        input[i] = static_cast<double>(i + 1);

    std::vector<double> buf(input.begin(), input.begin() + FRAME_LEN);
    Mem_Shift(hist.data(), buf.data());
    // The 120 history samples and the 240 new ones form one line of 360, and the output is its
    // samples 60 to 299. The last 120 become the next history, here input 120 to 239.
    for (int i = 0; i < FRAME_LEN; i++)
        EXPECT_EQ(buf[i], i < 60 ? 0.0 : input[i - 60]) << "sample " << i;
    EXPECT_EQ(hist, std::vector<double>(input.begin() + 120, input.begin() + 240));

    // The next frame continues the delayed stream seamlessly.
    buf.assign(input.begin() + FRAME_LEN, input.end());
    Mem_Shift(hist.data(), buf.data());
    EXPECT_EQ(buf, std::vector<double>(input.begin() + 180, input.begin() + 420));
    EXPECT_EQ(hist, std::vector<double>(input.begin() + 360, input.end()));
}

TEST(Util2, ScaleSmoothsTheGain)
{
    std::vector<double> ramp(SUBFR_LEN);
    for (int i = 0; i < SUBFR_LEN; i++)
        ramp[i] = 10.0 * (i - 30);
    double rampEnergy = 0.0;
    for (double v : ramp)
        rampEnergy += v * v;
    // With no energy in the signal there is nothing to divide by, so the expected target gain is
    // 1.
    std::vector<double> zeros(SUBFR_LEN, 0.0);

    // The ratio is the square root of the wanted energy over the energy of the signal: four times
    // the energy gives 2, none gives 0.
    const struct {
        const char *name;
        std::vector<double> in;
        double energy;
        double gain;  // PostGain before the call
        double ratio;  // gain the smoothing moves towards
    } cases[] = {
        {"equal energy", ramp, rampEnergy, 1.0, 1.0},
        {"four times the energy", ramp, 4.0 * rampEnergy, 1.0, 2.0},
        {"silent before postfilter", ramp, 0.0, 1.0, 0.0},
        {"silent subframe", zeros, 0.0, 0.5, 1.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DecStatRec ds{};
        ds.PostGain = c.gain;
        std::vector<double> x = c.in;
        Scale(&ds, x.data(), c.energy);
        double g = c.gain;
        for (int i = 0; i < SUBFR_LEN; i++) {
            // The gain moves a sixteenth of the way to the ratio before it is applied. From 1
            // towards 2 it goes 1.0625, then 1.12109375, and the sample is scaled by a further
            // 1.0625.
            g = g * 0.9375 + c.ratio * 0.0625;
            EXPECT_NEAR(x[i], c.in[i] * 1.0625 * g, 1e-9) << "sample " << i;
        }
        // The last gain is kept as the start for the next subframe. For the silent subframe, whose
        // samples stay 0, this is the check that shows the gain moved.
        EXPECT_NEAR(ds.PostGain, g, 1e-15);
    }

    // With unit gain and equal energy every sample is scaled by exactly 1.0625.
    DecStatRec ds{};
    // 0.9375 + 0.0625 is exactly 1 in binary, so the gain never drifts and the comparisons below
    // can be exact.
    ds.PostGain = 1.0;
    std::vector<double> x = ramp;
    Scale(&ds, x.data(), rampEnergy);
    for (int i = 0; i < SUBFR_LEN; i++)
        EXPECT_EQ(x[i], ramp[i] * 1.0625);
    EXPECT_EQ(ds.PostGain, 1.0);
}

}  // namespace
