// SPDX-License-Identifier: BSD-2-Clause
// The frame encoder: one frame of 240 input samples in, one coded frame out.
#pragma once

#include "codec/lbctypes.h"

void Init_Coder(lbc_encoder *Enc);
void Coder(lbc_encoder *Enc, double *DataBuff, unsigned char *Vout);
