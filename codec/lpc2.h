// SPDX-License-Identifier: BSD-2-Clause
// LPC analysis, perceptual weighting, impulse response and ringing model of
// the encoder; synthesis filter and formant postfilter of the decoder.
#pragma once

#include <cstdint>

#include "codec/lbctypes.h"

// Acf: out, the four subframes' 11 autocorrelations, for the comfort-noise
// history.
void Comp_Lpc(double *UnqLpc, double *Acf, const double *PrevDat, const double *DataBuff,
              int16_t *SineDet);
double Durbin(double *Lpc, const double *Corr, double Err, double *Pk2);
void Wght_Lpc(double *PerLpc, const double *UnqLpc);
void Error_Wght(CodStatRec *Cs, double *Dpnt, const double *PerLpc);
void Comp_Ir(double *ImpResp, const double *QntLpc, const double *PerLpc, PwRec Pw);
void Sub_Ring(CodStatRec *Cs, double *Dpnt, const double *QntLpc, const double *PerLpc, const double *PrevErr,
              PwRec Pw);
// Comp_Ir and Sub_Ring of one subframe in one pass, with the same results.
void Comp_Ir_Ring(CodStatRec *Cs, double *ImpResp, double *Dpnt, const double *QntLpc, const double *PerLpc,
                  const double *PrevErr, PwRec Pw);
void Upd_Ring(CodStatRec *Cs, double *Dpnt, const double *QntLpc, const double *PerLpc,
              double *PrevErr);
void Synt(DecStatRec *Ds, double *Dpnt, const double *Lpc);
double Spf(DecStatRec *Ds, double *Tv, const double *Lpc);
// Synt, Spf and Scale of one subframe in one pass, with the same results: the
// synthesis and the postfilter's pole-zero section run sample by sample in
// one loop, so that their two recursions overlap.
void Synt_Post(DecStatRec *Ds, double *Dpnt, const double *Lpc);
