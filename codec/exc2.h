// SPDX-License-Identifier: BSD-2-Clause
// Excitation: open-loop pitch and harmonic noise shaping, the adaptive
// codebook, excitation taming, the fixed codebooks (MP-MLQ at 6.3 kbit/s,
// ACELP at 5.3 kbit/s), the pitch postfilter and frame-erasure concealment.
// One unit in three files: the encoder's searches in exc2enc.cpp, the
// fuller searches of its higher complexity levels in exc2hi.cpp, what the
// decoder uses (and the encoder, for its local decoding) in exc2dec.cpp.
#pragma once

#include <cstdint>

#include "codec/lbctypes.h"

// Speech and excitation values are doubles on the 16-bit PCM scale; lags and
// offsets are in samples.

// ---------------------------------------- shared by the unit's two files
// The 170-row gain table serves 5.3 kbit/s and base lags above 57; the
// 85-row table 6.3 kbit/s with base lags up to 57.
inline bool Use_Acbk170(int Rate, int baseLag)
{
    return Rate != Rate63 || baseLag > 57;
}

constexpr int FcbkTrainMaxLag = 57;  // longest period with pulse train / enhancement

// Pitch enhancement comb, in place: x[n] += beta * x[n - T] for n = T..59,
// so that already filtered samples feed back.
inline void Acelp_Pitch_Enh(double *x, int T, double beta)
{
    for (int n = T; n < SUBFR_LEN; n++)
        x[n] = x[n] + beta * x[n - T];
}

// ============================= the encoder's searches (exc2enc.cpp)

// open-loop pitch and harmonic noise shaping
// Dpnt: in, double[385], weighted speech: 145 history samples, then the frame.
// Start: index in Dpnt of the half frame's first sample, 145 or 265.
// Returns the open-loop lag, 18..142.
int Estim_Pitch(const double *Dpnt, int Start);
// Dpnt: in, double[385], weighted speech as for Estim_Pitch.
// Start: index in Dpnt of the subframe's first sample, 145 + 60 * subframe.
// Olp: open-loop lag of the subframe's half frame (Estim_Pitch).
// Returns the shaping lag (Olp - 3 .. Olp + 3) and gain (0 .. 0.3125).
PwRec Comp_Pw(const double *Dpnt, int Start, int Olp);
// DataBuff: out, double[240], the frame's targets; writes Start .. Start + 59.
// Dpnt: in, double[385], weighted speech as for Estim_Pitch.
// Start: the subframe's first sample within the frame, 60 * subframe.
// Pw: in, the subframe's shaping lag and gain (Comp_Pw).
void Filt_Pw(double *DataBuff, const double *Dpnt, int Start, PwRec Pw);

// adaptive-codebook search
// Cs: in, the taming state for Test_Err (TameErr, SineDet).
// Tv: in-out, double[60], the target; on return minus the filtered contribution.
// ImpResp: in, double[60], impulse response of the subframe's combined filter.
// PrevExc: in, double[145], the encoder's excitation history (oldest first).
// Line: in-out, reads OpenLoopLag[Sfc / 2]; writes AcbLag and AcbGainIndex of
//       Subfr[Sfc], and OpenLoopLag[Sfc / 2] in even subframes (the chosen lag).
// Sfc: subframe 0..3.
// Rate: 0 = 6.3, 1 = 5.3 kbit/s; with the lags it picks the gain tables.
// Taps: in, the design taps; Acbk, when set, sees the chosen lag's terms.
void Find_Acbk(const CodStatRec *Cs, double *Tv, const double *ImpResp, const double *PrevExc,
               LineRec *Line, int Sfc, int Rate, const DesignTaps *Taps);

// excitation taming
// Floor of the error estimates: each one's value after Init_Coder, and the
// least that Update_Err leaves.
constexpr double TameFloor = 3.81464e-6;
// TameErr: in-out, double[5], the encoder's error estimates (CodStat.TameErr).
// Olp: the half frame's OpenLoopLag.
// AcLg: the subframe's AcbLag, 0..3.
// AcGn: the subframe's AcbGainIndex, a row of the table Olp and the rate pick.
// Rate: 0 = 6.3, 1 = 5.3 kbit/s.
void Update_Err(double *TameErr, int Olp, int AcLg, int AcGn, int Rate);
// Cs: in, TameErr and SineDet.
// Lag1, Lag2: first and last candidate lag of the adaptive-codebook search.
// Returns T, 0..128: the search may try min(51 + 4 T, 85) or min(93 + 8 T, 170) rows.
int Test_Err(const CodStatRec *Cs, int Lag1, int Lag2);

// fixed-codebook search, MP-MLQ (6.3 kbit/s)
// Best candidate of the MP-MLQ search of one subframe.
struct MpmlqBest {
    double Crit;
    int32_t GridSel;
    int32_t GainSel;
    int32_t TrainSel;
    int32_t PulsePos[6];
    double PulseAmp[6];
};
// Best: in-out, the best candidate so far; replaced by a strictly better one.
// Tv: in, double[60], the fixed-codebook target.
// ImpResp: in, double[60], impulse response of the subframe's combined filter.
// Np: pulse count, 6 (subframes 0, 2) or 5 (1, 3).
// Olp: pulse-train period; above 57 the pass runs without train.
void Find_Best(MpmlqBest *Best, const double *Tv, const double *ImpResp, int Np, int Olp);
// Dpnt: in, double[60], the pulses (before the pulse train).
// Mlq: out, FcbGainIndex, Grid, TrainFlag, PulseSigns and PulsePositions.
// Best: in, the chosen candidate (gain, grid, train flag).
// Np: pulse count, 6 or 5.
void Fcbk_Pack(const double *Dpnt, SubfrRec *Mlq, const MpmlqBest *Best, int Np);

// fixed-codebook search, ACELP (5.3 kbit/s)
// X: in, double[60], the fixed-codebook target.
// h: in-out, double[60], impulse response; pitch-enhanced in place when T0 <= 57.
// T0: enhancement lag (search_T0).
// code: out, double[60], the excitation: the codeword times the quantised
//       gain, enhanced when T0 <= 57 (may be X).
// ind_gain: out, FcbkGainTable index 0..23 (FcbGainIndex).
// shift: out, grid 0 or 1 (Grid).
// sign: out, 4 bits, bit t set for a positive pulse on track t (PulseSigns).
// gain_T0: enhancement gain (search_T0).
// extra: in-out, search budget in fourth-track loops (lbc_encoder::extra).
// Returns the position code m0 + 8 m1 + 64 m2 + 512 m3, 0..4095 (PulsePositions).
int ACELP_LBC_code(const double *X, double *h, int T0, double *code, int *ind_gain, int *shift,
                   int *sign, double gain_T0, int32_t *extra);
// H: in, double[60], impulse response (enhanced).
// rr: out, double[416], pulse-response correlations: energy blocks E0..E3 (4 x 8),
//     then the cross blocks C01, C02, C03, C12, C13, C23 (6 x 8 x 8), grid 0.
void Cor_h(const double *H, double *rr);
// h: in, double[60], impulse response (enhanced).
// X: in, double[60], the target.
// D: out, double[64], backward-filtered target in 0..59.
void Cor_h_X(const double *h, const double *X, double *D);
// Dn: in-out, double[64], backward-filtered target; sign-normalised, 60..63 zeroed.
// rr: in-out, double[416], Cor_h's table; signs and factor 2 folded into the
//     cross blocks.
// h: in, double[60], impulse response (enhanced).
// cod: out, double[60], the codeword, +-1 at the pulses inside the subframe.
// y: out, double[60], cod filtered through h; written after the search, so it
//    may be rr's storage.
// code_shift: out, grid 0 or 1.
// sign: out, 4 bits, bit t set for a positive pulse on track t.
// extra: in-out, search budget in fourth-track loops.
// Returns the position code 0..4095, 3 bits per track.
int D4i64_LBC(double *Dn, double *rr, const double *h, double *cod, double *y, int *code_shift,
              int *sign, int32_t *extra);
// X: in, double[60], the target.
// Y: in, double[60], the filtered codeword.
// gain_q: out, the quantised gain FcbkGainTable[index].
// Returns the FcbkGainTable index 0..23.
int G_code(const double *X, const double *Y, double *gain_q);
// extra: out, the per-frame budget, 120 fourth-track loops (lbc_encoder::extra).
void reset_max_time(int32_t *extra);

// fixed-codebook search, by rate
// extra: in-out, the ACELP search budget (lbc_encoder::extra); unused at 6.3 kbit/s.
// Dpnt: in-out, double[60], the target in; the fixed-codebook excitation out,
//       gain and pulse train or enhancement applied.
// ImpResp: in-out, double[60], impulse response; at 5.3 kbit/s pitch-enhanced
//          in place.
// Line: in-out, reads OpenLoopLag[Sfc / 2] and, at 5.3 kbit/s, AcbLag and
//       AcbGainIndex; writes the fixed-codebook fields of Subfr[Sfc].
// Sfc: subframe 0..3.
// Rate: 0 = 6.3 kbit/s (MP-MLQ), 1 = 5.3 kbit/s (ACELP).
// Taps: in, the design taps; Acelp, when set, sees the ACELP search's input.
void Find_Fcbk(int32_t *extra, double *Dpnt, double *ImpResp, LineRec *Line, int Sfc, int Rate,
               const DesignTaps *Taps);

// ================== what the decoder uses (exc2dec.cpp), both sides

// adaptive codebook
// Tv: out, double[64], the lagged segment: Tv[k] is the excitation k - 2 - Lag
//     samples from the subframe start, the last Lag samples repeated.
// PrevExc: in, double[145], excitation history (oldest first).
// Lag: 1..143; a longer lag reads Lag - 143 samples before PrevExc.
void Get_Rez(double *Tv, const double *PrevExc, int Lag);
// Tv: out, double[60], adaptive-codebook contribution (zeros for a lag outside
//     1..145 or a row outside the table).
// PrevExc: in, double[145], excitation history (oldest first).
// Olp: base lag (OpenLoopLag of the half frame).
// Lid: lag offset 0..3 (AcbLag); the lag is Olp + Lid - 1.
// Gid: gain-table row (AcbGainIndex), 0..84 or 0..169.
// Rate: 0 = 6.3, 1 = 5.3 kbit/s; with Olp it picks the 85- or 170-row table.
void Decod_Acbk(double *Tv, const double *PrevExc, int Olp, int Lid, int Gid, int Rate);

// fixed codebook: the pulse train, the ACELP enhancement and the excitation by rate
// Dst: out, double[60], Src repeated at period Olp (may be Src).
// Src: in, double[60].
// Olp: period; below 1 or above 59 Dst is a copy of Src.
void Gen_Trn(double *Dst, const double *Src, int Olp);
// T0: pitch lag of the subframe, OpenLoopLag + AcbLag - 1.
// Gid: adaptive-codebook gain row (AcbGainIndex), 0..169.
// gain_T0: out, enhancement gain gain170[Gid], 0 .. 0.986389.
// Returns the enhancement lag T0 + epsi170[Gid]; above 57 no enhancement.
int search_T0(int T0, int Gid, double *gain_T0);
// Tv: out, double[60], the fixed-codebook excitation.
// Sfs: in, the subframe's parameters.
// Olp: OpenLoopLag of the half frame: the pulse-train period at 6.3 kbit/s,
//      the base of the enhancement lag at 5.3 kbit/s.
// Sfc: subframe 0..3.
// Rate: 0 = 6.3, 1 = 5.3 kbit/s.
void Fcbk_Unpk(double *Tv, SubfrRec Sfs, int Olp, int Sfc, int Rate);

// pitch postfilter
// Find_B and Find_F are the reference forms of the two lag searches
// inside Comp_Lpf, which also keeps their correlations: reached only from
// the tests.
// Buff: in, double[385], excitation: 145 history samples, then the frame.
// Olp: OpenLoopLag of the subframe's half frame (above 142 taken as 142).
// Sfc: subframe 0..3.
// Returns minus the best backward lag Olp - 3 .. Olp + 3, 0 if none correlates.
int Find_B(const double *Buff, int Olp, int Sfc);
// Buff: in, double[385], excitation: 145 history samples, then the frame.
// Olp: OpenLoopLag of the subframe's half frame (above 142 taken as 142).
// Sfc: subframe 0..3.
// Returns the best forward lag Olp - 3 .. Olp + 3 whose segment ends inside the
// frame, 0 if none correlates.
int Find_F(const double *Buff, int Olp, int Sfc);
// Ind: offset of the segment, negative backward, positive forward.
// Ten: energy of the subframe (sum of squares).
// Ccr: cross-correlation of the subframe with the segment.
// Enr: energy of the segment.
// Rate: 0 = 6.3, 1 = 5.3 kbit/s; selects the gain limit LpfConstTable[Rate].
PfRec Get_Ind(int Ind, double Ten, double Ccr, double Enr, int Rate);
// Buff: in, double[385], excitation: 145 history samples, then the frame.
// Olp: OpenLoopLag of the subframe's half frame.
// Sfc: subframe 0..3.
// Rate: 0 = 6.3, 1 = 5.3 kbit/s.
// Returns the subframe's offset and gains (Offset 0, LagGain 0, NormGain 1:
// nothing mixed in).
PfRec Comp_Lpf(const double *Buff, int Olp, int Sfc, int Rate);
// Comp_Lpf of the four subframes of a frame, their energies side by side.
// Pf: out, PfRec[4]; OpenLoopLag: in, int[2], the half frames' lags.
void Comp_Lpf_Frame(PfRec *Pf, const double *Buff, const int32_t *OpenLoopLag, int Rate);
// Tv: out, double[240], the frame's output; writes 60 * Sfc .. 60 * Sfc + 59.
// Buff: in, double[385], excitation as for Comp_Lpf, the frame clipped to 16 bits.
// Pf: in, the subframe's parameters (Comp_Lpf).
// Sfc: subframe 0..3.
void Filt_Lpf(double *Tv, const double *Buff, PfRec Pf, int Sfc);

// frame-erasure concealment
// Buff: in, double[385], a good frame's excitation: 145 history samples, then
//       the frame; only the last InfoExcLen (265) are read.
// Olp: the frame's second OpenLoopLag (above 142 taken as 142).
// Gain: out, energy of the frame's last 120 excitation samples (sum of squares).
// Returns the voicing lag, Olp - 3 .. Olp + 3, or 0 for unvoiced.
int Comp_Info(const double *Buff, int Olp, double *Gain);
// DataBuff: out, double[240], the regenerated excitation.
// Buff: in-out, double[385], excitation history then the frame; the frame is
//       regenerated in place, or all 385 cleared (unvoiced, or silence).
// Lag: voicing lag (Comp_Info), 0 for unvoiced.
// Gain: peak of the random excitation (unvoiced).
// Ecount: consecutive erased frames 1..3; above 2 the output is silence.
// Sd: in-out, random seed, advanced 240 steps for an unvoiced frame.
void Regen(double *DataBuff, double *Buff, int16_t Lag, double Gain, int Ecount, int16_t *Sd);

// ======== the fuller searches of the higher complexity levels (exc2hi.cpp)
// Two of the adaptive-codebook search's own steps (in exc2enc.cpp) that they
// share:
// y: out, double[60], x filtered from rest through the response:
//    y[i] = sum over j = 0..i of x[j] * resp[i - j], summed in ascending j.
// x, resp: in, double[60].
void Resp_Filter(double *y, const double *x, const double *resp);
// Cor: out, double[20], the error-criterion terms of one candidate lag in the
//      row layout of the gain tables: the target's correlations with the five
//      filtered lagged segments F0..F4 (segment j is Get_Rez's from sample
//      j), their energies halved, and their cross products F1F0, F2F0,
//      F2F1, F3F0, F3F1, F3F2, F4F0, .., F4F3.
// Tv: in, double[60], the target; ImpResp: in, double[60], the response.
// PrevExc: in, double[145], the excitation history; Lag: the candidate lag.
void Acbk_Lag_Terms(double *Cor, const double *Tv, const double *ImpResp, const double *PrevExc,
                    int Lag);
// Find_Fcbk at an encoder complexity level: below 2 the plain searches of
// Find_Fcbk (the design taps are not called), from 2 on the fuller ones, the
// arguments as for Find_Fcbk: at 6.3 kbit/s the MP-MLQ search from each of
// the three largest backward-filtered target values of both grids and
// four gains around the first pulse's own, with the pulse train and
// without, judged with the exact correlations of the pulse responses, the
// best then refined by single-pulse moves with the gain chosen again; at
// 5.3 kbit/s every codeword of both grids (signs by the backward-filtered
// target), its gain by G_code. extra is left alone.
void Find_Fcbk_Hi(int32_t *extra, double *Dpnt, double *ImpResp, LineRec *Line, int Sfc, int Rate,
                  int Level);
// After both searches of a subframe (complexity 2 and above): the adaptive-
// codebook gain row and the fixed-codebook gain chosen again together. The
// rows allowed by the taming test of the chosen lag are judged with the
// fixed-codebook excitation kept (at 5.3 kbit/s, where the row also sets
// the pitch enhancement of the pulses, only the rows of the same
// enhancement, and the four best others by their adaptive part alone, each
// with its own enhanced pulses); the eight best by the least waveform error
// are judged again with a few larger fixed-codebook gains, by the waveform
// error plus the squared difference of the target's and the
// reconstruction's amplitudes.
// Cs: in, the taming state (TameErr, SineDet).
// Fcb: in-out, double[60], the fixed-codebook excitation; out, as Fcbk_Unpk
//      decodes it with the new gains.
// Tv: in, double[60], the target before the adaptive-codebook search.
// ImpResp: in, double[60], the impulse response (before any enhancement).
// PrevExc: in, double[145], the excitation history.
// Line: in-out, AcbGainIndex and FcbGainIndex of Subfr[Sfc].
// Sfc: subframe 0..3; Rate: 0 = 6.3, 1 = 5.3 kbit/s.
void Refine_Gains(const CodStatRec *Cs, double *Fcb, const double *Tv, const double *ImpResp,
                  const double *PrevExc, LineRec *Line, int Sfc, int Rate);
