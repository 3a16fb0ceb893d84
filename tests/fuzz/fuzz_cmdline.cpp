// SPDX-License-Identifier: BSD-2-Clause
// Fuzz target: the program's command line (driver/lbcopts.cpp). The input
// is split at every NUL or newline into up to MaxArgs arguments (empty ones
// included), after argv[0] "lbccode", and given to Parse_Command_Line; no
// file is opened. Checks:
//  - a run (Exit < 0) has no text, at least two operands, the input and
//    output names pointing at the last two arguments themselves, the rate
//    and erasure file names (if any) pointing into the option that gave
//    them, mode and rate within their ranges, the switches 0 or 1, and
//    what the options say: the last -b/-c/-d, -r63/-r53/-rFILE and
//    --complexity N (or --complexity=N) win, -v, -Noh, -Nop, -n switch;
//  - otherwise the status is 0 with the text of --help or --version (one of
//    them is among the arguments, and no banner) or 1 with the usage
//    message (fewer than two operands) or "Illegal argument, ARG\n" for
//    the first argument before the operands that is not an option (ARG
//    "--complexity N" for a bad level N), both with the banner;
//  - parsing the same arguments again, or a copy of them, gives the same
//    result (the names then pointing into the copy): no hidden state.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lbcopts.h"

namespace {

constexpr size_t MaxArgs = 32;

[[noreturn]] void Fail(const char *what, const std::vector<const char *> &argv)
{
    std::fprintf(stderr, "\nINVARIANT BROKEN: %s; arguments:", what);
    for (const char *a : argv) std::fprintf(stderr, " [%s]", a);
    std::fprintf(stderr, "\n");
    std::abort();
}

#define CHECK(cond)                        \
    do {                                   \
        if (!(cond)) Fail(#cond, argv);    \
    } while (0)

bool Is(const char *a, const char *b) { return std::strcmp(a, b) == 0; }
bool Starts(const char *a, const char *p) { return std::strncmp(a, p, std::strlen(p)) == 0; }

// The options the help text lists: -b -c -d -v -Noh -Nop -n, and -r, -f, -R
// with their value attached.
bool IsOption(const char *a)
{
    for (const char *o : {"-b", "-c", "-d", "-v", "-Noh", "-Nop", "-n"})
        if (Is(a, o)) return true;
    return Starts(a, "-r") || Starts(a, "-f") || Starts(a, "-R");
}

// The option --complexity at argv[i]: its value follows as the next
// argument when that is not an operand, or after "=". Returns the level
// 0..3, or -1 for a missing or bad one; *Next: the index of the argument
// after it; *Shown: the option as an error message names it.
int Complexity(const std::vector<const char *> &argv, int i, int argc, int *Next,
               std::string *Shown)
{
    const char *a = argv[i];
    const char *v = nullptr;
    *Next = i + 1;
    *Shown = a;
    if (Is(a, "--complexity") && i + 1 < argc - 2) {
        v = argv[i + 1];
        *Next = i + 2;
        *Shown = *Shown + " " + v;
    } else if (Starts(a, "--complexity=")) {
        v = a + 13;
    }
    return v != nullptr && v[0] >= '0' && v[0] <= '3' && v[1] == '\0' ? v[0] - '0' : -1;
}

bool IsComplexity(const char *a) { return Is(a, "--complexity") || Starts(a, "--complexity="); }

// Whether p points into the argument a (its terminating NUL included).
bool Into(const char *p, const char *a) { return p >= a && p <= a + std::strlen(a); }

// Two results equal, the names compared as offsets into their own argv.
bool Same(const Command &x, const std::vector<const char *> &ax, const Command &y,
          const std::vector<const char *> &ay)
{
    auto where = [](const char *p, const std::vector<const char *> &av) -> long {
        if (p == nullptr) return -1;
        for (size_t i = 0; i < av.size(); i++)
            if (Into(p, av[i])) return static_cast<long>(i * 65536 + (p - av[i]));
        return -2;  // outside every argument
    };
    const Options &o = x.Opts, &q = y.Opts;
    return x.Exit == y.Exit && x.TextToStderr == y.TextToStderr && x.Banner == y.Banner &&
           x.Text == y.Text && o.WrkMode == q.WrkMode && o.WrkRate == q.WrkRate &&
           o.UseHp == q.UseHp && o.UsePf == q.UsePf && o.UseVx == q.UseVx && o.UsePr == q.UsePr &&
           o.ReinitSize == q.ReinitSize && o.Complexity == q.Complexity &&
           where(o.InName, ax) == where(q.InName, ay) &&
           where(o.OutName, ax) == where(q.OutName, ay) &&
           where(o.FerName, ax) == where(q.FerName, ay) &&
           where(o.RateName, ax) == where(q.RateName, ay);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The arguments, each in a heap block of its own exact size.
    std::vector<std::string> args;
    if (size > 0) {
        args.emplace_back();
        for (size_t i = 0; i < size && args.size() <= MaxArgs; i++) {
            if (data[i] == 0 || data[i] == '\n')
                args.emplace_back();
            else
                args.back() += static_cast<char>(data[i]);
        }
        if (args.size() > MaxArgs) args.resize(MaxArgs);
    }
    std::vector<std::unique_ptr<char[]>> store;
    std::vector<const char *> argv = {"lbccode"};
    for (const std::string &a : args) {
        store.emplace_back(new char[a.size() + 1]);
        std::memcpy(store.back().get(), a.c_str(), a.size() + 1);
        argv.push_back(store.back().get());
    }
    const int argc = static_cast<int>(argv.size());
    const Command cmd = Parse_Command_Line(argc, argv.data());

    // --help, -h or --version anywhere, even as an operand: the first wins.
    bool help = false, version = false;
    for (int i = 1; i < argc && !help && !version; i++) {
        help = Is(argv[i], "--help") || Is(argv[i], "-h");
        version = Is(argv[i], "--version");
    }

    if (cmd.Exit < 0) {
        const Options &o = cmd.Opts;
        CHECK(cmd.Text.empty());
        CHECK(!help && !version && argc >= 3);
        CHECK(o.InName == argv[argc - 2] && o.OutName == argv[argc - 1]);
        CHECK(o.WrkMode == ModeBoth || o.WrkMode == ModeCoder || o.WrkMode == ModeDecoder);
        CHECK(o.WrkRate == LBC_RATE_63 || o.WrkRate == LBC_RATE_53);
        for (int32_t s : {o.UseHp, o.UsePf, o.UseVx, o.UsePr}) CHECK(s == 0 || s == 1);
        // What the options say, a later one overriding an earlier one.
        int32_t mode = ModeBoth, rate = LBC_RATE_63;
        int32_t hp = 1, pf = 1, vx = 0, pr = 1, level = 0;
        const char *rateName = nullptr, *ferName = nullptr;
        for (int i = 1, next; i < argc - 2; i = next) {
            const char *a = argv[i];
            next = i + 1;
            if (IsComplexity(a)) {
                std::string shown;
                level = Complexity(argv, i, argc, &next, &shown);
                CHECK(level >= 0);
                continue;
            }
            CHECK(IsOption(a));
            if (Is(a, "-b")) mode = ModeBoth;
            if (Is(a, "-c")) mode = ModeCoder;
            if (Is(a, "-d")) mode = ModeDecoder;
            if (Is(a, "-v")) vx = 1;
            if (Is(a, "-Noh")) hp = 0;
            if (Is(a, "-Nop")) pf = 0;
            if (Is(a, "-n")) pr = 0;
            if (Is(a, "-r63")) rate = LBC_RATE_63;
            else if (Is(a, "-r53")) rate = LBC_RATE_53;
            else if (Starts(a, "-r")) rateName = a + 2;
            if (Starts(a, "-f")) ferName = a + 2;
        }
        CHECK(o.WrkMode == mode && o.WrkRate == rate && o.UseHp == hp && o.UsePf == pf &&
              o.UseVx == vx && o.UsePr == pr && o.Complexity == level);
        CHECK(o.RateName == rateName && o.FerName == ferName);
    } else if (cmd.Exit == 0) {
        CHECK(help || version);
        CHECK(!cmd.Banner && !cmd.TextToStderr);
        const std::string usage = "Usage: lbccode [options] inputfile outputfile\n";
        if (help)
            CHECK(cmd.Text.compare(0, usage.size(), usage) == 0 && cmd.Text.size() > usage.size());
        else
            CHECK(cmd.Text == std::string(SignOn) + "lbc library " + lbc_version() + "\n");
    } else {
        CHECK(cmd.Exit == 1 && cmd.Banner && !help && !version);
        if (argc <= 2) {
            CHECK(cmd.Text == "Usage: lbccode [options] inputfile outputfile\n");
        } else {
            int first = 1;
            std::string bad;
            while (first < argc - 2) {
                if (IsComplexity(argv[first])) {
                    int next;
                    if (Complexity(argv, first, argc, &next, &bad) < 0)
                        break;
                    first = next;
                } else if (IsOption(argv[first])) {
                    first++;
                } else {
                    bad = argv[first];
                    break;
                }
            }
            CHECK(first < argc - 2);
            CHECK(cmd.TextToStderr);
            CHECK(cmd.Text == "Illegal argument, " + bad + "\n");
        }
    }

    // No hidden state: again, and on a copy of the arguments.
    CHECK(Same(cmd, argv, Parse_Command_Line(argc, argv.data()), argv));
    std::vector<std::string> copy(argv.begin(), argv.end());
    std::vector<const char *> argv2;
    for (const std::string &a : copy) argv2.push_back(a.c_str());
    CHECK(Same(cmd, argv, Parse_Command_Line(argc, argv2.data()), argv2));
    return 0;
}
