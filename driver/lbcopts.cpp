// SPDX-License-Identifier: BSD-2-Clause
#include "lbcopts.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "lbcloss.h"

// Turns the argument list into a Command that holds either text to print with an exit status, or
// filled-in Options with warnings and the two file names. Parse_Command_Line answers help and
// version requests first, then walks the options: Match finds an argument's rule in the Rules
// table, and the rule's Apply function checks the value and stores it in Options. An empty string
// from Apply means success; other text ends parsing through Illegal. Options that have no effect
// can be told only after the walk, since a later argument may still change the mode.
const char SignOn[] = "ZEMBRAL FLOATING POINT CODEC LBC Ver 5.1F\n";

namespace {

// Has no usage line, because Parse_Command_Line puts one in front with the program's own name. The
// text is not built from Rules, so an option added there has to be described here by hand.
const char HelpText[] =
    "Encodes and decodes speech with the dual-rate 6.3/5.3 kbit/s LBC speech codec.\n"
    "Options come before the two file names; a later option overrides an earlier one;\n"
    "\"--\" ends the options.\n"
    "\n"
    "Options:\n"
    "  -b              encode and decode in one pass: speech in, speech out (default)\n"
    "  -c              encode only: speech in, coded frames out\n"
    "  -d              decode only: coded frames in, speech out\n"
    "  -r63            code at 6.3 kbit/s (default)\n"
    "  -r53            code at 5.3 kbit/s\n"
    "  -rFILE          each frame's rate from FILE, a byte per frame (0: 6.3, 1: 5.3)\n"
    "  -v              silence compression: voice activity detection and comfort noise\n"
    "  --vad=robust    silence compression with a noise-robust detector (noisy rooms,\n"
    "                  cars); noise too loud for the comfort noise is coded as speech\n"
    "  --vad=format    the same as -v\n"
    "  -Noh            no high-pass filter on the encoder's input\n"
    "  --complexity N  encoder complexity 0 (default) to 3: the higher levels search\n"
    "                  harder for better speech in the same format, in more time\n"
    "  -Nop            no decoder postfilters\n"
    "  -fFILE          erasure file (-d, -b): a 16-bit word per frame, nonzero: lost\n"
    "  --loss P[:B]    lose P % of the frames at random (-d, -b), in bursts of B\n"
    "                  frames on average (default 1: each frame on its own)\n"
    "  --seed N        the seed of the loss pattern, 0 to 2^64-1 (default 0)\n"
    "  -n              no console reports (file names, options, progress)\n"
    "  -q, --quiet     nothing but error messages: no banner, reports or warnings\n"
    "  --stats[=json]  a summary of the run on standard error (json: one object)\n"
    "  -RN             reset the codec every N frames (C literal: 16, 0x10, 020)\n"
    "  -h, --help      print this help and exit\n"
    "  --version       print the program's and the library's versions and exit\n"
    "\n"
    "Files:\n"
    "\"-\" is standard input or standard output; console reports go to standard error\n"
    "when the output is standard output. -f- and -r- read the erasure or rate file\n"
    "from standard input. Speech input is raw 16-bit little-endian 8 kHz mono PCM,\n"
    "or an audio file (WAV, AIFF, FLAC, Ogg, AU, MP3, ...), converted to 8 kHz mono\n"
    "16-bit. Speech output is raw, or the audio format that its name ends in (.wav,\n"
    ".flac, .aiff, .ogg, .au, .mp3, ...), 8 kHz mono 16-bit.\n"
    "A regular output file is replaced only when the run succeeds.\n"
    "\n"
    "Examples:\n"
    "  lbccode -c -r53 speech.wav speech.bit\n"
    "      encode an audio file at 5.3 kbit/s\n"
    "  sox in.flac -t wav - | lbccode -c - - | lbccode -d - out.wav\n"
    "      code and decode in a pipeline, the result in a WAV file\n";

// Cuts after the last slash, so "/usr/bin/lbccode" gives "lbccode". The result points into Path
// and lives only as long as it does.
const char *Base_Name(const char *Path)
{
    const char *Slash = std::strrchr(Path, '/');
    return Slash != nullptr ? Slash + 1 : Path;
}

// Builds a Command that carries text instead of a run to perform; its Opts keep their defaults.
Command Text_Only(int Exit, bool Banner, std::string Text)
{
    Command Cmd;
    Cmd.Exit = Exit;
    Cmd.Banner = Banner;
    Cmd.Text = std::move(Text);
    return Cmd;
}

bool Is(const char *A, const char *B) { return std::strcmp(A, B) == 0; }

// ------------------------------------------------------ option values
// Each returns "" when the value is good, else why not.

int32_t Parse_Reinit(const char *Text)
{
    // Base 0 lets the prefix choose the radix: "16", "0x10" and "020" all give 16. Text without a
    // number gives 0.
    long Value = std::strtol(Text, nullptr, 0);
    // Clamps instead of letting the cast below change the value: where long has 64 bits,
    // 3000000000 becomes 2147483647.
    if (Value > INT32_MAX) return INT32_MAX;
    if (Value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(Value);
}

std::string Set_Rate(Options *Opts, const char *Value)
{
    // Only the exact texts 63 and 53 are rates; anything else is taken as a file name. A rate file
    // that is itself called 63 can be given as -r./63.
    if (Is(Value, "63"))
        Opts->WrkRate = LBC_RATE_63;
    else if (Is(Value, "53"))
        Opts->WrkRate = LBC_RATE_53;
    else
        Opts->RateName = Value;
    return "";
}

// A number that is the whole text.
bool Parse_Number(const char *Text, double *Value)
{
    char *End = nullptr;
    *Value = std::strtod(Text, &End);
    // End == Text means that no number was found, and a character left at End means trailing text,
    // so "5x" is refused. strtod also takes "nan" and "inf", which leaves range checks to the
    // caller.
    return End != Text && *End == '\0';
}

// PERCENT[:BURST], a model the loss generator takes.
std::string Set_Loss(Options *Opts, const char *Value)
{
    std::string Percent = Value, Burst = "1";
    size_t Colon = Percent.find(':');
    if (Colon != std::string::npos) {
        // The burst has to be copied out before Percent is cut at the colon. "5:3" becomes "5" and
        // "3"; a plain "5" keeps the burst of 1.
        Burst = Percent.substr(Colon + 1);
        Percent.resize(Colon);
    }
    if (!Parse_Number(Percent.c_str(), &Opts->LossPercent) ||
        !Parse_Number(Burst.c_str(), &Opts->LossBurst))
        return "not PERCENT[:BURST]";
    Opts->Loss = true;
    // The model wants a fraction, so 5 percent is checked as 0.05. With bursts of 3 frames the
    // highest fraction accepted is 3 / (3 + 1) = 0.75, so "80:3" is refused here.
    return Loss_Check(Opts->LossPercent / 100.0, Opts->LossBurst);
}

std::string Set_Seed(Options *Opts, const char *Value)
{
    char *End = nullptr;
    // strtoull sets errno on overflow but does not clear it on success. Its overflow result,
    // 2^64-1, is also a valid seed, so errno is the only way to tell them apart.
    errno = 0;
    unsigned long long Seed = std::strtoull(Value, &End, 10);
    // The first character must be a digit because strtoull would skip leading spaces and accept a
    // sign, turning "-1" into 2^64-1.
    if (*Value < '0' || *Value > '9' || *End != '\0' || errno == ERANGE)
        return "not a whole number from 0 to 18446744073709551615";
    Opts->Seed = Seed;
    return "";
}

// --vad=format is -v; --vad=robust the noise-robust detector.
std::string Set_Vad(Options *Opts, const char *Value)
{
    if (Is(Value, "format"))
        Opts->UseVx = 1;
    else if (Is(Value, "robust"))
        Opts->UseVx = 2;
    else
        return "the form is --vad=format or --vad=robust";
    return "";
}

// --complexity N: one decimal digit from 0 to LBC_COMPLEXITY_MAX.
std::string Set_Complexity(Options *Opts, const char *Value)
{
    // The order of the tests matters: an empty value fails on its terminator in Value[0], so
    // Value[1] is read only when a first character exists.
    if (Value[0] < '0' || Value[0] > '0' + LBC_COMPLEXITY_MAX || Value[1] != '\0')
        return "not a level from 0 to " + std::to_string(LBC_COMPLEXITY_MAX);
    Opts->Complexity = Value[0] - '0';
    return "";
}

std::string Set_Stats(Options *Opts, const char *Value)
{
    // A null Value is the plain --stats, which Form::Optional permits; it must be tested before
    // Is, which passes its arguments to strcmp.
    if (Value != nullptr && !Is(Value, "json"))
        return "the form is --stats or --stats=json";
    Opts->Stats = Value != nullptr ? StatsJson : StatsText;
    return "";
}

// ---------------------------------------------------------- the table

// How an option's argument looks.
enum class Form {
    Whole,     // the argument is the name: -v
    Attached,  // the value follows the name in the same argument: -rFILE
    Value,     // --name VALUE or --name=VALUE
    Optional,  // --name or --name=VALUE
};

// One bit per mode, so that a rule's Idle mask can name several modes and be tested with a single
// AND.
constexpr unsigned In(WorkMode Mode) { return 1u << Mode; }

// One row of the option table. Apply gets a null Value for a Whole option, and for an Optional one
// given without "=". It returns "" on success, else the reason that ends up in the error message.
struct Rule {
    const char *Name;
    Form Shape;
    unsigned Idle;  // the modes in which the option does nothing
    std::string (*Apply)(Options *Opts, const char *Value);
};

// Options that set a field of Options to a fixed value.
template <int32_t Options::*Field, int32_t Value>
std::string Set(Options *Opts, const char *)
{
    Opts->*Field = Value;
    return "";
}

std::string Set_Fer(Options *Opts, const char *Value)
{
    Opts->FerName = Value;
    return "";
}

std::string Set_Reinit(Options *Opts, const char *Value)
{
    Opts->ReinitSize = Parse_Reinit(Value);
    return "";
}

// Matched in this order, the first match winning.
const Rule Rules[] = {
    {"-r", Form::Attached, In(ModeDecoder), Set_Rate},
    {"-b", Form::Whole, 0, Set<&Options::WrkMode, ModeBoth>},
    {"-c", Form::Whole, 0, Set<&Options::WrkMode, ModeCoder>},
    {"-d", Form::Whole, 0, Set<&Options::WrkMode, ModeDecoder>},
    {"-v", Form::Whole, In(ModeDecoder), Set<&Options::UseVx, 1>},
    {"--vad", Form::Value, In(ModeDecoder), Set_Vad},
    {"-Noh", Form::Whole, In(ModeDecoder), Set<&Options::UseHp, 0>},
    {"--complexity", Form::Value, In(ModeDecoder), Set_Complexity},
    {"-Nop", Form::Whole, In(ModeCoder), Set<&Options::UsePf, 0>},
    {"-f", Form::Attached, In(ModeCoder), Set_Fer},
    {"-n", Form::Whole, 0, Set<&Options::UsePr, 0>},
    {"-R", Form::Attached, 0, Set_Reinit},
    {"-q", Form::Whole, 0, Set<&Options::Quiet, 1>},
    {"--quiet", Form::Whole, 0, Set<&Options::Quiet, 1>},
    {"--stats", Form::Optional, 0, Set_Stats},
    {"--loss", Form::Value, In(ModeCoder), Set_Loss},
    {"--seed", Form::Value, In(ModeCoder), Set_Seed},
};
// A compile-time constant, since it also sizes the Given array, which runs parallel to Rules.
constexpr size_t RuleCount = sizeof Rules / sizeof Rules[0];

const char *Mode_Name(int32_t Mode)
{
    return Mode == ModeCoder ? "encoder mode (-c)" : Mode == ModeDecoder ? "decoder mode (-d)"
                                                                       : "combined mode (-b)";
}

// The rule Arg matches, or nullptr; *Value gets the value in the argument
// itself (nullptr when there is none).
const Rule *Match(const char *Arg, const char **Value)
{
    for (const Rule &R : Rules) {
        const size_t Len = std::strlen(R.Name);
        *Value = nullptr;
        // Attached rules are left out here so that a bare "-R" goes on to the branch below and
        // gets an empty value, not a null one.
        if (Is(Arg, R.Name) && R.Shape != Form::Attached)
            return &R;
        if (std::strncmp(Arg, R.Name, Len) != 0)
            continue;
        if (R.Shape == Form::Attached) {
            *Value = Arg + Len;
            return &R;
        }
        // The name must be followed directly by "=": "--stats=json" gives "json", while "--statsx"
        // matches nothing. Whole options never get here, so "--quiet=1" is refused as well.
        if ((R.Shape == Form::Value || R.Shape == Form::Optional) && Arg[Len] == '=') {
            *Value = Arg + Len + 1;
            return &R;
        }
    }
    return nullptr;
}

Command Illegal(bool Banner, const std::string &What)
{
    Command Bad = Text_Only(1, Banner, "Illegal argument, " + What + "\n");
    Bad.TextToStderr = true;
    return Bad;
}

// The position of the first "--" among Argv[1] to Argv[End - 1], or End.
int Options_End(int End, const char *const *Argv)
{
    // Looks at the text alone, so a "--" placed where an option's value belongs still ends the
    // options.
    for (int i = 1; i < End; i++)
        if (Is(Argv[i], "--"))
            return i;
    return End;
}

// -q anywhere among the options silences the banner, even of an error.
bool Quiet_Asked(int End, const char *const *Argv)
{
    for (int i = 1; i < End; i++)
        if (Is(Argv[i], "-q") || Is(Argv[i], "--quiet"))
            return true;
    return false;
}

// The options given that do nothing in the mode of the run.
std::vector<std::string> Idle_Options(const Options &Opts, const char *const *Given)
{
    std::vector<std::string> Lines;
    // Goes through the table, so warnings come in table order and at most once per rule, however
    // often the option was given. With -d, an earlier or later -v is reported as ignored in
    // decoder mode.
    for (size_t r = 0; r < RuleCount; r++)
        if (Given[r] != nullptr && (Rules[r].Idle & In(static_cast<WorkMode>(Opts.WrkMode))))
            Lines.push_back(std::string("Option ignored in ") + Mode_Name(Opts.WrkMode) + ": " +
                            Given[r]);
    const char *Seed = nullptr;
    for (size_t r = 0; r < RuleCount; r++)
        if (Is(Rules[r].Name, "--seed"))
            Seed = Given[r];
    // Encoder mode is excluded because the first loop has already reported the seed there.
    if (Seed != nullptr && !Opts.Loss && Opts.WrkMode != ModeCoder)
        Lines.push_back(std::string("Option ignored without --loss: ") + Seed);
    return Lines;
}

}  // namespace

Command Parse_Command_Line(int Argc, const char *const *Argv)
{
    const char *Program = Argc > 0 ? Argv[0] : "lbccode";
    // Nothing after "--" is an option, not even --help.
    for (int i = 1; i < Options_End(Argc, Argv); i++) {
        if (Is(Argv[i], "--help") || Is(Argv[i], "-h"))
            return Text_Only(0, false, std::string("Usage: ") + Base_Name(Program) +
                                           " [options] inputfile outputfile\n" + HelpText);
        if (Is(Argv[i], "--version"))
            return Text_Only(0, false,
                             std::string(SignOn) + "lbc library " + lbc_version() + "\n");
    }
    if (Argc <= 2)
        return Text_Only(1, !Quiet_Asked(Argc, Argv),
                         std::string("Usage: ") + Program + " [options] inputfile outputfile\n");

    // Argv[1] to Argv[Argc - 3] are options, up to a "--"; the last two
    // arguments are the file names.
    const int Operands = Argc - 2;
    // Limiting the search to the arguments before the file names keeps those out of option
    // parsing. For "-c -- in out", Argc is 5, Operands is 3 and End is 2.
    const int End = Options_End(Operands, Argv);
    // Settled before the options are parsed, so that a -q standing after a faulty option still
    // silences the banner of the error.
    const bool Banner = !Quiet_Asked(End, Argv);
    Command Cmd;
    const char *Given[RuleCount] = {};  // the last argument that gave each option
    for (int i = 1; i < End; i++) {
        const char *Arg = Argv[i], *Value = nullptr;
        const Rule *R = Match(Arg, &Value);
        if (R == nullptr)
            return Illegal(Banner, Arg);
        std::string Written = Arg;
        if (R->Shape == Form::Value && Value == nullptr) {
            // A value may not come from beyond End: in "--seed in out" the next argument is
            // already the input file, so the value counts as missing.
            if (i + 1 >= End)
                return Illegal(Banner, Written + ": its value is missing");
            // Moves i past the value, so the loop does not take it for an option of its own.
            Value = Argv[++i];
            Written += std::string(" ") + Value;
        }
        const std::string Why = R->Apply(&Cmd.Opts, Value);
        if (!Why.empty())
            return Illegal(Banner, Written + ": " + Why);
        // R points into Rules, so the difference is its index. Only Arg is kept, so a warning
        // about "--seed 7" names just "--seed".
        Given[R - Rules] = Arg;
    }
    // After a "--" exactly two arguments may follow, which makes End equal to Operands - 1;
    // without one, End is Operands. For "-- a b c", End is 1 and Operands - 1 is 2, so "a" is
    // reported.
    if (End < Operands - 1)
        return Illegal(Banner, Argv[End + 1]);  // more than two file names after "--"
    // Applied after the loop, so that quiet turns the reports off wherever it stood among the
    // options.
    if (Cmd.Opts.Quiet)
        Cmd.Opts.UsePr = 0;
    Cmd.Banner = Banner;
    Cmd.Warnings = Idle_Options(Cmd.Opts, Given);
    Cmd.Opts.InName = Argv[Argc - 2];
    Cmd.Opts.OutName = Argv[Argc - 1];
    return Cmd;
}
