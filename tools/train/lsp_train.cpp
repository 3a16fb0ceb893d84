// LSP codebooks: weighted k-means (LBG with splitting from scratch, or
// refinement of the current codebook) on the quantiser's own residuals and
// weights. Rows 0, 1, 2 and 255 are the stated rows: they take part in the
// quantisation but never move. The column range of the current codebook is
// kept, each extreme taken by exactly the row nearest to it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "train.h"

namespace train {

namespace {

constexpr int FixedRows[] = {0, 1, 2, LspRows - 1};
constexpr int FreeRows = LspRows - 4;
constexpr int SplitIters = 10;   // k-means iterations after each split
constexpr int FinalIters = 30;   // ... once all rows exist
constexpr int RefineIters = 20;  // ... when refining the current codebook

bool IsFixed(int r) { return std::find(std::begin(FixedRows), std::end(FixedRows), r) != std::end(FixedRows); }

// One band's training data and codebook.
struct Band {
    int Start, Dim;
    const std::vector<LspFrame> &Frames;
    std::vector<std::array<double, 4>> Code;  // fixed rows first, then the free ones
    std::vector<int> Cell;                    // row of each frame
    std::vector<double> Err;                  // weighted error of each frame

    double X(size_t f, int j) const { return Frames[f].X[Start + j]; }
    double W(size_t f, int j) const { return Frames[f].W[Start + j]; }

    // The quantiser's search: largest 2 x.wc - c.wc, lowest row on ties.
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
                const double v = 2.0 * xt - ct;
                if (v > best) {
                    best = v;
                    bestRow = static_cast<int>(r);
                }
            }
            Cell[f] = bestRow;
            double e = 0.0;
            for (int j = 0; j < Dim; j++)
                e += W(f, j) * (X(f, j) - Code[bestRow][j]) * (X(f, j) - Code[bestRow][j]);
            Err[f] = e;
        }
    }

    double MeanErr() const
    {
        return std::accumulate(Err.begin(), Err.end(), 0.0) / static_cast<double>(Err.size());
    }

    // Weighted centroids c_j = sum w_j x_j / sum w_j of the free rows; an
    // empty row moves onto the worst-coded frame.
    void Update()
    {
        const size_t rows = Code.size();
        std::vector<std::array<double, 4>> sw(rows), swx(rows);
        std::vector<int64_t> count(rows, 0);
        for (size_t f = 0; f < Frames.size(); f++) {
            for (int j = 0; j < Dim; j++) {
                sw[Cell[f]][j] += W(f, j);
                swx[Cell[f]][j] += W(f, j) * X(f, j);
            }
            count[Cell[f]]++;
        }
        for (size_t r = 4; r < rows; r++) {
            if (count[r] == 0) {
                const size_t worst = std::max_element(Err.begin(), Err.end()) - Err.begin();
                for (int j = 0; j < Dim; j++) Code[r][j] = X(worst, j);
                Err[worst] = 0.0;
                continue;
            }
            for (int j = 0; j < Dim; j++)
                if (sw[r][j] > 0.0) Code[r][j] = swx[r][j] / sw[r][j];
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
        const size_t free = Code.size() - 4;
        const size_t n = std::min(free, static_cast<size_t>(FreeRows) - free);
        std::vector<double> total(Code.size(), 0.0);
        std::vector<std::array<double, 4>> sw(Code.size()), swd(Code.size());
        for (size_t f = 0; f < Frames.size(); f++) {
            total[Cell[f]] += Err[f];
            for (int j = 0; j < Dim; j++) {
                const double d = X(f, j) - Code[Cell[f]][j];
                sw[Cell[f]][j] += W(f, j);
                swd[Cell[f]][j] += W(f, j) * d * d;
            }
        }
        std::vector<size_t> order(free);
        std::iota(order.begin(), order.end(), 4);
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return total[a] > total[b]; });
        for (size_t i = 0; i < n; i++) {
            const size_t r = order[i];
            std::array<double, 4> other = Code[r];
            for (int j = 0; j < Dim; j++) {
                const double spread = sw[r][j] > 0.0 ? std::sqrt(swd[r][j] / sw[r][j]) : 0.0;
                const double d = 0.25 * std::max(spread, 1.0 / LspUnit);
                Code[r][j] += d;
                other[j] -= d;
            }
            Code.push_back(other);
        }
    }
};

// Current codebook of band b, fixed rows first.
std::vector<std::array<double, 4>> CurrentRows(const TableSet &t, int b, bool freeRows)
{
    std::vector<std::array<double, 4>> code(4);
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < LspDim[b]; j++)
            code[i][j] = LspValue(t.Band[b][FixedRows[i] * LspDim[b] + j]);
    for (int r = 0; freeRows && r < LspRows; r++) {
        if (IsFixed(r)) continue;
        std::array<double, 4> c{};
        for (int j = 0; j < LspDim[b]; j++) c[j] = LspValue(t.Band[b][r * LspDim[b] + j]);
        code.push_back(c);
    }
    return code;
}

// The band's trained rows in units of 1/128, within the current column
// range, each column's extremes reached, all rows distinct, free rows in
// order of energy.
void StoreBand(const Band &band, int b, TableSet &t)
{
    const int n = band.Dim;
    std::vector<int64_t> &tab = t.Band[b];
    int64_t lo[4], hi[4];
    for (int j = 0; j < n; j++) {
        lo[j] = hi[j] = tab[j];
        for (int r = 0; r < LspRows; r++) {
            lo[j] = std::min(lo[j], tab[r * n + j]);
            hi[j] = std::max(hi[j], tab[r * n + j]);
        }
    }
    using Row = std::array<int64_t, 4>;
    std::vector<Row> rows;  // the free rows
    for (size_t i = 4; i < band.Code.size(); i++) {
        Row q{};
        for (int j = 0; j < n; j++)
            q[j] = std::clamp<int64_t>(std::llround(band.Code[i][j] * LspUnit), lo[j], hi[j]);
        rows.push_back(q);
    }
    std::vector<Row> fixed;
    for (int r : FixedRows) {
        Row q{};
        for (int j = 0; j < n; j++) q[j] = tab[r * n + j];
        fixed.push_back(q);
    }
    for (int j = 0; j < n; j++) {
        for (const int64_t target : {lo[j], hi[j]}) {
            auto reaches = [&](const Row &q) { return q[j] == target; };
            if (std::any_of(fixed.begin(), fixed.end(), reaches) ||
                std::any_of(rows.begin(), rows.end(), reaches))
                continue;
            auto nearer = [&](const Row &a, const Row &c) {
                return std::llabs(a[j] - target) < std::llabs(c[j] - target);
            };
            std::min_element(rows.begin(), rows.end(), nearer)->at(j) = target;
        }
    }
    // Rows that rounding made equal to another move by one step.
    for (size_t i = 0; i < rows.size(); i++) {
        auto taken = [&](const Row &q) {
            for (size_t k = 0; k < rows.size(); k++)
                if (k != i && rows[k] == q) return true;
            return std::find(fixed.begin(), fixed.end(), q) != fixed.end();
        };
        for (int step = 1; taken(rows[i]); step++) {
            const int j = step % n;
            rows[i][j] = std::clamp<int64_t>(rows[i][j] + ((step / n) % 2 ? -1 : 1), lo[j], hi[j]);
        }
    }
    for (int j = 0; j < n; j++) {
        auto reaches = [&](int64_t target) {
            auto has = [&](const Row &q) { return q[j] == target; };
            return std::any_of(fixed.begin(), fixed.end(), has) ||
                   std::any_of(rows.begin(), rows.end(), has);
        };
        Require(reaches(lo[j]) && reaches(hi[j]), "codebook column extremes");
    }
    auto energy = [&](const Row &q) {
        int64_t e = 0;
        for (int j = 0; j < n; j++) e += q[j] * q[j];
        return e;
    };
    std::sort(rows.begin(), rows.end(), [&](const Row &a, const Row &c) {
        return energy(a) != energy(c) ? energy(a) < energy(c) : a < c;
    });
    for (int r = 0, next = 0; r < LspRows; r++) {
        if (IsFixed(r)) continue;
        for (int j = 0; j < n; j++) tab[r * n + j] = rows[next][j];
        next++;
    }
}

}  // namespace

void LspError(const std::vector<LspFrame> &frames, const TableSet &t, double err[LspBands])
{
    for (int b = 0, start = 0; b < LspBands; start += LspDim[b], b++) {
        Band band{start, LspDim[b], frames, CurrentRows(t, b, true),
                  std::vector<int>(frames.size()), std::vector<double>(frames.size())};
        band.Assign();
        err[b] = band.MeanErr();
    }
}

void DesignLsp(const std::vector<LspFrame> &frames, bool fromScratch, TableSet &t,
               double errBefore[LspBands], double errAfter[LspBands])
{
    LspError(frames, t, errBefore);
    for (int b = 0, start = 0; b < LspBands; start += LspDim[b], b++) {
        Band band{start, LspDim[b], frames, CurrentRows(t, b, !fromScratch),
                  std::vector<int>(frames.size()), std::vector<double>(frames.size())};
        if (fromScratch) {
            std::array<double, 4> mean{};
            for (int j = 0; j < band.Dim; j++) {
                double sw = 0.0, swx = 0.0;
                for (size_t f = 0; f < frames.size(); f++) {
                    sw += band.W(f, j);
                    swx += band.W(f, j) * band.X(f, j);
                }
                mean[j] = swx / sw;
            }
            band.Code.push_back(mean);
            band.Iterate(SplitIters);
            while (band.Code.size() < static_cast<size_t>(LspRows)) {
                band.Split();
                band.Iterate(band.Code.size() < static_cast<size_t>(LspRows) ? SplitIters
                                                                             : FinalIters);
            }
        } else {
            band.Iterate(RefineIters);
        }
        StoreBand(band, b, t);
    }
    LspError(frames, t, errAfter);
}

}  // namespace train
