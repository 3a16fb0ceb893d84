// SPDX-License-Identifier: BSD-2-Clause
// Writes the seed corpora of the fuzz targets from the codec's own output:
// short speech clips (the codec2 speech files), coded at both rates, with
// and without silence compression (SID and untransmitted frames), with
// switching rates, and the same clips and the signal generators as encoder
// input. The layout of each seed follows its target: the stream at the
// front, the control bytes at the back in reverse order of use.
//
//   lbc_fuzz_corpus OUTDIR   (writes OUTDIR/decoder, encoder, differential)
#include <lbc/lbc.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

const char *const SpeechDir = "/usr/share/codec2/raw";
constexpr int N = LBC_FRAME_SAMPLES;

using Pcm = std::vector<int16_t>;
using Bytes = std::vector<uint8_t>;

[[noreturn]] void Die(const std::string &what)
{
    std::fprintf(stderr, "lbc_fuzz_corpus: %s\n", what.c_str());
    std::exit(1);
}

// `frames` frames of a speech file from frame `from` on.
Pcm Speech(const char *name, int from, int frames)
{
    std::string path = std::string(SpeechDir) + "/" + name + ".raw";
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) Die("cannot open " + path);
    Pcm pcm(static_cast<size_t>(frames) * N);
    std::fseek(f, static_cast<long>(from) * N * 2, SEEK_SET);
    size_t got = std::fread(pcm.data(), 2, pcm.size(), f);
    std::fclose(f);
    if (got < pcm.size()) Die(path + " is too short");
    return pcm;
}

// A seed: the front as it is, the back bytes stored last-used-first.
struct Seed {
    Bytes front, back;
    void B(uint8_t v) { back.push_back(v); }
    void B16(int16_t v)
    {
        B(static_cast<uint8_t>(v & 0xFF));
        B(static_cast<uint8_t>((v >> 8) & 0xFF));
    }
    void Samples(const int16_t *x, int n)
    {
        for (int i = 0; i < n; i++) {
            front.push_back(static_cast<uint8_t>(x[i] & 0xFF));
            front.push_back(static_cast<uint8_t>((x[i] >> 8) & 0xFF));
        }
    }
    Bytes File() const
    {
        Bytes out = front;
        out.insert(out.end(), back.rbegin(), back.rend());
        return out;
    }
};

void Write(const std::string &dir, const std::string &name, const Bytes &data)
{
    std::string path = dir + "/" + name;
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size() || std::fclose(f) != 0)
        Die("cannot write " + path);
}

void MakeDir(const std::string &dir)
{
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) Die("cannot create " + dir);
}

// Encodes through the API, one rate per frame; appends each frame to *bits
// and its size to *sizes.
void Encode(const Pcm &pcm, const std::vector<int> &rates, int flags, Bytes *bits,
            std::vector<int> *sizes)
{
    lbc_encoder *enc = lbc_encoder_create(rates[0], flags);
    if (!enc) Die("lbc_encoder_create");
    for (size_t f = 0; (f + 1) * N <= pcm.size(); f++) {
        lbc_encoder_set_rate(enc, rates[f % rates.size()]);
        uint8_t frame[LBC_MAX_FRAME_BYTES];
        int n = lbc_encode(enc, &pcm[f * N], frame);
        bits->insert(bits->end(), frame, frame + n);
        sizes->push_back(n);
    }
    lbc_encoder_destroy(enc);
}

// Speech, a pause of digital silence, quiet noise, and speech again: with
// VAD all four frame types.
Pcm WithPauses(const char *name)
{
    Pcm pcm = Speech(name, 5, 12);
    pcm.insert(pcm.end(), 8 * N, 0);
    uint32_t s = 5;
    for (int i = 0; i < 10 * N; i++) {
        s = s * 1103515245u + 12345u;
        pcm.push_back(static_cast<int16_t>(static_cast<int16_t>(s >> 16) / 256));
    }
    Pcm more = Speech(name, 30, 10);
    pcm.insert(pcm.end(), more.begin(), more.end());
    return pcm;
}

struct Coded {
    std::string name;
    Bytes bits;
    std::vector<int> sizes;
};

std::vector<Coded> CodedStreams()
{
    std::vector<Coded> out;
    for (const char *name : {"hts1a", "forig", "kristoff", "morig"}) {
        for (int flags : {0, static_cast<int>(LBC_VAD)}) {
            for (int rates : {0, 1, 2}) {
                Coded c;
                c.name = std::string(name) + (rates == 2 ? "_switch" : rates ? "_53" : "_63") +
                         (flags ? "_vad" : "");
                std::vector<int> r = rates == 2 ? std::vector<int>{0, 0, 1, 0, 1, 1, 1}
                                                : std::vector<int>{rates};
                Pcm pcm = flags ? WithPauses(name) : Speech(name, 10, 40);
                Encode(pcm, r, flags, &c.bits, &c.sizes);
                out.push_back(c);
            }
        }
    }
    return out;
}

// Control bytes of the decoder steps (see fuzz::ReadFrame).
enum : uint8_t { Whole = 0, WithExtra = 170, ErasedNull = 200, ErasedEmpty = 220, Cut = 230, Reset = 250 };

// The decoder seeds: every stream whole, and every third also with
// erasures, extra bytes, a reset and its last frame cut short.
void DecoderSeeds(const std::string &dir, const std::vector<Coded> &streams, bool withOptions,
                  uint8_t opt)
{
    for (size_t i = 0; i < streams.size(); i++) {
        const Coded &c = streams[i];
        for (int variant = 0; variant < (i % 3 == 0 ? 2 : 1); variant++) {
            Seed s;
            s.front = c.bits;
            if (withOptions) s.B(opt);
            for (size_t f = 0; f < c.sizes.size(); f++) {
                uint8_t ctl = Whole;
                if (variant == 1) {
                    const uint8_t pattern[] = {Whole, Whole, ErasedNull, Whole, WithExtra,
                                               ErasedEmpty, Whole, Whole, Reset};
                    ctl = pattern[f % sizeof pattern];
                    // The last frame cut short (what is left of it is the end).
                    if (f + 1 == c.sizes.size() && c.sizes[f] > 1) ctl = Cut;
                }
                s.B(ctl);
                // An erasure or a reset takes no bytes: the frame follows
                // with the next control byte.
                if (ctl == ErasedNull || ctl == ErasedEmpty || ctl == Reset) s.B(Whole);
            }
            Write(dir, c.name + (variant ? "_steps" : ""), s.File());
        }
    }
}

// Control byte of one encoder frame (see fuzz::PcmSource): rate, source.
uint8_t Ctl(int rate, int source) { return static_cast<uint8_t>(rate | source << 1); }

// An encoder seed's options: fuzz_encoder's option byte (Opts in its bits
// 0-5, Level in bits 6-7), or fuzz_differential's mode byte (encode, Opts
// one bit higher, bit 7 when a level follows) and the level.
void Options(Seed *s, bool differential, int opts, int level)
{
    if (!differential) {
        s->B(static_cast<uint8_t>(opts | level << 6));
        return;
    }
    s->B(static_cast<uint8_t>(1 | opts << 1 | (level > 0 ? 128 : 0)));
    if (level > 0) s->B(static_cast<uint8_t>(level));
}

// The encoder seeds: speech clips at both rates and switching, with the
// options varied, clips with a pause of generated silence and noise, and
// one seed per signal generator.
void EncoderSeeds(const std::string &dir, bool differential)
{
    int k = 0;
    for (const char *name : {"hts1a", "forig", "kristoff", "morig", "vk5qi", "hts2a"}) {
        Pcm clip = Speech(name, 15, 8);
        // Options: VAD (the format's or the noise-robust detector),
        // high-pass off, postfilter / amplitude varied per clip, and the
        // encoder complexity.
        const int opts[] = {0, 1, 2, 5 | 1 << 5, 1 | 2 << 3, 1 | 1 << 5 | 3 << 3};
        Seed s;
        Options(&s, differential, opts[k % 6], k % 4);
        for (int f = 0; f < 8; f++) {
            int rate = k % 3 == 2 ? (f / 2) % 2 : k % 2;
            s.B(Ctl(rate, 0));
            s.Samples(&clip[static_cast<size_t>(f) * N], N);
            if (k % 2 == 1 && f == 3) {  // a pause: silence, then quiet noise
                for (int p = 0; p < 6; p++) {
                    s.B(Ctl(rate, 7));
                    s.B(p < 3 ? 0 : 20);
                }
            }
        }
        Write(dir, std::string("pcm_") + name, s.File());
        k++;
    }
    struct Gen {
        const char *name;
        int source;
        int16_t a, b;
    } gens[] = {{"square", 3, 39, 0},  {"square_fast", 3, 0, 0}, {"dc", 4, 32767, 0},
                {"dc_neg", 4, -32768, 0}, {"impulse", 5, 100, 32767}, {"extremes", 6, 0, 0},
                {"extremes_random", 6, 77, 0}, {"noise", 7, 255, 0}};
    for (const Gen &g : gens) {
        for (int rate : {0, 1}) {
            Seed s;
            // At 5.3 kbit/s with VAD, the postfilter and the highest complexity.
            Options(&s, differential, rate ? 5 : 0, rate ? 3 : 0);
            for (int f = 0; f < 12; f++) {
                s.B(Ctl(rate, g.source));
                if (g.source == 4) {
                    s.B16(g.a);
                } else if (g.source == 5) {
                    s.B(static_cast<uint8_t>(g.a));
                    s.B16(g.b);
                } else {
                    s.B(static_cast<uint8_t>(g.a));
                }
            }
            Write(dir, std::string("gen_") + g.name + (rate ? "_53" : "_63"), s.File());
        }
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: lbc_fuzz_corpus OUTDIR\n");
        return 2;
    }
    const std::string out = argv[1];
    MakeDir(out);
    std::vector<Coded> streams = CodedStreams();

    MakeDir(out + "/decoder");
    DecoderSeeds(out + "/decoder", streams, false, 0);

    // fuzz_encoder's option byte: bit 0 VAD, bit 1 high-pass off, bit 2
    // postfilter, bits 3-4 amplitude, bit 5 the robust detector, bits 6-7
    // complexity.
    MakeDir(out + "/encoder");
    EncoderSeeds(out + "/encoder", false);

    // fuzz_differential's: bit 0 encode, then VAD, high-pass off,
    // postfilter, amplitude and the robust detector one bit higher, bit 7
    // a complexity byte next; a few streams of each kind.
    MakeDir(out + "/differential");
    std::vector<Coded> some;
    for (size_t i = 0; i < streams.size(); i += 4) some.push_back(streams[i]);
    DecoderSeeds(out + "/differential", some, true, 8);
    EncoderSeeds(out + "/differential", true);
    return 0;
}
