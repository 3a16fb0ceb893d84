// SPDX-License-Identifier: BSD-2-Clause
// Comfort-noise helpers shared by encoder and decoder: the 6-bit SID gain
// quantiser and the random comfort-noise excitation.
#pragma once

#include <cstdint>

#include "codec/lbctypes.h"

// The comfort-noise seed of both sides after initialisation and after every
// active frame, so that encoder and decoder draw the same noise.
constexpr int16_t NoiseSeedInit = 12345;

// number_max_p1: the number of values, 1..32768.
// nRandom: in-out, the seed (Rand_lbc), advanced one step.
// Returns 0 .. number_max_p1 - 1, from the low 15 bits of the draw.
int random_number(int number_max_p1, int16_t *nRandom);
// Ener: in, double[nq], energies, newest first (CodCng.EnerHist); for nq 0
//       one excitation energy (DecCng.SidGain after an active frame).
// nq: 1..3 entries averaged, or 0.
// Returns the 6-bit SID gain index 0..63 of the level nearest to the energy.
int Qua_SidGain(const double *Ener, int nq);
// i_gain: SID gain index 0..63.
// Returns the gain (the comfort noise's RMS level) of the index.
double Dec_SidGain(int i_gain);
// cur_gain: the RMS level the excitation is given, half frame by half frame.
// PrevExc: in-out, double[145], the excitation history (oldest first): the
//          adaptive-codebook memory, then shifted by the frame.
// DataExc: out, double[240], the comfort-noise excitation, limited to 16 bits.
// nRandom: in-out, the noise seed (NoiseSeed).
// Line: out, the random pitch parameters (OpenLoopLag, AcbLag,
//       AcbGainIndex), for the encoder's taming update; never sent.
void Calc_Exc_Rand(double cur_gain, double *PrevExc, double *DataExc, int16_t *nRandom,
                   LineRec *Line);
// The part of a comfort-noise frame common to encoder and decoder: gain
// smoothing, the excitation, and the filters interpolated from LspPrev to
// SidLsp (which then becomes LspPrev).
// NoiseGain: in-out, the smoothed gain (CodCng or DecCng.NoiseGain).
// PrevFrameType: the previous frame's type; after an active frame the gain
//                is taken as it is, later it glides by 1/8 per frame.
// SidGain: the gain to reach.
// SidLsp: in, double[10], the comfort noise's LSP vector.
// ExcHist: in-out, double[145], the excitation history (Calc_Exc_Rand).
// LspPrev: in-out, double[10], the previous frame's LSP vector; SidLsp on return.
// Seed: in-out, the noise seed.
// DataExc: out, double[240], the excitation.
// Line: out, as for Calc_Exc_Rand.
// QntLpc: out, double[40], the frame's four LPC sets.
void Cng_Frame(double *NoiseGain, FrameType PrevFrameType, double SidGain, const double *SidLsp,
               double *ExcHist, double *LspPrev, int16_t *Seed, double *DataExc, LineRec *Line,
               double *QntLpc);
