// SPDX-License-Identifier: BSD-2-Clause
// Comfort-noise helpers shared by encoder and decoder: the 6-bit SID gain
// quantiser and the random comfort-noise excitation.
#pragma once

#include <cstdint>

#include "codec/lbctypes.h"

// The comfort-noise seed of both sides after initialisation and after every
// active frame, so that encoder and decoder draw the same noise.
constexpr int16_t NoiseSeedInit = 12345;

int random_number(int number_max_p1, int16_t *nRandom);
int Qua_SidGain(const double *Ener, int nq);
double Dec_SidGain(int i_gain);
void Calc_Exc_Rand(double cur_gain, double *PrevExc, double *DataExc, int16_t *nRandom,
                   LineRec *Line);
// The part of a comfort-noise frame common to encoder and decoder: gain
// smoothing, the excitation, and the filters interpolated from LspPrev to
// SidLsp (which then becomes LspPrev).
void Cng_Frame(double *NoiseGain, FrameType PrevFrameType, double SidGain, const double *SidLsp,
               double *ExcHist, double *LspPrev, int16_t *Seed, double *DataExc, LineRec *Line,
               double *QntLpc);
