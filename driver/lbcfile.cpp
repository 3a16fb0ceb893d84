// SPDX-License-Identifier: BSD-2-Clause
#include "lbcfile.h"

#include <algorithm>

// Moves speech samples and coded frames between memory and stdio files, with samples passing
// through a fixed little-endian byte order and each frame's length taken from its first byte by
// lbc_frame_bytes.
void Le16_To_Words(const uint8_t *Bytes, size_t Count, int16_t *Words)
{
    // Word i is written only after its own two bytes are read, and covers just those, so
    // converting in place works; bytes 0x34 0x12 become 0x1234.
    for (size_t i = 0; i < Count; i++)
        Words[i] = static_cast<int16_t>(Bytes[2 * i] | Bytes[2 * i + 1] << 8);
}

void Words_To_Le16(const int16_t *Words, size_t Count, uint8_t *Bytes)
{
    for (size_t i = 0; i < Count; i++) {
        const auto W = static_cast<uint16_t>(Words[i]);
        Bytes[2 * i] = static_cast<uint8_t>(W);
        Bytes[2 * i + 1] = static_cast<uint8_t>(W >> 8);
    }
}

int Write_lbc(const int16_t *Dpnt, int Len, FILE *Fp)
{
    uint8_t Bytes[2 * LBC_FRAME_SAMPLES];
    int Done = 0;
    while (Done < Len) {
        const size_t Part = static_cast<size_t>(std::min<int>(Len - Done, LBC_FRAME_SAMPLES));
        Words_To_Le16(Dpnt + Done, Part, Bytes);
        const size_t Put = std::fwrite(Bytes, 2, Part, Fp);
        Done += static_cast<int>(Put);
        if (Put < Part)
            break;
    }
    return Done;
}

int Line_Wr(const uint8_t *Line, FILE *Fp)
{
    size_t Len = static_cast<size_t>(lbc_frame_bytes(Line[0]));
    return std::fwrite(Line, 1, Len, Fp) == Len ? 1 : 0;
}

int Line_Rd(uint8_t *Line, int *Len, FILE *Fp)
{
    *Len = 0;
    if (std::fread(Line, 1, 1, Fp) != 1)
        return LineEof;
    // A one-byte frame leaves Rest at 0, so reading nothing more still gives LineOk.
    size_t Rest = static_cast<size_t>(lbc_frame_bytes(Line[0]) - 1);
    size_t Got = std::fread(Line + 1, 1, Rest, Fp);
    *Len = static_cast<int>(1 + Got);
    return Got == Rest ? LineOk : LineShort;
}
