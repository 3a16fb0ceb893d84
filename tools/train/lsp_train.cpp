// SPDX-License-Identifier: BSD-2-Clause
// LSP codebooks: weighted k-means on the quantiser's own residuals and
// weights, refining the current codebook or (LBG) growing one from scratch by
// splitting. Rows 0, 1, 2 and 255 are the stated rows: they take part in the
// quantisation but never move. The column range of the current codebook is
// kept, each extreme taken by the row nearest to it.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

#include "train.h"

namespace train {

namespace {

constexpr int FixedRows[] = {0, 1, 2, LspRows - 1};
constexpr size_t Rows = LspRows;
constexpr int SplitIters = 10;   // k-means iterations after each split
constexpr int FinalIters = 30;   // ... once all rows exist
constexpr int RefineIters = 10;  // ... when refining the current codebook

bool IsFixed(int r)
{
    return std::find(std::begin(FixedRows), std::end(FixedRows), r) != std::end(FixedRows);
}

using Vec = std::array<double, 4>;

// One band's training data and codebook.
struct Band {
    int Start, Dim;
    const std::vector<LspFrame> &Frames;
    std::vector<Vec> Code;     // the fixed rows, then the free ones
    std::vector<int> Cell;     // row of each frame
    std::vector<double> Err;   // weighted error of each frame

    Band(const std::vector<LspFrame> &frames, int b, const TableSet &t, bool freeRows)
        : Start(0), Dim(LspDim[b]), Frames(frames), Cell(frames.size()), Err(frames.size())
    {
        for (int i = 0; i < b; i++) Start += LspDim[i];
        for (int r : FixedRows) Code.push_back(Row(t, b, r));
        for (int r = 0; freeRows && r < LspRows; r++)
            if (!IsFixed(r)) Code.push_back(Row(t, b, r));
    }

    Vec Row(const TableSet &t, int b, int r) const
    {
        Vec c{};
        for (int j = 0; j < Dim; j++) c[j] = LspValue(t.Band[b][r * Dim + j]);
        return c;
    }

    double X(size_t f, int j) const { return Frames[f].X[Start + j]; }
    double W(size_t f, int j) const { return Frames[f].W[Start + j]; }

    // The quantiser's search: largest 2 x.wc - c.wc, the first row on ties.
    void Assign()
    {
        for (size_t f = 0; f < Frames.size(); f++) {
            double best = -1.0;
            int bestRow = 0;
            for (size_t r = 0; r < Code.size(); r++) {
                double xt = 0.0, ct = 0.0;
                for (int j = 0; j < Dim; j++) {
                    const double t = W(f, j) * Code[r][j];
                    xt += X(f, j) * t;
                    ct += Code[r][j] * t;
                }
                if (2.0 * xt - ct > best) {
                    best = 2.0 * xt - ct;
                    bestRow = static_cast<int>(r);
                }
            }
            Cell[f] = bestRow;
            Err[f] = 0.0;
            for (int j = 0; j < Dim; j++) {
                const double d = X(f, j) - Code[bestRow][j];
                Err[f] += W(f, j) * d * d;
            }
        }
    }

    double MeanErr() const
    {
        return std::accumulate(Err.begin(), Err.end(), 0.0) / static_cast<double>(Err.size());
    }

    // Per row and dimension: sum of the weights, of weight times value and of
    // weight times squared distance to the row.
    void Sums(std::vector<Vec> &sw, std::vector<Vec> &swx, std::vector<Vec> &swd) const
    {
        sw.assign(Code.size(), Vec{});
        swx.assign(Code.size(), Vec{});
        swd.assign(Code.size(), Vec{});
        for (size_t f = 0; f < Frames.size(); f++)
            for (int j = 0; j < Dim; j++) {
                const double d = X(f, j) - Code[Cell[f]][j];
                sw[Cell[f]][j] += W(f, j);
                swx[Cell[f]][j] += W(f, j) * X(f, j);
                swd[Cell[f]][j] += W(f, j) * d * d;
            }
    }

    // Weighted centroids c_j = sum w_j x_j / sum w_j of the free rows; an
    // empty row moves onto the worst-coded frame.
    void Update()
    {
        std::vector<Vec> sw, swx, swd;
        Sums(sw, swx, swd);
        for (size_t r = std::size(FixedRows); r < Code.size(); r++) {
            if (sw[r][0] == 0.0) {
                const size_t worst = std::max_element(Err.begin(), Err.end()) - Err.begin();
                for (int j = 0; j < Dim; j++) Code[r][j] = X(worst, j);
                Err[worst] = 0.0;
                continue;
            }
            for (int j = 0; j < Dim; j++) Code[r][j] = swx[r][j] / sw[r][j];
        }
    }

    void Iterate(int iters)
    {
        for (int i = 0; i < iters; i++) {
            Assign();
            Update();
        }
        Assign();
    }

    // Splits the free rows with the largest total error (all of them while
    // the count may double) into two, each moved by a quarter of the row's
    // weighted spread per dimension.
    void Split()
    {
        const size_t free = Code.size() - std::size(FixedRows);
        const size_t n = std::min(free, Rows - Code.size());
        std::vector<double> total(Code.size(), 0.0);
        for (size_t f = 0; f < Frames.size(); f++) total[Cell[f]] += Err[f];
        std::vector<Vec> sw, swx, swd;
        Sums(sw, swx, swd);
        std::vector<size_t> order(free);
        std::iota(order.begin(), order.end(), std::size(FixedRows));
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return total[a] > total[b]; });
        for (size_t i = 0; i < n; i++) {
            const size_t r = order[i];
            Vec other = Code[r];
            for (int j = 0; j < Dim; j++) {
                const double spread = sw[r][j] > 0.0 ? std::sqrt(swd[r][j] / sw[r][j]) : 0.0;
                const double d = 0.25 * std::max(spread, 1.0 / LspUnit);
                Code[r][j] += d;
                other[j] -= d;
            }
            Code.push_back(other);
        }
    }

    // LBG: one row at the weighted mean, split until all rows exist.
    void Grow()
    {
        Vec mean{};
        for (int j = 0; j < Dim; j++) {
            double sw = 0.0, swx = 0.0;
            for (size_t f = 0; f < Frames.size(); f++) {
                sw += W(f, j);
                swx += W(f, j) * X(f, j);
            }
            mean[j] = swx / sw;
        }
        Code.push_back(mean);
        Iterate(SplitIters);
        while (Code.size() < Rows) {
            Split();
            Iterate(Code.size() < Rows ? SplitIters : FinalIters);
        }
    }
};

using Units = std::array<int64_t, 4>;

// The band's trained rows in units of 1/128 into the table: within the
// current column range, each column's extremes reached, all rows distinct,
// the free rows in order of energy.
void StoreBand(const Band &band, int b, TableSet &t)
{
    const int n = band.Dim;
    std::vector<int64_t> &tab = t.Band[b];
    int64_t lo[4], hi[4];
    for (int j = 0; j < n; j++) {
        lo[j] = hi[j] = 0;
        for (size_t r = 0; r < Rows; r++) {
            lo[j] = std::min(lo[j], tab[r * n + j]);
            hi[j] = std::max(hi[j], tab[r * n + j]);
        }
    }
    std::vector<Units> fixed, rows;
    for (int r : FixedRows) {
        Units q{};
        for (int j = 0; j < n; j++) q[j] = tab[r * n + j];
        fixed.push_back(q);
    }
    for (size_t i = fixed.size(); i < band.Code.size(); i++) {
        Units q{};
        for (int j = 0; j < n; j++)
            q[j] = std::clamp<int64_t>(std::llround(band.Code[i][j] * LspUnit), lo[j], hi[j]);
        rows.push_back(q);
    }

    auto reaches = [&](int j, int64_t v) {
        auto has = [&](const Units &q) { return q[j] == v; };
        return std::any_of(fixed.begin(), fixed.end(), has) || std::any_of(rows.begin(), rows.end(), has);
    };
    for (int j = 0; j < n; j++)
        for (const int64_t v : {lo[j], hi[j]})
            if (!reaches(j, v))
                std::min_element(rows.begin(), rows.end(), [&](const Units &a, const Units &c) {
                    return std::llabs(a[j] - v) < std::llabs(c[j] - v);
                })->at(j) = v;

    // A row that rounding made equal to another moves, one step at a time
    // and one column after the other, until it is distinct.
    for (size_t i = 0; i < rows.size(); i++) {
        auto taken = [&]() {
            for (size_t k = 0; k < rows.size(); k++)
                if (k != i && rows[k] == rows[i]) return true;
            return std::find(fixed.begin(), fixed.end(), rows[i]) != fixed.end();
        };
        for (int step = 1; taken(); step++) {
            const int j = step % n;
            rows[i][j] = std::clamp<int64_t>(rows[i][j] + ((step / n) % 2 ? -1 : 1), lo[j], hi[j]);
        }
    }
    for (int j = 0; j < n; j++) Require(reaches(j, lo[j]) && reaches(j, hi[j]), "codebook column range");

    auto energy = [&](const Units &q) {
        int64_t e = 0;
        for (int j = 0; j < n; j++) e += q[j] * q[j];
        return e;
    };
    std::sort(rows.begin(), rows.end(), [&](const Units &a, const Units &c) {
        return energy(a) != energy(c) ? energy(a) < energy(c) : a < c;
    });
    for (size_t r = 0, next = 0; r < Rows; r++) {
        if (IsFixed(static_cast<int>(r))) continue;
        for (int j = 0; j < n; j++) tab[r * n + j] = rows[next][j];
        next++;
    }
}

}  // namespace

void LspError(const std::vector<LspFrame> &frames, const TableSet &t, double err[LspBands])
{
    for (int b = 0; b < LspBands; b++) {
        Band band(frames, b, t, true);
        band.Assign();
        err[b] = band.MeanErr();
    }
}

void DesignLsp(const std::vector<LspFrame> &frames, bool fromScratch, TableSet &t,
               double errBefore[LspBands], double errAfter[LspBands])
{
    LspError(frames, t, errBefore);
    for (int b = 0; b < LspBands; b++) {
        Band band(frames, b, t, !fromScratch);
        if (fromScratch)
            band.Grow();
        else
            band.Iterate(RefineIters);
        StoreBand(band, b, t);
    }
    LspError(frames, t, errAfter);
}

}  // namespace train
