// SPDX-License-Identifier: BSD-2-Clause
#include "lbcinput.h"

#include <fcntl.h>
#include <sndfile.h>
#include <soxr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <strings.h>
#include <vector>

namespace {

constexpr int SpeechRate = 8000;

// ------------------------------------------------------------ byte source

// The input's bytes as libsndfile and the raw reader see them: a regular
// file is read and positioned through its descriptor; a stream is read
// forward only, keeping the bytes read while an audio header is being
// parsed, so that the first bytes can be sniffed and seeks back within the
// header work. Memory is bounded by HeadMax.
constexpr size_t HeadMax = size_t{1} << 20;

struct ByteSource {
    int Fd = -1;
    bool Seekable = false;      // a regular file: positions are Fd offsets from Base
    off_t Base = 0;
    int64_t Length = 0;         // regular file: bytes from Base to its end
    int64_t Pos = 0;            // the next byte to read, counted from the start
    int64_t Fed = 0;            // stream: bytes taken from Fd so far
    std::vector<uint8_t> Head;  // stream: bytes 0 to Head.size() - 1, while kept
    bool Keep = true;           // stream: Head still grows with every byte read
    bool Failed = false;        // a read failed (not just the end of the input)
};

void Init_Source(ByteSource *Src, int Fd)
{
    Src->Fd = Fd;
    struct stat St;
    off_t At = lseek(Fd, 0, SEEK_CUR);
    if (fstat(Fd, &St) == 0 && S_ISREG(St.st_mode) && At >= 0) {
        Src->Seekable = true;
        Src->Base = At;
        Src->Length = std::max<int64_t>(0, St.st_size - At);
    }
}

// Reads from the descriptor until Len bytes, the end or an error.
size_t Read_Fd(ByteSource *Src, uint8_t *Buf, size_t Len)
{
    size_t Done = 0;
    while (Done < Len) {
        ssize_t Got = read(Src->Fd, Buf + Done, Len - Done);
        if (Got < 0 && errno == EINTR)
            continue;
        if (Got < 0)
            Src->Failed = true;
        if (Got <= 0)
            break;
        Done += static_cast<size_t>(Got);
    }
    if (!Src->Seekable) {
        if (Src->Keep && Src->Head.size() + Done > HeadMax) {
            Src->Keep = false;
            std::vector<uint8_t>().swap(Src->Head);
        }
        if (Src->Keep)
            Src->Head.insert(Src->Head.end(), Buf, Buf + Done);
        Src->Fed += static_cast<int64_t>(Done);
    }
    return Done;
}

size_t Read_Source(ByteSource *Src, uint8_t *Buf, size_t Len)
{
    size_t Done = 0;
    if (!Src->Seekable && Src->Pos > Src->Fed)
        return 0;
    if (!Src->Seekable && Src->Pos < static_cast<int64_t>(Src->Head.size())) {
        Done = std::min(Len, Src->Head.size() - static_cast<size_t>(Src->Pos));
        std::memcpy(Buf, Src->Head.data() + Src->Pos, Done);
    }
    Done += Read_Fd(Src, Buf + Done, Len - Done);
    Src->Pos += static_cast<int64_t>(Done);
    // Once the header is parsed the kept bytes are only replayed, then freed.
    if (!Src->Seekable && !Src->Keep && Src->Pos >= static_cast<int64_t>(Src->Head.size()))
        std::vector<uint8_t>().swap(Src->Head);
    return Done;
}

// Moves to byte Target; returns it, or -1 when a stream cannot go there.
// A stream skips forward by reading, as far as the kept bytes may grow;
// further ahead it only notes the position, where reads find nothing, so
// that libsndfile's look past a long data chunk for trailing chunks does
// not swallow the audio (it comes back to the data start next).
int64_t Seek_Source(ByteSource *Src, int64_t Target)
{
    if (Target < 0)
        return -1;
    if (Src->Seekable) {
        off_t At;
        if (__builtin_add_overflow(Src->Base, Target, &At) || lseek(Src->Fd, At, SEEK_SET) < 0)
            return -1;
        return Src->Pos = Target;
    }
    const bool AllKept = static_cast<int64_t>(Src->Head.size()) == Src->Fed;
    if (Target < Src->Fed && !AllKept)
        return -1;
    if (Target <= Src->Fed || (Src->Keep && Target > static_cast<int64_t>(HeadMax)))
        return Src->Pos = Target;
    uint8_t Skip[4096];
    Src->Pos = Src->Fed;
    while (Src->Pos < Target) {
        size_t Want = static_cast<size_t>(std::min<int64_t>(Target - Src->Pos, sizeof Skip));
        if (Read_Source(Src, Skip, Want) != Want)
            return -1;
    }
    return Src->Pos;
}

// libsndfile's view of the source.
sf_count_t Vio_Length(void *Data)
{
    auto *Src = static_cast<ByteSource *>(Data);
    return Src->Seekable ? Src->Length : SF_COUNT_MAX;
}

sf_count_t Vio_Seek(sf_count_t Offset, int Whence, void *Data)
{
    auto *Src = static_cast<ByteSource *>(Data);
    int64_t From = Whence == SEEK_CUR ? Src->Pos : Whence == SEEK_END ? Src->Length : 0;
    int64_t Target;
    if ((Whence == SEEK_END && !Src->Seekable) || __builtin_add_overflow(From, Offset, &Target))
        return -1;
    return Seek_Source(Src, Target);
}

sf_count_t Vio_Read(void *Buf, sf_count_t Len, void *Data)
{
    return static_cast<sf_count_t>(
        Read_Source(static_cast<ByteSource *>(Data), static_cast<uint8_t *>(Buf),
                    static_cast<size_t>(std::max<sf_count_t>(Len, 0))));
}

sf_count_t Vio_Write(const void *, sf_count_t, void *) { return 0; }

sf_count_t Vio_Tell(void *Data) { return static_cast<ByteSource *>(Data)->Pos; }

// --------------------------------------------------------- recognition

// The first bytes of the audio files libsndfile reads by their header (and
// of a few it does not read). Raw speech starting like this is refused
// rather than coded as noise when libsndfile cannot open it.
const char *const AudioMagic[] = {
    "RIFF", "RIFX", "RF64", "BW64",  // WAV and its relatives
    "FORM",                          // AIFF, AIFC, 8SVX
    "fLaC", "OggS",                  // FLAC, Ogg (Vorbis, Opus, FLAC)
    ".snd", "dns.",                  // AU, both byte orders
    "caff", "riff",                  // CAF, Sony Wave64
    "NIST_1A", "Creative Voice File", "ID3", "wvpk",
};

bool Starts_With_Audio_Magic(const uint8_t *Bytes, size_t Len)
{
    for (const char *Magic : AudioMagic) {
        size_t N = std::strlen(Magic);
        if (Len >= N && std::memcmp(Bytes, Magic, N) == 0)
            return true;
    }
    return false;
}

const char *const AudioExtensions[] = {"wav", "wave", "flac", "aif", "aiff", "aifc", "ogg",
                                       "oga", "opus", "au", "snd", "caf", "w64", "rf64"};

bool Has_Audio_Extension(const char *Name)
{
    const char *Dot = std::strrchr(Name, '.');
    if (Dot == nullptr || std::strchr(Dot, '/') != nullptr)
        return false;
    for (const char *Ext : AudioExtensions)
        if (strcasecmp(Dot + 1, Ext) == 0)
            return true;
    return false;
}

// ------------------------------------------------------------ samples

// Half away from zero, saturated at the 16-bit limits, as the decoder's
// samples are; NaN (from a broken float file) becomes silence.
int16_t To_Pcm(double X)
{
    if (std::isnan(X))
        return 0;
    return static_cast<int16_t>(std::lround(std::clamp(X, -32768.0, 32767.0)));
}

std::string Format_Name(int Format)
{
    SF_FORMAT_INFO Info = {};
    Info.format = Format & SF_FORMAT_SUBMASK;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &Info, sizeof Info) != 0 || Info.name == nullptr)
        return "unknown sample format";
    return Info.name;
}

}  // namespace

// ------------------------------------------------------------ the input

constexpr size_t BlockSamples = 4096;

struct SpeechInput {
    ByteSource Src;
    SNDFILE *Snd = nullptr;  // null: raw PCM
    SF_INFO Info = {};
    soxr_t Resampler = nullptr;
    std::string Conversion;
    int64_t Samples = -1;
    std::vector<double> Frames;     // interleaved frames as libsndfile gives them
    std::vector<double> Mono;       // their average over the channels, 16-bit scale
    std::vector<double> Resampled;  // the resampler's output
    const double *Block = nullptr;  // samples ready: Block[Next] to Block[End - 1]
    size_t Next = 0, End = 0;
    bool Promised = false;          // a FLAC header told Info.frames, the frames it holds
    int64_t FramesRead = 0;
    bool Failed = false;
};

// Reads up to Max frames from libsndfile and averages them into In->Mono.
static size_t Read_Mono(SpeechInput *In, size_t Max)
{
    const size_t Channels = static_cast<size_t>(In->Info.channels);
    const size_t Want = std::min(Max, In->Frames.size() / Channels);
    if (Want == 0)
        return 0;
    sf_count_t Got = sf_readf_double(In->Snd, In->Frames.data(), static_cast<sf_count_t>(Want));
    if (Got <= 0) {
        // A FLAC stream that ends before the frames its header promised is
        // cut short (libsndfile tells that itself for a FLAC file).
        if (sf_error(In->Snd) != SF_ERR_NO_ERROR ||
            (In->Promised && In->FramesRead < In->Info.frames))
            In->Failed = true;
        return 0;
    }
    In->FramesRead += Got;
    for (size_t i = 0; i < static_cast<size_t>(Got); i++) {
        double Sum = 0.0;
        for (size_t c = 0; c < Channels; c++)
            Sum += In->Frames[i * Channels + c];
        In->Mono[i] = Sum / static_cast<double>(Channels) * 32768.0;
    }
    return static_cast<size_t>(Got);
}

static size_t Resampler_Input(void *State, soxr_in_t *Data, size_t Requested)
{
    auto *In = static_cast<SpeechInput *>(State);
    size_t Got = Read_Mono(In, Requested);
    *Data = In->Failed ? nullptr : In->Mono.data();
    return Got;
}

// Makes the next block of 8 kHz samples ready; false at the end.
static bool Next_Block(SpeechInput *In)
{
    In->Next = 0;
    if (In->Resampler == nullptr) {
        In->Block = In->Mono.data();
        In->End = Read_Mono(In, In->Mono.size());
    } else {
        In->Block = In->Resampled.data();
        In->End = soxr_output(In->Resampler, In->Resampled.data(), In->Resampled.size());
        if (soxr_error(In->Resampler) != nullptr)
            In->Failed = true;
    }
    return In->End > 0;
}

static std::string Describe_Conversion(const SF_INFO &Info)
{
    if (Info.samplerate == SpeechRate && Info.channels == 1 &&
        (Info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16)
        return "";
    return "Converted: " + std::to_string(Info.samplerate) + " Hz, " +
           std::to_string(Info.channels) + (Info.channels == 1 ? " channel, " : " channels, ") +
           Format_Name(Info.format) + " -> 8000 Hz mono 16-bit";
}

// MPEG audio (an MP3 file, or MPEG frames in a WAV file): unless the file
// carries a frame count of its own, libsndfile's frame count for it is an
// estimate from the file's size and the bit rate of its first frames, and
// it does not tell which; the length is then not known in advance.
static bool Is_Mpeg(const SF_INFO &Info)
{
    const int Sub = Info.format & SF_FORMAT_SUBMASK;
    return (Info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG || Sub == SF_FORMAT_MPEG_LAYER_I ||
           Sub == SF_FORMAT_MPEG_LAYER_II || Sub == SF_FORMAT_MPEG_LAYER_III;
}

// Sets up the reading of an audio file that libsndfile has opened; returns
// an error text, empty on success.
static std::string Start_Audio(SpeechInput *In)
{
    const SF_INFO &Info = In->Info;
    if (Info.channels < 1 || Info.samplerate < 1)
        return "no channels or no sample rate";
    In->Promised = Info.frames < SF_COUNT_MAX && (Info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC;
    In->Frames.resize(std::max(BlockSamples, static_cast<size_t>(Info.channels)));
    In->Mono.resize(BlockSamples);
    In->Conversion = Describe_Conversion(Info);
    if (Info.samplerate != SpeechRate) {
        soxr_error_t Err = nullptr;
        soxr_io_spec_t Io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
        soxr_quality_spec_t Quality = soxr_quality_spec(SOXR_HQ, 0);
        In->Resampler = soxr_create(Info.samplerate, SpeechRate, 1, &Err, &Io, &Quality, nullptr);
        if (Err == nullptr)
            Err = soxr_set_input_fn(In->Resampler, Resampler_Input, In, In->Mono.size());
        if (Err != nullptr)
            return std::string("resampler: ") + Err;
        In->Resampled.resize(BlockSamples);
    }
    if (In->Src.Seekable && Info.frames >= 0 && Info.frames < SF_COUNT_MAX && !Is_Mpeg(Info))
        In->Samples = static_cast<int64_t>(
            std::llround(static_cast<double>(Info.frames) * SpeechRate / Info.samplerate));
    // An audio file without a single sample is all header, or cut inside it.
    if (!Next_Block(In) && !In->Failed)
        return "no samples: empty, or cut short inside its header";
    return "";
}

SpeechInput *Open_Speech(int Fd, const char *Name, std::string *Error)
{
    auto *In = new SpeechInput;
    Init_Source(&In->Src, Fd);
    uint8_t Magic[32];
    size_t Sniffed = Read_Source(&In->Src, Magic, sizeof Magic);
    if (In->Src.Failed) {
        *Error = std::string("Read error on input file: ") + Name;
        Close_Speech(In);
        return nullptr;
    }
    Seek_Source(&In->Src, 0);
    if (Starts_With_Audio_Magic(Magic, Sniffed) || Has_Audio_Extension(Name)) {
        SF_VIRTUAL_IO Vio = {Vio_Length, Vio_Seek, Vio_Read, Vio_Write, Vio_Tell};
        In->Snd = sf_open_virtual(&Vio, SFM_READ, &In->Info, &In->Src);
        std::string Why = In->Snd == nullptr ? sf_strerror(nullptr) : Start_Audio(In);
        if (!Why.empty() || In->Src.Failed) {
            *Error = In->Src.Failed ? std::string("Read error on input file: ") + Name
                                    : std::string("Can't read audio file: ") + Name + " (" + Why + ")";
            Close_Speech(In);
            return nullptr;
        }
    } else if (In->Src.Seekable) {
        In->Samples = In->Src.Length / 2;
    }
    In->Src.Keep = false;
    return In;
}

long Read_Speech(SpeechInput *In, int16_t *Pcm, long Len)
{
    long Got = 0;
    if (In->Snd == nullptr) {
        // Raw 16-bit PCM in the machine's byte order; a trailing odd byte is
        // never used.
        size_t Bytes = Read_Source(&In->Src, reinterpret_cast<uint8_t *>(Pcm),
                                   static_cast<size_t>(Len) * sizeof(int16_t));
        Got = static_cast<long>(Bytes / sizeof(int16_t));
    } else {
        while (Got < Len && (In->Next < In->End || Next_Block(In)))
            Pcm[Got++] = To_Pcm(In->Block[In->Next++]);
    }
    return In->Failed || In->Src.Failed ? -1 : Got;
}

int64_t Speech_Samples(const SpeechInput *In) { return In->Samples; }

const std::string &Speech_Conversion(const SpeechInput *In) { return In->Conversion; }

void Close_Speech(SpeechInput *In)
{
    if (In == nullptr)
        return;
    soxr_delete(In->Resampler);
    if (In->Snd != nullptr)
        sf_close(In->Snd);
    delete In;
}

bool Is_File_Or_Stream(int Fd)
{
    struct stat St;
    return fstat(Fd, &St) == 0 && (S_ISREG(St.st_mode) || S_ISFIFO(St.st_mode) ||
                                   S_ISSOCK(St.st_mode) || S_ISCHR(St.st_mode));
}

int Open_Input(const char *Name, std::string *Error)
{
    int Fd = std::strcmp(Name, "-") == 0 ? 0 : open(Name, O_RDONLY | O_CLOEXEC);
    if (Fd < 0) {
        *Error = std::string("Invalid input file name: ") + Name;
        return -1;
    }
    if (!Is_File_Or_Stream(Fd)) {
        *Error = std::string("Input is not a regular file or a stream: ") + Name;
        if (Fd != 0)
            close(Fd);
        return -1;
    }
    return Fd;
}

bool Load_Speech(const char *Name, std::vector<int16_t> *Pcm, std::string *Error)
{
    int Fd = Open_Input(Name, Error);
    if (Fd < 0)
        return false;
    SpeechInput *In = Open_Speech(Fd, Name, Error);
    bool Ok = In != nullptr;
    Pcm->clear();
    // When the length is known, one read of a sample more than that reaches
    // the end; otherwise blocks until a short read.
    const int64_t Known = Ok ? Speech_Samples(In) : -1;
    while (Ok) {
        const size_t Have = Pcm->size();
        const size_t Want = Known > static_cast<int64_t>(Have)
                                ? static_cast<size_t>(Known) - Have + 1
                                : size_t{1} << 16;
        Pcm->resize(Have + Want);
        long Got = Read_Speech(In, Pcm->data() + Have, static_cast<long>(Want));
        if (Got < 0) {
            *Error = std::string("Read error on input file: ") + Name;
            Ok = false;
            break;
        }
        Pcm->resize(Have + static_cast<size_t>(Got));
        if (static_cast<size_t>(Got) < Want)
            break;
    }
    Close_Speech(In);
    if (std::strcmp(Name, "-") != 0)
        close(Fd);
    return Ok;
}
