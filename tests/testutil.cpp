// SPDX-License-Identifier: BSD-2-Clause
#include "testutil.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "lbcinput.h"

// Runs programs as child processes whose output goes to files under /tmp, and gives the tests
// file, PCM, hash and signal quality helpers. LbcProcess and RunShell make the output files with
// TempName, start the child through SpawnWith and leave the rest to Collect, which waits, reads
// the files back and deletes them. RunLbc goes through the same stages on its own. With
// LbcProcess, Feed has to come before Wait, because Wait closes the pipe.
extern char **environ;

namespace testutil {

static std::string Slurp(const std::string &path)
{
    // A file that cannot be opened reads as an empty string, with no error reported.
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

RunResult RunLbc(const std::vector<std::string> &args)
{
    RunResult res;
    char outName[] = "/tmp/lbc_outXXXXXX";
    char errName[] = "/tmp/lbc_errXXXXXX";
    int outFd = mkstemp(outName);
    int errFd = mkstemp(errName);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, outFd, 1);
    posix_spawn_file_actions_adddup2(&fa, errFd, 2);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    std::vector<std::string> argStore;
    argStore.push_back(LBCCODE_PATH);
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // The pointers refer to the strings inside argStore, so argStore must be complete before this
    // loop: growing it later could move the strings.
    for (auto &a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, LBCCODE_PATH, &fa, nullptr, argv.data(), environ) == 0) {
        int st = 0;
        waitpid(pid, &st, 0);
        // An exit code of 3 gives 3; an end by a signal gives -1.
        res.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    posix_spawn_file_actions_destroy(&fa);
    close(outFd);
    close(errFd);
    res.out = Slurp(outName);
    res.err = Slurp(errName);
    unlink(outName);
    unlink(errName);
    return res;
}

// Starts the program argStore[0] with the arguments that follow it, its
// standard input from inFd (/dev/null when -1), output and errors to the
// two descriptors. Returns its process id, or -1.
static int SpawnWith(const std::vector<std::string> &argStore, int inFd, int outFd, int errFd)
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // In the child, dup2 makes a copy that stays open across exec, even when the descriptor copied
    // from is marked close-on-exec.
    if (inFd >= 0)
        posix_spawn_file_actions_adddup2(&fa, inFd, 0);
    else
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, outFd, 1);
    posix_spawn_file_actions_adddup2(&fa, errFd, 2);
    std::vector<std::string> store = argStore;
    std::vector<char *> argv;
    for (auto &a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The program starts with the default actions of the signals the tests
    // send or cause, whatever the test's own (a test runner started in the
    // background ignores SIGINT).
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t def;
    sigemptyset(&def);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&def, sig);
    posix_spawnattr_setsigdefault(&attr, &def);
    // The signal set has no effect without this flag. Ignored signals stay ignored across exec, so
    // the child would otherwise inherit the SIGPIPE setting made by the LbcProcess constructor.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), environ) != 0) pid = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

static std::string TempName(const char *prefix)
{
    // mkstemp replaces the six X in place and creates the file, which is why callers can open the
    // name without O_CREAT.
    std::string name = std::string("/tmp/") + prefix + "XXXXXX";
    close(mkstemp(name.data()));
    return name;
}

static RunResult Collect(int pid, const std::string &outName, const std::string &errName)
{
    RunResult res;
    int st = 0;
    // A pid of -1 must not reach waitpid, where it means any child. A failed start thus keeps
    // status -1 and signal 0.
    if (pid > 0 && waitpid(pid, &st, 0) == pid) {
        res.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        // A program ended by SIGTERM (15) gives status -1 and signal 15.
        res.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
    }
    res.out = Slurp(outName);
    res.err = Slurp(errName);
    unlink(outName.c_str());
    unlink(errName.c_str());
    return res;
}

LbcProcess::LbcProcess(const std::vector<std::string> &args)
    : outName_(TempName("lbc_out")), errName_(TempName("lbc_err"))
{
    // A program that stops reading must not end the test by SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    int fds[2];
    // Close-on-exec keeps the pipe's write end out of the child; holding it, the child would never
    // see the end of its own input. If the pipe fails, pid_ and in_ stay -1.
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    int outFd = open(outName_.c_str(), O_WRONLY | O_CLOEXEC);
    int errFd = open(errName_.c_str(), O_WRONLY | O_CLOEXEC);
    std::vector<std::string> argStore = {LBCCODE_PATH};
    argStore.insert(argStore.end(), args.begin(), args.end());
    pid_ = SpawnWith(argStore, fds[0], outFd, errFd);
    // With the parent's copy of the read end closed, a write fails once the child has gone, which
    // is how Feed notices.
    close(fds[0]);
    close(outFd);
    close(errFd);
    in_ = fds[1];
}

LbcProcess::~LbcProcess()
{
    // Reaps a child that the test did not wait for. Wait sets in_ to -1, so the close below acts
    // only when no child was started.
    if (pid_ > 0) Wait();
    if (in_ >= 0) close(in_);
}

bool LbcProcess::Feed(const std::vector<uint8_t> &data)
{
    for (size_t done = 0; done < data.size();) {
        // A write may take only part of the data, so the loop goes on from where it stopped.
        // SIGPIPE being ignored, a closed pipe shows up as -1 here.
        ssize_t n = write(in_, data.data() + done, data.size() - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void LbcProcess::Kill(int sig) { kill(pid_, sig); }

RunResult LbcProcess::Wait()
{
    // Closing comes before waiting: a program that reads to the end of its input would otherwise
    // never finish, and neither would the wait.
    if (in_ >= 0) close(in_);
    in_ = -1;
    RunResult res = Collect(pid_, outName_, errName_);
    pid_ = -1;
    return res;
}

RunResult RunLbcFed(const std::vector<std::string> &args, const std::vector<uint8_t> &input)
{
    LbcProcess p(args);
    // The result of Feed is dropped, so a program that exits before reading everything still
    // yields its status and output.
    p.Feed(input);
    return p.Wait();
}

RunResult RunShell(const std::string &command)
{
    // Must precede the spawn, which passes on the environment as it is at that moment.
    setenv("LBC", LBCCODE_PATH, 1);
    std::string outName = TempName("lbc_out"), errName = TempName("lbc_err");
    int outFd = open(outName.c_str(), O_WRONLY | O_CLOEXEC);
    int errFd = open(errName.c_str(), O_WRONLY | O_CLOEXEC);
    int pid = SpawnWith({"/bin/bash", "-c", command}, -1, outFd, errFd);
    close(outFd);
    close(errFd);
    return Collect(pid, outName, errName);
}

TempDir::TempDir()
{
    char tmpl[] = "/tmp/lbc_testXXXXXX";
    dir_ = mkdtemp(tmpl);
}

TempDir::~TempDir()
{
    // With an error code argument remove_all reports failures there instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::string TempDir::Path(const std::string &name) const { return dir_ + "/" + name; }

std::string DirTest::Make(const std::string &name, const std::vector<uint8_t> &content) const
{
    WriteFile(P(name), content);
    return P(name);
}

std::vector<std::string> DirTest::Names() const
{
    std::vector<std::string> names;
    // P("") is the directory itself with a trailing slash; subdirectories are listed but not
    // entered.
    for (const auto &e : std::filesystem::directory_iterator(P("")))
        names.push_back(e.path().filename().string());
    // Directory iteration has no defined order, so sorting makes the list comparable.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<uint8_t> ReadFile(const std::string &path)
{
    std::string s = Slurp(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}

void WriteFile(const std::string &path, const std::vector<uint8_t> &data)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::vector<int16_t> ReadPcm(const std::string &path)
{
    std::vector<uint8_t> b = ReadFile(path);
    // An odd last byte is dropped: 5 bytes give 2 samples. Samples are taken in the byte order of
    // the host.
    std::vector<int16_t> pcm(b.size() / 2);
    std::memcpy(pcm.data(), b.data(), pcm.size() * 2);
    return pcm;
}

void WritePcm(const std::string &path, const std::vector<int16_t> &pcm)
{
    std::vector<uint8_t> b(pcm.size() * 2);
    std::memcpy(b.data(), pcm.data(), b.size());
    WriteFile(path, b);
}

std::string Fnv1a(const std::vector<uint8_t> &data)
{
    uint64_t h = 1469598103934665603ULL;
    for (uint8_t c : data) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    // Room for 16 digits and the terminating zero; the format pads with leading zeros, so the
    // length is constant.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

std::string SpeechPath(const std::string &name)
{
    std::string p = "/usr/share/codec2/raw/" + name + ".raw";
    // The failure is recorded without stopping the test, and the path is still returned.
    if (!std::filesystem::exists(p))
        ADD_FAILURE() << "speech file " << p
                      << " is missing: install Debian's codec2-examples package";
    return p;
}

std::vector<int16_t> Speech(const std::string &name, size_t maxSamples)
{
    std::vector<int16_t> s;
    std::string error;
    if (!Load_Speech(SpeechPath(name).c_str(), &s, &error)) {
        ADD_FAILURE() << error;
        s.clear();
    }
    if (s.size() > maxSamples) s.resize(maxSamples);
    return s;
}

double SegSnr(const std::vector<int16_t> &orig, const std::vector<int16_t> &decoded, int delay,
              double minEnergy)
{
    double sum = 0.0;
    int frames = 0;
    // A frame counts only if both signals hold it whole. With 480 original samples, 500 decoded
    // and a delay of 100, the limit is min(580, 500) = 500: frame 0 needs 340 and is used, frame 1
    // needs 580 and is not.
    for (size_t f = 0; (f + 1) * 240 + delay <= std::min(orig.size() + delay, decoded.size());
         f++) {
        double es = 0.0, en = 0.0;
        for (size_t i = f * 240; i < (f + 1) * 240; i++) {
            double s = orig[i], d = decoded[i + delay];
            es += s * s;
            en += (s - d) * (s - d);
        }
        // The default minimum of 100 corresponds to an RMS amplitude of 10.
        if (es / 240.0 < minEnergy) continue;
        // The small terms keep the logarithm finite when a frame is decoded exactly; such a frame
        // is then clamped to 60 dB.
        double snr = 10.0 * std::log10((es + 1e-9) / (en + 1e-9));
        sum += std::clamp(snr, -10.0, 60.0);
        frames++;
    }
    return frames ? sum / frames : 0.0;
}

}  // namespace testutil
