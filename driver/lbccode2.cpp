// SPDX-License-Identifier: BSD-2-Clause
// Command-line encoder/decoder of the dual-rate LBC speech codec: parses the
// options, opens the files and runs the frame loop in one of three modes,
// through the codec library's public API. Inputs and outputs may be files,
// streams or standard input and output ("-"); speech may come from audio
// files and go to WAV files.
#include <lbc/lbc.h>

#include "lbcfile.h"
#include "lbcinput.h"
#include "lbcopts.h"
#include "lbcoutput.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>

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

// -------------------------------------------------------------- files

struct Files {
    int InFd = -1;
    SpeechInput *Speech = nullptr;  // speech input (modes -b and -c)
    FILE *Ifp = nullptr;            // coded input (mode -d)
    FILE *Ffp = nullptr;            // erasure file
    FILE *Rfp = nullptr;            // rate file
};

// Opens a side file (erasure or rate file) for reading.
static FILE *Open_Side_File(const char *Name, const char *OpenError, const char *SameError,
                            const char *Info)
{
    FILE *Fp = std::fopen(Name, "rb");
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
    if (Opt.WrkMode == ModeDecoder) {
        F->Ifp = fdopen(F->InFd, "rb");
        if (F->Ifp == nullptr)
            Fail("Invalid input file name: %s\n", Opt.InName);
    } else {
        F->Speech = Open_Speech(F->InFd, Opt.InName, &Error);
        if (F->Speech == nullptr)
            Fail("%s\n", Error.c_str());
    }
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
        std::fprintf(Reports, Opt.UseVx ? "VAD/CNG enabled\n" : "VAD/CNG disabled\n");
        if (Opt.Complexity > 0)
            std::fprintf(Reports, "Encoder complexity %d\n", Opt.Complexity);
    }
}

// Opens every file in the order of the checks; the output file is replaced
// only at the end of a complete run.
static Files Open_Files()
{
    Files F;
    Open_Speech_Or_Coded_Input(&F);

    bool Wav = Opt.WrkMode != ModeCoder && Has_Wav_Extension(Opt.OutName);
    if (!Open_Output(&Out, Opt.OutName, Wav))
        Fail("Can't open output file: %s\n", Opt.OutName);
    if (Is_Output_File(Out, F.InFd))
        Fail("Input and output are the same file: %s\n", Opt.OutName);
    if (Opt.UsePr)
        std::fprintf(Reports, "Output file:    %s\n", Opt.OutName);

    if (Opt.WrkMode == ModeDecoder) {
        if (Opt.FerName != nullptr)
            F.Ffp = Open_Side_File(Opt.FerName, "Can't open FER file: %s\n",
                                   "FER file and output are the same file: %s\n",
                                   "FER    file:     %s\n");
    } else if (Opt.RateName != nullptr) {
        F.Rfp = Open_Side_File(Opt.RateName, "Can't open Rate file: %s\n",
                               "Rate file and output are the same file: %s\n",
                               "Rate   file:     %s\n");
    }
    if (!Start_Output(&Out))
        Fail("Can't open output file: %s\n", Opt.OutName);

    if (Opt.UsePr)
        Print_Options(F.Rfp != nullptr);
    return F;
}

static void Close_Files(Files *F)
{
    Close_Speech(F->Speech);
    if (F->Ifp != nullptr)
        std::fclose(F->Ifp);
    else if (F->InFd > 0)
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
        int Flags = (Opt.UseVx ? LBC_VAD : 0) | (Opt.UseHp ? 0 : LBC_NO_HIGHPASS);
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

// Takes the next frame's rate from the rate file; at its end the rate stays.
static void Read_Rate(FILE *Rfp, int64_t Frame)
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
    Opt.WrkRate = Rate;
}

static void Write_Speech(const int16_t *SpeechBuf)
{
    if (Write_lbc(SpeechBuf, LBC_FRAME_SAMPLES, Out.Fp) != LBC_FRAME_SAMPLES)
        WriteFail();
}

// What the frame loop keeps from one frame to the next.
struct FrameState {
    int16_t Speech[LBC_FRAME_SAMPLES];
    uint8_t Bits[LBC_MAX_FRAME_BYTES] = {};
    int16_t Erasure = 0;  // the last erasure word stays in force
};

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
    Read_Rate(F.Rfp, Frame);
    lbc_encoder_set_rate(C.Enc, Opt.WrkRate);
    lbc_encode(C.Enc, S->Speech, S->Bits);
    return true;
}

// Decodes the next coded frame; false at the end of the coded input.
static bool Decode_Frame(const Codec &C, const Files &F, FrameState *S)
{
    int Len;
    int Status = Line_Rd(S->Bits, &Len, F.Ifp);
    if (std::ferror(F.Ifp))
        Fail("Read error on input file: %s\n", Opt.InName);
    if (Status == LineEof)
        return false;
    if (F.Ffp != nullptr) {
        int16_t Word;
        if (std::fread(&Word, sizeof Word, 1, F.Ffp) == 1)
            S->Erasure = Word;
        else if (std::ferror(F.Ffp))
            Fail("Read error on input file: %s\n", Opt.FerName);
    }
    // A frame whose tail is missing is concealed by the decoder, like an
    // erased one, instead of being decoded from stale bytes.
    if (Status == LineShort)
        std::fprintf(stderr, "Coded file ends inside a frame: %s\n", Opt.InName);
    if (S->Erasure != 0)
        lbc_decode(C.Dec, nullptr, 0, S->Speech);
    else
        lbc_decode(C.Dec, S->Bits, static_cast<size_t>(Len), S->Speech);
    Write_Speech(S->Speech);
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
        lbc_decode(C.Dec, S->Bits, LBC_MAX_FRAME_BYTES, S->Speech);
        Write_Speech(S->Speech);
        return true;
    default:
        return Decode_Frame(C, F, S);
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

static void Run(const Files &F)
{
    Codec C = Create_Codec();
    const int64_t FrameCount =
        F.Speech != nullptr && Speech_Samples(F.Speech) >= 0
            ? Speech_Samples(F.Speech) / LBC_FRAME_SAMPLES
            : -1;
    FrameState S;
    for (int64_t Frame = 0; Code_Frame(C, F, &S, Frame);) {
        Frame++;
        if (Opt.ReinitSize > 0 && Frame % Opt.ReinitSize == 0)
            Reset_Codec(C);
        if (Opt.UsePr)
            Print_Progress(Frame, FrameCount);
    }
    if (Opt.UsePr)
        std::fprintf(Reports, "\n");
    lbc_encoder_destroy(C.Enc);
    lbc_decoder_destroy(C.Dec);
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

    Files F = Open_Files();
    Run(F);
    Close_Files(&F);
    return 0;
}
