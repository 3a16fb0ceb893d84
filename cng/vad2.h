// SPDX-License-Identifier: BSD-2-Clause
// Voice activity detector: inverse-filtered frame energy against an adaptive
// noise level, with a periodicity detector and a hangover.
#pragma once

#include "codec/lbctypes.h"

void Init_Vad(VadStatRec *Vs);
int Comp_Vad(VadStatRec *Vs, const double *Dpnt, int16_t SineDet, int UseVx);
