// Command-line encoder/decoder of the dual-rate LBC speech codec: parses the
// options, opens the files and runs the frame loop in one of three modes,
// through the codec library's public API.
#include <lbc/lbc.h>

#include "lbcfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

const char SignOn[] = "ZEMBRAL FLOATING POINT CODEC LBC Ver 5.1F\n";

enum WorkMode : int32_t { ModeBoth = 0, ModeCoder = 1, ModeDecoder = 2 };

// The configuration chosen on the command line.
static int32_t WrkMode = ModeBoth;
static int32_t WrkRate = LBC_RATE_63;
static int32_t UseHp = 1;
static int32_t UsePf = 1;
static int32_t UseVx = 0;
static int32_t UsePr = 1;
static int32_t ReinitSize = 0;

// File names kept for the messages of the frame loop.
static const char *InName;
static const char *OutName;

[[noreturn]] static void Fail(const char *Format, const char *Arg)
{
    std::fprintf(stderr, Format, Arg);
    std::exit(1);
}

[[noreturn]] static void WriteFail() { Fail("Write error on output file: %s\n", OutName); }

// ------------------------------------------------------------ options

static int32_t ParseReinit(const char *Text)
{
    long Value = std::strtol(Text, nullptr, 0);
    if (Value > INT32_MAX) return INT32_MAX;
    if (Value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(Value);
}

static void ParseOption(const char *Arg, const char **FerName, const char **RateName)
{
    if (std::strncmp(Arg, "-r", 2) == 0) {
        if (std::strcmp(Arg + 2, "63") == 0)
            WrkRate = LBC_RATE_63;
        else if (std::strcmp(Arg + 2, "53") == 0)
            WrkRate = LBC_RATE_53;
        else
            *RateName = Arg + 2;
    } else if (std::strcmp(Arg, "-b") == 0) {
        WrkMode = ModeBoth;
    } else if (std::strcmp(Arg, "-c") == 0) {
        WrkMode = ModeCoder;
    } else if (std::strcmp(Arg, "-d") == 0) {
        WrkMode = ModeDecoder;
    } else if (std::strcmp(Arg, "-v") == 0) {
        UseVx = 1;
    } else if (std::strcmp(Arg, "-Noh") == 0) {
        UseHp = 0;
    } else if (std::strcmp(Arg, "-Nop") == 0) {
        UsePf = 0;
    } else if (std::strncmp(Arg, "-f", 2) == 0) {
        *FerName = Arg + 2;
    } else if (std::strcmp(Arg, "-n") == 0) {
        UsePr = 0;
    } else if (std::strncmp(Arg, "-R", 2) == 0) {
        ReinitSize = ParseReinit(Arg + 2);
    } else {
        Fail("Illegal argument, %s\n", Arg);
    }
}

// -------------------------------------------------------------- files

// The output file is opened without truncation, so that a failure of a later
// check leaves an existing file as it was; it is emptied only once every
// check has passed.
struct PendingOutput {
    int Fd;
    bool Created;
};

static PendingOutput OpenOutput(const char *Name)
{
    struct stat St;
    bool Existed = stat(Name, &St) == 0;
    int Fd = open(Name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (Fd < 0)
        Fail("Can't open output file: %s\n", Name);
    return {Fd, !Existed};
}

[[noreturn]] static void AbandonOutput(const PendingOutput &Out, const char *Format,
                                       const char *Arg)
{
    close(Out.Fd);
    if (Out.Created)
        unlink(OutName);
    Fail(Format, Arg);
}

// True when the stream reads the regular file that the output would overwrite.
static bool IsOutputFile(FILE *Fp, const PendingOutput &Out)
{
    struct stat A, B;
    if (fstat(fileno(Fp), &A) != 0 || fstat(Out.Fd, &B) != 0)
        return false;
    return S_ISREG(B.st_mode) && A.st_dev == B.st_dev && A.st_ino == B.st_ino;
}

// Opens a side file (erasure or rate file) for reading.
static FILE *OpenSideFile(const char *Name, const PendingOutput &Out, const char *OpenError,
                          const char *SameError, const char *Info)
{
    FILE *Fp = std::fopen(Name, "rb");
    if (Fp == nullptr)
        AbandonOutput(Out, OpenError, Name);
    if (IsOutputFile(Fp, Out))
        AbandonOutput(Out, SameError, Name);
    if (UsePr)
        std::printf(Info, Name);
    return Fp;
}

static FILE *CommitOutput(const PendingOutput &Out)
{
    struct stat St;
    if (fstat(Out.Fd, &St) != 0 || (S_ISREG(St.st_mode) && ftruncate(Out.Fd, 0) != 0))
        AbandonOutput(Out, "Can't open output file: %s\n", OutName);
    FILE *Fp = fdopen(Out.Fd, "wb");
    if (Fp == nullptr)
        AbandonOutput(Out, "Can't open output file: %s\n", OutName);
    return Fp;
}

static void PrintOptions(bool RateFileOpen)
{
    std::printf("Options:\n");
    if (WrkMode == ModeBoth)
        std::printf("Encoder/Decoder\n");
    else if (WrkMode == ModeCoder)
        std::printf("Encoder\n");
    else
        std::printf("Decoder\n");
    if (WrkMode != ModeCoder)
        std::printf(UsePf ? "Postfilter enabled\n" : "Postfilter disabled\n");
    if (WrkMode == ModeBoth || WrkMode == ModeCoder) {
        if (!RateFileOpen)
            std::printf(WrkRate == LBC_RATE_63 ? "Rate 6.3 kb/s\n" : "Rate 5.3 kb/s\n");
        std::printf(UseHp ? "Highpassfilter enabled\n" : "Highpassfilter disabled\n");
        std::printf(UseVx ? "VAD/CNG enabled\n" : "VAD/CNG disabled\n");
    }
}

int Process_Files(FILE **Ifp, FILE **Ofp, FILE **Ffp, FILE **Rfp, int Argc, char *Argv[])
{
    if (Argc <= 2) {
        std::printf("Usage: %s [options] inputfile outputfile\n", Argc > 0 ? Argv[0] : "lbccode");
        std::exit(1);
    }

    const char *FerName = nullptr;
    const char *RateName = nullptr;
    for (int i = 1; i < Argc - 2; i++)
        ParseOption(Argv[i], &FerName, &RateName);

    InName = Argv[Argc - 2];
    OutName = Argv[Argc - 1];

    *Ifp = std::fopen(InName, "rb");
    if (*Ifp == nullptr)
        Fail("Invalid input file name: %s\n", InName);
    if (UsePr)
        std::printf("Input file:    %s\n", InName);

    PendingOutput Out = OpenOutput(OutName);
    if (IsOutputFile(*Ifp, Out))
        AbandonOutput(Out, "Input and output are the same file: %s\n", OutName);
    if (UsePr)
        std::printf("Output file:    %s\n", OutName);

    if (WrkMode == ModeDecoder) {
        if (FerName != nullptr)
            *Ffp = OpenSideFile(FerName, Out, "Can't open FER file: %s\n",
                                "FER file and output are the same file: %s\n",
                                "FER    file:     %s\n");
    } else if (RateName != nullptr) {
        *Rfp = OpenSideFile(RateName, Out, "Can't open Rate file: %s\n",
                            "Rate file and output are the same file: %s\n",
                            "Rate   file:     %s\n");
    }
    *Ofp = CommitOutput(Out);

    if (UsePr)
        PrintOptions(*Rfp != nullptr);

    std::fseek(*Ifp, 0, SEEK_END);
    long Size = std::ftell(*Ifp);
    std::rewind(*Ifp);

    if (WrkMode == ModeDecoder)
        return INT32_MAX;
    return static_cast<int>(static_cast<unsigned long>(Size) / (LBC_FRAME_SAMPLES * sizeof(int16_t)));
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
    if (WrkMode != ModeDecoder) {
        int Flags = (UseVx ? LBC_VAD : 0) | (UseHp ? 0 : LBC_NO_HIGHPASS);
        C.Enc = lbc_encoder_create(WrkRate, Flags);
    }
    if (WrkMode != ModeCoder)
        C.Dec = lbc_decoder_create(UsePf ? 0 : LBC_NO_POSTFILTER);
    if ((WrkMode != ModeDecoder && C.Enc == nullptr) || (WrkMode != ModeCoder && C.Dec == nullptr))
        Fail("%s\n", lbc_strerror(LBC_ENOMEM));
    return C;
}

// Takes the next frame's rate from the rate file; at its end the rate stays.
static void Read_Rate(FILE *Rfp, int Frame)
{
    if (Rfp == nullptr)
        return;
    int Byte = std::fgetc(Rfp);
    if (Byte == EOF)
        return;
    int8_t Rate = static_cast<int8_t>(Byte);
    if (Rate != LBC_RATE_63 && Rate != LBC_RATE_53) {
        std::fprintf(stderr, "Invalid rate %d in rate file at frame %d\n", Rate, Frame);
        std::exit(1);
    }
    WrkRate = Rate;
}

static void Write_Speech(const int16_t *SpeechBuf, FILE *Ofp)
{
    if (Write_lbc(SpeechBuf, LBC_FRAME_SAMPLES, Ofp) != LBC_FRAME_SAMPLES)
        WriteFail();
}

static void Encode_Frame(const Codec &C, int16_t *SpeechBuf, uint8_t *FrameBuf, FILE *Ifp,
                         FILE *Rfp, int Frame)
{
    Read_Rate(Rfp, Frame);
    lbc_encoder_set_rate(C.Enc, WrkRate);
    Read_lbc(SpeechBuf, LBC_FRAME_SAMPLES, Ifp);
    lbc_encode(C.Enc, SpeechBuf, FrameBuf);
}

// Decodes the next coded frame; returns false at the end of the coded file.
static bool Decode_Frame(const Codec &C, int16_t *SpeechBuf, uint8_t *FrameBuf, int16_t *Erasure,
                         FILE *Ifp, FILE *Ofp, FILE *Ffp)
{
    int Len;
    int Status = Line_Rd(FrameBuf, &Len, Ifp);
    if (Status == LineEof)
        return false;
    if (Ffp != nullptr) {
        int16_t Word;
        if (std::fread(&Word, sizeof Word, 1, Ffp) == 1)
            *Erasure = Word;
    }
    // A frame whose tail is missing is concealed by the decoder, like an
    // erased one, instead of being decoded from stale bytes.
    if (Status == LineShort)
        std::fprintf(stderr, "Coded file ends inside a frame: %s\n", InName);
    if (*Erasure != 0)
        lbc_decode(C.Dec, nullptr, 0, SpeechBuf);
    else
        lbc_decode(C.Dec, FrameBuf, static_cast<size_t>(Len), SpeechBuf);
    Write_Speech(SpeechBuf, Ofp);
    return true;
}

// The periodic reset: the initialisation sequence of both sides.
static void Reset_Codec(const Codec &C)
{
    lbc_encoder_reset(C.Enc);
    lbc_decoder_reset(C.Dec);
}

static void Print_Progress(int Frame, int FrameCount)
{
    if (WrkMode == ModeDecoder) {
        if (Frame < FrameCount)
            std::printf("Done : %6ld\r", static_cast<long>(Frame));
    } else {
        long Percent = FrameCount ? 100L * Frame / FrameCount : 0L;
        std::printf("Done : %6ld %3ld\r", static_cast<long>(Frame), Percent);
    }
    std::fflush(stdout);
}

int main(int argc, char *argv[])
{
    std::fputs(SignOn, stdout);

    FILE *Ifp = nullptr, *Ofp = nullptr, *Ffp = nullptr, *Rfp = nullptr;
    int FrameCount = Process_Files(&Ifp, &Ofp, &Ffp, &Rfp, argc, argv);

    Codec C = Create_Codec();

    int16_t SpeechBuf[LBC_FRAME_SAMPLES];
    uint8_t FrameBuf[LBC_MAX_FRAME_BYTES] = {};
    int16_t Erasure = 0;
    int Frame = 0;
    do {
        switch (WrkMode) {
        case ModeCoder:
            Encode_Frame(C, SpeechBuf, FrameBuf, Ifp, Rfp, Frame);
            if (Line_Wr(FrameBuf, Ofp) != 1)
                WriteFail();
            break;
        case ModeBoth:
            Encode_Frame(C, SpeechBuf, FrameBuf, Ifp, Rfp, Frame);
            lbc_decode(C.Dec, FrameBuf, LBC_MAX_FRAME_BYTES, SpeechBuf);
            Write_Speech(SpeechBuf, Ofp);
            break;
        default:
            if (!Decode_Frame(C, SpeechBuf, FrameBuf, &Erasure, Ifp, Ofp, Ffp))
                FrameCount = Frame;
            break;
        }
        Frame++;
        if (ReinitSize > 0 && Frame % ReinitSize == 0)
            Reset_Codec(C);
        if (UsePr)
            Print_Progress(Frame, FrameCount);
    } while (Frame < FrameCount);

    if (UsePr)
        std::printf("\n");

    lbc_encoder_destroy(C.Enc);
    lbc_decoder_destroy(C.Dec);
    std::fclose(Ifp);
    if (std::fclose(Ofp) != 0)
        WriteFail();
    if (Ffp != nullptr)
        std::fclose(Ffp);
    if (Rfp != nullptr)
        std::fclose(Rfp);
    return 0;
}
