// In-process runs of the whole codec over sample vectors, for the pipeline
// tests and benchmarks.
#pragma once

#include <cstdint>
#include <vector>

#include "lbc.h"

namespace testutil {

// Runs the initialisation sequence of the program with the given flags.
void InitCodec(bool useVx);

// Encodes the samples frame by frame (a trailing partial frame is dropped,
// but at least one frame is coded); rates[i] gives frame i's rate (the last
// entry repeats). Returns the coded frames back to back.
std::vector<uint8_t> Encode(const std::vector<int16_t> &pcm, const std::vector<int> &rates);

// Decodes back-to-back coded frames; erasures[i] is frame i's erasure word
// (0 past the end). A frame cut short at the end is decoded as erased.
std::vector<int16_t> Decode(const std::vector<uint8_t> &bits, const std::vector<int16_t> &erasures);

// Rounds and saturates decoded samples as the output file does.
int16_t ToPcm(double x);

}  // namespace testutil

namespace testutil {

// A reproducible coded stream of `count` valid frames of all four types
// (mostly active frames at both rates, runs of SID and untransmitted frames)
// made from random parameters with the given seed.
std::vector<uint8_t> RandomFrames(uint32_t seed, size_t count);

}  // namespace testutil
