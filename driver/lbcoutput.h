// SPDX-License-Identifier: BSD-2-Clause
// The program's output: standard output ("-"), a device or stream written in
// place, or a regular file that is replaced only when the run completes.
// A regular file (through any symbolic links, to the file they end at) is
// written to a temporary file in the same directory, with the replaced
// file's mode (a new file gets 0666 less the umask), and renamed over it at
// the end; a failed or interrupted run (SIGINT, SIGTERM, SIGHUP) removes the
// temporary file and leaves the old file and the links as they were.
// Speech output can be a WAV file (8 kHz, mono, 16-bit PCM): its header is
// completed at the end, or, when the output cannot seek back, written for a
// stream with the largest data size, as sox does.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>

struct Output {
    const char *Name = nullptr;
    int Fd = -1;
    FILE *Fp = nullptr;  // where the frame loop writes, once Start_Output succeeded
    bool Wav = false;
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

// True when the name ends in ".wav", in any case.
bool Has_Wav_Extension(const char *Name);

// Opens the output without changing any existing file: false when it cannot
// be opened (a missing or unwritable directory, a directory as output).
bool Open_Output(Output *Out, const char *Name, bool Wav);

// True when Fd reads the regular file that the output would overwrite.
bool Is_Output_File(const Output &Out, int Fd);

// Makes the output ready for writing (an in-place regular file other than
// standard output is emptied, a WAV header is written); false on failure.
bool Start_Output(Output *Out);

// Completes the output: the WAV header, the close and, for a regular file,
// the rename over the old file. False on a write error; the temporary file
// is removed then.
bool Finish_Output(Output *Out);

// Abandons the output: removes the temporary file. Safe to call at any
// point, also twice.
void Discard_Output(Output *Out);
