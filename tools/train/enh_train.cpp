// SPDX-License-Identifier: BSD-2-Clause
// Pitch-enhancement gains of the 170-row table: for every row, the gain on a
// grid that minimises the error |target - filtered codeword * gain|^2 left
// by the ACELP search, summed over the enhanced subframes that chose the row
// and, with less weight, its neighbours in the table. Rows whose
// neighbourhood was seen too rarely take the gain interpolated between the
// other rows by worst-case gain. The stated entries (rows 0..9 and
// 160..169, the peak at row 97, zeros where no enhancement applies) stay.
#include <algorithm>
#include <cstdlib>
#include <cstdio>

#include "codec/exc2.h"
#include "codec/tab2.h"
#include "train.h"

namespace train {

namespace {

constexpr int Rows = 170;
constexpr int Peak = 97;
constexpr int64_t GridStep = 24000;  // millionths; the grid is 0 .. 0.984
constexpr int GridPoints = 42;
constexpr int Reach = 6;               // rows on each side pooled with a row
constexpr double MinSubframes = 24.0;  // fewer (weighted): interpolated
constexpr int StatedZeros[] = {25, 31, 38, 44, 49, 74, 84, 106, 151};

bool Designed(int r)
{
    return r >= 10 && r < 160 && r != Peak && epsi170[r] != 60 &&
           std::find(std::begin(StatedZeros), std::end(StatedZeros), r) == std::end(StatedZeros);
}

// Squared error left by the ACELP search of one subframe with enhancement
// gain beta, with a budget large enough never to cut the search.
double AcelpError(const AcelpFrame &f, int64_t beta)
{
    double target[60], resp[60], code[60];
    std::copy(f.Target, f.Target + 60, target);
    std::copy(f.Resp, f.Resp + 60, resp);
    int gainIndex, grid, signs;
    int32_t budget = 1 << 20;
    ACELP_LBC_code(target, resp, f.EnhLag, code, &gainIndex, &grid, &signs,
                   static_cast<double>(beta) / Millionths, &budget);
    double err = 0.0;
    for (int n = 0; n < 60; n++) {
        double y = 0.0;
        for (int j = 0; j <= n; j++) y += code[j] * f.Resp[n - j];
        err += (f.Target[n] - y) * (f.Target[n] - y);
    }
    return err;
}

// Linear interpolation by worst-case gain between the rows whose gain is
// known (gain, value pairs sorted by gain).
int64_t Interpolate(const std::vector<std::pair<int64_t, int64_t>> &known, int64_t g)
{
    auto above = std::lower_bound(known.begin(), known.end(), std::make_pair(g, int64_t{-1}));
    if (above == known.begin()) return above->second;
    if (above == known.end()) return known.back().second;
    const auto below = above - 1;
    if (above->first == below->first) return (above->second + below->second) / 2;
    return below->second +
           RoundDiv((above->second - below->second) * (g - below->first), above->first - below->first);
}

}  // namespace

void DesignGain170(const std::vector<AcelpFrame> &frames, TableSet &t, double &errBefore,
                   double &errAfter)
{
    std::vector<std::vector<double>> err(Rows, std::vector<double>(GridPoints, 0.0));
    std::vector<int64_t> count(Rows, 0);
    for (const AcelpFrame &f : frames) {
        if (!Designed(f.Row)) continue;
        count[f.Row]++;
        for (int k = 0; k < GridPoints; k++) err[f.Row][k] += AcelpError(f, k * GridStep);
    }

    // Rows are in order of worst-case gain, and a row's own subframes are
    // few: each row is judged on the errors of its neighbours too, weighted
    // by a triangle over +-Reach rows.
    const std::vector<int64_t> cur = t.Gain170;
    std::vector<std::pair<int64_t, int64_t>> known;
    std::vector<bool> trained(Rows, false);
    for (int r = 0; r < Rows; r++) {
        if (!Designed(r)) {
            if (cur[r] != 0) known.emplace_back(t.Tabgain[1][r], cur[r]);
            continue;
        }
        std::vector<double> pooled(GridPoints, 0.0);
        double n = 0.0;
        for (int s = std::max(r - Reach, 0); s <= std::min(r + Reach, Rows - 1); s++) {
            const double w = 1.0 - std::abs(s - r) / (Reach + 1.0);
            for (int k = 0; k < GridPoints; k++) pooled[k] += w * err[s][k];
            n += w * static_cast<double>(count[s]);
        }
        if (n < MinSubframes) continue;
        const int k = static_cast<int>(std::min_element(pooled.begin(), pooled.end()) - pooled.begin());
        t.Gain170[r] = k * GridStep;
        trained[r] = true;
        known.emplace_back(t.Tabgain[1][r], t.Gain170[r]);
    }
    std::stable_sort(known.begin(), known.end());
    int interpolated = 0;
    for (int r = 0; r < Rows; r++)
        if (Designed(r) && !trained[r]) {
            t.Gain170[r] = std::min(Interpolate(known, t.Tabgain[1][r]), cur[Peak] - 1);
            interpolated++;
        }

    errBefore = errAfter = 0.0;
    for (const AcelpFrame &f : frames) {
        errBefore += AcelpError(f, cur[f.Row]);
        errAfter += AcelpError(f, t.Gain170[f.Row]);
    }
    std::printf("gain170: %zu enhanced subframes, %d rows interpolated\n", frames.size(),
                interpolated);
}

}  // namespace train
