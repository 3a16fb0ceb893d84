// SPDX-License-Identifier: BSD-2-Clause
// The summary of a run (--stats): what the encoder coded and what the
// decoder decoded, counted frame by frame from the coded frames themselves,
// and the speed; as a few lines of text or as one JSON object.
#pragma once

#include <cstdint>
#include <string>

// One side of the codec: the coded frames it wrote or read.
struct SideStats {
    int64_t Frames = 0;
    int64_t Bytes = 0;
    int64_t Types[4] = {};  // frames of each type, by lbc_frame_type
    int64_t Erased = 0;     // decoder: frames concealed as lost (erasure file, --loss)
    int64_t Cut = 0;        // decoder: a last frame cut short (lbc_decode's LBC_EFRAME), not erased
};

struct RunStats {
    bool Encoder = false, Decoder = false;  // the sides that ran
    SideStats Enc, Dec;
    double CpuSeconds = 0;  // the process's CPU time (user and system) in the frame loop
};

// Counts one coded frame: its first byte and the bytes of it there are.
void Count_Frame(SideStats *Side, uint8_t FirstByte, int Bytes);

// The summary: lines of text (each ending in a newline) or one JSON object
// on one line (with its newline). The JSON object has "mode" ("encode",
// "decode" or "both"), an object "encoder" and/or "decoder" with "frames",
// "seconds" (30 ms per frame), "bytes", "kbps" (bytes * 8 / seconds /
// 1000), the frame counts "active63", "active53", "sid" and
// "untransmitted", and for the decoder "concealed" = "erased" + "cut"; then
// "cpu_seconds" and "speed", seconds of speech per CPU second (null when
// the CPU time is 0).
std::string Stats_Text(const RunStats &Stats);
std::string Stats_Json(const RunStats &Stats);
