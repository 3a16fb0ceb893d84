// SPDX-License-Identifier: BSD-2-Clause
// Adaptive-codebook gain tables: every row that the search chose often
// enough moves to the taps that maximise the search criterion over its
// subframes, b = (sum H)^-1 sum T. The rows are then put back into the
// table's shape: sorted by worst-case gain, each scaled into the band of
// worst-case gains its position requires (the stated entries of tabgain at
// their positions, the rows below 1.0 exactly the first ones), taps within
// the table's range with both extremes reached, on the 1/16384 grid.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

#include "train.h"

namespace train {

namespace {

constexpr int64_t MinSubframes = 8;  // fewer: the row keeps its taps
constexpr double Margin = 0.0004;    // room for rounding the taps to the grid
constexpr int Below[2] = {51, 93};   // rows with worst-case gain below 1.0

using Taps5 = std::array<double, Taps>;

double Wcg(const Taps5 &b) { return WorstCaseGain(b.data()); }

// Solves H b = T by Gaussian elimination with partial pivoting; false when H
// is (nearly) singular.
bool Solve(const AcbCell &c, Taps5 &b)
{
    double a[Taps][Taps + 1];
    double scale = 0.0;
    for (int i = 0; i < Taps; i++) {
        for (int j = 0; j < Taps; j++) a[i][j] = c.H[i][j];
        a[i][Taps] = c.T[i];
        scale = std::max(scale, std::fabs(c.H[i][i]));
    }
    for (int col = 0; col < Taps; col++) {
        int piv = col;
        for (int i = col + 1; i < Taps; i++)
            if (std::fabs(a[i][col]) > std::fabs(a[piv][col])) piv = i;
        if (!(std::fabs(a[piv][col]) > 1e-9 * scale)) return false;
        for (int j = 0; j <= Taps; j++) std::swap(a[col][j], a[piv][j]);
        for (int i = col + 1; i < Taps; i++) {
            const double f = a[i][col] / a[col][col];
            for (int j = col; j <= Taps; j++) a[i][j] -= f * a[col][j];
        }
    }
    for (int i = Taps - 1; i >= 0; i--) {
        double s = a[i][Taps];
        for (int j = i + 1; j < Taps; j++) s -= a[i][j] * b[j];
        b[i] = s / a[i][i];
    }
    return true;
}

// One free row on its way into the table.
struct Candidate {
    Taps5 B;
    std::array<bool, Taps> Pinned{};  // taps held at a limit of the tap range
    double Gain() const { return Wcg(B); }
};

// Taps scaled (the pinned ones excepted) so that the worst-case gain comes
// to target: exactly when nothing is pinned, else by bisection.
void ScaleTo(Candidate &c, double target)
{
    auto scaled = [&](double f) {
        Taps5 b = c.B;
        for (int j = 0; j < Taps; j++)
            if (!c.Pinned[j]) b[j] *= f;
        return b;
    };
    if (std::none_of(c.Pinned.begin(), c.Pinned.end(), [](bool p) { return p; })) {
        c.B = scaled(target / c.Gain());
        return;
    }
    double lo = 0.0, hi = 1.0;
    while (Wcg(scaled(hi)) < target && hi < 64.0) hi *= 2.0;
    for (int it = 0; it < 60; it++) {
        const double mid = 0.5 * (lo + hi);
        (Wcg(scaled(mid)) < target ? lo : hi) = mid;
    }
    c.B = scaled(hi);
}

// Brings the row's worst-case gain into [lo, hi] when it is outside, by
// scaling; a tap that scaling takes out of [tapLo, tapHi] is held at the
// limit and the others scaled again.
void FitInto(Candidate &c, double lo, double hi, double tapLo, double tapHi)
{
    for (int pass = 0; pass <= Taps; pass++) {
        const double g = c.Gain();
        if (g >= lo && g <= hi) return;
        ScaleTo(c, g < lo ? lo : hi);
        for (int j = 0; j < Taps; j++)
            if (!c.Pinned[j] && (c.B[j] < tapLo || c.B[j] > tapHi)) {
                c.B[j] = std::clamp(c.B[j], tapLo, tapHi);
                c.Pinned[j] = true;
            }
    }
}

class Shape {
public:
    Shape(int table, const TableSet &t) : n_(AcbRows[table]), tabgain_(t.Tabgain[table])
    {
        stated_ = {0, 1, 2, 3, Below[table] - 1, Below[table], n_ - 2, n_ - 1};
        kLo_ = kHi_ = 0;
        for (const TapRow &k : t.Acb[table])
            for (int64_t v : k) {
                kLo_ = std::min(kLo_, v);
                kHi_ = std::max(kHi_, v);
            }
    }

    bool IsStated(int p) const { return std::find(stated_.begin(), stated_.end(), p) != stated_.end(); }
    double StatedGain(int p) const { return static_cast<double>(tabgain_[p]) / GainUnit; }
    double TapLo() const { return static_cast<double>(kLo_) / TapUnit; }
    double TapHi() const { return static_cast<double>(kHi_) / TapUnit; }

    // Worst-case gains allowed at position p: between the stated entries
    // around it (exactly the stated one at a stated position).
    void Band(int p, double &lo, double &hi) const
    {
        if (IsStated(p)) {
            lo = hi = StatedGain(p);
            return;
        }
        int a = p, b = p;
        while (!IsStated(a)) a--;
        while (!IsStated(b)) b++;
        lo = StatedGain(a) + Margin;
        hi = StatedGain(b) - Margin;
    }

    // Places the free rows (positions 2..n-2, sorted by worst-case gain)
    // into their bands, then gives the largest and the most negative tap to
    // the rows nearest to the extremes, within their bands.
    void Place(std::vector<Candidate> &rows) const
    {
        for (size_t i = 0; i < rows.size(); i++) {
            double lo, hi;
            Band(static_cast<int>(i) + 2, lo, hi);
            FitInto(rows[i], lo, hi, TapLo(), TapHi());
        }
        PinExtreme(rows, TapHi());
        PinExtreme(rows, TapLo());
    }

    // The table: rows 0, 1 and n-1 as they are, the placed rows on the
    // 1/16384 grid, re-sorted within each band after rounding, tabgain from
    // the rows (the stated entries as stated).
    void Store(const std::vector<Candidate> &rows, const TableSet &cur, int table,
               TableSet &t) const
    {
        std::vector<TapRow> q;
        for (const Candidate &c : rows) {
            TapRow k;
            for (int j = 0; j < Taps; j++)
                k[j] = c.Pinned[j] ? (c.B[j] > 0 ? kHi_ : kLo_)
                                   : std::clamp<int64_t>(std::llround(c.B[j] * TapUnit), kLo_, kHi_);
            q.push_back(k);
        }
        auto gain = [](const TapRow &k) {
            Taps5 b;
            for (int j = 0; j < Taps; j++) b[j] = TapValue(k[j]);
            return Wcg(b);
        };
        for (int p = 2; p < n_ - 1;) {
            int e = p;
            while (e < n_ - 1 && !IsStated(e)) e++;
            std::stable_sort(q.begin() + (p - 2), q.begin() + (e - 2),
                             [&](const TapRow &x, const TapRow &y) { return gain(x) < gain(y); });
            p = e + 1;
        }
        std::vector<TapRow> &acb = t.Acb[table];
        std::vector<int64_t> &tg = t.Tabgain[table];
        acb = cur.Acb[table];
        for (size_t i = 0; i < q.size(); i++) acb[i + 2] = q[i];
        for (int p = 0; p < n_; p++) tg[p] = IsStated(p) ? tabgain_[p] : TabgainUnits(gain(acb[p]));
        Check(acb, tg, table, gain);
    }

private:
    // Sets the tap nearest to the extreme, among the rows whose band allows
    // it, to the extreme and brings the row back into its band with the
    // other taps.
    void PinExtreme(std::vector<Candidate> &rows, double extreme) const
    {
        const double sign = extreme > 0 ? 1.0 : -1.0;
        int best = -1, bestJ = 0;
        for (size_t i = 0; i < rows.size(); i++) {
            double lo, hi;
            Band(static_cast<int>(i) + 2, lo, hi);
            if (IsStated(static_cast<int>(i) + 2) || std::fabs(extreme) > hi - Margin) continue;
            for (int j = 0; j < Taps; j++) {
                if (rows[i].Pinned[j]) continue;
                if (best < 0 || rows[i].B[j] * sign > rows[best].B[bestJ] * sign) {
                    best = static_cast<int>(i);
                    bestJ = j;
                }
            }
        }
        Require(best >= 0, "a row for the extreme tap");
        Candidate &c = rows[best];
        c.B[bestJ] = extreme;
        c.Pinned[bestJ] = true;
        double lo, hi;
        Band(best + 2, lo, hi);
        FitInto(c, lo, hi, TapLo(), TapHi());
    }

    template <class Gain>
    void Check(const std::vector<TapRow> &acb, const std::vector<int64_t> &tg, int table,
               Gain gain) const
    {
        int64_t lo = 0, hi = 0;
        for (int p = 0; p < n_; p++) {
            for (int64_t v : acb[p]) {
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
            const double w = gain(acb[p]);
            if (std::fabs(std::max(w, 0.125) - static_cast<double>(tg[p]) / GainUnit) > 0.003)
                Fail("row " + std::to_string(p) + " of the " + std::to_string(n_) +
                     "-row table: worst-case gain " + std::to_string(w) + ", tabgain " +
                     std::to_string(static_cast<double>(tg[p]) / GainUnit));
            Require(p == 0 || tg[p] >= tg[p - 1], "tabgain non-decreasing");
            Require((p < Below[table]) == (tg[p] < GainUnit), "tabgain below 1.0 in the first rows");
            if (p > 0 && p < n_ - 1)
                Require((p < Below[table]) == (w < 1.0), "worst-case gain below 1.0 in the first rows");
            for (int r = 0; r < p; r++) Require(acb[r] != acb[p], "distinct gain rows");
        }
        Require(lo == kLo_ && hi == kHi_, "tap range");
    }

    int n_;
    const std::vector<int64_t> &tabgain_;
    std::vector<int> stated_;
    int64_t kLo_, kHi_;
};

}  // namespace

void DesignAcb(const std::vector<AcbCell> &cells, int table, TableSet &t)
{
    const TableSet cur = t;
    const int n = AcbRows[table];
    const Shape shape(table, cur);
    std::vector<Candidate> rows;
    for (int r = 2; r < n - 1; r++) {
        Candidate c;
        for (int j = 0; j < Taps; j++) c.B[j] = TapValue(cur.Acb[table][r][j]);
        Taps5 b;
        if (cells[r].Count >= MinSubframes && Solve(cells[r], b)) c.B = b;
        for (double &v : c.B) v = std::clamp(v, shape.TapLo(), shape.TapHi());
        rows.push_back(c);
    }
    std::vector<double> gains;
    for (const Candidate &c : rows) gains.push_back(c.Gain());
    std::vector<size_t> order(rows.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return gains[a] < gains[b]; });
    std::vector<Candidate> sorted;
    for (size_t i : order) sorted.push_back(rows[i]);
    shape.Place(sorted);
    shape.Store(sorted, cur, table, t);
}

}  // namespace train
