// SPDX-License-Identifier: BSD-2-Clause
#include "lbcwav.h"

#include <unistd.h>

#include <algorithm>
#include <climits>

// Builds the 44-byte header with its numbers stored low byte first, and rewrites it once the
// length of the samples is known.
static void Put32(uint8_t *P, uint32_t V)
{
    for (int i = 0; i < 4; i++)
        P[i] = static_cast<uint8_t>(V >> (8 * i));
}

bool Write_Wav_Header(FILE *Fp, uint32_t DataBytes)
{
    uint8_t H[WavHeaderBytes] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E',
                                 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0,  // PCM, mono
                                 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 16, 0,  // 2-byte frames, 16 bits
                                 'd', 'a', 't', 'a', 0, 0, 0, 0};
    // The RIFF size leaves out its own first 8 bytes: 480 bytes of samples give 516.
    Put32(H + 4, DataBytes + WavHeaderBytes - 8);
    Put32(H + 24, 8000);
    Put32(H + 28, 16000);
    Put32(H + 40, DataBytes);
    return std::fwrite(H, 1, sizeof H, Fp) == sizeof H;
}

bool Complete_Wav_Header(FILE *Fp, off_t HeaderAt)
{
    // Buffered samples must reach the file first, or the end found below would miss them.
    if (std::fflush(Fp) != 0)
        return false;
    off_t End = lseek(fileno(Fp), 0, SEEK_END);
    uint64_t Data = static_cast<uint64_t>(End - HeaderAt - WavHeaderBytes);
    // The cap keeps the RIFF size, 36 more than Data, within 32 bits.
    Data = std::min<uint64_t>(Data, UINT32_MAX - WavHeaderBytes + 8);
    return std::fseek(Fp, HeaderAt, SEEK_SET) == 0 &&
           Write_Wav_Header(Fp, static_cast<uint32_t>(Data));
}
