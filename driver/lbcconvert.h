// SPDX-License-Identifier: BSD-2-Clause
// Speech conversion on memory buffers. To the codec: interleaved samples at
// any rate and channel count become 8 kHz mono 16-bit speech (the channels
// averaged, the rate changed with libsoxr at its high quality, the samples
// rounded half away from zero and saturated), as the program converts audio
// files. Back from the codec: 8 kHz speech becomes samples at any rate.
// libsoxr's filters are linear-phase with their delay removed, so both
// directions keep sample n where it was in time.
//
// The program's audio input and the Python package both convert here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The codec's sample rate.
constexpr int SpeechRate = 8000;

// Sample rates taken as they stand; anything else is refused (an audio file
// that claims 1 Hz would turn each of its samples into 8000).
constexpr int MinAudioRate = 1000, MaxAudioRate = 768000;

// Where the conversion to speech takes its audio from: fills Frames with up
// to Max interleaved sample frames, each sample a fraction of full scale
// (libsndfile's reading scale, 1.0 being 32768 in 16 bits), and returns the
// number of frames given; 0 at the end of the audio (and on every call
// after it).
using FrameSource = size_t (*)(void *State, double *Frames, size_t Max);

// A conversion of audio to 8 kHz mono 16-bit speech, read from a source in
// blocks as the speech is taken.
struct SpeechConverter;

// Starts converting audio of Channels channels (1 or more) at Rate Hz
// (MinAudioRate to MaxAudioRate) from Source, which is called with State.
// Returns nullptr with the message in *Error when libsoxr refuses.
SpeechConverter *Open_Converter(int Rate, int Channels, FrameSource Source, void *State,
                                std::string *Error);

// Takes up to Len samples of speech into Pcm. Returns the number taken,
// below Len only at the end of the audio, or -1 when the resampler failed.
long Convert_Speech(SpeechConverter *Conv, int16_t *Pcm, long Len);

// Makes the next samples ready without taking them: 1 when there is at least
// one more, 0 at the end of the audio, -1 when the resampler failed.
int Speech_Ahead(SpeechConverter *Conv);

// Frees a conversion. nullptr is a no-op.
void Close_Converter(SpeechConverter *Conv);

// Where the conversion back from speech puts its samples, in order, block
// by block: Len samples on the 16-bit scale (32767.0 is full scale).
using SampleSink = void (*)(void *State, const double *Samples, size_t Len);

// Converts the Len samples of 8 kHz speech at Pcm to Rate Hz and gives the
// first OutLen samples of the result to Sink (the result continued with
// zeros when it is shorter). Returns false with the message in *Error when
// libsoxr refuses or fails.
bool Speech_To_Rate(const int16_t *Pcm, size_t Len, int Rate, size_t OutLen, SampleSink Sink,
                    void *State, std::string *Error);

// A sample on the 16-bit scale as a 16-bit sample: halves away from zero,
// saturated at the 16-bit limits, as the decoder's samples are; NaN (from a
// broken float file) becomes silence.
int16_t To_Pcm(double X);
