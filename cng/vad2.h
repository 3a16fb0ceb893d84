// SPDX-License-Identifier: BSD-2-Clause
// Voice activity detector: inverse-filtered frame energy against an adaptive
// noise level, with a periodicity detector and a hangover.
#pragma once

#include "codec/lbctypes.h"

// Vs: out, every field set to its initial value.
void Init_Vad(VadStatRec *Vs);
// Vs: in-out, the detector's state (left alone when UseVx is 0); LagHist[2]
//     and [3] hold the previous frame's lags (see VadStatRec).
// Dpnt: in, double[240], the high-passed frame before the input delay.
// SineDet: the tone detector word (CodStat.SineDet); a tone counts as periodic.
// UseVx: 0 for silence compression off.
// Returns 1 for speech, 0 for noise; 1 when UseVx is 0.
int Comp_Vad(VadStatRec *Vs, const double *Dpnt, int16_t SineDet, int UseVx);
