// SPDX-License-Identifier: BSD-2-Clause
// tablegen: writes codec/tab2_trained.inc, the first version of the codec's
// designed tables:
//   Band0Tb8, Band1Tb8, Band2Tb8   LSP split-VQ codebooks, trained by k-means
//                                  on synthetic LSP prediction residuals;
//   AcbkGainTable085/170           5-tap pitch predictor rows (taps, negated
//                                  squares and cross products), sorted by
//                                  worst-case gain;
//   tabgain85/170                  the worst-case gain of each row;
//   gain170                        the ACELP pitch-enhancement gain of each
//                                  170-row gain vector.
// The fixed rows and entries the codec relies on are kept as given.
//
// Usage: tablegen [output file]   (standard output without an argument)
//
// Reproducible bit for bit: fixed seeds, and only +, -, *, / and sqrt in
// double precision (all correctly rounded) and exact rounding to integers on
// the way to a stored value.
// Every stored value is an exact rational (k/128, k/16384, k/8192 or an
// integer number of millionths) printed by integer arithmetic, never by the
// C library's floating-point formatting (tabfmt.h, shared with tools/train).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tabfmt.h"

namespace {

using namespace tabfmt;

// ---------------------------------------------------------------------------
// Exact rounding and printing

void Require(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "tablegen: design check failed: %s\n", what);
        std::exit(1);
    }
}

// The double that a printed decimal literal stands for.
double Parse(const std::string &s) { return std::strtod(s.c_str(), nullptr); }

// A stated decimal x that must be an exact print of k/den: returns k.
int64_t StatedMultiple(double x, int64_t den, bool sixDecimals) {
    const int64_t k = std::llround(x * static_cast<double>(den));
    if (sixDecimals)
        Require(Micro(k, den) == std::llround(x * 1e6), "stated six-decimal value");
    else
        Require(Parse(Sig6Of128th(k)) == x, "stated six-digit value");
    return k;
}

// ---------------------------------------------------------------------------
// Deterministic random numbers (64-bit linear congruential generator)

struct Lcg {
    uint64_t state;
    double Uniform() {  // in [0, 1), 53 bits
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) * (1.0 / 9007199254740992.0);
    }
};

// ---------------------------------------------------------------------------
// LSP split-VQ codebooks

constexpr int kCodebookRows = 256;

struct BandSpec {
    const char *name;
    int dim;
    double row1[4], row2[4], row255[4];
    double colMin[4], colMax[4];
    uint64_t seed;
};

const BandSpec kBands[3] = {
    {"Band0Tb8", 3,
     {-2.10938, -10.7188, -8.0625}, {-4.22656, -12.8906, -10.7969}, {13.2266, 37.4453, 46.9688},
     {-16.7969, -25.1406, -31.2422}, {26.4141, 37.4453, 46.9688}, 0x4c53503042ULL},
    {"Band1Tb8", 3,
     {-16.5156, -10.1719, 0.59375}, {-20.7188, -9.98438, -10.6875}, {31.5234, 41.6719, 38.375},
     {-30.8281, -37.2188, -35.2344}, {36.2422, 41.6719, 38.375}, 0x4c53503142ULL},
    {"Band2Tb8", 4,
     {4.69531, 4.0, -4.23438, 2.60938}, {3.34375, 8.49219, -3.78125, -1.03125},
     {22.8359, 27.4766, 20.0547, 10.2969},
     {-36.9844, -32.3281, -28.1953, -20.3125}, {28.625, 27.4766, 20.2109, 16.8047},
     0x4c53503242ULL},
};

using Vec = std::array<double, 4>;

double Dist2(const Vec &a, const Vec &b, int dim) {
    double d = 0.0;
    for (int j = 0; j < dim; ++j)
        d += (a[j] - b[j]) * (a[j] - b[j]);
    return d;
}

// Synthetic LSP prediction residuals of one band: roughly Gaussian with a
// heavier tail, neighbouring LSPs correlated (0.6), each side of zero scaled
// to the band's range, clipped to it.
std::vector<Vec> TrainingSet(const BandSpec &b, int count) {
    Lcg rng{b.seed};
    std::vector<Vec> set(count);
    for (Vec &v : set) {
        const double tail = rng.Uniform() < 0.2 ? 2.2 : 1.0;
        double y = 0.0;
        for (int j = 0; j < b.dim; ++j) {
            double z = 0.0;
            for (int i = 0; i < 4; ++i)
                z += rng.Uniform();
            z = (z - 2.0) * 1.7320508075688772 * tail;  // unit variance before the tail
            y = j == 0 ? z : 0.6 * y + 0.8 * z;
            const double x = y >= 0.0 ? y * (b.colMax[j] / 3.6) : y * (-b.colMin[j] / 3.6);
            v[j] = std::clamp(x, b.colMin[j], b.colMax[j]);
        }
    }
    return set;
}

// Lloyd's k-means with the fixed rows (0, 1, 2, 255) held in place.
std::vector<Vec> Train(const BandSpec &b, const std::vector<Vec> &set) {
    std::vector<Vec> code(kCodebookRows, Vec{});
    std::vector<bool> fixed(kCodebookRows, false);
    for (int j = 0; j < b.dim; ++j) {
        code[1][j] = b.row1[j];
        code[2][j] = b.row2[j];
        code[255][j] = b.row255[j];
    }
    fixed[0] = fixed[1] = fixed[2] = fixed[255] = true;
    for (int r = 3, i = 0; r < 255; ++r, ++i)
        code[r] = set[i];  // the set is in random order already

    std::vector<int> cell(set.size());
    std::vector<double> err(set.size());
    for (int iter = 0; iter < 40; ++iter) {
        for (size_t n = 0; n < set.size(); ++n) {
            int best = 0;
            double bestD = Dist2(set[n], code[0], b.dim);
            for (int r = 1; r < kCodebookRows; ++r) {
                const double d = Dist2(set[n], code[r], b.dim);
                if (d < bestD) {
                    bestD = d;
                    best = r;
                }
            }
            cell[n] = best;
            err[n] = bestD;
        }
        std::vector<Vec> sum(kCodebookRows, Vec{});
        std::vector<int> count(kCodebookRows, 0);
        for (size_t n = 0; n < set.size(); ++n) {
            for (int j = 0; j < b.dim; ++j)
                sum[cell[n]][j] += set[n][j];
            ++count[cell[n]];
        }
        for (int r = 0; r < kCodebookRows; ++r) {
            if (fixed[r])
                continue;
            if (count[r] == 0) {  // empty cell: move it onto the worst-coded sample
                const size_t worst = std::max_element(err.begin(), err.end()) - err.begin();
                code[r] = set[worst];
                err[worst] = 0.0;
                continue;
            }
            for (int j = 0; j < b.dim; ++j)
                code[r][j] = sum[r][j] / count[r];
        }
    }
    return code;
}

// The trained codebook in units of 1/128: rounded, stretched so that each
// column reaches its stated minimum and maximum (the most extreme free row of
// that column takes it), free rows 3..254 ordered by energy.
std::vector<std::array<int64_t, 4>> BuildCodebook(const BandSpec &b) {
    const std::vector<Vec> code = Train(b, TrainingSet(b, 64 * kCodebookRows));
    std::vector<std::array<int64_t, 4>> q(kCodebookRows, std::array<int64_t, 4>{});
    int64_t lo[4], hi[4];
    for (int j = 0; j < b.dim; ++j) {
        lo[j] = StatedMultiple(b.colMin[j], 128, false);
        hi[j] = StatedMultiple(b.colMax[j], 128, false);
        q[1][j] = StatedMultiple(b.row1[j], 128, false);
        q[2][j] = StatedMultiple(b.row2[j], 128, false);
        q[255][j] = StatedMultiple(b.row255[j], 128, false);
    }
    for (int r = 3; r < 255; ++r)
        for (int j = 0; j < b.dim; ++j)
            q[r][j] = std::clamp<int64_t>(std::llround(code[r][j] * 128.0), lo[j], hi[j]);

    for (int j = 0; j < b.dim; ++j) {
        for (const int64_t target : {lo[j], hi[j]}) {
            bool present = false;
            for (int r = 0; r < kCodebookRows; ++r)
                present = present || q[r][j] == target;
            if (present)
                continue;
            int pick = 3;
            for (int r = 4; r < 255; ++r) {
                const bool further = target < 0 ? q[r][j] < q[pick][j] : q[r][j] > q[pick][j];
                if (further)
                    pick = r;
            }
            q[pick][j] = target;
        }
    }

    auto energy = [&](const std::array<int64_t, 4> &v) {
        int64_t e = 0;
        for (int j = 0; j < b.dim; ++j)
            e += v[j] * v[j];
        return e;
    };
    std::sort(q.begin() + 3, q.begin() + 255, [&](const auto &x, const auto &y) {
        const int64_t ex = energy(x), ey = energy(y);
        return ex != ey ? ex < ey : x < y;
    });

    std::vector<std::array<int64_t, 4>> sorted(q.begin(), q.end());
    std::sort(sorted.begin(), sorted.end());
    Require(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end(),
            "codebook rows are distinct");
    for (int j = 0; j < b.dim; ++j) {
        int64_t mn = q[0][j], mx = q[0][j];
        for (const auto &v : q) {
            mn = std::min(mn, v[j]);
            mx = std::max(mx, v[j]);
        }
        Require(mn == lo[j] && mx == hi[j], "codebook column range");
    }
    return q;
}

void PrintCodebook(std::ostream &out, const BandSpec &b) {
    const auto q = BuildCodebook(b);
    out << "constexpr double " << b.name << "[" << kCodebookRows * b.dim << "] = {\n";
    for (int r = 0; r < kCodebookRows; ++r) {
        out << "   ";
        for (int j = 0; j < b.dim; ++j)
            out << " " << Sig6Of128th(q[r][j]) << ",";
        out << "\n";
    }
    out << "};\n\n";
}

// ---------------------------------------------------------------------------
// Adaptive-codebook gain tables

struct Row {
    int64_t k[5];  // taps in units of 1/16384
    double Tap(int j) const { return static_cast<double>(Micro(k[j], kTapDen)) / 1e6; }
    void Taps(double b[5]) const {
        for (int j = 0; j < 5; ++j)
            b[j] = Tap(j);
    }
    double Wcg() const {
        double b[5];
        Taps(b);
        return WorstCaseGain(b);
    }
    double Sum() const {
        double s = 0.0;
        for (int j = 0; j < 5; ++j)
            s += Tap(j);
        return s;
    }
};

// Tap shapes, all summing to 1. u is the position between the taps at which
// the shape is centred (u = 2 - fractional delay: u = 2 is b2, the lag itself;
// u = 0 is b0, lag + 2). Lag(u) is five-point Lagrange interpolation: sharp,
// with negative side lobes off the integer positions. Bump(u) is a broad
// positive low-pass window. rho blends from the first to the second.
void Shape(double u, double rho, double s[5]) {
    double bump[5], bumpSum = 0.0;
    for (int j = 0; j < 5; ++j) {
        const double t = (j - u) / 3.0;
        bump[j] = t * t < 1.0 ? (1.0 - t * t) * (1.0 - t * t) : 0.0;
        bumpSum += bump[j];
    }
    for (int j = 0; j < 5; ++j) {
        double lag = 1.0;
        for (int m = 0; m < 5; ++m)
            if (m != j)
                lag *= (u - m) / (j - m);
        s[j] = (1.0 - rho) * lag + rho * (bump[j] / bumpSum);
    }
}

// The derived entries (below) are rounded products of the exact taps; the
// codec multiplies stored six-decimal taps. Large taps can push the two more
// than 1e-6 apart, so such taps move by a few 1/16384 steps to a value whose
// six-decimal print is closer to it.
bool DerivedAgrees(const Row &row, int i, int j) {
    const int64_t d = -Micro(row.k[i] * row.k[j], int64_t{kTapDen} * kTapDen);
    return std::fabs(static_cast<double>(d) / 1e6 + row.Tap(i) * row.Tap(j)) <= 0.9e-6;
}

double PrintError(int64_t k) {
    return std::fabs(static_cast<double>(k) / kTapDen - static_cast<double>(Micro(k, kTapDen)) / 1e6);
}

void Settle(Row &row, int fixedTap) {
    for (int pass = 0; pass < 10; ++pass) {
        int bad = -1;
        for (int i = 0; i < 5 && bad < 0; ++i)
            for (int j = 0; j <= i && bad < 0; ++j)
                if (!DerivedAgrees(row, i, j)) {
                    int pick = std::llabs(row.k[i]) >= std::llabs(row.k[j]) ? i : j;
                    if (pick == fixedTap || PrintError(row.k[pick]) <= 1.6e-7)
                        pick = pick == i ? j : i;
                    bad = pick;
                }
        if (bad < 0)
            return;
        Require(bad != fixedTap, "derived entries of a fixed tap");
        for (int d = 0; d <= 16; ++d) {
            if (PrintError(row.k[bad] + d) <= 1.6e-7) {
                row.k[bad] += d;
                break;
            }
            if (PrintError(row.k[bad] - d) <= 1.6e-7) {
                row.k[bad] -= d;
                break;
            }
        }
    }
    Require(false, "derived entries settle");
}

Row Scaled(const double s[5], double gain) {
    Row row{};
    for (int j = 0; j < 5; ++j)
        row.k[j] = std::llround(gain * s[j] * kTapDen);
    Settle(row, -1);
    return row;
}

struct GainSpec {
    const char *tableName, *tabgainName;
    int rows, below;                 // rows with worst-case gain below 1.0
    double tapMin, tapMax;           // stated tap range
    double first[5], last[5];        // stated taps of row 1 and of the last row
    std::vector<std::pair<int, double>> tabgain;  // stated entries
    double maxTapGain, minTapGain;   // where the extreme-tap rows go (target gain)
    int minTapEpsi;                  // lag offset of the most negative tap's row
                                     // (170-row table only)
};

const GainSpec kGain85 = {"AcbkGainTable085", "tabgain85", 85, 51, -0.352295, 1.067993,
                          {0.048828, 0.091309, 0.010193, -0.015625, -0.02063},
                          {0.358948, 0.560059, 0.495544, 0.240112, 0.204773},
                          {{0, 0.125}, {1, 0.159668}, {2, 0.232666}, {3, 0.279663},
                           {50, 0.991089}, {51, 1.001953}, {83, 1.785767}, {84, 1.862183}},
                          1.3, 0.9, 0};
const GainSpec kGain170 = {"AcbkGainTable170", "tabgain170", 170, 93, -0.58783, 1.154419,
                           {0.047363, 0.012939, 0.04364, 0.040894, 0.049377},
                           {0.323303, 0.511108, 0.541504, 0.469604, 0.399048},
                           {{0, 0.125}, {1, 0.194214}, {2, 0.204834}, {3, 0.230835},
                            {92, 0.999023}, {93, 1.000977}, {168, 1.733154}, {169, 2.247192}},
                           1.35, 1.46, 2};

// Lag offsets of the ACELP pitch enhancement for the 170 rows (60: none).
const int kEpsi170[170] = {
    60, 0, 60, 0, 1, 0, 0, 1, -1, 1, 0, -1, 2, -2, 0, 1, 0, 0, -1, 0,
    0, 0, 1, 0, -1, -1, 1, -1, 1, -2, 1, -1, 60, 0, 0, 1, 1, 0, 1, 1,
    -1, 1, -1, -1, -1, 0, 60, -2, 0, 1, 0, -1, 1, 1, 0, 1, 2, -1, 0, 1,
    0, 0, 0, 60, -1, 1, 1, 2, -1, 1, -1, 60, -1, 0, 1, 0, -1, 0, 0, 0,
    1, -1, 0, 1, -1, 0, -1, 0, 1, 60, 0, 0, 1, 1, 0, 2, 1, 0, 1, -2,
    0, -1, 1, 0, -1, 1, 0, 0, 1, 0, 0, 0, 60, 1, 1, -1, -1, 2, -2, 0,
    -1, -1, 60, 2, 60, 0, 0, 60, 0, 0, 0, -2, 60, -1, 0, 60, 0, 2, 0, 0,
    -1, 0, 1, 2, 60, 1, 1, 1, 0, 0, 60, 0, 60, 0, 0, 60, 60, -1, 0, 0,
    60, 60, 1, 0, 60, 2, 60, -2, -2, 0,
};

class GainDesign {
public:
    explicit GainDesign(const GainSpec &table) : table_(table) {
        kMin_ = StatedMultiple(table.tapMin, kTapDen, true);
        kMax_ = StatedMultiple(table.tapMax, kTapDen, true);
        // General rows keep clear of the extremes, which belong to two rows.
        capLo_ = table.tapMin * 0.97;
        capHi_ = table.tapMax * 0.97;
    }

    std::vector<Row> Build() {
        const int n = table_.rows;
        std::vector<Row> rows(n);
        rows[0] = Row{};
        for (int j = 0; j < 5; ++j) {
            rows[1].k[j] = StatedMultiple(table_.first[j], kTapDen, true);
            rows[n - 1].k[j] = StatedMultiple(table_.last[j], kTapDen, true);
        }
        int maxRow = -1, minRow = -1;
        for (int r = 2; r < n - 1; ++r) {
            const double t = Target(r);
            double u, rho;
            ShapeFor(r, t, u, rho);
            if (Stated(r) > 0.0) {
                rows[r] = Anchor(u, rho, Stated(r));
            } else if (maxRow < 0 && t >= table_.maxTapGain && u == 2.0) {
                rows[r] = MaxTapRow(t);
                maxRow = r;
            } else if (minRow < 0 && t >= table_.minTapGain && MinTapAllowed(r)) {
                rows[r] = MinTapRow(t);
                minRow = r;
            } else {
                rows[r] = General(u, rho, t);
            }
        }
        Require(maxRow > 0 && minRow > 0, "extreme-tap rows placed");
        Check(rows);
        return rows;
    }

    // The stored tabgain entries (units of 1/8192), stated ones as stated.
    std::vector<int64_t> Tabgain(const std::vector<Row> &rows) const {
        std::vector<int64_t> g(rows.size());
        for (size_t r = 0; r < rows.size(); ++r)
            g[r] = TabgainUnits(rows[r].Wcg());
        for (const auto &[r, v] : table_.tabgain)
            g[r] = std::llround(v * 8192.0);
        return g;
    }

private:
    double Stated(int r) const {
        for (const auto &[i, v] : table_.tabgain)
            if (i == r)
                return v;
        return 0.0;
    }

    // Worst-case gain aimed at for row r: evenly spaced between the stated
    // entries, so that rows 0..below-1 stay under 1.0 and the rest above.
    double Target(int r) const {
        const double st = Stated(r);
        if (st > 0.0)
            return st;
        const int b = table_.below, n = table_.rows;
        const int a0 = r < b ? 3 : b, a1 = r < b ? b - 1 : n - 2;
        return Stated(a0) + (Stated(a1) - Stated(a0)) * (r - a0) / (a1 - a0);
    }

    // Centre and breadth of row r's shape. The 170-row table follows the
    // enhancement lag offsets: the shape is centred on lag + offset, with a
    // small fractional jitter; an offset of 60 (no enhancement) gets a
    // half-sample delay, equally far from two lags. The 85-row table cycles
    // through fractional delays of up to one sample. Breadth grows with the
    // gain: strongly periodic high-gain vectors are low-pass.
    void ShapeFor(int r, double t, double &u, double &rho) const {
        static const double kJitter[6] = {0.0, 0.25, -0.25, 0.0, 0.125, -0.125};
        static const double kDelay85[12] = {0.0, 0.5, -0.5, 0.25, -0.25, 1.0,
                                            0.0, -1.0, 0.75, -0.75, 0.125, -0.125};
        static const double kRho[5] = {0.2, 0.5, 0.35, 0.65, 0.1};
        double delay;
        if (table_.rows == 170) {
            const int e = kEpsi170[r];
            if (e == 60) {
                delay = r % 2 == 0 ? 0.5 : -0.5;
            } else {
                delay = e + kJitter[r % 6];
                if (delay > 2.0 || delay < -2.0)
                    delay = 2.0 * e - delay;  // jitter towards the centre only
            }
        } else {
            delay = kDelay85[r % 12];
        }
        u = 2.0 - delay;
        rho = std::min(1.0, kRho[r % 5] + 0.25 * t);
    }

    bool Feasible(const Row &row) const {
        for (int j = 0; j < 5; ++j)
            if (row.Tap(j) < capLo_ || row.Tap(j) > capHi_)
                return false;
        return true;
    }

    Row ScaledToGain(double u, double rho, double t) const {
        double s[5];
        Shape(u, rho, s);
        return Scaled(s, t / WorstCaseGain(s));
    }

    // A row of the family with worst-case gain t, broadened as far as needed
    // to keep its taps within range.
    Row General(double u, double rho, double t) const {
        Row row = ScaledToGain(u, rho, t);
        if (Feasible(row))
            return row;
        double lo = rho, hi = 1.0;
        Require(Feasible(ScaledToGain(u, hi, t)), "broad shape within tap range");
        for (int it = 0; it < 40; ++it) {
            const double mid = 0.5 * (lo + hi);
            (Feasible(ScaledToGain(u, mid, t)) ? hi : lo) = mid;
        }
        return ScaledToGain(u, hi, t);
    }

    // A row at a stated tabgain position: aimed at the stated value and
    // nudged until its own rounded worst-case gain equals it.
    Row Anchor(double u, double rho, double stated) const {
        const int64_t want = std::llround(stated * 8192.0);
        for (int i = 0; i < 400; ++i) {
            const double step = (i % 2 == 0 ? 1 : -1) * ((i + 1) / 2) / 262144.0;
            const Row row = General(u, rho, stated + step);
            if (TabgainUnits(row.Wcg()) == want)
                return row;
        }
        Require(false, "row matching a stated worst-case gain");
        return Row{};
    }

    // The row that carries the largest tap: centred on b2, broadened just
    // enough that the centre tap is the stated maximum at gain t.
    Row MaxTapRow(double t) const {
        double s[5];
        Shape(2.0, 1.0, s);
        const double rho = (1.0 - table_.tapMax / t) / (1.0 - s[2]);
        Shape(2.0, rho, s);
        Row row = Scaled(s, t);
        row.k[2] = kMax_;
        Settle(row, 2);
        return row;
    }

    // The row that carries the most negative tap: interpolation far off centre
    // (1.7 samples), whose centre tap is negative, broadened to gain t.
    bool MinTapAllowed(int r) const {
        return table_.rows != 170 || kEpsi170[r] == table_.minTapEpsi;
    }
    Row MinTapRow(double t) const {
        const double u = 0.3;
        auto make = [&](double rho) {
            double s[5];
            Shape(u, rho, s);
            Row row = Scaled(s, table_.tapMin / s[2]);
            row.k[2] = kMin_;
            Settle(row, 2);
            return row;
        };
        double lo = 0.0, hi = 0.3;
        Require(make(lo).Wcg() <= t && make(hi).Wcg() >= t, "most negative tap row reachable");
        for (int it = 0; it < 50; ++it) {
            const double mid = 0.5 * (lo + hi);
            (make(mid).Wcg() < t ? lo : hi) = mid;
        }
        return make(hi);
    }

    void Check(const std::vector<Row> &rows) const {
        const std::vector<int64_t> g = Tabgain(rows);
        int64_t kLo = 0, kHi = 0;
        for (size_t r = 0; r < rows.size(); ++r) {
            for (int j = 0; j < 5; ++j) {
                kLo = std::min(kLo, rows[r].k[j]);
                kHi = std::max(kHi, rows[r].k[j]);
            }
            if (r > 0)
                Require(g[r] >= g[r - 1], "tabgain non-decreasing");
            const double w = rows[r].Wcg();
            Require(std::fabs(std::max(w, 0.125) - g[r] / 8192.0) <= 0.003,
                    "tabgain within 0.003 of the worst-case gain");
            Require((static_cast<int>(r) < table_.below) == (g[r] < 8192), "rows below 1.0");
            if (r > 0 && r + 1 < rows.size())
                Require((static_cast<int>(r) < table_.below) == (w < 1.0), "designed gains below 1.0");
            for (size_t q = 0; q < r; ++q)
                Require(!std::equal(rows[r].k, rows[r].k + 5, rows[q].k), "distinct gain rows");
        }
        Require(kLo == kMin_ && kHi == kMax_, "tap range");
    }

    const GainSpec &table_;
    int64_t kMin_, kMax_;
    double capLo_, capHi_;
};

void CheckDerived(const Row &row, const std::vector<int64_t> &m) {
    int idx = 5;
    auto check = [&](int i, int j) {
        const double prod = row.Tap(i) * row.Tap(j);
        Require(std::fabs(static_cast<double>(m[idx++]) / 1e6 + prod) <= 1e-6,
                "derived entry within 1e-6 of the product of the stored taps");
    };
    for (int j = 0; j < 5; ++j)
        check(j, j);
    for (int i = 1; i < 5; ++i)
        for (int j = 0; j < i; ++j)
            check(i, j);
}

std::vector<Row> PrintGainTables(std::ostream &out, const GainSpec &table) {
    GainDesign design(table);
    const std::vector<Row> rows = design.Build();
    std::vector<int64_t> all;
    for (const Row &row : rows) {
        const std::vector<int64_t> m = RowMicros(row.k);
        CheckDerived(row, m);
        all.insert(all.end(), m.begin(), m.end());
    }
    PrintMicros(out, table.tableName, all, 20);
    std::vector<int64_t> g;
    for (const int64_t units : design.Tabgain(rows))
        g.push_back(Micro(units, 8192));
    PrintMicros(out, table.tabgainName, g, 8);
    return rows;
}

// ---------------------------------------------------------------------------
// Pitch-enhancement gains of the 170 rows: zero where no enhancement applies
// (offset 60) and at the indices fixed to zero, stated values at the ends.
// Elsewhere the gain grows in proportion to the row's overall pitch gain
// (sum of taps) up to 0.986389 at row 97, the first strongly periodic
// amplifying row; beyond it the gain falls as 1/x so that the comb and the
// predictor together do not over-emphasise the pitch.

void PrintGain170(std::ostream &out, const std::vector<Row> &rows) {
    static const double kHead[10] = {0.0,      0.075958, 0.0,      0.15921,  0.188324,
                                     0.120636, 0.316284, 0.285553, 0.269867, 0.286743};
    static const double kTail[10] = {0.0,      0.0, 0.698334, 0.65921,  0.0,
                                     0.782776, 0.0, 0.953766, 0.767334, 0.549255};
    static const int kZero[9] = {25, 31, 38, 44, 49, 74, 84, 106, 151};
    constexpr int kPeak = 97;
    constexpr int64_t kPeakMicro = 986389;
    const double peakSum = rows[kPeak].Sum();
    std::vector<int64_t> m(170);
    for (int r = 0; r < 170; ++r) {
        if (r < 10) {
            m[r] = std::llround(kHead[r] * 1e6);
        } else if (r >= 160) {
            m[r] = std::llround(kTail[r - 160] * 1e6);
        } else if (kEpsi170[r] == 60 || std::find(kZero, kZero + 9, r) != kZero + 9) {
            m[r] = 0;
        } else {
            const double x = rows[r].Sum() / peakSum;
            const double f = x <= 1.0 ? std::max(x, 0.0) : 1.0 / x;
            m[r] = std::llround(0.986389 * f * 1e6);
        }
        Require(kEpsi170[r] != 60 || m[r] == 0, "no enhancement gain without enhancement");
    }
    Require(m[kPeak] == kPeakMicro, "enhancement gain peak");
    for (int r = 0; r < 170; ++r)
        Require(r == kPeak || (m[r] >= 0 && m[r] < kPeakMicro), "enhancement gain range");
    PrintMicros(out, "gain170", m, 8);
}

}  // namespace

int main(int argc, char **argv) {
    std::ostringstream out;
    out << "// SPDX-License-Identifier: BSD-2-Clause\n";
    out << "// Generated by tools/tablegen (see tools/tablegen/README.md); do not edit.\n\n";
    for (const BandSpec &b : kBands)
        PrintCodebook(out, b);
    PrintGainTables(out, kGain85);
    const std::vector<Row> rows170 = PrintGainTables(out, kGain170);
    PrintGain170(out, rows170);

    if (argc > 1) {
        std::ofstream file(argv[1], std::ios::binary);
        file << out.str();
        if (!file) {
            std::fprintf(stderr, "tablegen: cannot write %s\n", argv[1]);
            return 1;
        }
    } else {
        std::cout << out.str();
    }
    return 0;
}
