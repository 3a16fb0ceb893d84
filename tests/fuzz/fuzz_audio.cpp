// SPDX-License-Identifier: BSD-2-Clause
// Fuzz target: the program's speech input (driver/lbcinput.cpp) on any
// file: header sniffing, libsndfile, the conversion to 8 kHz mono 16-bit
// with libsoxr, the raw fallback and the refusals, then every frame read
// coded with lbc_encode. The input's last byte chooses how the file comes:
//   bit 0     0: a memory file (memfd: seekable, like a regular file);
//             1: a pipe (read forward only, like a stream)
//   bits 1-3  its name (extension or none, "-")
//   bits 4-5  the length asked of each Read_Speech: a frame (as the
//             program does), 1 sample, 4097 (across the reader's blocks),
//             or a cycle of lengths
//   bit 6     memory file: the input starts 7 bytes into the file, where
//             the descriptor stands; pipe: a thread writes it in small
//             pieces while it is read (otherwise it is written whole, and
//             the pipe closed, before reading)
//   bit 7     code at 5.3 kbit/s with VAD (otherwise 6.3 without)
// The rest is the file. Checks:
//  - Open_Speech refuses with a message naming the input ("Can't read
//    audio file: NAME (reason)"), or gives a reader; an input that cannot
//    start with an audio header (its first byte is no letter and no '.')
//    and has no audio extension is never refused, and is raw unless it
//    starts with an MPEG sync byte 0xFF (MPEG audio, when libsndfile takes
//    it);
//  - the conversion line is empty or "Converted: ... -> 8000 Hz mono 16-bit";
//  - Read_Speech returns 0..Len or -1, writes nothing beyond Len samples
//    (the buffer ends there, for AddressSanitizer), and the end stays the
//    end: after a short read the next one gives 0, after -1 again -1;
//  - raw input gives its bytes back exactly as samples, a trailing odd
//    byte dropped;
//  - Speech_Samples is -1 for a stream; for a memory file it is -1 or the
//    number of samples a clean read to the end gives, unless the reader
//    warns that the audio ends early; the warning, if any, is "Audio file
//    ends early: NAME (...)", and only for audio;
//  - every frame read (the first one padded if the input is shorter, as the
//    program does) goes through lbc_encode: 24, 20, 4 or 1 bytes as its
//    header says, the encoder's state finite and its guards intact.
// Reading stops after MaxSamples samples, so that an input whose header
// asks for a huge conversion stays quick. In the FP-trap build only the
// codec traps: the reader's arithmetic on broken float files overflows to
// infinity or NaN on purpose and saturates or silences it sample by sample.
//
// libsndfile leaks the Vorbis decoder's setup on some malformed Ogg input:
// the block vorbis_info_init allocates, never cleared when the Vorbis
// headers turn out broken (inside libsndfile, which the project does not
// own). That allocation alone is suppressed in the leak reports (an LSan
// suppression built into the target, so that no environment is needed):
// leak detection stays on, and a leak of the reader's own (a SNDFILE, a
// resampler or a buffer not freed) is still found.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cerrno>
#include <string>
#include <thread>

#include "fuzz_common.h"
#include "lbcinput.h"

extern "C" const char *__lsan_default_suppressions() { return "leak:vorbis_info_init\n"; }
// Without the table of suppressions used after every leak check.
extern "C" const char *__lsan_default_options() { return "print_suppressions=0"; }

namespace {

constexpr long MaxSamples = 64 * FRAME_LEN;
constexpr long MaxLen = 16384;
constexpr size_t Prefix = 7;
// What a pipe takes at once (its default buffer is 64 KiB): written before
// reading, without a thread.
constexpr size_t PipeFits = 65536;
bool Verbose = false;  // LBC_FUZZ_VERBOSE set: one line per input on stderr

struct Name {
    const char *name;
    bool audio;  // has an audio extension
};
const Name Names[8] = {{"in.raw", false}, {"in.wav", true},   {"in.flac", true},
                       {"-", false},      {"in.AIFF", true},  {"in.au", true},
                       {"in.ogg", true},  {"in.wav/x", false}};

// The lengths asked of Read_Speech in turn.
long AskLength(int pattern, long call)
{
    static const long cycle[] = {240, 1, 4095, 7, 4097, 239, 2, MaxLen};
    switch (pattern) {
    case 0: return FRAME_LEN;
    case 1: return 1;
    case 2: return 4097;
    default: return cycle[call % 8];
    }
}

// Writes the bytes to the pipe and closes it; stops early when the reader
// has closed its end (EPIPE: SIGPIPE is ignored).
void Feed(int fd, const uint8_t *p, size_t n, size_t piece)
{
    while (n) {
        ssize_t w = write(fd, p, std::min(n, piece));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        p += w;
        n -= static_cast<size_t>(w);
    }
    close(fd);
}

struct FrameCoder {
    lbc_encoder *enc;
    int16_t frame[FRAME_LEN];
    int have = 0;  // samples in frame
    long frames = 0;

    explicit FrameCoder(bool slow)
        : enc(lbc_encoder_create(slow ? LBC_RATE_53 : LBC_RATE_63, slow ? LBC_VAD : 0))
    {
        FUZZ_CHECK(enc != nullptr, "lbc_encoder_create", 0L);
    }
    ~FrameCoder() { lbc_encoder_destroy(enc); }

    void Encode()
    {
        uint8_t bits[LBC_MAX_FRAME_BYTES];
        int n;
        {
            [[maybe_unused]] fuzz::FpTrap trap;
            n = lbc_encode(enc, frame, bits);
        }
        fuzz::Count.encoded++;
        FUZZ_CHECK(n == 24 || n == 20 || n == 4 || n == 1, "frame size", frames);
        FUZZ_CHECK(n == lbc_frame_bytes(bits[0]), "frame size = header", frames);
        fuzz::CheckEncoder(*enc, frames);
        frames++;
        have = 0;
    }
    void Add(const int16_t *x, long n)
    {
        for (long i = 0; i < n; i++) {
            frame[have++] = x[i];
            if (have == FRAME_LEN) Encode();
        }
    }
    // The program codes an input shorter than a frame as one frame padded
    // with zeros, and drops a partial last frame otherwise.
    void Finish()
    {
        if (frames > 0) return;
        std::fill(frame + have, frame + FRAME_LEN, 0);
        Encode();
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::CheckMemberLists();
    std::signal(SIGPIPE, SIG_IGN);
    Close_Speech(nullptr);  // a no-op
    Verbose = std::getenv("LBC_FUZZ_VERBOSE") != nullptr;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) return 0;
    const uint8_t ctl = data[size - 1];
    const size_t n = size - 1;
    const bool pipe = ctl & 1;
    const Name &name = Names[(ctl >> 1) & 7];
    const int pattern = (ctl >> 4) & 3;
    const bool bit6 = ctl & 0x40;
    const bool slow = ctl & 0x80;

    // The input.
    int fd = -1;
    std::thread writer;
    if (pipe) {
        int p[2];
        FUZZ_CHECK(::pipe2(p, O_CLOEXEC) == 0, "pipe", 0L);
        fd = p[0];
        if (bit6 || n > PipeFits)
            writer = std::thread(Feed, p[1], data, n, bit6 ? size_t{61} : size_t{4096});
        else
            Feed(p[1], data, n, n ? n : 1);
    } else {
        fd = memfd_create("fuzz_audio", MFD_CLOEXEC);
        FUZZ_CHECK(fd >= 0, "memfd_create", 0L);
        const uint8_t junk[Prefix] = {'R', 'I', 'F', 'F', 0xFF, 0xFF, 0xFF};
        if (bit6) FUZZ_CHECK(write(fd, junk, Prefix) == static_cast<ssize_t>(Prefix), "write", 0L);
        FUZZ_CHECK(n == 0 || write(fd, data, n) == static_cast<ssize_t>(n), "write", 0L);
        FUZZ_CHECK(lseek(fd, bit6 ? static_cast<off_t>(Prefix) : 0, SEEK_SET) >= 0, "lseek", 0L);
    }
    // Never refused: no audio extension, and a first byte no audio header
    // starts with; certainly raw: not MPEG frames either.
    const bool neverRefused = !name.audio && (n == 0 || (!std::isalpha(data[0]) && data[0] != '.'));
    const bool raw = neverRefused && (n == 0 || data[0] != 0xFF);

    std::string error;
    SpeechInput *in = Open_Speech(fd, name.name, &error);
    if (in == nullptr) {
        if (Verbose)
            std::fprintf(stderr, "%s %s: %s\n", pipe ? "pipe" : "file", name.name, error.c_str());
        FUZZ_CHECK(!neverRefused, "raw input refused", 0L);
        const std::string head = std::string("Can't read audio file: ") + name.name + " (";
        FUZZ_CHECK(error.compare(0, head.size(), head) == 0 && error.back() == ')' &&
                       error.size() > head.size() + 1,
                   "refusal message", 0L);
    } else {
        const std::string &conv = Speech_Conversion(in);
        const std::string tail = " -> 8000 Hz mono 16-bit";
        FUZZ_CHECK(conv.empty() || (conv.compare(0, 11, "Converted: ") == 0 &&
                                    conv.size() > tail.size() + 11 &&
                                    conv.compare(conv.size() - tail.size(), tail.size(), tail) == 0),
                   "conversion line", 0L);
        FUZZ_CHECK(!raw || conv.empty(), "raw input converted", 0L);
        const int64_t known = Speech_Samples(in);
        FUZZ_CHECK(pipe ? known == -1 : known >= -1, "Speech_Samples", 0L);
        FUZZ_CHECK(!raw || pipe || known == static_cast<int64_t>(n / 2), "raw Speech_Samples", 0L);

        FrameCoder coder(slow);
        std::vector<int16_t> buf(MaxLen);
        long total = 0;
        bool end = false, failed = false;
        for (long call = 0; total < MaxSamples; call++) {
            const long len = AskLength(pattern, call);
            int16_t *at = buf.data() + MaxLen - len;  // the buffer ends after len samples
            const long got = Read_Speech(in, at, len);
            FUZZ_CHECK(got == -1 || (got >= 0 && got <= len), "Read_Speech return", coder.frames);
            if (got < 0) {
                failed = true;
                FUZZ_CHECK(Read_Speech(in, at, len) == -1, "read error not kept", coder.frames);
                break;
            }
            if (raw) {
                for (long i = 0; i < got; i++) {
                    const size_t b = static_cast<size_t>(total + i) * 2;
                    FUZZ_CHECK(b + 2 <= n, "raw: more samples than bytes", coder.frames);
                    int16_t want;
                    std::memcpy(&want, data + b, 2);
                    FUZZ_CHECK(at[i] == want, "raw sample", coder.frames);
                }
            }
            total += got;
            coder.Add(at, got);
            if (got < len) {
                end = true;
                FUZZ_CHECK(Read_Speech(in, at, len) == 0, "end not kept", coder.frames);
                break;
            }
        }
        if (!failed) coder.Finish();
        if (Verbose)
            std::fprintf(stderr, "%s %s: %s%s%s, known %" PRId64 ", read %ld%s\n",
                         pipe ? "pipe" : "file", name.name, raw ? "raw" : "accepted",
                         conv.empty() ? "" : "; ", conv.c_str(), known, total,
                         failed ? ", read error" : end ? "" : ", stopped");
        FUZZ_CHECK(!raw || !failed, "raw read failed", coder.frames);
        if (raw && end) FUZZ_CHECK(total == static_cast<long>(n / 2), "raw length", coder.frames);
        const std::string warning = Speech_Warning(in);
        const std::string early = std::string("Audio file ends early: ") + name.name + " (";
        FUZZ_CHECK(warning.empty() || (!raw && warning.compare(0, early.size(), early) == 0 &&
                                       warning.back() == ')'),
                   "warning", coder.frames);
        if (end && known >= 0 && warning.empty())
            FUZZ_CHECK(total == known, "Speech_Samples = samples read", coder.frames);
        if (!end && !failed && known >= 0)
            FUZZ_CHECK(total <= known, "more samples than Speech_Samples", coder.frames);
        Close_Speech(in);
    }
    close(fd);
    if (writer.joinable()) writer.join();
    return 0;
}
