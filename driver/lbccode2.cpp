// SPDX-License-Identifier: BSD-2-Clause
// Command-line encoder/decoder of the dual-rate LBC speech codec: parses the
// options, opens the files and runs the frame loop in one of three modes,
// through the codec library's public API. Inputs and outputs may be files,
// streams or standard input and output ("-"); speech may come from audio
// files and go to audio files. Frames may be lost on the way to the
// decoder, by an erasure file or at random (--loss), and a run may end with
// a summary (--stats).
#include <lbc/lbc.h>

#include "lbcfile.h"
#include "lbcinput.h"
#include "lbcloss.h"
#include "lbcopts.h"
#include "lbcoutput.h"
#include "lbcstats.h"

#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

// The run's configuration, files and console, for the messages of the loop.
static Options Opt;
static FILE *Reports = stdout;  // standard error when the output is standard output
static Output Out;

// Every failure: the output is abandoned (an existing file stays as it was),
// the message goes to standard error, and the status is 1.
[[noreturn]] __attribute__((format(printf, 1, 2))) static void Fail(const char *Format, ...)
{
    Discard_Output(&Out);
    va_list Args;
    va_start(Args, Format);
    std::vfprintf(stderr, Format, Args);
    va_end(Args);
    std::exit(1);
}

[[noreturn]] static void WriteFail() { Fail("Write error on output file: %s\n", Opt.OutName); }

// A warning on standard error; the run goes on. Quiet runs print none.
__attribute__((format(printf, 1, 2))) static void Warn(const char *Format, ...)
{
    if (Opt.Quiet)
        return;
    va_list Args;
    va_start(Args, Format);
    std::vfprintf(stderr, Format, Args);
    va_end(Args);
}

// -------------------------------------------------------------- files

struct Files {
    int InFd = -1;
    SpeechInput *Speech = nullptr;  // speech input (modes -b and -c)
    FILE *Ifp = nullptr;            // coded input (mode -d)
    CodedHead Head;                 // its first bytes
    FILE *Ffp = nullptr;            // erasure file
    FILE *Rfp = nullptr;            // rate file
};

// True when Fd reads standard input: its own descriptor, or /dev/stdin on
// a stream (a regular file opened again has a position of its own).
static bool Reads_Standard_Input(int Fd)
{
    struct stat A, B;
    return Fd == 0 || (fstat(Fd, &A) == 0 && fstat(0, &B) == 0 && !S_ISREG(A.st_mode) &&
                       A.st_dev == B.st_dev && A.st_ino == B.st_ino);
}

// Opens a side file (erasure or rate file) for reading; "-" is standard
// input, unless Stdin names what already reads it.
static FILE *Open_Side_File(const char *Name, const char *Stdin, const char *OpenError,
                            const char *SameError, const char *Info)
{
    const bool FromStdin = std::strcmp(Name, "-") == 0;
    if (FromStdin && Stdin != nullptr)
        Fail(OpenError, (std::string(Name) + " (standard input is the " + Stdin + ")").c_str());
    FILE *Fp = FromStdin ? stdin : std::fopen(Name, "rb");
    if (Fp == nullptr || !Is_File_Or_Stream(fileno(Fp)))
        Fail(OpenError, Name);
    if (Is_Output_File(Out, fileno(Fp)))
        Fail(SameError, Name);
    if (Opt.UsePr)
        std::fprintf(Reports, Info, Name);
    return Fp;
}

static void Open_Speech_Or_Coded_Input(Files *F)
{
    std::string Error;
    F->InFd = Open_Input(Opt.InName, &Error);
    if (F->InFd < 0)
        Fail("%s\n", Error.c_str());
    if (Opt.WrkMode == ModeDecoder)
        F->Ifp = Open_Coded(F->InFd, Opt.InName, &F->Head, &Error);
    else
        F->Speech = Open_Speech(F->InFd, Opt.InName, &Error);
    if (F->Ifp == nullptr && F->Speech == nullptr)
        Fail("%s\n", Error.c_str());
    if (Opt.UsePr) {
        std::fprintf(Reports, "Input file:    %s\n", Opt.InName);
        if (F->Speech != nullptr && !Speech_Conversion(F->Speech).empty())
            std::fprintf(Reports, "%s\n", Speech_Conversion(F->Speech).c_str());
    }
}

static void Print_Options(bool RateFileOpen)
{
    std::fprintf(Reports, "Options:\n");
    if (Opt.WrkMode == ModeBoth)
        std::fprintf(Reports, "Encoder/Decoder\n");
    else if (Opt.WrkMode == ModeCoder)
        std::fprintf(Reports, "Encoder\n");
    else
        std::fprintf(Reports, "Decoder\n");
    if (Opt.WrkMode != ModeCoder)
        std::fprintf(Reports, Opt.UsePf ? "Postfilter enabled\n" : "Postfilter disabled\n");
    if (Opt.WrkMode == ModeBoth || Opt.WrkMode == ModeCoder) {
        if (!RateFileOpen)
            std::fprintf(Reports, Opt.WrkRate == LBC_RATE_63 ? "Rate 6.3 kb/s\n" : "Rate 5.3 kb/s\n");
        std::fprintf(Reports, Opt.UseHp ? "Highpassfilter enabled\n" : "Highpassfilter disabled\n");
        std::fprintf(Reports, Opt.UseVx == 2 ? "VAD/CNG enabled, noise-robust detector\n"
                              : Opt.UseVx ? "VAD/CNG enabled\n" : "VAD/CNG disabled\n");
        if (Opt.Complexity > 0)
            std::fprintf(Reports, "Encoder complexity %d\n", Opt.Complexity);
    }
}

// Opens every file in the order of the checks; the output file is replaced
// only at the end of a complete run.
static void Open_Files(Files *F)
{
    Open_Speech_Or_Coded_Input(F);

    if (!Open_Output(&Out, Opt.OutName, Opt.WrkMode != ModeCoder))
        Fail("Can't open output file: %s\n", Opt.OutName);
    if (Is_Output_File(Out, F->InFd))
        Fail("Input and output are the same file: %s\n", Opt.OutName);
    if (Opt.UsePr)
        std::fprintf(Reports, "Output file:    %s\n", Opt.OutName);

    const char *Stdin = Reads_Standard_Input(F->InFd) ? "input file" : nullptr;
    if (Opt.WrkMode != ModeDecoder && Opt.RateName != nullptr) {
        F->Rfp = Open_Side_File(Opt.RateName, Stdin, "Can't open Rate file: %s\n",
                                "Rate file and output are the same file: %s\n",
                                "Rate   file:     %s\n");
        if (F->Rfp == stdin)
            Stdin = "rate file";
    }
    if (Opt.WrkMode != ModeCoder && Opt.FerName != nullptr)
        F->Ffp = Open_Side_File(Opt.FerName, Stdin, "Can't open FER file: %s\n",
                                "FER file and output are the same file: %s\n",
                                "FER    file:     %s\n");
    if (!Start_Output(&Out))
        Fail("Can't open output file: %s%s%s%s\n", Opt.OutName, Out.Why.empty() ? "" : " (",
             Out.Why.c_str(), Out.Why.empty() ? "" : ")");
    if (Opt.WrkMode == ModeCoder && Audio_Format(Opt.OutName) != nullptr)
        Warn("Output is coded frames, not audio: %s\n", Opt.OutName);

    if (Opt.UsePr)
        Print_Options(F->Rfp != nullptr);
}

static void Close_Files(Files *F)
{
    Close_Speech(F->Speech);
    if (F->Ifp != nullptr)
        std::fclose(F->Ifp);
    if (F->InFd > 0)
        close(F->InFd);
    if (!Finish_Output(&Out))
        WriteFail();
    if (F->Ffp != nullptr)
        std::fclose(F->Ffp);
    if (F->Rfp != nullptr)
        std::fclose(F->Rfp);
}

// --------------------------------------------------------- frame loop

// The channel's encoder and decoder, as the mode needs them.
struct Codec {
    lbc_encoder *Enc = nullptr;
    lbc_decoder *Dec = nullptr;
};

static Codec Create_Codec()
{
    Codec C;
    if (Opt.WrkMode != ModeDecoder) {
        int Flags = (Opt.UseVx == 2 ? LBC_VAD_ROBUST : Opt.UseVx ? LBC_VAD : 0) |
                    (Opt.UseHp ? 0 : LBC_NO_HIGHPASS);
        C.Enc = lbc_encoder_create(Opt.WrkRate, Flags);
        if (C.Enc != nullptr)
            lbc_encoder_set_complexity(C.Enc, Opt.Complexity);
    }
    if (Opt.WrkMode != ModeCoder)
        C.Dec = lbc_decoder_create(Opt.UsePf ? 0 : LBC_NO_POSTFILTER);
    if ((Opt.WrkMode != ModeDecoder && C.Enc == nullptr) ||
        (Opt.WrkMode != ModeCoder && C.Dec == nullptr))
        Fail("%s\n", lbc_strerror(LBC_ENOMEM));
    return C;
}

// What the frame loop keeps from one frame to the next.
struct FrameState {
    int16_t Speech[LBC_FRAME_SAMPLES];
    uint8_t Bits[LBC_MAX_FRAME_BYTES] = {};
    int32_t Rate = LBC_RATE_63;  // the rate file's last byte stays in force
    int16_t Erasure = 0;         // and so does the erasure file's last word
    bool ErasureRead = false;    // a word has been read from the erasure file
    bool ErasuresEnded = false;  // the erasure file has ended
    LossGen Loss;                // with --loss
    RunStats Stats;
};

// Takes the next frame's rate from the rate file; at its end the rate stays.
static void Read_Rate(FILE *Rfp, FrameState *S, int64_t Frame)
{
    if (Rfp == nullptr)
        return;
    int Byte = std::fgetc(Rfp);
    if (Byte == EOF) {
        if (std::ferror(Rfp))
            Fail("Read error on input file: %s\n", Opt.RateName);
        return;
    }
    int8_t Rate = static_cast<int8_t>(Byte);
    if (Rate != LBC_RATE_63 && Rate != LBC_RATE_53)
        Fail("Invalid rate %d in rate file at frame %lld\n", Rate, static_cast<long long>(Frame));
    S->Rate = Rate;
}

// Takes the next frame's erasure word from the erasure file; at its end the
// last word stays, with a warning.
static void Read_Erasure(FILE *Ffp, FrameState *S, int64_t Frame)
{
    uint8_t Word[2];
    if (Ffp == nullptr || S->ErasuresEnded)
        return;
    if (std::fread(Word, 1, sizeof Word, Ffp) == sizeof Word) {
        Le16_To_Words(Word, 1, &S->Erasure);
        S->ErasureRead = true;
        return;
    }
    if (std::ferror(Ffp))
        Fail("Read error on input file: %s\n", Opt.FerName);
    S->ErasuresEnded = true;
    const char *Before = Opt.WrkMode == ModeDecoder ? "coded file" : "speech";
    if (!S->ErasureRead)
        Warn("FER file ends before the %s: %s (it holds no word: frames %lld on are not erased)\n",
             Before, Opt.FerName, static_cast<long long>(Frame));
    else
        Warn("FER file ends before the %s: %s (its last word stays in force: frames %lld on are "
             "%s)\n",
             Before, Opt.FerName, static_cast<long long>(Frame),
             S->Erasure != 0 ? "erased" : "not erased");
}

static void Write_Speech(const int16_t *SpeechBuf)
{
    if (!Write_Speech_Samples(&Out, SpeechBuf, LBC_FRAME_SAMPLES))
        WriteFail();
}

// Reads and encodes the next frame; false at the end of the speech. The
// input is read to its end: a partial last frame is dropped, except that an
// input shorter than one frame is coded as one frame padded with zeros.
static bool Encode_Frame(const Codec &C, const Files &F, FrameState *S, int64_t Frame)
{
    long Got = Read_Speech(F.Speech, S->Speech, LBC_FRAME_SAMPLES);
    if (Got < 0)
        Fail("Read error on input file: %s\n", Opt.InName);
    if (Got < LBC_FRAME_SAMPLES && Frame > 0)
        return false;
    std::fill(S->Speech + Got, S->Speech + LBC_FRAME_SAMPLES, 0);
    Read_Rate(F.Rfp, S, Frame);
    lbc_encoder_set_rate(C.Enc, S->Rate);
    Count_Frame(&S->Stats.Enc, S->Bits[0], lbc_encode(C.Enc, S->Speech, S->Bits));
    return true;
}

// Decodes frame number Frame, Len bytes of it in S->Bits: concealed when
// the erasure file or the loss pattern says it is lost, and by the decoder
// when it is cut short.
static void Decode_Frame(const Codec &C, const Files &F, FrameState *S, int Len, int64_t Frame)
{
    Read_Erasure(F.Ffp, S, Frame);
    const bool Lost = Opt.Loss && Next_Loss(&S->Loss);
    SideStats &Dec = S->Stats.Dec;
    Count_Frame(&Dec, S->Bits[0], Len);
    if (S->Erasure != 0 || Lost) {
        lbc_decode(C.Dec, nullptr, 0, S->Speech);
        Dec.Erased++;
    } else if (lbc_decode(C.Dec, S->Bits, static_cast<size_t>(Len), S->Speech) == LBC_EFRAME) {
        Dec.Cut++;
    }
    Write_Speech(S->Speech);
}

// Reads and decodes the next coded frame; false at the end of the coded input.
static bool Read_And_Decode_Frame(const Codec &C, const Files &F, FrameState *S, int64_t Frame)
{
    int Len;
    int Status = Line_Rd(S->Bits, &Len, F.Ifp);
    if (std::ferror(F.Ifp))
        Fail("Read error on input file: %s\n", Opt.InName);
    if (Status == LineEof)
        return false;
    // A frame whose tail is missing is concealed by the decoder, like an
    // erased one, instead of being decoded from stale bytes.
    if (Status == LineShort)
        Warn("Coded file ends inside a frame: %s\n", Opt.InName);
    Decode_Frame(C, F, S, Len, Frame);
    return true;
}

// Codes frame number Frame by the mode; false when the input has ended.
static bool Code_Frame(const Codec &C, const Files &F, FrameState *S, int64_t Frame)
{
    switch (Opt.WrkMode) {
    case ModeCoder:
        if (!Encode_Frame(C, F, S, Frame))
            return false;
        if (Line_Wr(S->Bits, Out.Fp) != 1)
            WriteFail();
        return true;
    case ModeBoth:
        if (!Encode_Frame(C, F, S, Frame))
            return false;
        Decode_Frame(C, F, S, lbc_frame_bytes(S->Bits[0]), Frame);
        return true;
    default:
        return Read_And_Decode_Frame(C, F, S, Frame);
    }
}

// The periodic reset: the initialisation sequence of both sides.
static void Reset_Codec(const Codec &C)
{
    lbc_encoder_reset(C.Enc);
    lbc_decoder_reset(C.Dec);
}

// The frame count shown as a percentage is known for a speech input whose
// length is known (a file); the decoder and streams show the count alone.
static void Print_Progress(int64_t Frame, int64_t FrameCount)
{
    if (FrameCount < 0) {
        std::fprintf(Reports, "Done : %6lld\r", static_cast<long long>(Frame));
    } else {
        long long Percent = FrameCount ? 100 * Frame / FrameCount : 0;
        std::fprintf(Reports, "Done : %6lld %3lld\r", static_cast<long long>(Frame), Percent);
    }
    std::fflush(Reports);
}

// The CPU time the process has used, user and system, in seconds.
static double Cpu_Seconds()
{
    struct timespec T;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &T);
    return static_cast<double>(T.tv_sec) + 1e-9 * static_cast<double>(T.tv_nsec);
}

// Codes the whole input; returns what was coded and decoded.
static RunStats Run(const Files &F)
{
    const double Start = Cpu_Seconds();
    Codec C = Create_Codec();
    const int64_t FrameCount =
        F.Speech != nullptr && Speech_Samples(F.Speech) >= 0
            ? Speech_Samples(F.Speech) / LBC_FRAME_SAMPLES
            : -1;
    FrameState S;
    S.Rate = Opt.WrkRate;
    if (Opt.Loss)
        Init_Loss(&S.Loss, Opt.LossPercent / 100.0, Opt.LossBurst, Opt.Seed);
    for (int64_t Frame = 0; Code_Frame(C, F, &S, Frame);) {
        Frame++;
        if (Opt.ReinitSize > 0 && Frame % Opt.ReinitSize == 0)
            Reset_Codec(C);
        if (Opt.UsePr)
            Print_Progress(Frame, FrameCount);
    }
    if (Opt.UsePr)
        std::fprintf(Reports, "\n");
    // Audio cut short is coded as far as it goes, like a coded file that
    // ends inside a frame.
    if (F.Speech != nullptr && !Speech_Warning(F.Speech).empty())
        Warn("%s\n", Speech_Warning(F.Speech).c_str());
    lbc_encoder_destroy(C.Enc);
    lbc_decoder_destroy(C.Dec);
    S.Stats.Encoder = Opt.WrkMode != ModeDecoder;
    S.Stats.Decoder = Opt.WrkMode != ModeCoder;
    S.Stats.CpuSeconds = Cpu_Seconds() - Start;
    return S.Stats;
}

int main(int argc, char *argv[])
{
    // A closed pipe on the output is a write error like any other.
    signal(SIGPIPE, SIG_IGN);

    Command Cmd = Parse_Command_Line(argc, argv);
    if (argc > 2 && Is_Standard_Output(argv[argc - 1]))
        Reports = stderr;
    if (Cmd.Banner)
        std::fputs(SignOn, Reports);
    if (Cmd.Exit >= 0) {
        std::fputs(Cmd.Text.c_str(), Cmd.TextToStderr ? stderr : stdout);
        return Cmd.Exit;
    }
    Opt = Cmd.Opts;
    for (const std::string &Line : Cmd.Warnings)
        Warn("%s\n", Line.c_str());

    Files F;
    Open_Files(&F);
    const RunStats Stats = Run(F);
    Close_Files(&F);
    if (Opt.Stats != StatsNone)
        std::fputs((Opt.Stats == StatsJson ? Stats_Json(Stats) : Stats_Text(Stats)).c_str(), stderr);
    return 0;
}
