// SPDX-License-Identifier: BSD-2-Clause
// Lining up a decoded file with its original.
#pragma once

#include <vector>

namespace quality {

// The delay d in 0..maxDelay of y against x (y[i + d] ~ x[i]) that
// maximises their normalised cross-correlation; the first best wins.
int FindDelay(const std::vector<double> &x, const std::vector<double> &y, int maxDelay);

// Cuts x and y (y shifted by delay) to the stretch they share.
void Align(std::vector<double> &x, std::vector<double> &y, int delay);

}  // namespace quality
