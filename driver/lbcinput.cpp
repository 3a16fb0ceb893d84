// SPDX-License-Identifier: BSD-2-Clause
#include "lbcinput.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string_view>
#include <strings.h>
#include <vector>

#include "lbcconvert.h"
#include "lbcfile.h"

namespace {

// ------------------------------------------------------------ byte source

// The input's bytes as libsndfile and the raw reader see them: a regular
// file is read at any position (pread); a stream is read forward only,
// keeping the bytes read while an audio header is being parsed, so that the
// first bytes can be sniffed and seeks back within the header work. Memory
// is bounded by HeadMax.
constexpr size_t HeadMax = size_t{1} << 20;

// Bytes Start to Start + Bytes.size() - 1 of a stream, kept.
struct Kept {
    int64_t Start;
    std::vector<uint8_t> Bytes;
};

struct ByteSource {
    int Fd = -1;
    bool Seekable = false;      // a regular file: positions are Fd offsets from Base
    bool HideLength = false;    // libsndfile sees the file as a stream: no length, no end to seek from
    off_t Base = 0;
    int64_t Length = 0;         // regular file: bytes from Base to its end
    int64_t Pos = 0;            // the next byte to read, counted from the start
    int64_t Fed = 0;            // stream: bytes taken from Fd so far
    std::vector<Kept> Head;     // stream: the bytes kept, in order; the last run grows
    size_t HeadBytes = 0;       //   with every byte read while Keep; their total
    bool Keep = true;
    bool Bounded = false;       // stream: reads stop at HeadMax kept bytes instead of dropping them
    int64_t FarRead = -1;       // stream: the last position far ahead where a read found nothing
    int64_t SkipTo = -1;        // stream: a read at this position far ahead skips there for real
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

// Reads Len bytes at Pos from a regular file, fewer at its end or on an error.
size_t Read_File(ByteSource *Src, uint8_t *Buf, size_t Len)
{
    size_t Done = 0;
    while (Done < Len) {
        off_t At;
        if (__builtin_add_overflow(Src->Base, Src->Pos + static_cast<int64_t>(Done), &At))
            break;
        ssize_t Got = pread(Src->Fd, Buf + Done, Len - Done, At);
        if (Got < 0 && errno == EINTR)
            continue;
        if (Got < 0)
            Src->Failed = true;
        if (Got <= 0)
            break;
        Done += static_cast<size_t>(Got);
    }
    return Done;
}

void Drop_Head(ByteSource *Src)
{
    std::vector<Kept>().swap(Src->Head);
    Src->HeadBytes = 0;
}

// Reads from the stream's descriptor until Len bytes, the end or an error.
// While Keep, the bytes are kept (all kept bytes go, and Keep ends, when
// they would pass HeadMax).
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
    if (Src->Keep && Src->HeadBytes + Done > HeadMax) {
        Src->Keep = false;
        Drop_Head(Src);
    }
    if (Src->Keep && Done > 0) {
        if (Src->Head.empty() ||
            Src->Head.back().Start + static_cast<int64_t>(Src->Head.back().Bytes.size()) != Src->Fed)
            Src->Head.push_back({Src->Fed, {}});
        Src->Head.back().Bytes.insert(Src->Head.back().Bytes.end(), Buf, Buf + Done);
        Src->HeadBytes += Done;
    }
    Src->Fed += static_cast<int64_t>(Done);
    return Done;
}

// Takes Count bytes from the stream's descriptor without keeping them.
bool Skip_Fd(ByteSource *Src, int64_t Count)
{
    uint8_t Skip[4096];
    const bool Keep = Src->Keep;
    Src->Keep = false;
    while (Count > 0) {
        size_t Want = static_cast<size_t>(std::min<int64_t>(Count, sizeof Skip));
        size_t Got = Read_Fd(Src, Skip, Want);
        Count -= static_cast<int64_t>(Got);
        if (Got < Want)
            break;
    }
    Src->Keep = Keep;
    return Count == 0;
}

// The kept run that holds the stream's byte At, or nullptr.
const Kept *Kept_Run(const ByteSource *Src, int64_t At)
{
    for (const Kept &Run : Src->Head)
        if (At >= Run.Start && At - Run.Start < static_cast<int64_t>(Run.Bytes.size()))
            return &Run;
    return nullptr;
}

size_t Read_Stream(ByteSource *Src, uint8_t *Buf, size_t Len)
{
    if (Src->Pos > Src->Fed) {
        // Far ahead, where a seek only noted the position (see Seek_Stream).
        if (Src->Pos != Src->SkipTo) {
            Src->FarRead = Src->Pos;
            return 0;
        }
        if (!Skip_Fd(Src, Src->Pos - Src->Fed))
            return 0;
    }
    size_t Done = 0;
    if (Src->Pos < Src->Fed) {
        const Kept *Run = Kept_Run(Src, Src->Pos);
        if (Run == nullptr)
            return 0;
        const size_t From = static_cast<size_t>(Src->Pos - Run->Start);
        Done = std::min(Len, Run->Bytes.size() - From);
        std::memcpy(Buf, Run->Bytes.data() + From, Done);
    }
    if (Src->Pos + static_cast<int64_t>(Done) == Src->Fed) {
        size_t Want = Len - Done;
        if (Src->Bounded && Src->Keep)
            Want = std::min(Want, HeadMax - Src->HeadBytes);
        Done += Read_Fd(Src, Buf + Done, Want);
    }
    Src->Pos += static_cast<int64_t>(Done);
    // Once the header is parsed the kept bytes are only replayed, then freed.
    if (!Src->Keep && !Src->Head.empty() &&
        Src->Pos >= Src->Head.back().Start + static_cast<int64_t>(Src->Head.back().Bytes.size()))
        Drop_Head(Src);
    return Done;
}

size_t Read_Source(ByteSource *Src, uint8_t *Buf, size_t Len)
{
    if (!Src->Seekable)
        return Read_Stream(Src, Buf, Len);
    size_t Done = Read_File(Src, Buf, Len);
    Src->Pos += static_cast<int64_t>(Done);
    return Done;
}

// A stream moves back only to kept bytes, and forward by reading, as far as
// the kept bytes may grow. Further ahead it only notes the position, where
// reads find nothing, so that libsndfile's look past a long data chunk for
// trailing chunks does not swallow the audio (it comes back to the data
// start next); but a read there that is to skip a long chunk before the
// audio (SkipTo, see Open_Sndfile) takes the bytes up to it, without
// keeping them.
int64_t Seek_Stream(ByteSource *Src, int64_t Target)
{
    if (Target < Src->Fed)
        return Kept_Run(Src, Target) != nullptr ? Src->Pos = Target : -1;
    const bool Far = Src->Keep && static_cast<uint64_t>(Target - Src->Fed) > HeadMax - Src->HeadBytes;
    if (Target == Src->Fed || Far)
        return Src->Pos = Target;
    uint8_t Skip[4096];
    Src->Pos = Src->Fed;
    while (Src->Pos < Target) {
        size_t Want = static_cast<size_t>(std::min<int64_t>(Target - Src->Pos, sizeof Skip));
        if (Read_Stream(Src, Skip, Want) != Want)
            return -1;
    }
    return Src->Pos;
}

// Moves to byte Target; returns it, or -1 when the source cannot go there.
int64_t Seek_Source(ByteSource *Src, int64_t Target)
{
    if (Target < 0)
        return -1;
    if (!Src->Seekable)
        return Seek_Stream(Src, Target);
    off_t At;
    if (__builtin_add_overflow(Src->Base, Target, &At))
        return -1;
    return Src->Pos = Target;
}

// libsndfile's view of the source.
bool Length_Known(const ByteSource *Src) { return Src->Seekable && !Src->HideLength; }

sf_count_t Vio_Length(void *Data)
{
    auto *Src = static_cast<ByteSource *>(Data);
    return Length_Known(Src) ? Src->Length : SF_COUNT_MAX;
}

sf_count_t Vio_Seek(sf_count_t Offset, int Whence, void *Data)
{
    auto *Src = static_cast<ByteSource *>(Data);
    int64_t From = Whence == SEEK_CUR ? Src->Pos : Whence == SEEK_END ? Src->Length : 0;
    int64_t Target;
    if ((Whence == SEEK_END && !Length_Known(Src)) || __builtin_add_overflow(From, Offset, &Target))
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

// The audio formats by their names' extensions, and how speech is written
// in each (8 kHz mono 16-bit; lossy formats with libsndfile's default
// quality). Streams: the format can be written where the output cannot seek
// back to complete a header, as a stream of unknown length.
const AudioFormat AudioFormats[] = {
    {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "WAV", true},  // output: the program's own writer
    {"wave", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "WAV", true},  // (lbcoutput.cpp)
    {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "FLAC", true},
    {"aif", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, "AIFF", false},
    {"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, "AIFF", false},
    {"aifc", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, "AIFF", false},
    {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, "Ogg Vorbis", true},
    {"oga", SF_FORMAT_OGG | SF_FORMAT_VORBIS, "Ogg Vorbis", true},
    {"opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, "Ogg Opus", true},
    {"au", SF_FORMAT_AU | SF_FORMAT_PCM_16, "AU", true},
    {"snd", SF_FORMAT_AU | SF_FORMAT_PCM_16, "AU", true},
    {"caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, "CAF", false},
    {"w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, "Wave64", false},
    {"rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, "RF64", false},
    {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, "MP3", true},
    {"mpga", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, "MP3", true},
    {"mp2", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_II, "MPEG Layer II", true},
};

// The length in bytes of the MPEG audio frame whose 4-byte header is at H,
// or 0 when H is no frame header: sync bits, then a version, layer, bit
// rate (not free format) and sample rate that exist.
int Mpeg_Frame_Bytes(const uint8_t *H)
{
    static const int Kbps[2][3][16] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},  // MPEG-1
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},  // MPEG-2, 2.5
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}}};
    static const int Hz[4] = {44100, 48000, 32000, 0};
    const int Version = (H[1] >> 3) & 3;        // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const int Layer = 4 - ((H[1] >> 1) & 3);    // 4: reserved
    const bool Mpeg1 = Version == 3;
    if (H[0] != 0xFF || (H[1] & 0xE0) != 0xE0 || Version == 1 || Layer == 4)
        return 0;
    const int Rate = 1000 * Kbps[Mpeg1 ? 0 : 1][Layer - 1][H[2] >> 4];
    const int Freq = Hz[(H[2] >> 2) & 3] >> (Mpeg1 ? 0 : Version == 2 ? 1 : 2);
    const int Pad = (H[2] >> 1) & 1;
    if (Rate == 0 || Freq == 0)
        return 0;
    if (Layer == 1)
        return (12 * Rate / Freq + Pad) * 4;
    return (Layer == 3 && !Mpeg1 ? 72 : 144) * Rate / Freq + Pad;
}

// True when Bytes (Len of them) start with two MPEG audio frames in a row
// whose headers agree on version, layer and sample rate: how MPEG audio
// without a tag (an MP3 file) starts.
bool Two_Mpeg_Frames(const uint8_t *Bytes, size_t Len)
{
    const size_t First = Len >= 4 ? static_cast<size_t>(Mpeg_Frame_Bytes(Bytes)) : 0;
    if (First == 0 || Len < First + 4)
        return false;
    const uint8_t *Next = Bytes + First;
    return Mpeg_Frame_Bytes(Next) > 0 && (Next[1] & 0xFE) == (Bytes[1] & 0xFE) &&
           (Next[2] & 0x0C) == (Bytes[2] & 0x0C);
}

// The bytes Two_Mpeg_Frames needs to see, given the first four.
size_t Mpeg_Sniff_Bytes(const uint8_t *First) { return static_cast<size_t>(Mpeg_Frame_Bytes(First)) + 4; }

// Two_Mpeg_Frames at the start of the source. Raw PCM starts so only by a
// rare chance, and is then still raw unless libsndfile takes it as MPEG
// audio. (libsndfile alone does take raw speech whose first four bytes are
// a frame header: its MPEG decoder resyncs into the samples and finds
// "frames" there.)
bool Starts_With_Mpeg_Frames(ByteSource *Src)
{
    uint8_t First[4];
    if (Seek_Source(Src, 0) != 0 || Read_Source(Src, First, 4) != 4)
        return false;
    std::vector<uint8_t> Head(Mpeg_Sniff_Bytes(First));
    return Seek_Source(Src, 0) == 0 && Two_Mpeg_Frames(Head.data(), Read_Source(Src, Head.data(), Head.size()));
}

// Complete audio headers, for the decoder's refusal of audio input ('?' is
// any byte); an MP3 file without a tag is refused by Two_Mpeg_Frames.
// Coded frames do not start like this in practice. Parsed as frames (the two
// low bits of a frame's first byte give its type and length), "RIFF",
// "RF64", "FORM", "fLaC" and ".snd" are each one whole 4-byte SID frame
// ('R' 0x52, 'F' 0x46, 'f' 0x66 and '.' 0x2E have low bits 2); "OggS" is
// four 1-byte untransmitted frames, and an MPEG sync byte 0xFF one (low bits
// 3), while the encoder's first frame of noise is always a SID frame, so
// that a coded file never starts with one; "ID3" starts a 20-byte 5.3 kbit/s
// frame ('I' 0x49: low bits 1). After that first frame, specific bytes must
// follow at fixed places: "WAVE" or "AIFF" after the four size bytes (at a
// frame boundary only if those are untransmitted frames or one SID frame),
// FLAC's first block header 0 0 0x22 (inside a 6.3 kbit/s frame: 0x00 and
// 0x80 have low bits 0), Ogg's version 0 and first-page flag 2, ID3's
// version and revision 0, the three zero high bytes of AU's data offset, the
// next MPEG frame header where the first one's length puts it. With the
// first frame that is 5 to 8 fixed bytes, 40 to 64 bits (about 40 for MPEG),
// which coded frames (the encoder's LSP, pitch and gain indices) match by
// chance once in 2^40 or less often, and never as a coded file's usual start.
constexpr std::string_view AudioHeaders[] = {
    "RIFF????WAVE", "RIFX????WAVE", "RF64????WAVE", "BW64????WAVE",
    "FORM????AIFF", "FORM????AIFC",
    std::string_view("fLaC\0\0\0\x22", 8), std::string_view("fLaC\x80\0\0\x22", 8),
    std::string_view("OggS\0\x02", 6),
    std::string_view("ID3\x02\0", 5), std::string_view("ID3\x03\0", 5), std::string_view("ID3\x04\0", 5),
    std::string_view(".snd\0\0\0", 7),
};
constexpr size_t AudioHeaderBytes = 12;  // the longest

bool Starts_With_Audio_Header(const uint8_t *Bytes, size_t Len)
{
    for (std::string_view Header : AudioHeaders) {
        bool Match = Len >= Header.size();
        for (size_t i = 0; Match && i < Header.size(); i++)
            Match = Header[i] == '?' || static_cast<uint8_t>(Header[i]) == Bytes[i];
        if (Match)
            return true;
    }
    return false;
}

// ------------------------------------------------------------ samples

std::string Format_Name(int Format)
{
    SF_FORMAT_INFO Info = {};
    Info.format = Format & SF_FORMAT_SUBMASK;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &Info, sizeof Info) != 0 || Info.name == nullptr)
        return "unknown sample format";
    return Info.name;
}

// The size that tools write in a header for a stream of unknown length: sox
// 0x7ffff000 data bytes in a WAV header, 0x7f000000 in AIFF, others
// 0xFFFFFFFF. libsndfile passes them on as frame counts; at up to 8 bytes a
// sample, each is at least this many samples over all channels.
constexpr int64_t UnknownLengthSamples = 0x7f000000 / 8;

// The sample frames that a header promises, from libsndfile's count when it
// cannot see the file's length (a stream, or a file opened as one): -1 when
// the header does not say (no count, or the size of a stream).
int64_t Header_Promise(sf_count_t Frames, int Channels)
{
    return Frames > 0 && Frames < UnknownLengthSamples / Channels ? Frames : -1;
}

}  // namespace

const AudioFormat *Audio_Format(const char *Name)
{
    const char *Dot = std::strrchr(Name, '.');
    if (Dot == nullptr || std::strchr(Dot, '/') != nullptr)
        return nullptr;
    for (const AudioFormat &Format : AudioFormats)
        if (strcasecmp(Dot + 1, Format.Extension) == 0)
            return &Format;
    return nullptr;
}

// ------------------------------------------------------------ the input

struct SpeechInput {
    ByteSource Src;
    std::string Name;
    SNDFILE *Snd = nullptr;  // null: raw PCM
    SF_INFO Info = {};
    SpeechConverter *Conv = nullptr;  // the audio file's samples as speech
    std::string Conversion;
    int64_t Samples = -1;
    int64_t Promised = -1;  // the sample frames the header promises, or -1
    int64_t FramesRead = 0;
    bool Ended = false;    // libsndfile has given its last frame
    bool Damaged = false;  // and stopped on data it could not decode
};

// MPEG audio (an MP3 file, or MPEG frames in a WAV file): unless the file
// carries a frame count of its own, libsndfile's frame count for it is an
// estimate from the file's length and the bit rate of its first frames, and
// it does not tell which; worse, it stops reading at that count.
static bool Is_Mpeg(const SF_INFO &Info)
{
    const int Sub = Info.format & SF_FORMAT_SUBMASK;
    return (Info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG || Sub == SF_FORMAT_MPEG_LAYER_I ||
           Sub == SF_FORMAT_MPEG_LAYER_II || Sub == SF_FORMAT_MPEG_LAYER_III;
}

// The converter's source: up to Max frames from libsndfile.
static size_t Read_Frames(void *State, double *Frames, size_t Max)
{
    auto *In = static_cast<SpeechInput *>(State);
    if (In->Ended)
        return 0;
    // libsndfile drops what a read of MPEG audio had decoded when the read
    // ends on a frame cut short: MPEG audio is read a frame a call.
    const size_t Ask = Is_Mpeg(In->Info) ? 1 : Max;
    const sf_count_t Read = sf_readf_double(In->Snd, Frames, static_cast<sf_count_t>(Ask));
    if (Read <= 0) {
        // The audio ends here: at its end, where the file is cut short, or
        // where it cannot be decoded further (a cut FLAC file "loses sync").
        In->Ended = true;
        In->Damaged = sf_error(In->Snd) != SF_ERR_NO_ERROR;
        return 0;
    }
    In->FramesRead += Read;
    return static_cast<size_t>(Read);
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

// The long chunks before the audio that a stream's open reads past, at most.
constexpr int MaxSkips = 8;

// libsndfile on the source, from its first byte. A stream's seek far ahead
// is only noted (see Seek_Stream); when a long chunk comes before the audio
// (a big LIST or JUNK chunk in a WAV header), libsndfile finds nothing past
// it and fails, and the open is tried again, skipping that chunk's bytes
// for real. Only an input that must be audio (MaySkip) loses bytes so.
static SNDFILE *Open_Sndfile(SpeechInput *In, bool MaySkip)
{
    SF_VIRTUAL_IO Vio = {Vio_Length, Vio_Seek, Vio_Read, Vio_Write, Vio_Tell};
    ByteSource &Src = In->Src;
    for (int Skips = 0;; Skips++) {
        Src.FarRead = -1;
        In->Info = {};
        if (Seek_Source(&Src, 0) != 0)
            return nullptr;
        SNDFILE *Snd = sf_open_virtual(&Vio, SFM_READ, &In->Info, &Src);
        if (Snd != nullptr || !MaySkip || Src.Failed || Src.FarRead < 0 || Skips == MaxSkips)
            return Snd;
        Src.SkipTo = Src.FarRead;
    }
}

// Sets up the reading of an audio file that libsndfile has opened, whose
// header promises HeaderFrames (-1: unknown); returns an error text, empty
// on success.
static std::string Start_Audio(SpeechInput *In, sf_count_t HeaderFrames)
{
    const SF_INFO &Info = In->Info;
    if (Info.channels < 1)
        return "no channels";
    if (Info.samplerate < MinAudioRate || Info.samplerate > MaxAudioRate)
        return "sample rate " + std::to_string(Info.samplerate) + " Hz not supported";
    In->Promised = Header_Promise(HeaderFrames, Info.channels);
    In->Conversion = Describe_Conversion(Info);
    std::string Error;
    In->Conv = Open_Converter(Info.samplerate, Info.channels, Read_Frames, In, &Error);
    if (In->Conv == nullptr)
        return Error;
    if (Length_Known(&In->Src) && !Is_Mpeg(Info) && Info.frames >= 0 && Info.frames < SF_COUNT_MAX)
        In->Samples = static_cast<int64_t>(
            std::llround(static_cast<double>(Info.frames) * SpeechRate / Info.samplerate));
    // An audio file without a single sample is all header, or cut inside it.
    if (Speech_Ahead(In->Conv) == 0)
        return "no samples: empty, or cut short inside its header";
    return "";
}

// Opens the input as an audio file; returns an error text, empty on success.
// A regular file is opened first as a stream would be, its length hidden:
// libsndfile's frame count is then its header's, where with the length it
// is cut to the bytes there are (and for MPEG audio it is an estimate at
// which reading stops). MPEG audio is read so, as from a stream; any other
// file is opened again with its length, which then is the length read.
static std::string Open_Audio(SpeechInput *In, bool MaySkip)
{
    In->Src.HideLength = true;
    In->Snd = Open_Sndfile(In, MaySkip);
    const sf_count_t HeaderFrames = In->Snd != nullptr ? In->Info.frames : -1;
    if (In->Src.Seekable && (In->Snd == nullptr || !Is_Mpeg(In->Info))) {
        if (In->Snd != nullptr)
            sf_close(In->Snd);
        In->Src.HideLength = false;
        In->Snd = Open_Sndfile(In, MaySkip);
    }
    if (In->Snd == nullptr)
        return sf_strerror(nullptr);
    return Start_Audio(In, HeaderFrames);
}

// Frees what Open_Audio made: the input is raw again.
static void Close_Audio(SpeechInput *In)
{
    Close_Converter(In->Conv);
    In->Conv = nullptr;
    if (In->Snd != nullptr)
        sf_close(In->Snd);
    In->Snd = nullptr;
    In->Conversion.clear();
    In->Samples = In->Promised = -1;
}

SpeechInput *Open_Speech(int Fd, const char *Name, std::string *Error)
{
    auto *In = new SpeechInput;
    In->Name = Name;
    Init_Source(&In->Src, Fd);
    uint8_t Magic[32];
    size_t Sniffed = Read_Source(&In->Src, Magic, sizeof Magic);
    const bool Audio = Starts_With_Audio_Magic(Magic, Sniffed) || Audio_Format(Name) != nullptr;
    // Raw-named input that starts with MPEG frames is audio if libsndfile
    // takes it, and raw otherwise: until then every byte stays.
    In->Src.Bounded = !Audio;
    const bool Mpeg = !Audio && !In->Src.Failed && Starts_With_Mpeg_Frames(&In->Src);
    std::string Why;
    if (Audio || Mpeg)
        Why = Open_Audio(In, Audio);
    if (Mpeg && !Why.empty()) {
        Close_Audio(In);
        Why.clear();
    }
    In->Src.Bounded = false;
    bool Ok = !In->Src.Failed && (In->Snd != nullptr || Seek_Source(&In->Src, 0) == 0);
    if (!Ok)
        *Error = std::string("Read error on input file: ") + Name;
    else if (!Why.empty())
        *Error = std::string("Can't read audio file: ") + Name + " (" + Why + ")";
    if (!Ok || !Why.empty()) {
        Close_Speech(In);
        return nullptr;
    }
    if (In->Snd == nullptr && In->Src.Seekable)
        In->Samples = In->Src.Length / 2;
    In->Src.Keep = false;
    return In;
}

long Read_Speech(SpeechInput *In, int16_t *Pcm, long Len)
{
    long Got = 0;
    if (In->Snd == nullptr) {
        // Raw 16-bit little-endian PCM; a trailing odd byte is never used.
        auto *Bytes = reinterpret_cast<uint8_t *>(Pcm);
        Got = static_cast<long>(Read_Source(&In->Src, Bytes, static_cast<size_t>(Len) * 2) / 2);
        Le16_To_Words(Bytes, static_cast<size_t>(Got), Pcm);
    } else {
        Got = Convert_Speech(In->Conv, Pcm, Len);
    }
    return In->Src.Failed ? -1 : Got;
}

std::string Speech_Warning(const SpeechInput *In)
{
    if (In->Snd == nullptr || !In->Ended)
        return "";
    const std::string Start = "Audio file ends early: " + In->Name + " (" + std::to_string(In->FramesRead);
    if (In->FramesRead < In->Promised)
        return Start + " of " + std::to_string(In->Promised) + " samples)";
    if (In->Damaged)
        return Start + " samples, then data that cannot be decoded)";
    return "";
}

int64_t Speech_Samples(const SpeechInput *In) { return In->Samples; }

const std::string &Speech_Conversion(const SpeechInput *In) { return In->Conversion; }

void Close_Speech(SpeechInput *In)
{
    if (In == nullptr)
        return;
    Close_Audio(In);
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

// ------------------------------------------------------------ coded input

namespace {

// Reads from the descriptor until the head holds Len bytes (at most its
// size), the end or an error (false).
bool Read_Head(CodedHead *Head, size_t Len)
{
    Len = std::min(Len, sizeof Head->Bytes);
    while (Head->Len < Len) {
        ssize_t Got = read(Head->Fd, Head->Bytes + Head->Len, Len - Head->Len);
        if (Got < 0 && errno == EINTR)
            continue;
        if (Got <= 0)
            return Got == 0;
        Head->Len += static_cast<size_t>(Got);
    }
    return true;
}

ssize_t Read_Coded(void *Cookie, char *Buf, size_t Len)
{
    auto *Head = static_cast<CodedHead *>(Cookie);
    if (Head->Pos < Head->Len) {
        size_t N = std::min(Len, Head->Len - Head->Pos);
        std::memcpy(Buf, Head->Bytes + Head->Pos, N);
        Head->Pos += N;
        return static_cast<ssize_t>(N);
    }
    for (;;) {
        ssize_t Got = read(Head->Fd, Buf, Len);
        if (Got >= 0 || errno != EINTR)
            return Got;
    }
}

}  // namespace

FILE *Open_Coded(int Fd, const char *Name, CodedHead *Head, std::string *Error)
{
    *Head = CodedHead();
    Head->Fd = Fd;
    bool Ok = Read_Head(Head, AudioHeaderBytes) &&
              (Head->Len < 4 || Read_Head(Head, Mpeg_Sniff_Bytes(Head->Bytes)));
    FILE *Fp = nullptr;
    if (!Ok)
        *Error = std::string("Read error on input file: ") + Name;
    else if (Starts_With_Audio_Header(Head->Bytes, Head->Len) || Two_Mpeg_Frames(Head->Bytes, Head->Len))
        *Error = std::string("Input is an audio file, not coded frames: ") + Name;
    else if ((Fp = fopencookie(Head, "rb", {Read_Coded, nullptr, nullptr, nullptr})) == nullptr)
        *Error = std::string("Invalid input file name: ") + Name;
    return Fp;
}
