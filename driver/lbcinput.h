// SPDX-License-Identifier: BSD-2-Clause
// The program's inputs: opening an input file or stream, reading speech
// from it as 8 kHz mono 16-bit samples, whether the input is raw PCM or an
// audio file recognised by its header or its name (read with libsndfile,
// converted with libsoxr when its rate, channels or sample format differ),
// and opening coded frames, which must not be an audio file.
//
// No function here ends the process or keeps global state of its own: every
// failure comes back as a message for the caller to print.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Opens the input named Name for reading: "-" is standard input (not
// duplicated: the caller must not close it); anything else must be a regular
// file or a stream (pipe, FIFO, socket, character device). Returns the file
// descriptor, or -1 with the message in *Error.
int Open_Input(const char *Name, std::string *Error);

// True when Fd is a regular file or a stream (pipe, FIFO, socket, character
// device): what the program accepts as an input.
bool Is_File_Or_Stream(int Fd);

// An audio format known by its files' extension: libsndfile's format code
// for speech written in it (8 kHz mono 16-bit), its name for messages, and
// whether it can be written to a stream (an output that cannot seek back).
struct AudioFormat {
    const char *Extension;
    int Format;
    const char *Name;
    bool Streams;
};

// The format of the audio files whose names end like Name (.wav, .flac,
// .aiff, .ogg, .mp3, ...; in any case), or nullptr when Name has no audio
// extension. Such a name is read as audio.
const AudioFormat *Audio_Format(const char *Name);

// Speech read from one file descriptor.
struct SpeechInput;

// Starts reading speech from Fd, which stays the caller's (it is not closed
// and must outlive the SpeechInput). Name is the input's name, used for its
// extension and in messages. An input that starts with an audio header, or
// whose name ends in an audio extension, must be an audio file that
// libsndfile reads; an input that starts with MPEG audio frames is read as
// MPEG audio when libsndfile takes it; anything else is raw 16-bit
// little-endian PCM. Returns nullptr with the message in *Error when the
// input is refused (nothing has been written anywhere then).
SpeechInput *Open_Speech(int Fd, const char *Name, std::string *Error);

// Reads up to Len samples into Pcm. Returns the number read, which is below
// Len only at the end of the input, or -1 on a read error. Audio that ends
// before its header says, or on data that cannot be decoded, ends there
// (see Speech_Warning).
long Read_Speech(SpeechInput *In, int16_t *Pcm, long Len);

// Once reading has reached the end: "Audio file ends early: NAME (N of M
// samples)" when an audio file gave fewer samples than its header promises,
// "Audio file ends early: NAME (N samples, then data that cannot be
// decoded)" when it stopped on damaged data; otherwise "". Samples are
// counted as in the file, before any conversion.
std::string Speech_Warning(const SpeechInput *In);

// The number of samples the whole input gives, or -1 when that is not known
// in advance (a stream, or MPEG audio, whose length libsndfile only guesses).
// For audio that ends early, the number its header promised.
int64_t Speech_Samples(const SpeechInput *In);

// The line that tells what was converted, for example
// "Converted: 16000 Hz, 2 channels, Signed 16 bit PCM -> 8000 Hz mono 16-bit",
// or "" when the input is 8 kHz mono 16-bit already.
const std::string &Speech_Conversion(const SpeechInput *In);

// Frees everything Open_Speech made. nullptr is a no-op.
void Close_Speech(SpeechInput *In);

// The whole input Name read as speech, for the tools that work on whole
// files: Open_Input, then Open_Speech and Read_Speech to the end, then
// everything closed. Returns false with the message in *Error when the input
// cannot be opened, is refused or fails to read (*Pcm is then unspecified).
bool Load_Speech(const char *Name, std::vector<int16_t> *Pcm, std::string *Error);

// The coded input's first bytes, looked at by Open_Coded, then given again
// before the rest of the descriptor's: the caller's, to outlive the stream.
// At most an MPEG audio frame (2881 bytes at the longest) and the next
// frame's header.
struct CodedHead {
    int Fd = -1;
    uint8_t Bytes[2885];
    size_t Len = 0, Pos = 0;
};

// Opens the coded frames on Fd (which stays the caller's, to be closed
// after the stream) as a stdio stream that gives every byte of the input.
// An input that starts with a complete audio header (RIFF...WAVE, RF64,
// FORM...AIFF, fLaC, OggS, ID3, .snd, or two MPEG audio frame headers) is
// refused with "Input is an audio file, not coded frames: NAME". Returns
// nullptr with the message in *Error when refused or when the first bytes
// cannot be read.
FILE *Open_Coded(int Fd, const char *Name, CodedHead *Head, std::string *Error);
