// SPDX-License-Identifier: BSD-2-Clause
// LSP conversion, split vector quantisation, decoding, interpolation and
// conversion back to LPC coefficients. The codebook tests take their
// expectations from the codebook contents, whatever they are.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "codec/lpc2.h"
#include "codec/lsp2.h"
#include "codec/tab2.h"
#include "testutil.h"

namespace {

using Vec = std::array<double, 10>;

Vec Dc()
{
    Vec v;
    std::copy(LspDcTable, LspDcTable + 10, v.begin());
    return v;
}

using Lcg = testutil::UniformLcg;

// Fourth-subframe LPC sets of a few frames of real speech.
std::vector<Vec> SpeechLpc()
{
    std::vector<int16_t> pcm = testutil::Speech("hts1a", 240 * 40);
    std::vector<Vec> sets;
    double hist[120] = {};
    int16_t sineDet = 0;
    for (int f = 0; f + 1 < 40; f++) {
        double frame[240], lpc[40], acf[44];
        for (int i = 0; i < 240; i++) frame[i] = pcm[240 * f + i];
        Comp_Lpc(lpc, acf, hist, frame, &sineDet);
        std::copy(frame + 120, frame + 240, hist);
        if (f % 4 == 1) {
            Vec a;
            std::copy(lpc + 30, lpc + 40, a.begin());
            sets.push_back(a);
        }
    }
    return sets;
}

Vec ToLsp(const Vec &lpc)
{
    Vec prev, lsp;
    prev.fill(-1.0);
    AtoLsp(lsp.data(), lpc.data(), prev.data());
    return lsp;
}

Vec ToLpc(Vec lsp)
{
    LsptoA(lsp.data());
    return lsp;
}

// Row of band b closest to x[s..] in weighted squared error; the first
// such row on ties.
int32_t NearestRow(int b, const double *x, const double *w)
{
    const int s = BandInfoTable[b][0], n = BandInfoTable[b][1];
    int32_t best = 0;
    double bestErr = 0.0;
    for (int r = 0; r < 256; r++) {
        double err = 0.0;
        for (int j = 0; j < n; j++) {
            double d = x[s + j] - BandQntTable[b][r * n + j];
            err += w[s + j] * d * d;
        }
        if (r == 0 || err < bestErr) {
            best = r;
            bestErr = err;
        }
    }
    return best;
}

int32_t NearestIndex(const double *x, const double *w)
{
    return NearestRow(0, x, w) << 16 | NearestRow(1, x, w) << 8 | NearestRow(2, x, w);
}

// ------------------------------------------------------------- Polynomial

TEST(Polynomial, CosineSeriesOfEitherInterleavedHalf)
{
    const struct {
        int coef;  // the only nonzero coefficient F(coef), 1.0
        int grid;
        double expect;
    } cases[] = {
        {5, 0, 1.0},
        {5, 200, 1.0},
        {4, 3, CosineTable[3]},
        {4, 255, CosineTable[255]},
        {2, 100, CosineTable[300]},
        {0, 255, CosineTable[(5 * 255) % 512]},
    };
    for (const auto &c : cases) {
        for (int half = 0; half < 2; half++) {
            double lpq[12] = {};
            lpq[2 * c.coef + half] = 1.0;
            lpq[2 * c.coef + 1 - half] = 77.0;  // the other polynomial must not leak in
            EXPECT_EQ(c.expect, Polynomial(lpq + half, c.grid)) << c.coef << " " << c.grid;
        }
    }
}

// ----------------------------------------------------------------- AtoLsp

TEST(AtoLsp, FlatFilterGivesEvenlySpacedRoots)
{
    Vec lsp = ToLsp(Vec{});
    for (int k = 0; k < 10; k++) EXPECT_NEAR(256.0 * (k + 1) / 11.0, lsp[k], 0.01) << k;
}

// A(z) = 1 - e5 z^-5 - e6 z^-6 after bandwidth expansion.
Vec TwoTaps(double e5, double e6)
{
    Vec lpc{};
    lpc[4] = e5 / BandExpTable[4];
    lpc[5] = e6 / BandExpTable[5];
    return lpc;
}

TEST(AtoLsp, FilterWithoutTenRootsFallsBackToPrevious)
{
    const struct {
        const char *name;
        Vec lpc;
        bool fallback;
    } cases[] = {
        {"zero outside the unit circle", {2.5}, true},
        {"negative large first tap", {-2.5}, true},
        {"large last tap", {0, 0, 0, 0, 0, 0, 0, 0, 0, 1.5}, true},
        {"all taps 1", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, true},
        // Q is exactly 0 at grid point 128: no sign change is seen there.
        {"exact zero at a grid point", TwoTaps(0.6, -0.4), true},
        {"same root just off the grid point", TwoTaps(0.6, -0.39), false},
    };
    Vec prev = Dc();
    for (const auto &c : cases) {
        Vec lsp;
        AtoLsp(lsp.data(), c.lpc.data(), prev.data());
        EXPECT_EQ(c.fallback, lsp == prev) << c.name;
    }
}

// LPC -> LSP -> LPC gives the bandwidth-expanded coefficients back to the
// accuracy of the grid.
TEST(AtoLsp, RoundTripThroughLsptoA)
{
    std::vector<Vec> sets = SpeechLpc();
    sets.push_back(Vec{});
    for (const Vec &lpc : sets) {
        Vec lsp = ToLsp(lpc);
        ASSERT_GT(lsp[0], 0.0) << "fell back";
        for (int k = 1; k < 10; k++) ASSERT_GT(lsp[k], lsp[k - 1]);
        ASSERT_LT(lsp[9], 255.0);
        Vec back = ToLpc(lsp);
        for (int k = 0; k < 10; k++) EXPECT_NEAR(lpc[k] * BandExpTable[k], back[k], 2e-3) << k;
    }
}

// ------------------------------------------------------------- quantiser

TEST(LspSvq, PicksTheNearestRowOfEachBand)
{
    Lcg rnd(17);
    for (int n = 0; n < 20; n++) {
        double x[10], w[10];
        for (int k = 0; k < 10; k++) {
            x[k] = 12.0 * rnd.Next();
            w[k] = 0.3 + 0.25 * rnd.Next();
        }
        EXPECT_EQ(NearestIndex(x, w), Lsp_Svq(x, w)) << n;

        // Zero weights make every row of band 1 score the same: row 0 wins.
        std::fill(w + 3, w + 6, 0.0);
        EXPECT_EQ(NearestIndex(x, w) & 0xff00ff, Lsp_Svq(x, w)) << n;
    }
}

TEST(LspQnt, ResidualAndIndex)
{
    Vec prevOther = Dc();
    for (int k = 0; k < 10; k++) prevOther[k] += 3.0 * (k % 3) - 2.0;
    Vec speech = ToLsp(SpeechLpc()[3]);
    Vec twin = speech;  // an inner zero gap takes weight 1.0
    twin[5] = twin[4];

    const struct {
        const char *name;
        Vec lsp, prev;
    } cases[] = {
        {"mean on mean", Dc(), Dc()},
        {"speech on mean", speech, Dc()},
        {"speech on other", speech, prevOther},
        {"zero inner gap", twin, prevOther},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Vec &l = c.lsp;
        double w[10];
        w[0] = 1.0 / (l[1] - l[0]);
        w[9] = 1.0 / (l[9] - l[8]);
        for (int k = 1; k < 9; k++) {
            double d = std::min(l[k + 1] - l[k], l[k] - l[k - 1]);
            w[k] = d > 0.0 ? 1.0 / d : 1.0;
        }
        double res[10];
        for (int k = 0; k < 10; k++)
            res[k] = (l[k] - LspDcTable[k]) - 0.375 * (c.prev[k] - LspDcTable[k]);

        Vec io = l;
        int32_t index = Lsp_Qnt(io.data(), c.prev.data());
        for (int k = 0; k < 10; k++) EXPECT_EQ(res[k], io[k]) << k;
        EXPECT_EQ(NearestIndex(res, w), index);
    }

    Vec mean = Dc();
    EXPECT_EQ(0, Lsp_Qnt(mean.data(), LspDcTable));
}

// ---------------------------------------------------------------- decoding

Vec Decode(const Vec &prev, int32_t index, int crc)
{
    Vec lsp;
    Lsp_Inq(lsp.data(), prev.data(), index, crc);
    return lsp;
}

TEST(LspInq, RowZeroOnTheMeanDecodesTheMean)
{
    const struct {
        int32_t index;
        int crc;
    } cases[] = {
        {0, 0},
        {0x7f000000, 0},       // bits above 23 are ignored
        {0x00abcdef, 1},       // an erased frame ignores its index
        {-0x01000000, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Dc(), Decode(Dc(), c.index, c.crc)) << std::hex << c.index << " " << c.crc;
    EXPECT_EQ(Decode(Dc(), 0xffffff, 0), Decode(Dc(), -1, 0));

    // Only the low 16 bits of the erasure word count.
    Vec prev = Dc();
    for (int k = 0; k < 10; k++) prev[k] += k % 2 ? 6.0 : -4.0;
    EXPECT_EQ(Decode(prev, 0, 0), Decode(prev, 0, 0x10000));
    EXPECT_NE(Decode(prev, 0, 1), Decode(prev, 0, 0x10000));
}

// Rows 1, 2 and 255 of bands 0, 1 and 2 added to the mean; these rows are
// spaced widely enough to need no repair.
TEST(LspInq, BandsTakeTheirRowsFromTheirIndexBits)
{
    const int rows[3] = {1, 2, 255};
    Vec expect = Dc();
    for (int b = 0; b < 3; b++) {
        const int s = BandInfoTable[b][0], n = BandInfoTable[b][1];
        for (int j = 0; j < n; j++) expect[s + j] = BandQntTable[b][rows[b] * n + j] + LspDcTable[s + j];
    }
    for (int k = 1; k < 10; k++) ASSERT_GT(expect[k] - expect[k - 1], 2.0);
    EXPECT_EQ(expect, Decode(Dc(), 1 << 16 | 2 << 8 | 255, 0));
}

// Decoding of row 0 from a previous vector built so that the prediction
// lands where the case needs it; every LSP not named by the case keeps its
// predicted value exactly.
TEST(LspInq, PredictionClampsAndSpacing)
{
    const struct {
        const char *name;
        int crc;
        Vec target;  // predicted vector before any repair (offsets from the mean when 0)
        int pair;    // first LSP of a pair that must end exactly `spacing` apart, or -1
        double spacing;
        bool clamp0, clamp9;
    } cases[] = {
        {"erased, wide gaps", 1, {30, 50, 70, 90, 110, 130, 150, 170, 190, 210}, -1, 0, false, false},
        {"erased, gap 3 spaced to 4", 1, {30, 50, 70, 90, 117, 120, 150, 170, 190, 210}, 4, 4.0, false, false},
        {"normal, gap 1 spaced to 2", 0, {30, 50, 70, 90, 118.125, 119.125, 150, 170, 190, 210}, 4, 2.0, false, false},
        {"normal, both ends clamped", 0, {1.5, 50, 70, 90, 110, 130, 150, 170, 190, 255}, -1, 0, true, true},
        {"just beyond both clamps", 1, {2.9, 50, 70, 90, 110, 130, 150, 170, 190, 252.1}, -1, 0, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const double p = c.crc ? 0.71875 : 0.375;
        Vec prev, pred;
        for (int k = 0; k < 10; k++) {
            prev[k] = LspDcTable[k] + (c.target[k] - LspDcTable[k]) / p;
            pred[k] = ((prev[k] - LspDcTable[k]) * p + 0.0) + LspDcTable[k];
        }
        Vec lsp = Decode(prev, 0, c.crc);
        for (int k = 0; k < 10; k++) {
            if (k == c.pair || k == c.pair + 1 || (k == 0 && c.clamp0) || (k == 9 && c.clamp9)) continue;
            EXPECT_EQ(pred[k], lsp[k]) << k;
        }
        if (c.clamp0) {
            EXPECT_EQ(3.0, lsp[0]);
        }
        if (c.clamp9) {
            EXPECT_EQ(252.0, lsp[9]);
        }
        if (c.pair >= 0) {
            const int j = c.pair;
            EXPECT_NEAR(c.spacing, lsp[j + 1] - lsp[j], 1e-12);
            EXPECT_NEAR(pred[j] + pred[j + 1], lsp[j] + lsp[j + 1], 1e-12);
        }
    }
}

// Five crowded LSPs at 100 + d j (positions 2..6): d = 1 is spaced in
// exactly ten passes, d = 0.875 needs an eleventh (its smallest gap is then
// 1.967, just below 1.96875), and ten LSPs at 100 cannot be spread at all.
TEST(LspInq, VectorStillUnstableAfterTenPassesIsReplacedByPrevious)
{
    auto crowd = [](double d) {
        Vec t;
        for (int k = 0; k < 10; k++) t[k] = k >= 2 && k <= 6 ? 100.0 + d * (k - 2) : 30.0 + 20.0 * k;
        return t;
    };
    Vec all100;
    all100.fill(100.0);
    const struct {
        const char *name;
        int crc;
        Vec target;
        bool replaced;
    } cases[] = {
        {"spaced in ten passes", 0, crowd(1.0), false},
        {"needs eleven passes", 0, crowd(0.875), true},
        {"all at 100", 0, all100, true},
        {"all at 100, erased", 1, all100, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const double p = c.crc ? 0.71875 : 0.375;
        Vec prev;
        for (int k = 0; k < 10; k++) prev[k] = LspDcTable[k] + (c.target[k] - LspDcTable[k]) / p;
        Vec lsp = Decode(prev, 0, c.crc);
        EXPECT_EQ(c.replaced, lsp == prev);
        if (!c.replaced) {
            for (int k = 1; k < 10; k++) EXPECT_GE(lsp[k] - lsp[k - 1], 2.0 - 0.03125) << k;
        }
    }
}

// --------------------------------------------------- interpolation, LsptoA

TEST(LspInt, SubframesInterpolateTowardsTheCurrentVector)
{
    const Vec prev = Dc();
    const Vec cur = ToLsp(SpeechLpc()[2]);
    Vec p = prev, c = cur;
    double lpc[40];
    Lsp_Int(lpc, c.data(), p.data());
    EXPECT_EQ(prev, p);
    EXPECT_EQ(cur, c);
    for (int s = 0; s < 4; s++) {
        const double w = 0.25 * (s + 1);
        Vec mix;
        for (int k = 0; k < 10; k++) mix[k] = (1.0 - w) * prev[k] + w * cur[k];
        Vec expect = ToLpc(mix);
        for (int k = 0; k < 10; k++) EXPECT_EQ(expect[k], lpc[10 * s + k]) << s << " " << k;
    }
    Vec last = ToLpc(cur);
    EXPECT_TRUE(std::equal(last.begin(), last.end(), lpc + 30));
}

// Vectors beyond the table (which a run of unusual indices can produce) must
// neither read outside it nor give non-finite coefficients.
TEST(LsptoA, VectorsOutsideTheGridStayInsideTheTable)
{
    Vec low = Dc(), high = Dc(), edge = Dc(), wild = Dc();
    low[0] = -3.7;
    high[9] = 600.0;
    edge[9] = 511.5;  // the last table entry has no successor
    wild[0] = -1e12;
    wild[5] = 1e12;
    for (const Vec &v : {low, high, edge, wild}) {
        Vec a = ToLpc(v);
        for (int k = 0; k < 10; k++) EXPECT_TRUE(std::isfinite(a[k])) << v[0] << " " << k;
    }
}

}  // namespace
