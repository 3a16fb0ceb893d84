// SPDX-License-Identifier: BSD-2-Clause
// In-process runs of the whole codec over sample vectors, for the pipeline
// tests and benchmarks, and the fixture that owns one channel's encoder and
// decoder for tests of the frame functions.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include <lbc/lbc.h>
#include "codec/lbctypes.h"

namespace testutil {

// One channel: an encoder and a decoder made through the public API with
// the given rate and flags (LBC_VAD, LBC_NO_HIGHPASS for the encoder,
// LBC_NO_POSTFILTER for the decoder), freed by the destructor.
class Channel {
public:
    explicit Channel(int rate = Rate63, int encFlags = 0, int decFlags = 0);
    ~Channel();
    Channel(const Channel &) = delete;
    Channel &operator=(const Channel &) = delete;

    lbc_encoder *Enc;
    lbc_decoder *Dec;

    // Encodes the samples frame by frame (a trailing partial frame is
    // dropped, but at least one frame is coded, padded with zeros); rates[i]
    // gives frame i's rate (the last entry repeats; empty: the encoder's
    // current rate). Returns the coded frames back to back.
    std::vector<uint8_t> Encode(const std::vector<int16_t> &pcm, const std::vector<int> &rates = {});

    // Decodes back-to-back coded frames; erasures[i] is frame i's erasure
    // word (0 past the end), an erased frame passed as NULL. A frame cut
    // short at the end is concealed.
    std::vector<int16_t> Decode(const std::vector<uint8_t> &bits,
                                const std::vector<int16_t> &erasures = {});
};

// A test that owns a fresh channel (6.3 kbit/s, high-pass and postfilter on,
// no VAD). Remake(...) replaces it with one made with other options.
class ChannelTest : public ::testing::Test {
protected:
    ChannelTest() : ch_(new Channel) {}
    void Remake(int rate, int encFlags = 0, int decFlags = 0)
    {
        ch_.reset(new Channel(rate, encFlags, decFlags));
    }
    Channel &Ch() { return *ch_; }
    lbc_encoder *Enc() { return ch_->Enc; }
    lbc_decoder *Dec() { return ch_->Dec; }

private:
    std::unique_ptr<Channel> ch_;
};

// A reproducible coded stream of `count` valid frames of all four types
// (mostly active frames at both rates, runs of SID and untransmitted frames)
// made from random parameters with the given seed.
std::vector<uint8_t> RandomFrames(uint32_t seed, size_t count);

}  // namespace testutil
