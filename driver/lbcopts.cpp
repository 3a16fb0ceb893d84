// SPDX-License-Identifier: BSD-2-Clause
#include "lbcopts.h"

#include <climits>
#include <cstdlib>
#include <cstring>

const char SignOn[] = "ZEMBRAL FLOATING POINT CODEC LBC Ver 5.1F\n";

namespace {

const char HelpText[] =
    "Encodes and decodes speech with the dual-rate 6.3/5.3 kbit/s LBC speech codec.\n"
    "Options come before the two file names; a later option overrides an earlier one.\n"
    "\n"
    "Options:\n"
    "  -b          encode and decode in one pass: speech in, speech out (default)\n"
    "  -c          encode only: speech in, coded frames out\n"
    "  -d          decode only: coded frames in, speech out\n"
    "  -r63        code at 6.3 kbit/s (default)\n"
    "  -r53        code at 5.3 kbit/s\n"
    "  -rFILE      take each frame's rate from FILE, one byte per frame (0: 6.3, 1: 5.3)\n"
    "  -v          silence compression: voice activity detection and comfort noise\n"
    "  -Noh        no high-pass filter on the encoder's input\n"
    "  -Nop        no decoder postfilters\n"
    "  -fFILE      decoder erasure file, one 16-bit word per frame, nonzero: frame lost\n"
    "  -n          no console reports (file names, options, progress)\n"
    "  -RN         reset the codec every N frames (C literal: 16, 0x10, 020)\n"
    "  --complexity N  encoder complexity 0 (default) to 3: higher levels search\n"
    "              harder for better speech in the same format, in more encoder time\n"
    "  -h, --help  print this help and exit\n"
    "  --version   print the program's and the library's versions and exit\n"
    "\n"
    "Files:\n"
    "\"-\" is standard input or standard output; console reports go to standard error\n"
    "when the output is standard output. Speech input is raw 16-bit 8 kHz mono PCM,\n"
    "or an audio file with a header (WAV, AIFF, FLAC, Ogg, AU, ...), converted to\n"
    "8 kHz mono 16-bit. Speech output is raw, or WAV when its name ends in .wav.\n"
    "A regular output file is replaced only when the run succeeds.\n"
    "\n"
    "Examples:\n"
    "  lbccode -c -r53 speech.wav speech.bit\n"
    "      encode an audio file at 5.3 kbit/s\n"
    "  sox in.flac -t wav - | lbccode -c - - | lbccode -d - out.wav\n"
    "      code and decode in a pipeline, the result in a WAV file\n";

const char *Base_Name(const char *Path)
{
    const char *Slash = std::strrchr(Path, '/');
    return Slash != nullptr ? Slash + 1 : Path;
}

Command Text_Only(int Exit, bool Banner, std::string Text)
{
    Command Cmd;
    Cmd.Exit = Exit;
    Cmd.Banner = Banner;
    Cmd.Text = std::move(Text);
    return Cmd;
}

int32_t Parse_Reinit(const char *Text)
{
    long Value = std::strtol(Text, nullptr, 0);
    if (Value > INT32_MAX) return INT32_MAX;
    if (Value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(Value);
}

// The value of --complexity: one decimal digit 0..LBC_COMPLEXITY_MAX, or -1.
int Parse_Complexity(const char *Text)
{
    if (Text[0] < '0' || Text[0] > '0' + LBC_COMPLEXITY_MAX || Text[1] != '\0')
        return -1;
    return Text[0] - '0';
}

// Applies one option; false when the argument is not one.
bool Parse_Option(const char *Arg, Options *Opts)
{
    if (std::strncmp(Arg, "-r", 2) == 0) {
        if (std::strcmp(Arg + 2, "63") == 0)
            Opts->WrkRate = LBC_RATE_63;
        else if (std::strcmp(Arg + 2, "53") == 0)
            Opts->WrkRate = LBC_RATE_53;
        else
            Opts->RateName = Arg + 2;
    } else if (std::strcmp(Arg, "-b") == 0) {
        Opts->WrkMode = ModeBoth;
    } else if (std::strcmp(Arg, "-c") == 0) {
        Opts->WrkMode = ModeCoder;
    } else if (std::strcmp(Arg, "-d") == 0) {
        Opts->WrkMode = ModeDecoder;
    } else if (std::strcmp(Arg, "-v") == 0) {
        Opts->UseVx = 1;
    } else if (std::strcmp(Arg, "-Noh") == 0) {
        Opts->UseHp = 0;
    } else if (std::strcmp(Arg, "-Nop") == 0) {
        Opts->UsePf = 0;
    } else if (std::strncmp(Arg, "-f", 2) == 0) {
        Opts->FerName = Arg + 2;
    } else if (std::strcmp(Arg, "-n") == 0) {
        Opts->UsePr = 0;
    } else if (std::strncmp(Arg, "-R", 2) == 0) {
        Opts->ReinitSize = Parse_Reinit(Arg + 2);
    } else {
        return false;
    }
    return true;
}

}  // namespace

Command Parse_Command_Line(int Argc, const char *const *Argv)
{
    const char *Program = Argc > 0 ? Argv[0] : "lbccode";
    for (int i = 1; i < Argc; i++) {
        if (std::strcmp(Argv[i], "--help") == 0 || std::strcmp(Argv[i], "-h") == 0)
            return Text_Only(0, false, std::string("Usage: ") + Base_Name(Program) +
                                           " [options] inputfile outputfile\n" + HelpText);
        if (std::strcmp(Argv[i], "--version") == 0)
            return Text_Only(0, false,
                             std::string(SignOn) + "lbc library " + lbc_version() + "\n");
    }
    if (Argc <= 2)
        return Text_Only(1, true,
                         std::string("Usage: ") + Program + " [options] inputfile outputfile\n");

    Command Cmd;
    for (int i = 1; i < Argc - 2; i++) {
        // The one option with a value of its own: --complexity N (N before
        // the file names) or --complexity=N.
        std::string Arg = Argv[i];
        bool Good;
        if (Arg == "--complexity" && i + 1 < Argc - 2) {
            Arg += std::string(" ") + Argv[++i];
            Good = (Cmd.Opts.Complexity = Parse_Complexity(Argv[i])) >= 0;
        } else if (Arg.rfind("--complexity=", 0) == 0) {
            Good = (Cmd.Opts.Complexity = Parse_Complexity(Argv[i] + 13)) >= 0;
        } else {
            Good = Parse_Option(Argv[i], &Cmd.Opts);
        }
        if (!Good) {
            Command Bad = Text_Only(1, true, "Illegal argument, " + Arg + "\n");
            Bad.TextToStderr = true;
            return Bad;
        }
    }
    Cmd.Opts.InName = Argv[Argc - 2];
    Cmd.Opts.OutName = Argv[Argc - 1];
    return Cmd;
}
