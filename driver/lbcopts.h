// SPDX-License-Identifier: BSD-2-Clause
// The program's command line: the options, the two file operands, and the
// texts of --help, --version, the usage message, argument errors and the
// warnings for options that do nothing in the mode chosen.
//
// Parse_Command_Line only looks at its arguments: it prints nothing, ends
// nothing and keeps no state, so that it can be called any number of times.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <lbc/lbc.h>

extern const char SignOn[];  // the banner, "ZEMBRAL FLOATING POINT CODEC LBC Ver 5.1F\n"

enum WorkMode : int32_t { ModeBoth = 0, ModeCoder = 1, ModeDecoder = 2 };

// What --stats prints at the end of a run.
enum StatsForm : int32_t { StatsNone = 0, StatsText = 1, StatsJson = 2 };

// The configuration of a run.
struct Options {
    int32_t WrkMode = ModeBoth;
    int32_t WrkRate = LBC_RATE_63;  // the rate of the first frame (a rate file sets the others)
    int32_t UseHp = 1;       // encoder input high-pass filter
    int32_t UsePf = 1;       // decoder postfilters
    int32_t UseVx = 0;       // VAD/CNG: 0 off, 1 the format's detector, 2 the noise-robust one
    int32_t UsePr = 1;       // console reports
    int32_t Quiet = 0;       // no banner, reports or warnings: errors only
    int32_t Stats = StatsNone;
    int32_t ReinitSize = 0;  // reset every this many frames; 0 or negative: never
    int32_t Complexity = 0;  // encoder complexity, 0..LBC_COMPLEXITY_MAX
    bool Loss = false;       // frames lost at random (decoder modes)
    double LossPercent = 0;  // their average share, in percent
    double LossBurst = 1;    // the mean length of a loss burst, in frames
    uint64_t Seed = 0;       // the seed of the loss pattern
    const char *InName = nullptr;    // "-": standard input
    const char *OutName = nullptr;   // "-": standard output
    const char *FerName = nullptr;   // erasure file (decoder modes), or none; "-": standard input
    const char *RateName = nullptr;  // rate file (encoder modes), or none; "-": standard input
};

// What the command line asks for: a run with Opts when Exit is negative;
// otherwise print Text (on standard error when TextToStderr) and end with
// status Exit. Banner tells whether the banner comes first (it does for a
// run, the usage message and argument errors, unless -q is given; not for
// --help and --version, whose texts stand alone). Warnings are the lines
// (without their newline) that a run prints on standard error before it
// starts, unless quiet: options that do nothing in the mode chosen.
struct Command {
    Options Opts;
    int Exit = -1;
    bool TextToStderr = false;
    bool Banner = true;
    std::string Text;
    std::vector<std::string> Warnings;
};

// Parses Argv[1] to Argv[Argc - 1]; Argv[0] is the program's name.
Command Parse_Command_Line(int Argc, const char *const *Argv);
