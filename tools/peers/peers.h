// SPDX-License-Identifier: BSD-2-Clause
// Peer speech codecs for side-by-side comparison: each one encodes and
// decodes a buffer of 8 kHz speech, and reports the coded byte count and
// the CPU time spent in encoding and in decoding.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace peers {

struct Result {
    std::vector<int16_t> decoded;   // whole frames: the input padded with zeros
    size_t bytes = 0;               // coded bytes as a codec stores them
    double encodeSeconds = 0.0;     // CPU time of the whole encoding
    double decodeSeconds = 0.0;     // CPU time of the whole decoding
};

// Rates and times per second of speech of a result on `samples` samples.
double KbitPerSecond(const Result &r, size_t samples);
double EncodePerSecond(const Result &r, size_t samples);
double DecodePerSecond(const Result &r, size_t samples);

// Writes a raw 16-bit little-endian mono PCM file; false when it cannot be
// written. (Speech is read with Load_Speech of the program's input unit.)
bool WritePcm(const std::string &path, const std::vector<int16_t> &samples);

// CPU time of this process in seconds.
double CpuSeconds();

// A frame codec: fixed frames of FrameSamples() samples, each coded into at
// most MaxBytes() bytes.
//   int Encode(const int16_t *frame, uint8_t *out)   -> bytes written
//   void Decode(const uint8_t *in, int bytes, int16_t *frame)
template <class Codec>
Result RunFrames(Codec &codec, const std::vector<int16_t> &speech)
{
    const size_t n = static_cast<size_t>(codec.FrameSamples());
    const size_t frames = (speech.size() + n - 1) / n;
    std::vector<int16_t> input(speech);
    input.resize(frames * n);
    std::vector<uint8_t> coded(frames * static_cast<size_t>(codec.MaxBytes()));
    std::vector<size_t> offset(frames + 1);
    Result r;
    double t0 = CpuSeconds();
    for (size_t f = 0; f < frames; f++)
        offset[f + 1] = offset[f] + static_cast<size_t>(codec.Encode(&input[f * n], &coded[offset[f]]));
    double t1 = CpuSeconds();
    r.decoded.resize(frames * n);
    for (size_t f = 0; f < frames; f++)
        codec.Decode(&coded[offset[f]], static_cast<int>(offset[f + 1] - offset[f]), &r.decoded[f * n]);
    double t2 = CpuSeconds();
    r.bytes = offset[frames];
    r.encodeSeconds = t1 - t0;
    r.decodeSeconds = t2 - t1;
    return r;
}

// One codec, one fresh encoder and decoder, over the whole buffer.
Result RunAmrNb(int mode, const std::vector<int16_t> &speech);     // MR515, MR59, MR67, ...
Result RunSpeexNb(int quality, const std::vector<int16_t> &speech);
// The lowest Speex narrowband quality whose bitrate, as the library reports
// it, is bitsPerSecond; -1 when there is none.
int SpeexNbQualityFor(int bitsPerSecond);
Result RunCodec2(int mode, const std::vector<int16_t> &speech);    // CODEC2_MODE_3200, ...
Result RunGsmFullRate(const std::vector<int16_t> &speech);
Result RunG729(const std::vector<int16_t> &speech);
Result RunOpusNb(int bitsPerSecond, const std::vector<int16_t> &speech);   // 8 kHz, CBR

// The peer modes built into this program (those whose library was found).
struct Mode {
    std::string codec, mode;   // command-line names, e.g. "amrnb" "6.7"
    std::string label;         // e.g. "AMR-NB 6.7"
    std::function<Result(const std::vector<int16_t> &)> run;
};
const std::vector<Mode> &Modes();
const Mode *FindMode(const std::string &codec, const std::string &mode);

}  // namespace peers
