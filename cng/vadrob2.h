// SPDX-License-Identifier: BSD-2-Clause
// Noise-robust voice activity detector: the band energies of four short
// blocks per frame against noise floors that follow their minima, with a
// tone detector and a hangover. It declares noise only where the comfort
// noise can match the noise's level.
#pragma once

#include "codec/lbctypes.h"

// The factor on the SID gain quantiser's input with this detector (+2 dB):
// the format's gain rule leaves the comfort noise about that much quieter
// than the noise it stands for.
constexpr double RobSidGainBoost = 1.5848931924611136;

// The detector's decisions: noise goes to the comfort noise, speech and
// noise too loud for the comfort noise are coded as speech (the loud noise
// at 5.3 kbit/s).
enum RobDecision : int { RobNoise = 0, RobSpeech = 1, RobLoudNoise = 2 };

// Vr: out, every field set to its initial value.
void Init_Vad_Rob(VadRobRec *Vr);
// Vr: in-out, the detector's state.
// Dpnt: in, double[240], the high-passed frame before the input delay.
// CurAcf: in, double[11], the frame's summed autocorrelation (block 0 of
//         CodCng.AcfHist, Update_Acf), for the level of its comfort noise.
// Returns a RobDecision.
int Comp_Vad_Rob(VadRobRec *Vr, const double *Dpnt, const double *CurAcf);
