// SPDX-License-Identifier: BSD-2-Clause
// Exact forms of the designed tables' values, shared by the table generators
// (tools/tablegen and tools/train): every stored value is an exact rational
// (k/128, k/16384, k/8192 or an integer number of millionths) printed by
// integer arithmetic, never by the C library's floating-point formatting;
// and the worst-case gain of a 5-tap pitch predictor.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace tabfmt {

// num / den rounded to the nearest integer, ties to even (den > 0).
inline int64_t RoundDiv(int64_t num, int64_t den)
{
    int64_t q = num / den, r = num % den;
    if (r < 0) {
        q -= 1;
        r += den;
    }
    if (2 * r > den || (2 * r == den && (q & 1) != 0)) q += 1;
    return q;
}

inline int64_t Pow10(int n)
{
    int64_t p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

// The decimal value m * 10^-decimals; with trim, trailing zeros go (one
// decimal stays).
inline std::string Decimal(int64_t m, int decimals, bool trim)
{
    const int64_t a = m < 0 ? -m : m;
    const int64_t p = Pow10(decimals);
    const std::string digits = std::to_string(p + a % p);  // a leading 1, then the decimals
    size_t end = digits.size();
    while (trim && end > 2 && digits[end - 1] == '0') end--;
    std::string out = m < 0 && a != 0 ? "-" : "";
    out += std::to_string(a / p);
    out += '.';
    out.append(digits, 1, end - 1);
    return out;
}

// Millionths (six decimals) of k/den, den a power of two.
inline int64_t Micro(int64_t k, int64_t den) { return RoundDiv(k * 1000000, den); }

// k/128 printed to six significant digits (k/128 has at most 7 decimals).
inline std::string Sig6Of128th(int64_t k)
{
    const int64_t n = k * 78125;  // k/128 in units of 1e-7, exactly
    const int64_t a = n < 0 ? -n : n;
    if (a == 0) return "0.0";
    const int digits = static_cast<int>(std::to_string(a).size());
    for (int decimals = 5 - (digits - 1 - 7);; --decimals) {
        if (decimals >= 7) return Decimal(n, 7, true);
        const int64_t m = RoundDiv(a, Pow10(7 - decimals));
        if (m < Pow10(6)) return Decimal(n < 0 ? -m : m, decimals, true);  // six digits still
    }
}

// Worst-case gain of a 5-tap pitch predictor: max over w in [0, pi] of
// |b0 + b1 e^-iw + ... + b4 e^-4iw|. |B|^2 is a quartic P(x) in x = cos w;
// its maximum over [-1, 1] is taken over a fine grid and refined at the
// critical points of P by bisection.
inline double WorstCaseGain(const double b[5])
{
    double r[5];
    for (int k = 0; k < 5; ++k) {
        r[k] = 0.0;
        for (int j = 0; j + k < 5; ++j) r[k] += b[j] * b[j + k];
    }
    const double c[5] = {r[0] - 2.0 * r[2] + 2.0 * r[4], 2.0 * r[1] - 6.0 * r[3],
                         4.0 * r[2] - 16.0 * r[4], 8.0 * r[3], 16.0 * r[4]};
    auto p = [&](double x) { return (((c[4] * x + c[3]) * x + c[2]) * x + c[1]) * x + c[0]; };
    auto dp = [&](double x) { return ((4.0 * c[4] * x + 3.0 * c[3]) * x + 2.0 * c[2]) * x + c[1]; };
    constexpr int kGrid = 8192;
    double best = 0.0;
    for (int i = 0; i <= kGrid; ++i) {
        const double x0 = -1.0 + 2.0 * i / kGrid;
        best = std::max(best, p(x0));
        if (i == kGrid) break;
        double lo = x0, hi = -1.0 + 2.0 * (i + 1) / kGrid;
        if (dp(lo) > 0.0 && dp(hi) <= 0.0) {  // a local maximum inside
            for (int it = 0; it < 60; ++it) {
                const double mid = 0.5 * (lo + hi);
                (dp(mid) > 0.0 ? lo : hi) = mid;
            }
            best = std::max(best, p(0.5 * (lo + hi)));
        }
    }
    return std::sqrt(best);
}

// tabgain entry in units of 1/8192: the rounded worst-case gain, at least 0.125.
inline int64_t TabgainUnits(double wcg) { return std::max<int64_t>(std::llround(wcg * 8192.0), 1024); }

constexpr int64_t kTapDen = 16384;

// The six-place print of the product of two taps k1/16384 and k2/16384: the
// exact product rounded, unless that lies more than a millionth from the
// product of the two printed taps (large taps), then that product rounded.
inline int64_t ProductMicro(int64_t k1, int64_t k2)
{
    const int64_t exact = Micro(k1 * k2, kTapDen * kTapDen);
    const int64_t printed = Micro(k1, kTapDen) * Micro(k2, kTapDen);  // units of 1e-12
    if (std::llabs(exact * 1000000 - printed) <= 1000000) return exact;
    return RoundDiv(printed, 1000000);
}

// A gain-table row in millionths: the taps, then minus the squares, then
// minus the cross products b1b0, b2b0, b2b1, b3b0, b3b1, b3b2, b4b0, b4b1,
// b4b2, b4b3 (the order the adaptive-codebook search correlates them).
inline std::vector<int64_t> RowMicros(const int64_t k[5])
{
    std::vector<int64_t> m;
    for (int j = 0; j < 5; ++j) m.push_back(Micro(k[j], kTapDen));
    for (int j = 0; j < 5; ++j) m.push_back(-ProductMicro(k[j], k[j]));
    for (int i = 1; i < 5; ++i)
        for (int j = 0; j < i; ++j) m.push_back(-ProductMicro(k[i], k[j]));
    return m;
}

inline void PrintMicros(std::ostream &out, const char *name, const std::vector<int64_t> &m,
                        int perLine)
{
    out << "constexpr double " << name << "[" << m.size() << "] = {\n";
    for (size_t i = 0; i < m.size(); ++i) {
        out << (i % perLine == 0 ? "   " : "") << " " << Decimal(m[i], 6, false) << ",";
        if (static_cast<int>(i % perLine) == perLine - 1 || i + 1 == m.size()) out << "\n";
    }
    out << "};\n\n";
}

}  // namespace tabfmt
