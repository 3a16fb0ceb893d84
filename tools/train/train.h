// SPDX-License-Identifier: BSD-2-Clause
// train: designs the codec's trained tables (LSP codebooks, adaptive-codebook
// gain tables with their worst-case gains, ACELP pitch-enhancement gains) on
// real speech, in the codec's own domain: the tables linked into this program
// are the current ones, the encoder runs over the training corpus with them,
// and the statistics it leaves through the design taps give the next tables.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "../tablegen/tabfmt.h"

namespace train {

using tabfmt::RoundDiv;
using tabfmt::TabgainUnits;
using tabfmt::WorstCaseGain;

[[noreturn]] void Fail(const std::string &what);
void Require(bool ok, const char *what);

// ------------------------------------------------------------- the tables
// Every designed table as exact integers, in the units the codec's tables
// are multiples of.
constexpr int LspBands = 3;
constexpr int LspRows = 256;
constexpr int LspDim[LspBands] = {3, 3, 4};
constexpr int Taps = 5;
constexpr int AcbRows[2] = {85, 170};
constexpr int64_t LspUnit = 128;               // codebook entries: k/128
constexpr int64_t TapUnit = tabfmt::kTapDen;   // gain taps: k/16384
constexpr int64_t GainUnit = 8192;             // worst-case gains: k/8192
constexpr int64_t Millionths = 1000000;        // enhancement gains: millionths

using TapRow = std::array<int64_t, Taps>;

struct TableSet {
    std::vector<int64_t> Band[LspBands];  // LspRows x LspDim[b]
    std::vector<TapRow> Acb[2];           // AcbRows[t] rows of taps
    std::vector<int64_t> Tabgain[2];      // AcbRows[t] entries
    std::vector<int64_t> Gain170;         // 170 entries
};

// The tables this program is linked with.
TableSet CompiledTables();
// Writes the tables as the codec's table source (tab2_trained.inc).
void WriteTables(const TableSet &t, const std::string &path);

// The values the codec sees for stored entries.
double LspValue(int64_t k);   // k/128 as printed to six significant digits
double TapValue(int64_t k);   // k/16384 as printed to six decimals

// ------------------------------------------------------------- the corpus
struct Speech {
    std::string Name;         // the file's name without directory and extension
    std::vector<double> Pcm;  // whole frames only
};
// The files, each played `speed` thousandths as fast (ChangeSpeed) and
// then without its first `skip` samples.
std::vector<Speech> LoadSpeech(const std::vector<std::string> &paths, size_t skip = 0,
                               int64_t speed = 1000);
// The samples x played num/den times as fast, rounded to 16-bit values.
std::vector<double> ChangeSpeed(const std::vector<double> &x, int64_t num, int64_t den);

// ------------------------------------------------- statistics of one pass
// One frame of the LSP quantiser: the prediction residual, the weights
// (scaled when the files are balanced) and the vectors.
struct LspFrame {
    double X[10];
    double W[10];
    double Lsp[10];  // the unquantised vector
    double Qnt[10];  // the decoded one
};

// Accumulated adaptive-codebook statistics of one gain-table row: the
// criterion of taps b over the subframes s that chose the row is
// sum_s (T_s . b - 1/2 b' H_s b).
struct AcbCell {
    double T[Taps] = {};
    double H[Taps][Taps] = {};
    int64_t Count = 0;
};

// One 5.3 kbit/s subframe whose fixed codebook is pitch-enhanced.
struct AcelpFrame {
    double Target[60];
    double Resp[60];
    int EnhLag;
    int Row;
};

struct PassStats {
    std::vector<AcbCell> Acb[2];
    double AcbCrit[2] = {0.0, 0.0};  // criterion of the chosen rows, summed
    int64_t AcbSubframes[2] = {0, 0};
    std::vector<AcelpFrame> Acelp;
    int64_t Frames = 0;
};

// Encodes every file with a fresh encoder at the given rate, collecting
// adaptive-codebook statistics and, when acelp is set, the enhanced 5.3
// kbit/s subframes.
void EncodePass(const std::vector<Speech> &corpus, int rate, bool acelp, PassStats &stats);
// Encodes every file at 6.3 kbit/s with a fresh encoder, collecting every
// frame's LSP quantisation through the encoder's LSP tap.
void LspPass(const std::vector<Speech> &corpus, std::vector<LspFrame> &frames);

// ----------------------------------------------------------- the designs
// LSP codebooks: weighted k-means in the quantiser's residual domain,
// refining the current codebooks or growing them from scratch by splitting
// (LBG). errBefore and errAfter: the weighted error per frame of each band
// with the current and with the new codebooks.
void DesignLsp(const std::vector<LspFrame> &frames, bool fromScratch, TableSet &t,
               double errBefore[LspBands], double errAfter[LspBands]);
// The weighted error per frame of each band with the given codebooks.
void LspError(const std::vector<LspFrame> &frames, const TableSet &t, double err[LspBands]);

// Adaptive-codebook gain tables: centroid update of every row with data,
// then the stated rows, ranges and ordering.
void DesignAcb(const std::vector<AcbCell> &cells, int table, TableSet &t);

// Pitch-enhancement gains: per row the gain that minimises the error of the
// ACELP search over the enhanced subframes of the row and its neighbours.
// errBefore and errAfter: that error summed with the current and the new
// gains.
void DesignGain170(const std::vector<AcelpFrame> &frames, TableSet &t, double &errBefore,
                   double &errAfter);

// Segmental SNR (dB) of the files coded and decoded at one rate, postfilters
// off, over all their speech frames (perFile: of each file).
double HeldOutSnr(const std::vector<Speech> &files, int rate, std::vector<double> &perFile);

}  // namespace train
