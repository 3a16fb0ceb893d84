// SPDX-License-Identifier: BSD-2-Clause
#include "lbcfile.h"

int Write_lbc(const int16_t *Dpnt, int Len, FILE *Fp)
{
    return static_cast<int>(std::fwrite(Dpnt, sizeof(int16_t), static_cast<size_t>(Len), Fp));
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
    size_t Rest = static_cast<size_t>(lbc_frame_bytes(Line[0]) - 1);
    size_t Got = std::fread(Line + 1, 1, Rest, Fp);
    *Len = static_cast<int>(1 + Got);
    return Got == Rest ? LineOk : LineShort;
}
