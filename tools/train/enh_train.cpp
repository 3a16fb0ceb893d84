// Pitch-enhancement gains of the 170-row table: for every row, the gain on a
// grid that minimises the error |target - filtered codeword * gain|^2 of the
// ACELP search summed over the enhanced subframes that chose the row. Rows
// seen too rarely take the gain interpolated between the other rows by
// their worst-case gain. The stated entries (rows 0..9 and 160..169, the
// peak at row 97, zeros where no enhancement applies) stay as they are.
#include <algorithm>
#include <cstdio>

#include "lbc.h"
#include "tab2.h"
#include "train.h"

namespace train {

namespace {

constexpr int Rows = 170;
constexpr int Peak = 97;
constexpr int64_t GridStep = 24000;  // millionths; the grid is 0 .. 0.984
constexpr int GridPoints = 42;
constexpr int64_t MinSubframes = 12;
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
    const int32_t budget = extra;
    extra = 1 << 20;
    ACELP_LBC_code(target, resp, f.EnhLag, code, &gainIndex, &grid, &signs,
                   static_cast<double>(beta) / Micro);
    extra = budget;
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

    const std::vector<int64_t> cur = t.Gain170;
    std::vector<std::pair<int64_t, int64_t>> known;
    for (int r = 0; r < Rows; r++) {
        if (Designed(r) && count[r] >= MinSubframes) {
            const int k = static_cast<int>(std::min_element(err[r].begin(), err[r].end()) -
                                           err[r].begin());
            t.Gain170[r] = k * GridStep;
        }
        if (Designed(r) ? count[r] >= MinSubframes : cur[r] != 0)
            known.emplace_back(t.Tabgain[1][r], t.Gain170[r]);
    }
    std::stable_sort(known.begin(), known.end());
    for (int r = 0; r < Rows; r++)
        if (Designed(r) && count[r] < MinSubframes)
            t.Gain170[r] = std::min(Interpolate(known, t.Tabgain[1][r]), cur[Peak] - 1);

    errBefore = errAfter = 0.0;
    for (const AcelpFrame &f : frames) {
        errBefore += AcelpError(f, cur[f.Row]);
        errAfter += AcelpError(f, t.Gain170[f.Row]);
    }
    int trained = 0;
    for (int r = 0; r < Rows; r++) trained += Designed(r) && count[r] >= MinSubframes;
    std::printf("gain170: %zu enhanced subframes, %d rows trained, the others interpolated\n",
                frames.size(), trained);
}

}  // namespace train
