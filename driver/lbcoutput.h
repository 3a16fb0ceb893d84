// SPDX-License-Identifier: BSD-2-Clause
// The program's output: standard output ("-"), a device or stream written in
// place, or a regular file that is replaced only when the run completes.
// A regular file (through any symbolic links, to the file they end at) is
// written to a temporary file in the same directory, with the replaced
// file's mode (a new file gets 0666 less the umask), and renamed over it at
// the end; a failed or interrupted run (SIGINT, SIGTERM, SIGHUP) removes the
// temporary file and leaves the old file and the links as they were.
// Speech output named for an audio format is a file of that format (8 kHz,
// mono, 16-bit): a WAV file is written by the program's WAV writer
// (lbcwav.h), its header completed at the end or, when the output cannot
// seek back, written for a stream of unknown length; any other format
// (FLAC, AIFF, Ogg, AU, MP3, ...) is written with libsndfile. Otherwise
// speech is raw samples.
#pragma once

#include <sndfile.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "lbcinput.h"

struct Output {
    const char *Name = nullptr;
    int Fd = -1;
    FILE *Fp = nullptr;  // where raw samples, WAV and coded frames go, once Start_Output succeeded
    bool Wav = false;
    const AudioFormat *Audio = nullptr;  // written with libsndfile, to Snd
    SNDFILE *Snd = nullptr;
    std::string Why;       // why Start_Output failed, when it says
    bool InPlace = false;  // written directly (standard output, a device, a stream)
    std::string Target;    // the file that Finish_Output replaces
    std::string Temp;      // the temporary file written instead
    bool HasIdentity = false;  // the output (or the file it replaces) is a regular file:
    dev_t Dev = 0;             // its device and inode
    ino_t Ino = 0;
    off_t HeaderAt = -1;  // where the WAV header starts in a regular file, or -1
};

// True when Name is "-" or names the file that standard output writes to.
bool Is_Standard_Output(const char *Name);

// True when the name ends in ".wav" or ".wave", in any case.
bool Has_Wav_Extension(const char *Name);

// Opens the output without changing any existing file: false when it cannot
// be opened (a missing or unwritable directory, a directory as output).
// Speech: the output is speech, written in the audio format the name says
// (standard output, "-", is always raw); otherwise it is coded frames.
bool Open_Output(Output *Out, const char *Name, bool Speech);

// True when Fd reads the regular file that the output would overwrite.
bool Is_Output_File(const Output &Out, int Fd);

// Makes the output ready for writing (an in-place regular file other than
// standard output is emptied, an audio header is written); false on failure,
// with the reason in Out->Why when there is more to say. A format that must
// complete its header at the end (AIFF, CAF, Wave64, RF64) is refused for an
// output that cannot seek back, before anything is written.
bool Start_Output(Output *Out);

// Writes Len samples of speech; false on a write error.
bool Write_Speech_Samples(Output *Out, const int16_t *Pcm, int Len);

// Completes the output: the audio header, the close and, for a regular file,
// the rename over the old file. False on a write error; the temporary file
// is removed then.
bool Finish_Output(Output *Out);

// Abandons the output: removes the temporary file. Safe to call at any
// point, also twice.
void Discard_Output(Output *Out);
