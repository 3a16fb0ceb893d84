// SPDX-License-Identifier: BSD-2-Clause
// Shared parts of the fuzz targets: reading the fuzz input from both ends,
// the invariants of the encoder and decoder objects (every double finite,
// guard values intact, ordered LSPs), member-by-member comparison of two
// objects, the PCM generators and the frame-stream parser, and the frame
// counters printed at exit.
#pragma once

#include <cfenv>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "codec/lbctypes.h"
#include "codec/util2.h"

namespace fuzz {

// ------------------------------------------------------------ failures
// An invariant broken: report it and abort, which libFuzzer records as a
// crash with the input saved.
[[noreturn]] inline void Fail(const char *what, const char *where, long frame)
{
    std::fprintf(stderr, "\nINVARIANT BROKEN: %s (%s) at frame %ld\n", what, where, frame);
    std::abort();
}

#define FUZZ_CHECK(cond, where, frame) \
    do { \
        if (!(cond)) ::fuzz::Fail(#cond, where, frame); \
    } while (0)

// ------------------------------------------------------------ input
// The fuzz input read from both ends: the stream (coded frames or PCM) from
// the front, the decisions (one control byte per frame, parameters) from the
// back, so that a mutation of one part does not shift the other.
class Input {
public:
    Input(const uint8_t *data, size_t size) : p_(data), n_(size) {}
    size_t Left() const { return n_; }
    // The next byte from the back; 0 once everything is used.
    uint8_t Back()
    {
        if (n_ == 0) return 0;
        return p_[--n_];
    }
    // A 16-bit value from the back (two bytes).
    int16_t Back16()
    {
        unsigned lo = Back();
        unsigned hi = Back();
        return static_cast<int16_t>(static_cast<uint16_t>(lo | hi << 8));
    }
    // The next front byte without using it; -1 when nothing is left.
    int PeekFront() const { return n_ ? p_[0] : -1; }
    // Up to `want` bytes from the front; returns how many.
    size_t Front(const uint8_t **out, size_t want)
    {
        size_t got = want < n_ ? want : n_;
        *out = p_;
        p_ += got;
        n_ -= got;
        return got;
    }

private:
    const uint8_t *p_;
    size_t n_;
};

// ------------------------------------------------------------ counters
// Frames through lbc_encode and lbc_decode in this process, printed at exit
// (libFuzzer leaves by exit() after -max_total_time or -runs), for the
// campaign's totals. Drift counts the frames at which the encoder and the
// decoder parted because the excitation went beyond 16 bits, by input
// amplitude (0 = full scale, k = 1/2^k).
struct Counters {
    uint64_t encoded = 0, decoded = 0;
    uint64_t drift[4] = {};
    ~Counters()
    {
        if (encoded + decoded == 0) return;
        std::fprintf(stderr, "fuzz_frames: encoded=%" PRIu64 " decoded=%" PRIu64 "\n", encoded,
                     decoded);
        if (drift[0] + drift[1] + drift[2] + drift[3])
            std::fprintf(stderr,
                         "fuzz_drift: full=%" PRIu64 " half=%" PRIu64 " quarter=%" PRIu64
                         " eighth=%" PRIu64 "\n",
                         drift[0], drift[1], drift[2], drift[3]);
    }
};
inline Counters Count;

// ------------------------------------------------------------ FP traps
// In the FP-trap build, invalid operations, overflows and divisions by zero
// raise SIGFPE while the codec runs (and only then: libFuzzer's own
// bookkeeping is left alone).
struct FpTrap {
#ifdef LBC_FUZZ_FPTRAP
    FpTrap()
    {
        std::feclearexcept(FE_ALL_EXCEPT);
        feenableexcept(FE_INVALID | FE_OVERFLOW | FE_DIVBYZERO);
    }
    ~FpTrap() { fedisableexcept(FE_ALL_EXCEPT); }
#endif
};

// ------------------------------------------------------------ members
// Every member of the state records, listed for the visitors below: the
// visitor gets (name, member of a, member of b) for two objects of the same
// type (a and b the same object for single-object checks).
#define FUZZ_CODSTAT(X)                                                                      \
    X(HpfInPrev) X(HpfOutPrev) X(LspPrev) X(WgtHist) X(WgtSynHist) X(ExcHist) X(SpeechHist) \
    X(WghtFirMem) X(WghtIirMem) X(RingFirMem) X(RingIirMem) X(SineDet) X(TameErr)
#define FUZZ_DECSTAT(X)                                                              \
    X(ErasureCount) X(ConcealGain) X(ConcealLag) X(ConcealSeed) X(PostTilt) X(PostGain) \
    X(LspPrev) X(ExcHist) X(SynMem) X(PostFirMem) X(PostIirMem) X(InfoExc) X(InfoLag)
#define FUZZ_CODCNG(X)                                                                   \
    X(NoiseGain) X(PrevFrameType) X(AcfHist) X(SidLsp) X(SidLpc) X(SidCoefAcf) X(EnerHist) \
    X(EnerCount) X(SidGainIndex) X(SidGain) X(NoiseSeed) X(SidGainBoost)
#define FUZZ_DECCNG(X) X(NoiseGain) X(PrevFrameType) X(SidLsp) X(SidGain) X(NoiseSeed)
#define FUZZ_VADSTAT(X) \
    X(Hangover) X(ActiveCount) X(PrevEnergy) X(NoiseLevel) X(PeriodCount) X(LagHist) X(NoiseLpc)
#define FUZZ_VADROB(X)                                                                    \
    X(Hist) X(Smooth) X(SubMin) X(CurMin) X(Floor) X(Noise) X(Dev) X(SidLevel) X(Frames) \
    X(SubCount) X(SubIndex) X(SpeechRun) X(Hangover) X(Loud)
#define FUZZ_ENCODER(X) X(WrkRate) X(UseHp) X(UseVx) X(extra) X(Complexity)
#define FUZZ_DECODER(X) X(WrkRate) X(UsePf)

// The guard members of each record (as many as lbctypes.h puts there).
#ifdef LBC_GUARDS
#define FUZZ_GUARDS_CODSTAT(X) \
    X(G0) X(G1) X(G2) X(G3) X(G4) X(G5) X(G6) X(G7) X(G8) X(G9) X(G10) X(G11) X(G12) X(G13)
#define FUZZ_GUARDS_DECSTAT(X) \
    X(G0) X(G1) X(G2) X(G3) X(G4) X(G5) X(G6) X(G7) X(G8) X(G9) X(G10) X(G11) X(G12) X(G13)
#define FUZZ_GUARDS_CODCNG(X) \
    X(G0) X(G1) X(G2) X(G3) X(G4) X(G5) X(G6) X(G7) X(G8) X(G9) X(G10) X(G11) X(G12)
#define FUZZ_GUARDS_DECCNG(X) X(G0) X(G1) X(G2) X(G3) X(G4) X(G5)
#define FUZZ_GUARDS_VADSTAT(X) X(G0) X(G1) X(G2) X(G3) X(G4) X(G5) X(G6) X(G7)
#define FUZZ_GUARDS_VADROB(X) \
    X(G0) X(G1) X(G2) X(G3) X(G4) X(G5) X(G6) X(G7) X(G8) X(G9) X(G10) X(G11) X(G12) X(G13) X(G14)
#define FUZZ_GUARDS_ENCODER(X) X(G0) X(G1) X(G2) X(G3) X(G4) X(G5) X(G6) X(G7) X(G8) X(G9) X(G10)
#define FUZZ_GUARDS_DECODER(X) X(G0) X(G1) X(G2) X(G3) X(G4)
#else
#define FUZZ_GUARDS_CODSTAT(X)
#define FUZZ_GUARDS_DECSTAT(X)
#define FUZZ_GUARDS_CODCNG(X)
#define FUZZ_GUARDS_DECCNG(X)
#define FUZZ_GUARDS_VADSTAT(X)
#define FUZZ_GUARDS_VADROB(X)
#define FUZZ_GUARDS_ENCODER(X)
#define FUZZ_GUARDS_DECODER(X)
#endif

#define FUZZ_MEMBER(m) v.Member(prefix #m, a.m, b.m);
#define FUZZ_GUARD(g) v.Guard(prefix #g, a.g, b.g);

template <class V>
void Visit(V &v, const CodStatRec &a, const CodStatRec &b)
{
#define prefix "CodStat."
    FUZZ_CODSTAT(FUZZ_MEMBER)
    FUZZ_GUARDS_CODSTAT(FUZZ_GUARD)
#undef prefix
}

template <class V>
void Visit(V &v, const DecStatRec &a, const DecStatRec &b)
{
#define prefix "DecStat."
    FUZZ_DECSTAT(FUZZ_MEMBER)
    FUZZ_GUARDS_DECSTAT(FUZZ_GUARD)
#undef prefix
}

template <class V>
void Visit(V &v, const CodCngRec &a, const CodCngRec &b)
{
#define prefix "CodCng."
    FUZZ_CODCNG(FUZZ_MEMBER)
    FUZZ_GUARDS_CODCNG(FUZZ_GUARD)
#undef prefix
}

template <class V>
void Visit(V &v, const DecCngRec &a, const DecCngRec &b)
{
#define prefix "DecCng."
    FUZZ_DECCNG(FUZZ_MEMBER)
    FUZZ_GUARDS_DECCNG(FUZZ_GUARD)
#undef prefix
}

template <class V>
void Visit(V &v, const VadStatRec &a, const VadStatRec &b)
{
#define prefix "VadStat."
    FUZZ_VADSTAT(FUZZ_MEMBER)
    FUZZ_GUARDS_VADSTAT(FUZZ_GUARD)
#undef prefix
}

template <class V>
void Visit(V &v, const VadRobRec &a, const VadRobRec &b)
{
#define prefix "VadRob."
    FUZZ_VADROB(FUZZ_MEMBER)
    FUZZ_GUARDS_VADROB(FUZZ_GUARD)
#undef prefix
}

template <class V>
void Visit(V &v, const lbc_encoder &a, const lbc_encoder &b)
{
#define prefix "enc."
    FUZZ_ENCODER(FUZZ_MEMBER)
    FUZZ_GUARDS_ENCODER(FUZZ_GUARD)
#undef prefix
    Visit(v, a.CodStat, b.CodStat);
    Visit(v, a.CodCng, b.CodCng);
    Visit(v, a.VadStat, b.VadStat);
    Visit(v, a.VadRob, b.VadRob);
    v.Opaque(a.Taps, b.Taps);  // the design taps: pointers, not signal state
}

template <class V>
void Visit(V &v, const lbc_decoder &a, const lbc_decoder &b)
{
#define prefix "dec."
    FUZZ_DECODER(FUZZ_MEMBER)
    FUZZ_GUARDS_DECODER(FUZZ_GUARD)
#undef prefix
    Visit(v, a.DecStat, b.DecStat);
    Visit(v, a.DecCng, b.DecCng);
}

#undef FUZZ_MEMBER
#undef FUZZ_GUARD

// A member as a run of elements (one for a scalar, all of them for an array
// of arrays).
template <class T>
struct Elems {
    const T *p;
    size_t n;
};
template <class T>
Elems<T> AsElems(const T &x)
{
    return {&x, 1};
}
template <class T, size_t N>
Elems<T> AsElems(const T (&x)[N])
{
    return {x, N};
}
template <class T, size_t N, size_t M>
Elems<T> AsElems(const T (&x)[N][M])
{
    return {&x[0][0], N * M};
}

// ------------------------------------------------------------ visitors
// Every double finite and every guard intact; the name of the first bad
// member, or null.
struct FiniteAndGuarded {
    const char *bad = nullptr;
    template <class M>
    void Member(const char *name, const M &a, const M &)
    {
        auto e = AsElems(a);
        if constexpr (std::is_floating_point_v<std::remove_const_t<std::remove_pointer_t<decltype(e.p)>>>)
            for (size_t i = 0; i < e.n; i++)
                if (!std::isfinite(e.p[i]) && !bad) bad = name;
    }
    void Guard(const char *name, const uint64_t &a, const uint64_t &)
    {
#ifdef LBC_GUARDS
        if (a != LbcGuardValue && !bad) bad = name;
#else
        (void)name, (void)a;
#endif
    }
    template <class M>
    void Opaque(const M &, const M &) {}
};

// Two objects equal member by member, doubles bit for bit; the name of the
// first differing member, or null.
struct Equal {
    const char *diff = nullptr;
    template <class M>
    void Member(const char *name, const M &a, const M &b)
    {
        if (!diff && std::memcmp(&a, &b, sizeof a) != 0) diff = name;
    }
    void Guard(const char *name, const uint64_t &a, const uint64_t &b) { Member(name, a, b); }
    template <class M>
    void Opaque(const M &, const M &) {}
};

// Marks the bytes of an object the visitors cover, to check that the member
// lists above miss nothing: what is left must look like alignment padding.
template <class T>
struct Coverage {
    const T &obj;
    unsigned char seen[sizeof(T)] = {};
    void Mark(const void *m, size_t n)
    {
        size_t off = static_cast<size_t>(static_cast<const char *>(m) -
                                         reinterpret_cast<const char *>(&obj));
        for (size_t i = 0; i < n; i++) seen[off + i] = 1;
    }
    template <class M>
    void Member(const char *, const M &a, const M &) { Mark(&a, sizeof a); }
    void Guard(const char *, const uint64_t &a, const uint64_t &) { Mark(&a, sizeof a); }
    template <class M>
    void Opaque(const M &a, const M &) { Mark(&a, sizeof a); }
    // True when every run of unmarked bytes is shorter than 8 and ends at an
    // 8-byte boundary (or at the end).
    bool OnlyPadding() const
    {
        for (size_t i = 0; i < sizeof(T);) {
            if (seen[i]) { i++; continue; }
            size_t j = i;
            while (j < sizeof(T) && !seen[j]) j++;
            if (j - i >= 8 || (j % 8 != 0 && j != sizeof(T))) return false;
            i = j;
        }
        return true;
    }
};

template <class T>
bool VisitorsCoverAll()
{
    static T obj{};
    Coverage<T> c{obj};
    Visit(c, obj, obj);
    return c.OnlyPadding();
}

// Checks the member lists once, at start-up.
inline void CheckMemberLists()
{
    if (!VisitorsCoverAll<lbc_encoder>() || !VisitorsCoverAll<lbc_decoder>()) {
        std::fprintf(stderr, "fuzz: the member lists of fuzz_common.h miss a member of lbc.h\n");
        std::abort();
    }
}

// ------------------------------------------------------------ invariants
// LSPs in ascending order with at least the smaller of the decoder's two
// minimum spacings (less its tolerance), as the stability check leaves them.
inline bool LspOrdered(const double *Lsp)
{
    for (int k = 1; k < LPC_ORDER; k++)
        if (!(Lsp[k] - Lsp[k - 1] >= 2.0 - 0.03125)) return false;
    return true;
}

inline void CheckEncoder(const lbc_encoder &e, long frame)
{
    FiniteAndGuarded f;
    Visit(f, e, e);
    if (f.bad) Fail("encoder state not finite or guard overwritten", f.bad, frame);
    FUZZ_CHECK(e.WrkRate == Rate63 || e.WrkRate == Rate53, "encoder rate", frame);
    FUZZ_CHECK(LspOrdered(e.CodStat.LspPrev), "CodStat.LspPrev", frame);
}

inline void CheckDecoder(const lbc_decoder &d, long frame)
{
    FiniteAndGuarded f;
    Visit(f, d, d);
    if (f.bad) Fail("decoder state not finite or guard overwritten", f.bad, frame);
    FUZZ_CHECK(d.WrkRate == Rate63 || d.WrkRate == Rate53, "decoder rate", frame);
    FUZZ_CHECK(d.DecStat.ErasureCount >= 0 && d.DecStat.ErasureCount <= 3, "ErasureCount", frame);
    FUZZ_CHECK(d.DecCng.PrevFrameType >= FrameUntransmitted && d.DecCng.PrevFrameType <= FrameSid,
               "PrevFrameType", frame);
    FUZZ_CHECK(LspOrdered(d.DecStat.LspPrev), "DecStat.LspPrev", frame);
    FUZZ_CHECK(LspOrdered(d.DecCng.SidLsp), "DecCng.SidLsp", frame);
}

// Without the postfilter the decoder's output is its synthesis filter's
// output, whose memory holds the last ten samples: they must be the last
// ten samples returned, rounded.
inline void CheckOutputTail(const lbc_decoder &d, const int16_t *pcm, long frame)
{
    for (int k = 0; k < LPC_ORDER; k++)
        FUZZ_CHECK(pcm[FRAME_LEN - 1 - k] == ToSample(d.DecStat.SynMem[k]), "output tail", frame);
}

template <class T>
const char *FirstDifference(const T &a, const T &b)
{
    Equal e;
    Visit(e, a, b);
    return e.diff;
}

// ------------------------------------------------------------ PCM
// One frame of PCM per control byte: bit 0 the rate, bits 1-3 the source
// (0-2: little-endian samples from the front of the input, zero-padded;
// 3: full-scale square wave; 4: DC; 5: a single impulse; 6: extremes,
// alternating or in a pseudo-random order; 7: silence or low noise), bits
// 4-7 all set: reset before the frame. Parameters come from the back; every
// sample is then scaled down by 2^Shift.
struct PcmSource {
    int Shift = 0;
    uint32_t Phase = 0;  // samples of the square wave so far
    uint32_t Lcg = 1;

    struct Frame {
        int16_t pcm[FRAME_LEN];
        int rate;
        bool reset;
    };

    int16_t Next()
    {
        Lcg = Lcg * 1103515245u + 12345u;
        return static_cast<int16_t>(Lcg >> 16);
    }

    // False when the input is used up.
    bool Read(Input &in, Frame *f)
    {
        if (in.Left() == 0) return false;
        const uint8_t ctl = in.Back();
        f->rate = (ctl & 1) ? Rate53 : Rate63;
        f->reset = (ctl >> 4) == 0xF;
        const int src = (ctl >> 1) & 7;
        int16_t *x = f->pcm;
        switch (src) {
        default: {  // samples
            const uint8_t *p;
            size_t got = in.Front(&p, 2 * FRAME_LEN);
            std::memset(x, 0, sizeof f->pcm);
            for (size_t i = 0; i + 1 < got; i += 2)
                x[i / 2] = static_cast<int16_t>(static_cast<uint16_t>(p[i] | p[i + 1] << 8));
            break;
        }
        case 3: {  // square wave, half period 1..256 samples
            const uint32_t half = 1u + in.Back();
            for (int i = 0; i < FRAME_LEN; i++, Phase++)
                x[i] = (Phase / half) % 2 ? 32767 : -32768;
            break;
        }
        case 4: {  // DC
            const int16_t level = in.Back16();
            for (int i = 0; i < FRAME_LEN; i++) x[i] = level;
            break;
        }
        case 5: {  // one impulse
            const int pos = in.Back() * FRAME_LEN / 256;
            const int16_t amp = in.Back16();
            std::memset(x, 0, sizeof f->pcm);
            x[pos] = amp;
            break;
        }
        case 6: {  // extremes
            const uint8_t seed = in.Back();
            Lcg = seed;
            for (int i = 0; i < FRAME_LEN; i++) {
                const bool high = seed == 0 ? (i & 1) != 0 : (Next() & 1) != 0;
                x[i] = high ? 32767 : -32768;
            }
            break;
        }
        case 7: {  // silence (level 0) or noise of the given level
            const int level = in.Back();
            Lcg = 1u + static_cast<uint32_t>(level);
            for (int i = 0; i < FRAME_LEN; i++)
                x[i] = static_cast<int16_t>(level * Next() / 32768);
            break;
        }
        }
        for (int i = 0; i < FRAME_LEN; i++) x[i] = static_cast<int16_t>(x[i] >> Shift);
        return true;
    }
};

// ------------------------------------------------------------ coded frames
// One step of a coded stream per control byte:
//   0-159    the next frame, passed with exactly its size
//   160-191  the next frame, passed with up to 31 following bytes as well
//   192-215  an erased frame passed as NULL (nothing used)
//   216-223  an erased frame passed with length 0 (nothing used)
//   224-247  the next frame cut short (the bytes given are used)
//   248-255  a reset
// Each frame sits in a heap block of exactly the bytes passed, so that a
// read beyond them is seen by AddressSanitizer.
struct FrameStep {
    enum Kind { Frame, Erased, Short, Reset, End } kind = End;
    std::unique_ptr<uint8_t[]> buf;  // exactly the bytes passed
    size_t len = 0;
    bool null = false;  // pass NULL
    int size = 0;       // the frame's size from its header
    int expect = 0;     // what lbc_decode must return

    void Set(const uint8_t *p, size_t n)
    {
        buf.reset(new uint8_t[n]);
        if (n) std::memcpy(buf.get(), p, n);
        len = n;
    }
    const uint8_t *Data() const { return null ? nullptr : buf.get(); }
    // The length passed: NULL goes with a full frame's length, which must
    // not matter.
    size_t Len() const { return null ? size_t{LBC_MAX_FRAME_BYTES} : len; }
};

inline FrameStep ReadFrame(Input &in)
{
    FrameStep s;
    if (in.Left() == 0) return s;
    const uint8_t ctl = in.Back();
    if (ctl >= 248) {
        s.kind = FrameStep::Reset;
        return s;
    }
    if (ctl >= 192 && ctl < 224) {
        s.kind = FrameStep::Erased;
        s.null = ctl < 216;
        s.Set(nullptr, 0);
        return s;
    }
    if (in.PeekFront() < 0) return s;
    s.size = lbc_frame_bytes(static_cast<uint8_t>(in.PeekFront()));
    const uint8_t *p;
    if (ctl >= 224) {
        // Cut short: 0 < len < size bytes (a 1-byte frame cannot be, and
        // is passed with length 0 instead).
        size_t want = s.size == 1 ? 0 : 1 + (ctl - 224u) % static_cast<unsigned>(s.size - 1);
        size_t got = in.Front(&p, want);
        s.kind = got ? FrameStep::Short : FrameStep::Erased;
        s.Set(p, got);
        s.expect = got ? LBC_EFRAME : 0;
        return s;
    }
    size_t got = in.Front(&p, static_cast<size_t>(s.size));
    s.kind = got == static_cast<size_t>(s.size) ? FrameStep::Frame : FrameStep::Short;
    s.expect = s.kind == FrameStep::Frame ? s.size : LBC_EFRAME;
    size_t extra = 0;
    if (ctl >= 160 && s.kind == FrameStep::Frame) {
        // Bytes after the frame passed along: not to be used.
        extra = ctl - 160u;
        if (extra > in.Left()) extra = in.Left();
    }
    s.Set(p, got + extra);
    return s;
}

}  // namespace fuzz
