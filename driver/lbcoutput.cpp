// SPDX-License-Identifier: BSD-2-Clause
#include "lbcoutput.h"

#include "lbcfile.h"
#include "lbcwav.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <strings.h>

// ------------------------------------------------- the temporary file

// The temporary file that a signal must remove; the handler reads it with
// the signals blocked while it changes.
static char PendingTemp[PATH_MAX];
static volatile sig_atomic_t HavePendingTemp = 0;

const int CleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void Remove_Temp_On_Signal(int Sig)
{
    if (HavePendingTemp)
        unlink(PendingTemp);
    signal(Sig, SIG_DFL);
    raise(Sig);  // delivered when the handler returns: the run ends as the signal says
}

static void Block_Signals(bool Block)
{
    sigset_t Set;
    sigemptyset(&Set);
    for (int Sig : CleanupSignals)
        sigaddset(&Set, Sig);
    sigprocmask(Block ? SIG_BLOCK : SIG_UNBLOCK, &Set, nullptr);
}

// Signals that the caller ignores stay ignored.
static void Catch_Signals()
{
    for (int Sig : CleanupSignals) {
        struct sigaction Old;
        if (sigaction(Sig, nullptr, &Old) == 0 && Old.sa_handler == SIG_IGN)
            continue;
        struct sigaction New = {};
        New.sa_handler = Remove_Temp_On_Signal;
        sigemptyset(&New.sa_mask);
        sigaction(Sig, &New, nullptr);
    }
}

// Ends the temporary file: renamed over the target when Keep, else removed.
static bool End_Temp(const Output *Out, bool Keep)
{
    Block_Signals(true);
    bool Ok = HavePendingTemp && Keep && rename(Out->Temp.c_str(), Out->Target.c_str()) == 0;
    if (HavePendingTemp && !Ok)
        unlink(Out->Temp.c_str());
    HavePendingTemp = 0;
    Block_Signals(false);
    return Ok;
}

// ------------------------------------------------------------ names

static bool Starts_With(const std::string &Text, const char *Prefix)
{
    return Text.compare(0, std::strlen(Prefix), Prefix) == 0;
}

// Follows symbolic links from Name to the path they end at, which need not
// exist. Paths under /dev and /proc (devices, /dev/stdout, /dev/fd/N) are
// kept as they are. False on a loop or an unreadable link.
static bool Resolve_Target(const char *Name, std::string *Target)
{
    std::string Path = Name;
    for (int Hops = 0; Hops < 40; Hops++) {
        struct stat St;
        if (Starts_With(Path, "/dev/") || Starts_With(Path, "/proc/") ||
            lstat(Path.c_str(), &St) != 0 || !S_ISLNK(St.st_mode)) {
            *Target = Path;
            return true;
        }
        char Link[PATH_MAX];
        ssize_t Len = readlink(Path.c_str(), Link, sizeof Link - 1);
        if (Len <= 0)
            return false;
        std::string Next(Link, static_cast<size_t>(Len));
        size_t Slash = Path.rfind('/');
        if (Next[0] != '/' && Slash != std::string::npos)
            Next = Path.substr(0, Slash + 1) + Next;
        Path = Next;
    }
    return false;
}

static std::string Directory_Of(const std::string &Path)
{
    size_t Slash = Path.rfind('/');
    if (Slash == std::string::npos)
        return ".";
    return Slash == 0 ? "/" : Path.substr(0, Slash);
}

static void Take_Identity(Output *Out, const struct stat &St)
{
    Out->HasIdentity = S_ISREG(St.st_mode);
    Out->Dev = St.st_dev;
    Out->Ino = St.st_ino;
}

bool Is_Standard_Output(const char *Name)
{
    struct stat A, B;
    return std::strcmp(Name, "-") == 0 || (stat(Name, &A) == 0 && fstat(1, &B) == 0 &&
                                           A.st_dev == B.st_dev && A.st_ino == B.st_ino);
}

bool Has_Wav_Extension(const char *Name)
{
    size_t Len = std::strlen(Name);
    return (Len >= 4 && strcasecmp(Name + Len - 4, ".wav") == 0) ||
           (Len >= 5 && strcasecmp(Name + Len - 5, ".wave") == 0);
}

// ------------------------------------------------------------ opening

static bool Open_In_Place(Output *Out, int Fd)
{
    struct stat St;
    if (Fd < 0 || fstat(Fd, &St) != 0)
        return false;
    Out->Fd = Fd;
    Out->InPlace = true;
    Take_Identity(Out, St);
    return true;
}

// A temporary file beside the target, with the mode of the file it replaces.
static bool Open_Temp(Output *Out, const struct stat *Old)
{
    std::string Base = Out->Target.substr(Out->Target.rfind('/') + 1);
    std::string Temp = Directory_Of(Out->Target) + "/." + Base + ".XXXXXX";
    if (Temp.size() >= sizeof PendingTemp)
        return false;
    mode_t Mask = umask(0);
    umask(Mask);
    Catch_Signals();
    Block_Signals(true);
    int Fd = mkostemp(Temp.data(), O_CLOEXEC);
    if (Fd >= 0) {
        std::memcpy(PendingTemp, Temp.c_str(), Temp.size() + 1);
        HavePendingTemp = 1;
    }
    Block_Signals(false);
    if (Fd < 0)
        return false;
    Out->Fd = Fd;
    Out->Temp = Temp;
    if (fchmod(Fd, Old != nullptr ? Old->st_mode & 07777 : 0666 & ~Mask) != 0) {
        Discard_Output(Out);
        return false;
    }
    return true;
}

bool Open_Output(Output *Out, const char *Name, bool Speech)
{
    Out->Name = Name;
    if (std::strcmp(Name, "-") == 0)
        return Open_In_Place(Out, 1);
    Out->Wav = Speech && Has_Wav_Extension(Name);
    Out->Audio = Speech && !Out->Wav ? Audio_Format(Name) : nullptr;
    if (!Resolve_Target(Name, &Out->Target))
        return false;
    struct stat St;
    bool Exists = stat(Out->Target.c_str(), &St) == 0;
    if (Starts_With(Out->Target, "/dev/") || Starts_With(Out->Target, "/proc/") ||
        (Exists && !S_ISREG(St.st_mode) && !S_ISDIR(St.st_mode)))
        return Open_In_Place(Out, open(Name, O_WRONLY | O_CLOEXEC));
    if (Exists && (S_ISDIR(St.st_mode) || access(Out->Target.c_str(), W_OK) != 0))
        return false;
    if (Exists)
        Take_Identity(Out, St);
    return Open_Temp(Out, Exists ? &St : nullptr);
}

bool Is_Output_File(const Output &Out, int Fd)
{
    struct stat St;
    return Out.HasIdentity && fstat(Fd, &St) == 0 && S_ISREG(St.st_mode) &&
           St.st_dev == Out.Dev && St.st_ino == Out.Ino;
}

// ------------------------------------------------------------ writing

// The output in a format libsndfile writes. FLAC to a stream has no sample
// count and no checksum in its header (libFLAC cannot go back to fill them
// in), AU the size of unknown length; Ogg and MP3 are streams anyway (an
// MP3 without the header frame that gives its length).
static bool Start_Sndfile(Output *Out, bool Seekable)
{
    if (!Seekable && !Out->Audio->Streams) {
        Out->Why = std::string(Out->Audio->Name) + " can't be written to a stream";
        return false;
    }
    SF_INFO Info = {};
    Info.samplerate = 8000;
    Info.channels = 1;
    Info.format = Out->Audio->Format;
    Out->Snd = sf_open_fd(Out->Fd, SFM_WRITE, &Info, SF_FALSE);
    if (Out->Snd == nullptr)
        Out->Why = sf_strerror(nullptr);
    return Out->Snd != nullptr;
}

bool Start_Output(Output *Out)
{
    if (Out->InPlace && Out->Fd != 1 && Out->HasIdentity && ftruncate(Out->Fd, 0) != 0)
        return false;
    struct stat St;
    bool Seekable = fstat(Out->Fd, &St) == 0 && S_ISREG(St.st_mode);
    if (Out->Audio != nullptr)
        return Start_Sndfile(Out, Seekable);
    Out->Fp = Out->Fd == 1 ? stdout : fdopen(Out->Fd, "wb");
    if (Out->Fp == nullptr)
        return false;
    if (!Out->Wav)
        return true;
    Out->HeaderAt = Seekable ? lseek(Out->Fd, 0, SEEK_CUR) : -1;
    return Write_Wav_Header(Out->Fp, Out->HeaderAt >= 0 ? 0 : WavStreamDataBytes);
}

bool Write_Speech_Samples(Output *Out, const int16_t *Pcm, int Len)
{
    if (Out->Snd != nullptr)
        return sf_write_short(Out->Snd, Pcm, Len) == Len;
    return Write_lbc(Pcm, Len, Out->Fp) == Len;
}

// Closes what Start_Output opened; false when the last writes failed.
static bool Close_Writer(Output *Out)
{
    bool Ok = true;
    if (Out->Snd != nullptr) {
        Ok = sf_error(Out->Snd) == SF_ERR_NO_ERROR;
        Ok = sf_close(Out->Snd) == 0 && Ok;
        Ok = close(Out->Fd) == 0 && Ok;
    } else if (Out->Fp != nullptr) {
        Ok = !std::ferror(Out->Fp);
        Ok = std::fclose(Out->Fp) == 0 && Ok;
    } else if (Out->Fd > 1) {
        close(Out->Fd);
    }
    Out->Snd = nullptr;
    Out->Fp = nullptr;
    Out->Fd = -1;
    return Ok;
}

bool Finish_Output(Output *Out)
{
    bool Ok = !(Out->Wav && Out->HeaderAt >= 0 && !Complete_Wav_Header(Out->Fp, Out->HeaderAt));
    Ok = Close_Writer(Out) && Ok;
    return Out->InPlace ? Ok : End_Temp(Out, Ok);
}

void Discard_Output(Output *Out)
{
    Close_Writer(Out);
    if (!Out->InPlace)
        End_Temp(Out, false);
}
