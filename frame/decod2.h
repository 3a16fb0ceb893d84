// SPDX-License-Identifier: BSD-2-Clause
// The frame decoder: one coded frame in, 240 samples of speech out.
#pragma once

#include "codec/lbctypes.h"

void Init_Decod(lbc_decoder *Dec);
void Decod(lbc_decoder *Dec, double *DataBuff, const unsigned char *Vinp, int Crc);
