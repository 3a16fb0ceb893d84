// Unit tests of the file I/O, bit packing and small signal helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "lbc.h"

namespace {

// Saves and restores every global these tests touch.
class Util2Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedRate_ = WrkRate;
        savedHp_ = UseHp;
        savedCod_ = CodStat;
        savedDec_ = DecStat;
    }
    void TearDown() override
    {
        WrkRate = savedRate_;
        UseHp = savedHp_;
        CodStat = savedCod_;
        DecStat = savedDec_;
    }

private:
    int32_t savedRate_ = 0;
    int32_t savedHp_ = 0;
    CodStatRec savedCod_{};
    DecStatRec savedDec_{};
};

using Bytes = std::vector<uint8_t>;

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

struct SubfrFields {
    int32_t acbLag, acbGain, fcbGain, grid, train, signs, positions;
};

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

LineRec SidRec(int32_t lsp, int32_t gain)
{
    LineRec r{};
    r.LspIndex = lsp;
    r.Subfr[0].FcbGainIndex = gain;
    return r;
}

const LineRec Active63 = MakeRec(0x123456, 60, 100,
                                 {{1, 10, 5, 0, 0, 0x2A, 100000},
                                  {2, 20, 6, 1, 0, 0x15, 50000},
                                  {1, 30, 7, 0, 0, 0x3F, 589900},
                                  {0, 40, 8, 1, 0, 0x00, 142505}});

const LineRec Active53 = MakeRec(0x123456, 60, 100,
                                 {{1, 10, 5, 0, 0, 1, 0x123},
                                  {2, 120, 6, 1, 0, 2, 0x456},
                                  {1, 30, 7, 0, 0, 4, 0x789},
                                  {0, 169, 8, 1, 0, 8, 0xABC}});

Bytes Padded(Bytes b)
{
    b.resize(24, 0);
    return b;
}

Bytes Pack(const LineRec &r, int16_t type, int32_t rate)
{
    WrkRate = rate;
    Bytes out(24, 0xEE);
    Line_Pack(&r, out.data(), type);
    return out;
}

// Writes `width` bits of `value` at bit `start` of a frame, LSB first.
void SetBits(Bytes &b, int start, int width, uint32_t value)
{
    for (int k = 0; k < width; k++) {
        int bit = start + k;
        b[bit / 8] = static_cast<uint8_t>((b[bit / 8] & ~(1u << (bit % 8))) |
                                          (((value >> k) & 1u) << (bit % 8)));
    }
}

struct PackCase {
    const char *name;
    LineRec rec;
    int16_t type;
    int32_t rate;
    Bytes bytes;
    LineRec unpacked;
    int32_t rateAfter;  // WrkRate after unpacking
};

// A WrkRate value that only an untouched WrkRate can still hold.
constexpr int32_t Untouched = 7;

TEST_F(Util2Test, PackAndUnpackStatedFrames)
{
    LineRec silence = Active63;  // every field but the type is ignored
    const PackCase cases[] = {
        {"untransmitted", silence, 0, Rate53, Padded({0x03}), LineRec{}, Untouched},
        {"sid", SidRec(0x123456, 5), 2, Rate63, Padded({0x5A, 0xD1, 0x48, 0x14}),
         SidRec(0x123456, 5), Untouched},
        {"active 6.3", Active63, 1, Rate63,
         {0x58, 0xD1, 0x48, 0xA8, 0x94, 0x52, 0x0F, 0xE6, 0x71, 0x2D, 0xC8, 0xA3,
          0x22, 0x09, 0xA8, 0x21, 0xD4, 0xC0, 0x04, 0x90, 0xCA, 0xAA, 0xF5, 0x07},
         Active63, Rate63},
        {"active 5.3", Active53, 1, Rate53,
         Padded({0x59, 0xD1, 0x48, 0xA8, 0x94, 0x52, 0x0F, 0x46, 0x7B, 0x2D, 0xE0, 0xAF,
                 0x23, 0x61, 0x45, 0x89, 0xC7, 0xAB, 0x21, 0x84}),
         Active53, Rate53},
    };
    for (const PackCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Pack(c.rec, c.type, c.rate), c.bytes);

        WrkRate = Untouched;
        int16_t type = -1;
        LineRec got = Line_Unpk(c.bytes.data(), &type, 0);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(Describe(got), Describe(c.unpacked));
        EXPECT_EQ(WrkRate, c.rateAfter);
    }
}

TEST_F(Util2Test, ReservedBitIsZeroAndIgnored)
{
    Bytes b = Pack(Active63, 1, Rate63);
    EXPECT_EQ((b[12] >> 0) & 1, 0);  // bit 96
    b[12] |= 1;
    int16_t type = -1;
    EXPECT_EQ(Describe(Line_Unpk(b.data(), &type, 0)), Describe(Active63));
}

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

TEST_F(Util2Test, UnpackChecksLagAndGainFields)
{
    const SubfrFields any{};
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
        rec.Subfr[0].AcbGainIndex = 10;  // valid for every lag
        Bytes b = Pack(rec, 1, c.rate);
        SetBits(b, c.bitStart, c.width, c.value);

        WrkRate = c.rate == Rate63 ? Rate53 : Rate63;
        int16_t type = -1;
        LineRec got = Line_Unpk(b.data(), &type, 0);
        EXPECT_EQ(got.Erased, c.erased);
        EXPECT_EQ(type, 1);
        EXPECT_EQ(WrkRate, c.rate);
        EXPECT_EQ(got.OpenLoopLag[0], c.lagOut0);
        EXPECT_EQ(got.OpenLoopLag[1], c.lagOut1);
        if (c.erased == 0) {
            EXPECT_EQ(got.Subfr[0].TrainFlag, c.sf0.train);
            EXPECT_EQ(got.Subfr[0].AcbGainIndex, c.sf0.acbGain);
            EXPECT_EQ(got.Subfr[0].FcbGainIndex, c.sf0.fcbGain);
        }
    }
}

TEST_F(Util2Test, CallerErasureSkipsTheBytes)
{
    for (int16_t crc : {int16_t{1}, int16_t{-7}, int16_t{0x1234}}) {
        Bytes b = Pack(Active63, 1, Rate63);
        WrkRate = Rate53;
        int16_t type = 42;
        LineRec got = Line_Unpk(b.data(), &type, crc);
        LineRec want{};
        want.Erased = crc;
        EXPECT_EQ(Describe(got), Describe(want));
        EXPECT_EQ(type, 42);
        EXPECT_EQ(WrkRate, Rate53);
    }
}

// A random record whose fields lie in the ranges of its rate.
LineRec RandomRec(std::mt19937 &gen, int32_t rate)
{
    auto pick = [&gen](uint32_t n) { return static_cast<int32_t>(gen() % n); };
    LineRec r{};
    r.LspIndex = pick(1u << 24);
    for (int h = 0; h < 2; h++)
        r.OpenLoopLag[h] = 18 + pick(124);
    for (int i = 0; i < SUBFRAMES; i++) {
        SubfrRec &f = r.Subfr[i];
        bool small = rate == Rate63 && r.OpenLoopLag[i / 2] < 58;
        f.AcbLag = i % 2 ? pick(4) : 1;
        f.AcbGainIndex = pick(small ? 85 : 170);
        f.FcbGainIndex = pick(24);
        f.Grid = pick(2);
        f.TrainFlag = small ? pick(2) : 0;
        if (rate == Rate63) {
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

TEST_F(Util2Test, RandomRecordsRoundTrip)
{
    std::mt19937 gen(20240611u);
    for (int n = 0; n < 2000; n++) {
        int32_t rate = n % 2 ? Rate53 : Rate63;
        LineRec rec = RandomRec(gen, rate);
        Bytes b = Pack(rec, 1, rate);
        if (rate == Rate53) {
            EXPECT_EQ(Bytes(b.begin() + 20, b.end()), Bytes(4, 0));
        }
        WrkRate = 1 - rate;
        int16_t type = -1;
        LineRec got = Line_Unpk(b.data(), &type, 0);
        ASSERT_EQ(Describe(got), Describe(rec)) << "record " << n;
        ASSERT_EQ(type, 1);
        ASSERT_EQ(WrkRate, rate);
    }
}

TEST_F(Util2Test, BitSerialisation)
{
    int16_t bits[8] = {};
    int16_t *end = Par2Ser(-2, bits, 4);  // arithmetic shift keeps the sign bits
    EXPECT_EQ(end, bits + 4);
    EXPECT_EQ(std::vector<int16_t>(bits, bits + 4), (std::vector<int16_t>{0, 1, 1, 1}));
    Par2Ser(0x5, end, 3);
    int16_t *cur = bits;
    EXPECT_EQ(Ser2Par(&cur, 4), 14);
    EXPECT_EQ(Ser2Par(&cur, 3), 5);
    EXPECT_EQ(cur, bits + 7);
}

// ------------------------------------------------------------- file I/O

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

TEST_F(Util2Test, WriteRoundsHalfAwayFromZeroAndSaturates)
{
    const struct {
        double in;
        int16_t out;
    } cases[] = {{32767.4, 32767},  {32766.5, 32767}, {40000.0, 32767}, {-32767.5, -32768},
                 {-32767.6, -32768}, {0.5, 1},        {-0.4999, 0},     {2.5, 3},
                 {-2.5, -3},         {-0.5, -1},      {0.0, 0},         {1234.49, 1234}};
    std::vector<double> in;
    std::vector<int16_t> want;
    for (auto c : cases) {
        in.push_back(c.in);
        want.push_back(c.out);
    }
    TempFile f;
    EXPECT_EQ(Write_lbc(in.data(), static_cast<int>(in.size()), f.get()),
              static_cast<int>(in.size()));
    Bytes b = f.Content();
    ASSERT_EQ(b.size(), 2 * want.size());
    std::vector<int16_t> got(want.size());
    std::memcpy(got.data(), b.data(), b.size());
    EXPECT_EQ(got, want);
}

TEST_F(Util2Test, ReadCompletesAShortFileWithZeros)
{
    Bytes content(101);
    for (size_t i = 0; i < content.size(); i++)
        content[i] = static_cast<uint8_t>(i * 37 + 5);
    TempFile f(content);
    std::vector<double> buf(FRAME_LEN, 7.0);
    Read_lbc(buf.data(), FRAME_LEN, f.get());
    for (int i = 0; i < FRAME_LEN; i++) {
        double want = 0.0;
        if (i < 50) {
            int16_t s;
            std::memcpy(&s, &content[2 * i], 2);
            want = s;
        }
        EXPECT_EQ(buf[i], want) << "sample " << i;
    }
}

TEST_F(Util2Test, LineWrLengthFollowsTheHeader)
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

TEST_F(Util2Test, WritesReportFailure)
{
    FILE *full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    std::setvbuf(full, nullptr, _IONBF, 0);
    unsigned char frame[24] = {0x00};
    double speech[FRAME_LEN] = {};
    EXPECT_EQ(Line_Wr(frame, full), 0);
    EXPECT_LT(Write_lbc(speech, FRAME_LEN, full), FRAME_LEN);
    std::fclose(full);
}

TEST_F(Util2Test, LineRdFramesBackToBack)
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
        Bytes frame;  // the buffer after the call, from 0xEE-filled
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
        EXPECT_EQ(Line_Rd(buf.data(), f.get()), s.status);
        Bytes want = s.frame;
        want.resize(24, 0xEE);
        EXPECT_EQ(buf, want);
    }
}

TEST_F(Util2Test, LineRdAtTheEnd)
{
    unsigned char buf[24];
    TempFile empty;
    EXPECT_EQ(Line_Rd(buf, empty.get()), LineEof);
    TempFile one({0x03});
    EXPECT_EQ(Line_Rd(buf, one.get()), LineOk);
    EXPECT_EQ(buf[0], 0x03);
    EXPECT_EQ(Line_Rd(buf, one.get()), LineEof);
}

// ------------------------------------------------------ signal helpers

TEST_F(Util2Test, RemDcRemovesAConstant)
{
    UseHp = 1;
    CodStat = CodStatRec{};
    std::vector<double> x(2 * FRAME_LEN, 1000.0);
    Rem_Dc(x.data());
    Rem_Dc(x.data() + FRAME_LEN);
    EXPECT_EQ(x[0], 1000.0);
    for (int n = 0; n < 2 * FRAME_LEN; n++)
        EXPECT_NEAR(x[n], 1000.0 * std::pow(0.9921875, n), 1e-9) << "sample " << n;
    EXPECT_EQ(CodStat.HpfInPrev, 1000.0);
    EXPECT_EQ(CodStat.HpfOutPrev, x.back());

    UseHp = 0;
    CodStat = CodStatRec{};
    std::vector<double> y(FRAME_LEN, 1000.0);
    Rem_Dc(y.data());
    EXPECT_EQ(y, std::vector<double>(FRAME_LEN, 1000.0));
    EXPECT_EQ(CodStat.HpfInPrev, 0.0);
    EXPECT_EQ(CodStat.HpfOutPrev, 0.0);
}

TEST_F(Util2Test, MemShiftDelaysBySixtySamples)
{
    std::vector<double> hist(120, 0.0), input(2 * FRAME_LEN);
    for (size_t i = 0; i < input.size(); i++)
        input[i] = static_cast<double>(i + 1);

    std::vector<double> buf(input.begin(), input.begin() + FRAME_LEN);
    Mem_Shift(hist.data(), buf.data());
    for (int i = 0; i < FRAME_LEN; i++)
        EXPECT_EQ(buf[i], i < 60 ? 0.0 : input[i - 60]) << "sample " << i;
    EXPECT_EQ(hist, std::vector<double>(input.begin() + 120, input.begin() + 240));

    // The next frame continues the delayed stream seamlessly.
    buf.assign(input.begin() + FRAME_LEN, input.end());
    Mem_Shift(hist.data(), buf.data());
    EXPECT_EQ(buf, std::vector<double>(input.begin() + 180, input.begin() + 420));
    EXPECT_EQ(hist, std::vector<double>(input.begin() + 360, input.end()));
}

TEST_F(Util2Test, ScaleSmoothsTheGain)
{
    std::vector<double> ramp(SUBFR_LEN);
    for (int i = 0; i < SUBFR_LEN; i++)
        ramp[i] = 10.0 * (i - 30);
    double rampEnergy = 0.0;
    for (double v : ramp)
        rampEnergy += v * v;
    std::vector<double> zeros(SUBFR_LEN, 0.0);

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
        DecStat.PostGain = c.gain;
        std::vector<double> x = c.in;
        Scale(x.data(), c.energy);
        double g = c.gain;
        for (int i = 0; i < SUBFR_LEN; i++) {
            g = g * 0.9375 + c.ratio * 0.0625;
            EXPECT_NEAR(x[i], c.in[i] * 1.0625 * g, 1e-9) << "sample " << i;
        }
        EXPECT_NEAR(DecStat.PostGain, g, 1e-15);
    }

    // With unit gain and equal energy every sample is scaled by exactly 1.0625.
    DecStat.PostGain = 1.0;
    std::vector<double> x = ramp;
    Scale(x.data(), rampEnergy);
    for (int i = 0; i < SUBFR_LEN; i++)
        EXPECT_EQ(x[i], ramp[i] * 1.0625);
    EXPECT_EQ(DecStat.PostGain, 1.0);
}

}  // namespace
