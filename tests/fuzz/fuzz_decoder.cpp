// SPDX-License-Identifier: BSD-2-Clause
// Fuzz target: the decoder on any byte stream. The input's front is a
// stream of coded frames (each frame's size from its header), its back one
// control byte per step (see fuzz::ReadFrame): frames passed whole, with
// extra bytes, cut short or erased, and resets. Two decoders, with and
// without the postfilter, decode every step with their state carried from
// frame to frame. After every frame:
//  - lbc_decode returns the frame's size, 0 for an erasure, LBC_EFRAME for a
//    frame cut short;
//  - every double of both decoders' state is finite, their guards intact,
//    their LSPs ordered;
//  - what the postfilter does not touch (excitation and LSP history,
//    concealment and comfort-noise state) is the same in both decoders;
//  - without the postfilter the last samples returned are the synthesis
//    memory rounded;
//  - after a reset each decoder gives the same samples as one made afresh
//    at that point.
#include "fuzz_common.h"

namespace {

constexpr long MaxSteps = 1000;

// The members of a decoder that do not depend on the postfilter.
const char *PostfilterIndependent(const lbc_decoder &a, const lbc_decoder &b)
{
    const DecStatRec &x = a.DecStat, &y = b.DecStat;
    if (a.WrkRate != b.WrkRate) return "WrkRate";
    if (x.ErasureCount != y.ErasureCount) return "ErasureCount";
    if (std::memcmp(&x.ConcealGain, &y.ConcealGain, sizeof x.ConcealGain)) return "ConcealGain";
    if (x.ConcealLag != y.ConcealLag) return "ConcealLag";
    if (x.ConcealSeed != y.ConcealSeed) return "ConcealSeed";
    if (std::memcmp(x.LspPrev, y.LspPrev, sizeof x.LspPrev)) return "LspPrev";
    if (std::memcmp(x.ExcHist, y.ExcHist, sizeof x.ExcHist)) return "ExcHist";
    return fuzz::FirstDifference(a.DecCng, b.DecCng);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::CheckMemberLists();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using fuzz::FrameStep;
    [[maybe_unused]] fuzz::FpTrap trap;
    fuzz::Input in(data, size);
    const int flags[2] = {0, LBC_NO_POSTFILTER};
    lbc_decoder *dec[2], *fresh[2] = {nullptr, nullptr};
    for (int k = 0; k < 2; k++) dec[k] = lbc_decoder_create(flags[k]);
    FUZZ_CHECK(dec[0] && dec[1], "lbc_decoder_create", 0L);

    for (long step = 0; step < MaxSteps; step++) {
        FrameStep s = fuzz::ReadFrame(in);
        if (s.kind == FrameStep::End) break;
        if (s.kind == FrameStep::Reset) {
            for (int k = 0; k < 2; k++) {
                lbc_decoder_reset(dec[k]);
                lbc_decoder_destroy(fresh[k]);
                fresh[k] = lbc_decoder_create(flags[k]);
            }
            continue;
        }
        int16_t pcm[2][FRAME_LEN];
        for (int k = 0; k < 2; k++) {
            const int r = lbc_decode(dec[k], s.Data(), s.Len(), pcm[k]);
            fuzz::Count.decoded++;
            FUZZ_CHECK(r == s.expect, "lbc_decode return", step);
            fuzz::CheckDecoder(*dec[k], step);
            if (fresh[k]) {
                int16_t again[FRAME_LEN];
                FUZZ_CHECK(lbc_decode(fresh[k], s.Data(), s.Len(), again) == r, "fresh decoder", step);
                fuzz::Count.decoded++;
                FUZZ_CHECK(std::memcmp(again, pcm[k], sizeof again) == 0, "reset decoder = fresh",
                           step);
            }
        }
        fuzz::CheckOutputTail(*dec[1], pcm[1], step);
        if (const char *d = PostfilterIndependent(*dec[0], *dec[1]))
            fuzz::Fail("postfilter changed state it does not own", d, step);
    }
    for (int k = 0; k < 2; k++) {
        lbc_decoder_destroy(dec[k]);
        lbc_decoder_destroy(fresh[k]);
    }
    return 0;
}
