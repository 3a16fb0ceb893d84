// SPDX-License-Identifier: BSD-2-Clause
#include "lbcconvert.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Converts speech in both directions by pull: samples are made block by block, and input is
// fetched only as they are needed. Toward the codec, Convert_Speech and Speech_Ahead share one
// block; once it is used up, Next_Block refills it from Read_Mono, directly at 8 kHz or else
// through soxr_output, which calls Resampler_Input. The caller owns the converter and ends it with
// Close_Converter. Speech_To_Rate keeps no such object: one call runs the whole way back, pushing
// blocks to its sink.
constexpr size_t BlockSamples = 4096;

soxr_t Create_Resampler(double From, double To, std::string *Error)
{
    soxr_error_t Err = nullptr;
    soxr_io_spec_t Io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    soxr_quality_spec_t Quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_t Resampler = soxr_create(From, To, 1, &Err, &Io, &Quality, nullptr);
    if (Err != nullptr)
        *Error = std::string("resampler: ") + Err;
    return Err == nullptr ? Resampler : nullptr;
}

}  // namespace

struct SpeechConverter {
    FrameSource Source = nullptr;
    void *State = nullptr;
    size_t Channels = 1;
    soxr_t Resampler = nullptr;     // null: the audio is at 8 kHz already
    std::vector<double> Frames;     // interleaved frames as the source gives them
    std::vector<double> Mono;       // their average over the channels, 16-bit scale
    std::vector<double> Resampled;  // the resampler's output
    const double *Block = nullptr;  // samples ready: Block[Next] to Block[End - 1]
    size_t Next = 0, End = 0;
    bool Failed = false;            // the resampler failed
};

// Reads up to Max frames from the source and averages them into Conv->Mono.
static size_t Read_Mono(SpeechConverter *Conv, size_t Max)
{
    const size_t Channels = Conv->Channels;
    // Frames has room for at least one whole frame (see Open_Converter), so Want is 0 only when
    // Max is; three channels give at most 4096 / 3 = 1365 frames a call.
    const size_t Want = std::min(Max, Conv->Frames.size() / Channels);
    size_t Got = 0;
    // The source may give fewer frames than asked, so only a 0 ends the loop: a count below Want
    // means the end of the audio.
    while (Got < Want) {
        const size_t Read = Conv->Source(Conv->State, Conv->Frames.data() + Got * Channels, Want - Got);
        if (Read == 0)
            break;
        Got += Read;
    }
    for (size_t i = 0; i < Got; i++) {
        double Sum = 0.0;
        for (size_t c = 0; c < Channels; c++)
            Sum += Conv->Frames[i * Channels + c];
        // Stereo 0.5 and 0.25 give 0.75 / 2 * 32768 = 12288; values past full scale are left for
        // To_Pcm to saturate.
        Conv->Mono[i] = Sum / static_cast<double>(Channels) * 32768.0;
    }
    return Got;
}

// Called by libsoxr from inside soxr_output. Requested stays within Mono because Open_Converter
// passes its size as the limit; a count of 0 with a non-null pointer tells libsoxr that the input
// has ended.
static size_t Resampler_Input(void *State, soxr_in_t *Data, size_t Requested)
{
    auto *Conv = static_cast<SpeechConverter *>(State);
    *Data = Conv->Mono.data();
    return Read_Mono(Conv, Requested);
}

// Makes the next block of 8 kHz samples ready; false at the end.
static bool Next_Block(SpeechConverter *Conv)
{
    Conv->Next = 0;
    if (Conv->Resampler == nullptr) {
        Conv->Block = Conv->Mono.data();
        Conv->End = Read_Mono(Conv, Conv->Mono.size());
    } else {
        Conv->Block = Conv->Resampled.data();
        Conv->End = soxr_output(Conv->Resampler, Conv->Resampled.data(), Conv->Resampled.size());
        // A failure can look like the end, with no samples made, so it is noted in Failed, which
        // is not reset, for the callers to check.
        if (soxr_error(Conv->Resampler) != nullptr)
            Conv->Failed = true;
    }
    return Conv->End > 0;
}

SpeechConverter *Open_Converter(int Rate, int Channels, FrameSource Source, void *State,
                                std::string *Error)
{
    auto *Conv = new SpeechConverter;
    Conv->Source = Source;
    Conv->State = State;
    Conv->Channels = static_cast<size_t>(Channels);
    // One frame must fit even with more than 4096 channels, or Read_Mono would return 0 and the
    // audio would seem to have ended.
    Conv->Frames.resize(std::max(BlockSamples, Conv->Channels));
    Conv->Mono.resize(BlockSamples);
    if (Rate != SpeechRate) {
        Conv->Resampler = Create_Resampler(Rate, SpeechRate, Error);
        soxr_error_t Err = Conv->Resampler == nullptr
                               ? nullptr
                               : soxr_set_input_fn(Conv->Resampler, Resampler_Input, Conv, Conv->Mono.size());
        if (Err != nullptr)
            *Error = std::string("resampler: ") + Err;
        if (Conv->Resampler == nullptr || Err != nullptr) {
            Close_Converter(Conv);
            return nullptr;
        }
        Conv->Resampled.resize(BlockSamples);
    }
    return Conv;
}

long Convert_Speech(SpeechConverter *Conv, int16_t *Pcm, long Len)
{
    long Got = 0;
    // Len is tested first, so a full Pcm does not make the source be read.
    while (Got < Len && (Conv->Next < Conv->End || Next_Block(Conv)))
        Pcm[Got++] = To_Pcm(Conv->Block[Conv->Next++]);
    return Conv->Failed ? -1 : Got;
}

int Speech_Ahead(SpeechConverter *Conv)
{
    // Next does not move, so Convert_Speech starts with the very block made here.
    const bool Ahead = Conv->Next < Conv->End || Next_Block(Conv);
    return Conv->Failed ? -1 : Ahead ? 1 : 0;
}

void Close_Converter(SpeechConverter *Conv)
{
    if (Conv == nullptr)
        return;
    soxr_delete(Conv->Resampler);
    delete Conv;
}

// 8 kHz speech read by the resampler of the way back.
struct SpeechSource {
    const int16_t *Pcm;
    size_t Len, Pos;
    std::vector<double> Block;
};

static size_t Speech_Input(void *State, soxr_in_t *Data, size_t Requested)
{
    auto *Src = static_cast<SpeechSource *>(State);
    // When full blocks are requested, 10000 samples go out as 4096, 4096 and 1808, then 0, which
    // ends the input. Pos stays at or below Len, so the subtraction cannot wrap.
    const size_t Take = std::min({Requested, Src->Block.size(), Src->Len - Src->Pos});
    std::copy(Src->Pcm + Src->Pos, Src->Pcm + Src->Pos + Take, Src->Block.begin());
    Src->Pos += Take;
    *Data = Src->Block.data();
    return Take;
}

bool Speech_To_Rate(const int16_t *Pcm, size_t Len, int Rate, size_t OutLen, SampleSink Sink,
                    void *State, std::string *Error)
{
    SpeechSource Src = {Pcm, Len, 0, std::vector<double>(BlockSamples)};
    soxr_t Resampler = nullptr;
    if (Rate != SpeechRate) {
        Resampler = Create_Resampler(SpeechRate, Rate, Error);
        soxr_error_t Err = Resampler == nullptr
                               ? nullptr
                               : soxr_set_input_fn(Resampler, Speech_Input, &Src, Src.Block.size());
        if (Err != nullptr)
            *Error = std::string("resampler: ") + Err;
        if (Resampler == nullptr || Err != nullptr) {
            soxr_delete(Resampler);
            return false;
        }
    }
    std::vector<double> Out(BlockSamples);
    size_t Given = 0;
    while (Given < OutLen) {
        const size_t Want = std::min(Out.size(), OutLen - Given);
        size_t Made;
        const double *Samples = Out.data();
        // At 8 kHz the input function is called directly, and Samples points into Src.Block, which
        // the next round overwrites: Sink must use the samples during its call.
        if (Resampler == nullptr) {
            soxr_in_t Data;
            Made = Speech_Input(&Src, &Data, Want);
            Samples = static_cast<const double *>(Data);
        } else {
            Made = soxr_output(Resampler, Out.data(), Want);
            // Checked before Made, or a failure would be filled up with silence as if the result
            // had ended.
            if (soxr_error(Resampler) != nullptr) {
                *Error = std::string("resampler: ") + soxr_error(Resampler);
                soxr_delete(Resampler);
                return false;
            }
        }
        if (Made == 0) {
            // The result ends early: silence to the length asked for.
            std::fill(Out.begin(), Out.begin() + static_cast<std::ptrdiff_t>(Want), 0.0);
            Samples = Out.data();
            Made = Want;
        }
        Sink(State, Samples, Made);
        Given += Made;
    }
    soxr_delete(Resampler);
    return true;
}

int16_t To_Pcm(double X)
{
    if (std::isnan(X))
        return 0;
    // Clamping before rounding keeps the result in range for the cast: 32767.6 becomes 32767, and
    // -2.5 becomes -3.
    return static_cast<int16_t>(std::lround(std::clamp(X, -32768.0, 32767.0)));
}
