// SPDX-License-Identifier: BSD-2-Clause
// Lining up a decoded file with its original.
#include "align.h"

#include <algorithm>
#include <cmath>

namespace quality {

namespace {

// Normalised cross-correlation of x[i] and y[i + d] over their overlap.
double Correlation(const std::vector<double> &x, const std::vector<double> &y, size_t d)
{
    // The test against y.size() also stops the unsigned subtraction from wrapping; a delay past
    // the end of y gives n = 0.
    const size_t n = y.size() > d ? std::min(x.size(), y.size() - d) : 0;
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (size_t i = 0; i < n; i++) {
        xy += x[i] * y[i + d];
        xx += x[i] * x[i];
        yy += y[i + d] * y[i + d];
    }
    // The fallback -2 is below any true correlation but above the -3 FindDelay starts from, so a
    // silent overlap loses to a real one.
    return xx > 0.0 && yy > 0.0 ? xy / std::sqrt(xx * yy) : -2.0;
}

}  // namespace

int FindDelay(const std::vector<double> &x, const std::vector<double> &y, int maxDelay)
{
    int best = 0;
    double bestScore = -3.0;
    for (int d = 0; d <= maxDelay; d++) {
        const double score = Correlation(x, y, static_cast<size_t>(d));
        if (score > bestScore) {
            bestScore = score;
            best = d;
        }
    }
    return best;
}

void Align(std::vector<double> &x, std::vector<double> &y, int delay)
{
    // The cap keeps the erase within y. With 1000 samples in x, 1010 in y and a delay of 40, both
    // end at 970.
    const size_t d = std::min(static_cast<size_t>(delay), y.size());
    y.erase(y.begin(), y.begin() + static_cast<std::ptrdiff_t>(d));
    const size_t n = std::min(x.size(), y.size());
    x.resize(n);
    y.resize(n);
}

}  // namespace quality
