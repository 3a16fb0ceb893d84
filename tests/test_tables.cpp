// SPDX-License-Identifier: BSD-2-Clause
// Properties of the codec's read-only tables: the fixed rows and entries the
// codec relies on, the rounding every entry is stored with, the ordering of
// the gain tables by worst-case gain, and the values of the formula tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "codec/tab2.h"

namespace {

// Half a unit of the sixth significant digit of x: how far a six-digit print
// can lie from the value it stands for.
double SixDigitSlack(double x) {
    // Zero has no leading digit to take a logarithm of, so it is handled apart; a slack of 0 makes
    // a stored zero match the grid exactly.
    if (x == 0.0)
        return 0.0;
    // For x = 10.7188, floor(log10) is 1, so the slack is 0.5 * 10^-4 = 5e-5. That print stands
    // for 10.71875, which lies exactly that far away, so the factor 1 + 1e-9 is needed to keep
    // binary rounding from failing such ties.
    return 0.5 * std::pow(10.0, std::floor(std::log10(std::fabs(x))) - 5.0) * (1.0 + 1e-9);
}

// Distance from x to the nearest multiple of unit.
double OffGrid(double x, double unit) { return std::fabs(x - std::round(x / unit) * unit); }

// The tolerance applies after scaling, so it allows 1e-12 in x itself: enough for the binary error
// of a decimal literal, far too little for a seventh decimal.
bool IsSixDecimal(double x) { return std::fabs(x * 1e6 - std::round(x * 1e6)) < 1e-6; }

// max over w in [0, pi] of |b0 + b1 e^-iw + ... + b4 e^-4iw|.
double WorstCaseGain(const double *b) {
    // Real taps give a magnitude symmetric in w, so [0, pi] is enough. Sampling 8193 points, both
    // ends included, can miss the true peak slightly but cannot overshoot it beyond rounding
    // error.
    constexpr int kGrid = 8192;
    double best = 0.0;
    for (int i = 0; i <= kGrid; ++i) {
        const double w = std::numbers::pi * i / kGrid;
        double re = 0.0, im = 0.0;
        for (int j = 0; j < 5; ++j) {
            re += b[j] * std::cos(j * w);
            im -= b[j] * std::sin(j * w);
        }
        best = std::max(best, std::hypot(re, im));
    }
    return best;
}

// ---------------------------------------------------------------------------
// LSP codebooks

struct BandCase {
    const char *name;
    const double *table;
    // Values per row. The table is flat: row r starts at table + r * dim, and there are 256 rows.
    int dim;
    // Each vector holds dim values: three whole rows, then the smallest and largest value of every
    // column over all 256 rows.
    std::vector<double> row1, row2, row255, colMin, colMax;
};

// The initialisers follow the field order of BandCase, with the tables in band order; the widths
// 3, 3 and 4 add up to the ten LSPs. Built once on first use and shared by the codebook tests.
const std::vector<BandCase> &Bands() {
    static const std::vector<BandCase> bands = {
        {"Band0Tb8", Band0Tb8, 3,
         {-2.10938, -10.7188, -8.0625}, {-4.22656, -12.8906, -10.7969}, {13.2266, 37.4453, 46.9688},
         {-16.7969, -25.1406, -31.2422}, {26.4141, 37.4453, 46.9688}},
        {"Band1Tb8", Band1Tb8, 3,
         {-16.5156, -10.1719, 0.59375}, {-20.7188, -9.98438, -10.6875}, {31.5234, 41.6719, 38.375},
         {-30.8281, -37.2188, -35.2344}, {36.2422, 41.6719, 38.375}},
        {"Band2Tb8", Band2Tb8, 4,
         {4.69531, 4.0, -4.23438, 2.60938}, {3.34375, 8.49219, -3.78125, -1.03125},
         {22.8359, 27.4766, 20.0547, 10.2969},
         {-36.9844, -32.3281, -28.1953, -20.3125}, {28.625, 27.4766, 20.2109, 16.8047}},
    };
    return bands;
}

// Copies one row out of a flat table so that rows can be compared and sorted as values. There is
// no range check: r must be a row the table has, and width must be its full stride (dim for the
// codebooks, 20 for the gain tables).
std::vector<double> Row(const double *table, int width, int r) {
    return std::vector<double>(table + r * width, table + (r + 1) * width);
}

TEST(LspCodebooks, KeepFixedRowsAndColumnRanges) {
    for (const BandCase &b : Bands()) {
        SCOPED_TRACE(b.name);
        // Row 0 is the zero residual, so index 0 leaves the LSP prediction unchanged when
        // decoding.
        EXPECT_EQ(Row(b.table, b.dim, 0), std::vector<double>(b.dim, 0.0));
        EXPECT_EQ(Row(b.table, b.dim, 1), b.row1);
        EXPECT_EQ(Row(b.table, b.dim, 2), b.row2);
        EXPECT_EQ(Row(b.table, b.dim, 255), b.row255);
        for (int j = 0; j < b.dim; ++j) {
            // The search starts from row 0, hence the loop from 1.
            double lo = b.table[j], hi = b.table[j];
            for (int r = 1; r < 256; ++r) {
                lo = std::min(lo, b.table[r * b.dim + j]);
                hi = std::max(hi, b.table[r * b.dim + j]);
            }
            EXPECT_EQ(lo, b.colMin[j]) << "column " << j;
            EXPECT_EQ(hi, b.colMax[j]) << "column " << j;
        }
    }
}

// -2.10938 is the print of -270/128 = -2.109375, off by 5e-6, which is just the slack at that
// size. The column ranges stay below 100 in magnitude, so the slack is at most 5e-5, far less than
// the 1/256 an arbitrary value can lie from the grid.
TEST(LspCodebooks, EntriesAreSixDigitPrintsOf128ths) {
    for (const BandCase &b : Bands()) {
        SCOPED_TRACE(b.name);
        for (int i = 0; i < 256 * b.dim; ++i)
            EXPECT_LE(OffGrid(b.table[i], 1.0 / 128), SixDigitSlack(b.table[i])) << "entry " << i;
    }
}

// A trained residual codebook: distinct rows, crowded around zero where
// residuals are frequent (a uniform spread would put a quarter of the rows
// within an eighth of the column's span of zero).
TEST(LspCodebooks, DistinctRowsDenseNearZero) {
    for (const BandCase &b : Bands()) {
        SCOPED_TRACE(b.name);
        std::vector<std::vector<double>> rows;
        for (int r = 0; r < 256; ++r)
            rows.push_back(Row(b.table, b.dim, r));
        // Sorting brings equal rows together, so comparing neighbours finds every duplicate.
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(std::adjacent_find(rows.begin(), rows.end()), rows.end());
        for (int j = 0; j < b.dim; ++j) {
            // For column 0 of Band0Tb8 this is (26.4141 + 16.7969) / 8 = 5.4, so at least 85 of
            // the 256 rows must lie within 5.4 of zero, against about 64 for a uniform spread.
            const double near = (b.colMax[j] - b.colMin[j]) / 8;
            int count = 0;
            for (int r = 0; r < 256; ++r)
                count += std::fabs(b.table[r * b.dim + j]) < near;
            EXPECT_GE(count, 256 / 3) << "column " << j;
        }
    }
}

// ---------------------------------------------------------------------------
// Adaptive-codebook gain tables and their worst-case gains

struct StatedGainRow {
    int row;
    // Entries 0..4 of the row, followed by entries 5..10 in derived.
    double taps[5];
    double derived[6];  // -b0^2 .. -b4^2, -b1 b0
};

struct GainCase {
    const char *name;
    const double *table;
    const double *tabgain;
    // below is the number of tabgain entries under 1.0. As tabgain never decreases, it is also the
    // index of the first entry at or above 1.0: 51 for the first table, between 0.991089 and
    // 1.001953.
    int rows, below;
    // Extremes over the five taps alone, not over the products stored after them.
    double tapMin, tapMax;
    std::vector<StatedGainRow> stated;
    std::vector<std::pair<int, double>> statedGain;
};

const std::vector<GainCase> &GainTables() {
    static const std::vector<GainCase> cases = {
        {"AcbkGainTable085", AcbkGainTable085, tabgain85, 85, 51, -0.352295, 1.067993,
         {{1, {0.048828, 0.091309, 0.010193, -0.015625, -0.02063},
           {-0.002384, -0.008337, -0.000104, -0.000244, -0.000426, -0.004458}},
          {84, {0.358948, 0.560059, 0.495544, 0.240112, 0.204773},
           {-0.128843, -0.313666, -0.245564, -0.057654, -0.041932, -0.201032}}},
         {{0, 0.125}, {1, 0.159668}, {2, 0.232666}, {3, 0.279663},
          {50, 0.991089}, {51, 1.001953}, {83, 1.785767}, {84, 1.862183}}},
        {"AcbkGainTable170", AcbkGainTable170, tabgain170, 170, 93, -0.58783, 1.154419,
         {{1, {0.047363, 0.012939, 0.04364, 0.040894, 0.049377},
           {-0.002243, -0.000167, -0.001904, -0.001672, -0.002438, -0.000613}},
          {169, {0.323303, 0.511108, 0.541504, 0.469604, 0.399048},
           {-0.104525, -0.261232, -0.293226, -0.220528, -0.159239, -0.165243}}},
         {{0, 0.125}, {1, 0.194214}, {2, 0.204834}, {3, 0.230835},
          {92, 0.999023}, {93, 1.000977}, {168, 1.733154}, {169, 2.247192}}},
    };
    return cases;
}

TEST(AcbkGainTables, KeepFixedRows) {
    for (const GainCase &g : GainTables()) {
        SCOPED_TRACE(g.name);
        EXPECT_EQ(Row(g.table, 20, 0), std::vector<double>(20, 0.0));
        for (const StatedGainRow &s : g.stated) {
            // A row is 20 entries wide: 5 taps and the 15 products of their pairs.
            const double *row = g.table + 20 * s.row;
            for (int j = 0; j < 5; ++j)
                EXPECT_EQ(row[j], s.taps[j]) << "row " << s.row << " tap " << j;
            for (int j = 0; j < 6; ++j)
                EXPECT_EQ(row[5 + j], s.derived[j]) << "row " << s.row << " entry " << 5 + j;
        }
    }
}

// Taps are six-decimal prints of multiples of 1/16384; entries 5..19 are the
// negated squares and cross products of the stored taps, rounded to six
// places, in the order the adaptive-codebook search correlates them.
TEST(AcbkGainTables, RowLayoutAndRounding) {
    // Entry 5 + p holds minus the product of the two taps in pair p: first the five squares, then
    // the ten cross products. Pair 5, {1, 0}, is entry 10; for row 1 of the 85-row table it is
    // -(0.091309 * 0.048828) = -0.004458.
    static const int kPairs[15][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4},
                                      {1, 0}, {2, 0}, {2, 1}, {3, 0}, {3, 1},
                                      {3, 2}, {4, 0}, {4, 1}, {4, 2}, {4, 3}};
    for (const GainCase &g : GainTables()) {
        SCOPED_TRACE(g.name);
        for (int r = 0; r < g.rows; ++r) {
            const double *row = g.table + 20 * r;
            for (int j = 0; j < 20; ++j)
                EXPECT_TRUE(IsSixDecimal(row[j])) << "row " << r << " entry " << j;
            for (int j = 0; j < 5; ++j)
                EXPECT_LE(OffGrid(row[j], 1.0 / 16384), 5e-7 + 1e-12) << "row " << r << " tap " << j;
            for (int p = 0; p < 15; ++p) {
                // The stored entry is negative, so adding the product should cancel it. The bound
                // is one unit of the sixth decimal, twice what rounding alone can leave.
                const double product = row[kPairs[p][0]] * row[kPairs[p][1]];
                EXPECT_LE(std::fabs(row[5 + p] + product), 1e-6 + 1e-12)
                    << "row " << r << " entry " << 5 + p;
            }
        }
    }
}

TEST(AcbkGainTables, TapRangeAndDistinctRows) {
    for (const GainCase &g : GainTables()) {
        SCOPED_TRACE(g.name);
        // Starting from 0.0 is sound because row 0 is all zeros, so zero is among the taps anyway.
        double lo = 0.0, hi = 0.0;
        std::vector<std::vector<double>> rows;
        for (int r = 0; r < g.rows; ++r) {
            // Holds all 20 entries despite its name; the bound begin() + 5 keeps the products out
            // of the range.
            const std::vector<double> taps = Row(g.table, 20, r);
            lo = std::min(lo, *std::min_element(taps.begin(), taps.begin() + 5));
            hi = std::max(hi, *std::max_element(taps.begin(), taps.begin() + 5));
            rows.push_back(taps);
        }
        EXPECT_EQ(lo, g.tapMin);
        EXPECT_EQ(hi, g.tapMax);
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(std::adjacent_find(rows.begin(), rows.end()), rows.end());
    }
}

TEST(Tabgain, StatedEntriesOrderAndRounding) {
    for (const GainCase &g : GainTables()) {
        SCOPED_TRACE(g.name);
        for (const auto &[r, v] : g.statedGain)
            EXPECT_EQ(g.tabgain[r], v) << "entry " << r;
        for (int r = 0; r < g.rows; ++r) {
            // Row 0 has zero taps and therefore no gain, yet its entry is 0.125: the table has a
            // floor.
            EXPECT_GE(g.tabgain[r], 0.125) << "entry " << r;
            EXPECT_TRUE(IsSixDecimal(g.tabgain[r])) << "entry " << r;
            EXPECT_LE(OffGrid(g.tabgain[r], 1.0 / 8192), 5e-7 + 1e-12) << "entry " << r;
            // Comparing the two conditions checks both directions: entries before below are under
            // 1.0 and the rest are not.
            EXPECT_EQ(g.tabgain[r] < 1.0, r < g.below) << "entry " << r;
            if (r > 0) {
                EXPECT_GE(g.tabgain[r], g.tabgain[r - 1]) << "entry " << r;
            }
        }
    }
}

// Each entry is the worst-case gain of its row (at least 0.125), the fixed
// entries included.
TEST(Tabgain, MatchesWorstCaseGainOfRow) {
    // The tolerance has little room to shrink. The taps of row 84 in the 85-row table are all
    // positive, so the peak is their sum at w = 0, 1.859436, while the stored entry is 1.862183, a
    // difference of 0.002747.
    for (const GainCase &g : GainTables()) {
        SCOPED_TRACE(g.name);
        for (int r = 0; r < g.rows; ++r)
            EXPECT_NEAR(g.tabgain[r], std::max(WorstCaseGain(g.table + 20 * r), 0.125), 0.003)
                << "row " << r;
    }
}

// ---------------------------------------------------------------------------
// ACELP pitch-enhancement gains

TEST(Gain170, FixedEntriesZerosAndRange) {
    static const double kHead[10] = {0.0,      0.075958, 0.0,      0.15921,  0.188324,
                                     0.120636, 0.316284, 0.285553, 0.269867, 0.286743};
    static const double kTail[10] = {0.0,      0.0, 0.698334, 0.65921,  0.0,
                                     0.782776, 0.0, 0.953766, 0.767334, 0.549255};
    static const int kZero[9] = {25, 31, 38, 44, 49, 74, 84, 106, 151};
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(gain170[i], kHead[i]) << "entry " << i;
        EXPECT_EQ(gain170[160 + i], kTail[i]) << "entry " << 160 + i;
    }
    for (int i : kZero)
        EXPECT_EQ(gain170[i], 0.0) << "entry " << i;
    for (int i = 0; i < 170; ++i) {
        // This holds one way only: 60 in epsi170 requires a zero gain, but a zero gain does not
        // require 60.
        if (epsi170[i] == 60) {
            EXPECT_EQ(gain170[i], 0.0) << "entry " << i;
        }
        EXPECT_GE(gain170[i], 0.0) << "entry " << i;
        EXPECT_TRUE(IsSixDecimal(gain170[i])) << "entry " << i;
    }
    // max_element returns the first maximum, so no earlier entry reaches that of 97; with the
    // value below, every gain stays under 1.
    EXPECT_EQ(std::max_element(gain170, gain170 + 170) - gain170, 97);
    EXPECT_EQ(gain170[97], 0.986389);
}

// ---------------------------------------------------------------------------
// Formula tables

TEST(StatedTables, CosineTable) {
    EXPECT_EQ(CosineTable[0], 1.0);
    EXPECT_EQ(CosineTable[128], 0.0);
    EXPECT_EQ(CosineTable[256], -1.0);
    for (int i = 0; i < 512; ++i) {
        SCOPED_TRACE(i);
        // The bound is just over one step of 1/32768 (3.05e-5), not half a step, so an entry need
        // not be the nearest multiple.
        EXPECT_NEAR(CosineTable[i], std::cos(2.0 * std::numbers::pi * i / 512), 3.1e-5);
        EXPECT_LE(OffGrid(CosineTable[i], 1.0 / 32768), SixDigitSlack(CosineTable[i]));
        // At i = 0 the mirrored index would be 512, one past the end.
        if (i > 0) {
            EXPECT_EQ(CosineTable[512 - i], CosineTable[i]);
        }
        // Beyond 256 the mirrored index would be negative.
        if (i <= 256) {
            EXPECT_EQ(CosineTable[256 - i], -CosineTable[i]);
        }
    }
}

TEST(StatedTables, HammingWindowTable) {
    // Dividing by 179 puts both end points at 0.08 and the window's centre between entries 89 and
    // 90, which therefore share the peak value 0.999929.
    for (int i = 0; i < 180; ++i)
        EXPECT_NEAR(HammingWindowTable[i], 0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * i / 179), 1e-6)
            << "entry " << i;
    EXPECT_EQ(HammingWindowTable[0], 0.08);
    EXPECT_EQ(HammingWindowTable[179], 0.08);
    EXPECT_EQ(HammingWindowTable[89], 0.999929);
    EXPECT_EQ(HammingWindowTable[90], 0.999929);
}

int64_t Binomial(int n, int k) {
    // Needed by the table's last columns: row 0, column 25 asks for 5 out of 4, which is 0.
    if (k < 0 || n < k)
        return 0;
    int64_t c = 1;
    // Multiplying before dividing keeps each division exact, since after step i the value is the
    // binomial of n - k + i over i. For 5 over 2: 1 * 4 / 1 = 4, then 4 * 5 / 2 = 10.
    for (int i = 1; i <= k; ++i)
        c = c * (n - k + i) / i;
    return c;
}

TEST(StatedTables, CombinatorialAndMaxPosTables) {
    // Row 5 chooses nothing, so it is 1 in every column, the last (0 over 0) included.
    for (int r = 0; r < 6; ++r)
        for (int i = 0; i < 30; ++i)
            EXPECT_EQ(CombinatorialTable[r][i], Binomial(29 - i, 5 - r)) << "row " << r << " column " << i;
    // Even subframes count the choices of 6 places out of 30, 593775; odd ones 5 out of 30,
    // 142506.
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ(MaxPosTable[s], Binomial(30, s % 2 == 0 ? 6 : 5)) << "subframe " << s;
}

}  // namespace
