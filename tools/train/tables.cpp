// The designed tables as exact integers: read from the linked codec, written
// back as its table source. Every stored value is an exact rational printed
// by integer arithmetic, so the output does not depend on the C library's
// floating-point formatting.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "tab2.h"
#include "train.h"

namespace train {

void Fail(const std::string &what)
{
    std::fprintf(stderr, "train: %s\n", what.c_str());
    std::exit(1);
}

void Require(bool ok, const char *what)
{
    if (!ok) Fail(std::string("design check failed: ") + what);
}

namespace {

int64_t Pow10(int n)
{
    int64_t p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

// m * 10^-decimals as a decimal; with trim, trailing zeros go (one decimal
// stays).
std::string Decimal(int64_t m, int decimals, bool trim)
{
    const int64_t a = m < 0 ? -m : m;
    const int64_t p = Pow10(decimals);
    std::string digits = std::to_string(p + a % p);  // a leading 1, then the decimals
    size_t end = digits.size();
    while (trim && end > 2 && digits[end - 1] == '0') end--;
    std::string out = m < 0 ? "-" : "";
    out += std::to_string(a / p);
    out += '.';
    out.append(digits, 1, end - 1);
    return out;
}

// Millionths of k/den (den a power of two), rounded to nearest, ties even.
int64_t MicroOf(int64_t k, int64_t den) { return RoundDiv(k * Micro, den); }

// k/128 to six significant digits (k/128 has at most seven decimals).
std::string Sig6(int64_t k)
{
    const int64_t n = k * 78125;  // units of 1e-7, exactly
    const int64_t a = n < 0 ? -n : n;
    if (a == 0) return "0.0";
    const int digits = static_cast<int>(std::to_string(a).size());
    for (int decimals = 13 - digits;; decimals--) {
        if (decimals >= 7) return Decimal(n, 7, true);
        const int64_t m = RoundDiv(a, Pow10(7 - decimals));
        if (m < Pow10(6)) return Decimal(n < 0 ? -m : m, decimals, true);
    }
}

void PrintMicros(std::ostream &out, const char *name, const std::vector<int64_t> &m,
                 size_t perLine)
{
    out << "const double " << name << "[" << m.size() << "] = {\n";
    for (size_t i = 0; i < m.size(); i++) {
        out << (i % perLine == 0 ? "   " : "") << " " << Decimal(m[i], 6, false) << ",";
        if (i % perLine == perLine - 1 || i + 1 == m.size()) out << "\n";
    }
    out << "};\n\n";
}

// Taps, then minus the squares, then minus the cross products b1b0, b2b0,
// b2b1, b3b0, b3b1, b3b2, b4b0, b4b1, b4b2, b4b3: the row layout the search
// dots with its correlations. Products are exact, then rounded.
std::vector<int64_t> RowMicros(const TapRow &k)
{
    const int64_t den = TapUnit * TapUnit;
    std::vector<int64_t> m;
    for (int j = 0; j < Taps; j++) m.push_back(MicroOf(k[j], TapUnit));
    for (int j = 0; j < Taps; j++) m.push_back(-MicroOf(k[j] * k[j], den));
    for (int i = 1; i < Taps; i++)
        for (int j = 0; j < i; j++) m.push_back(-MicroOf(k[i] * k[j], den));
    return m;
}

const double *const CompiledBands[LspBands] = {Band0Tb8, Band1Tb8, Band2Tb8};
const double *const CompiledTabgain[2] = {tabgain85, tabgain170};
const char *const BandNames[LspBands] = {"Band0Tb8", "Band1Tb8", "Band2Tb8"};
const char *const AcbNames[2] = {"AcbkGainTable085", "AcbkGainTable170"};
const char *const TabgainNames[2] = {"tabgain85", "tabgain170"};

}  // namespace

int64_t RoundDiv(int64_t num, int64_t den)
{
    int64_t q = num / den, r = num % den;
    if (r < 0) {
        q--;
        r += den;
    }
    if (2 * r > den || (2 * r == den && (q & 1) != 0)) q++;
    return q;
}

double LspValue(int64_t k) { return std::strtod(Sig6(k).c_str(), nullptr); }

double TapValue(int64_t k) { return static_cast<double>(MicroOf(k, TapUnit)) / 1e6; }

// |B(e^-iw)|^2 is a quartic P(x) in x = cos w; its maximum over [-1, 1] is
// taken over a grid and refined at every interior maximum by bisection on
// the derivative.
double WorstCaseGain(const double *b)
{
    double r[Taps];
    for (int k = 0; k < Taps; k++) {
        r[k] = 0.0;
        for (int j = 0; j + k < Taps; j++) r[k] += b[j] * b[j + k];
    }
    // r0 + 2 sum r_k cos(kw), with the Chebyshev polynomials of cos w.
    const double c[5] = {r[0] - 2.0 * r[2] + 2.0 * r[4], 2.0 * r[1] - 6.0 * r[3],
                         4.0 * r[2] - 16.0 * r[4], 8.0 * r[3], 16.0 * r[4]};
    auto p = [&](double x) { return (((c[4] * x + c[3]) * x + c[2]) * x + c[1]) * x + c[0]; };
    auto dp = [&](double x) {
        return ((4.0 * c[4] * x + 3.0 * c[3]) * x + 2.0 * c[2]) * x + c[1];
    };
    constexpr int Grid = 4096;
    double best = p(-1.0);
    for (int i = 0; i < Grid; i++) {
        double lo = -1.0 + 2.0 * i / Grid, hi = -1.0 + 2.0 * (i + 1) / Grid;
        best = std::max(best, p(hi));
        if (dp(lo) > 0.0 && dp(hi) <= 0.0) {
            for (int it = 0; it < 60; it++) {
                const double mid = 0.5 * (lo + hi);
                (dp(mid) > 0.0 ? lo : hi) = mid;
            }
            best = std::max(best, p(0.5 * (lo + hi)));
        }
    }
    return std::sqrt(std::max(best, 0.0));
}

int64_t TabgainUnits(double wcg) { return std::max<int64_t>(std::llround(wcg * GainUnit), 1024); }

TableSet CompiledTables()
{
    TableSet t;
    for (int b = 0; b < LspBands; b++)
        for (int i = 0; i < LspRows * LspDim[b]; i++)
            t.Band[b].push_back(std::llround(CompiledBands[b][i] * LspUnit));
    for (int g = 0; g < 2; g++) {
        for (int r = 0; r < AcbRows[g]; r++) {
            TapRow k;
            for (int j = 0; j < Taps; j++)
                k[j] = std::llround(AcbkGainTablePtr[g][20 * r + j] * TapUnit);
            t.Acb[g].push_back(k);
            t.Tabgain[g].push_back(std::llround(CompiledTabgain[g][r] * GainUnit));
        }
    }
    for (int r = 0; r < 170; r++) t.Gain170.push_back(std::llround(gain170[r] * Micro));
    return t;
}

void WriteTables(const TableSet &t, const std::string &path)
{
    std::ostringstream out;
    out << "// Generated by tools/train/train.sh (see tools/train/README.md); do not edit.\n\n";
    for (int b = 0; b < LspBands; b++) {
        const int n = LspDim[b];
        out << "const double " << BandNames[b] << "[" << LspRows * n << "] = {\n";
        for (int r = 0; r < LspRows; r++) {
            out << "   ";
            for (int j = 0; j < n; j++) out << " " << Sig6(t.Band[b][r * n + j]) << ",";
            out << "\n";
        }
        out << "};\n\n";
    }
    for (int g = 0; g < 2; g++) {
        std::vector<int64_t> rows, gains;
        for (const TapRow &k : t.Acb[g]) {
            const std::vector<int64_t> m = RowMicros(k);
            rows.insert(rows.end(), m.begin(), m.end());
        }
        for (int64_t u : t.Tabgain[g]) gains.push_back(MicroOf(u, GainUnit));
        PrintMicros(out, AcbNames[g], rows, 20);
        PrintMicros(out, TabgainNames[g], gains, 8);
    }
    PrintMicros(out, "gain170", t.Gain170, 8);

    std::ofstream file(path, std::ios::binary);
    file << out.str();
    if (!file) Fail("cannot write " + path);
}

}  // namespace train
