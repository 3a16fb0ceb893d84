// SPDX-License-Identifier: BSD-2-Clause
// Fuzz target: the program's command line (driver/lbcopts.cpp). The input
// is split at every NUL or newline into up to MaxArgs arguments (empty ones
// included), after argv[0] "lbccode", and given to Parse_Command_Line; no
// file is opened. A model of the command line, written here, says what the
// arguments mean; checks:
//  - a run (Exit < 0) has no text, at least two operands, the input and
//    output names pointing at the last two arguments themselves, the rate
//    and erasure file names (if any) pointing into the option that gave
//    them, mode and rate within their ranges, the switches 0 or 1, and
//    what the options say: the last -b/-c/-d and -r63/-r53/-rFILE win,
//    and -v/--vad=format/--vad=robust win (the detector 0, 1 or 2), -Noh,
//    -Nop, -n, -q switch, --stats[=json], --complexity (0 to 3), --loss
//    and --seed (with their value in the next argument or after "=") set
//    theirs; one warning for each kind of option that does nothing in the
//    mode, naming the last argument of that kind;
//  - otherwise the status is 0 with the text of --help or --version (one of
//    them is among the arguments before any "--", and no banner) or 1 with
//    the usage message (fewer than two operands) or "Illegal argument,
//    ARG" for the first argument before the operands that is not an
//    option, or that is an option with a bad or missing value (then ARG
//    with its value when that is the next argument, ": " and the reason),
//    or the first after "--" that is not one of the last two; the banner
//    unless -q or --quiet comes before any "--";
//  - parsing the same arguments again, or a copy of them, gives the same
//    result (the names then pointing into the copy): no hidden state.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lbcloss.h"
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

// What the command line means, by the rules of the help text.
struct Model {
    int32_t mode = ModeBoth, rate = LBC_RATE_63, hp = 1, pf = 1, vx = 0, pr = 1, quiet = 0;
    int32_t stats = StatsNone, level = 0;
    bool loss = false;
    uint64_t seed = 0;
    const char *rateName = nullptr, *ferName = nullptr;
    int bad = 0;            // the first wrong argument, or 0
    bool badValue = false;  // an option with a bad or missing value
    std::string shown;      // then the option as the message names it
    // The last argument of each kind that does nothing in some mode.
    const char *rateArg = nullptr, *ferArg = nullptr, *vArg = nullptr, *vadArg = nullptr,
               *nohArg = nullptr, *levelArg = nullptr, *nopArg = nullptr, *lossArg = nullptr,
               *seedArg = nullptr;
};

bool Digits(const char *v)
{
    if (*v == '\0') return false;
    for (const char *c = v; *c; c++)
        if (*c < '0' || *c > '9') return false;
    errno = 0;
    std::strtoull(v, nullptr, 10);
    return errno != ERANGE;
}

bool Number(const std::string &t)
{
    char *end = nullptr;
    std::strtod(t.c_str(), &end);
    return end != t.c_str() && *end == '\0';
}

bool GoodLoss(const char *v)
{
    std::string p = v, b = "1";
    if (p.find(':') != std::string::npos) {
        b = p.substr(p.find(':') + 1);
        p.resize(p.find(':'));
    }
    return Number(p) && Number(b) && Loss_Check(std::strtod(p.c_str(), nullptr) / 100.0,
                                                std::strtod(b.c_str(), nullptr)) == "";
}

// The length of the name when a is an option with a value (--vad,
// --complexity, --loss, --seed), alone or with "=" and its value; else 0.
size_t ValueName(const char *a)
{
    for (const char *name : {"--vad", "--complexity", "--loss", "--seed"}) {
        const size_t len = std::strlen(name);
        if (std::strncmp(a, name, len) == 0 && (a[len] == '\0' || a[len] == '='))
            return len;
    }
    return 0;
}

// The first "--" among argv[1] to argv[end - 1], or end.
int DashDash(int end, const std::vector<const char *> &argv)
{
    for (int i = 1; i < end; i++)
        if (Is(argv[i], "--")) return i;
    return end;
}

Model Parse(int argc, const std::vector<const char *> &argv)
{
    Model m;
    const int operands = argc - 2, end = DashDash(operands, argv);
    for (int i = 1; i < end && m.bad == 0; i++) {
        const int at = i;
        const char *a = argv[i];
        if (Is(a, "-b")) m.mode = ModeBoth;
        else if (Is(a, "-c")) m.mode = ModeCoder;
        else if (Is(a, "-d")) m.mode = ModeDecoder;
        else if (Is(a, "-v")) m.vx = 1, m.vArg = a;
        else if (Is(a, "-Noh")) m.hp = 0, m.nohArg = a;
        else if (Is(a, "-Nop")) m.pf = 0, m.nopArg = a;
        else if (Is(a, "-n")) m.pr = 0;
        else if (Is(a, "-q") || Is(a, "--quiet")) m.quiet = 1;
        else if (Is(a, "--stats")) m.stats = StatsText;
        else if (Is(a, "--stats=json")) m.stats = StatsJson;
        else if (Starts(a, "--stats=")) m.bad = i, m.badValue = true, m.shown = a;
        else if (Starts(a, "-r")) {
            m.rateArg = a;
            if (Is(a, "-r63")) m.rate = LBC_RATE_63;
            else if (Is(a, "-r53")) m.rate = LBC_RATE_53;
            else m.rateName = a + 2;
        } else if (Starts(a, "-f")) {
            m.ferName = a + 2, m.ferArg = a;
        } else if (Starts(a, "-R")) {
        } else if (const size_t len = ValueName(a)) {
            // The value after "=", or in the next argument.
            const bool attached = a[len] == '=';
            const char *v = attached ? a + len + 1 : i + 1 < end ? argv[++i] : nullptr;
            const std::string name(a, len);
            bool good = v != nullptr;
            if (good && name == "--vad") {
                good = Is(v, "format") || Is(v, "robust");
                if (good) m.vx = Is(v, "robust") ? 2 : 1, m.vadArg = a;
            } else if (good && name == "--complexity") {
                good = v[0] >= '0' && v[0] <= '3' && v[1] == '\0';
                if (good) m.level = v[0] - '0', m.levelArg = a;
            } else if (good && name == "--loss") {
                good = GoodLoss(v);
                if (good) m.loss = true, m.lossArg = a;
            } else if (good) {
                good = Digits(v);
                if (good) m.seed = std::strtoull(v, nullptr, 10), m.seedArg = a;
            }
            if (!good) {
                m.bad = at, m.badValue = true;
                m.shown = attached || v == nullptr ? std::string(a) : std::string(a) + " " + v;
            }
        } else {
            m.bad = i;
        }
    }
    if (m.bad == 0 && end < operands - 1) m.bad = end + 1;
    return m;
}

// The warnings the model expects: one per kind of idle option.
std::vector<std::string> IdleArgs(const Model &m)
{
    std::vector<std::string> idle;
    const auto add = [&](const char *a) { if (a) idle.push_back(a); };
    if (m.mode == ModeDecoder)
        add(m.rateArg), add(m.vArg), add(m.vadArg), add(m.nohArg), add(m.levelArg);
    if (m.mode == ModeCoder) add(m.nopArg), add(m.ferArg), add(m.lossArg), add(m.seedArg);
    if (m.mode != ModeCoder && !m.loss) add(m.seedArg);
    return idle;
}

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
           o.ReinitSize == q.ReinitSize && o.Complexity == q.Complexity && o.Quiet == q.Quiet &&
           o.Stats == q.Stats &&
           o.Loss == q.Loss && o.Seed == q.Seed && x.Warnings == y.Warnings && where(o.InName, ax) == where(q.InName, ay) &&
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

    // --help, -h or --version anywhere before a "--", even as an operand:
    // the first wins.
    bool help = false, version = false;
    for (int i = 1; i < DashDash(argc, argv) && !help && !version; i++) {
        help = Is(argv[i], "--help") || Is(argv[i], "-h");
        version = Is(argv[i], "--version");
    }
    const Model m = Parse(argc, argv);
    bool quietBefore = false;  // -q before any "--" (the usage message: anywhere)
    for (int i = 1; i < (argc <= 2 ? argc : DashDash(argc - 2, argv)); i++)
        quietBefore = quietBefore || Is(argv[i], "-q") || Is(argv[i], "--quiet");

    if (cmd.Exit < 0) {
        const Options &o = cmd.Opts;
        CHECK(cmd.Text.empty());
        CHECK(!help && !version && argc >= 3 && m.bad == 0);
        CHECK(cmd.Banner == !m.quiet);
        CHECK(o.InName == argv[argc - 2] && o.OutName == argv[argc - 1]);
        CHECK(o.WrkMode == ModeBoth || o.WrkMode == ModeCoder || o.WrkMode == ModeDecoder);
        CHECK(o.WrkRate == LBC_RATE_63 || o.WrkRate == LBC_RATE_53);
        for (int32_t s : {o.UseHp, o.UsePf, o.UsePr, o.Quiet}) CHECK(s == 0 || s == 1);
        CHECK(o.UseVx >= 0 && o.UseVx <= 2);
        CHECK(o.Complexity == m.level);
        CHECK(o.WrkMode == m.mode && o.WrkRate == m.rate && o.UseHp == m.hp && o.UsePf == m.pf &&
              o.UseVx == m.vx && o.Quiet == m.quiet && o.UsePr == (m.quiet ? 0 : m.pr));
        CHECK(o.RateName == m.rateName && o.FerName == m.ferName);
        CHECK(o.Stats == m.stats && o.Loss == m.loss && o.Seed == m.seed);
        if (o.Loss) CHECK(Loss_Check(o.LossPercent / 100.0, o.LossBurst) == "");
        const std::vector<std::string> idle = IdleArgs(m);
        CHECK(cmd.Warnings.size() == idle.size());
        for (size_t i = 0; i < idle.size() && i < cmd.Warnings.size(); i++) {
            const std::string &w = cmd.Warnings[i];
            CHECK(w.size() > idle[i].size() + 2 &&
                  w.compare(w.size() - idle[i].size() - 2, std::string::npos, ": " + idle[i]) == 0);
        }
    } else if (cmd.Exit == 0) {
        CHECK(help || version);
        CHECK(!cmd.Banner && !cmd.TextToStderr);
        const std::string usage = "Usage: lbccode [options] inputfile outputfile\n";
        if (help)
            CHECK(cmd.Text.compare(0, usage.size(), usage) == 0 && cmd.Text.size() > usage.size());
        else
            CHECK(cmd.Text == std::string(SignOn) + "lbc library " + lbc_version() + "\n");
    } else {
        CHECK(cmd.Exit == 1 && !help && !version);
        CHECK(cmd.Banner == !quietBefore);
        if (argc <= 2) {
            CHECK(cmd.Text == "Usage: lbccode [options] inputfile outputfile\n");
        } else {
            CHECK(m.bad > 0);
            CHECK(cmd.TextToStderr);
            const std::string named =
                "Illegal argument, " + (m.badValue ? m.shown : std::string(argv[m.bad]));
            if (m.badValue)
                CHECK(cmd.Text.compare(0, named.size() + 2, named + ": ") == 0 &&
                      cmd.Text.size() > named.size() + 3 && cmd.Text.back() == '\n');
            else
                CHECK(cmd.Text == named + "\n");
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
