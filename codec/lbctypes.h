// SPDX-License-Identifier: BSD-2-Clause
// The types every unit of the codec shares: the constants, the frame
// parameter record and the small per-subframe records, the state records
// and the encoder and decoder objects that hold them. The functions are
// declared in the header of the unit that defines them.
#pragma once

#include <cstdint>

#include <lbc/lbc.h>

// ---------------------------------------------------------------- constants
constexpr int FRAME_LEN = 240;
constexpr int SUBFR_LEN = 60;
constexpr int SUBFRAMES = 4;
constexpr int LPC_ORDER = 10;
constexpr int LPC_FRAME = 180;
constexpr int PITCH_MIN = 18;
constexpr int PITCH_MAX = 145;

enum CodeRate : int32_t { Rate63 = LBC_RATE_63, Rate53 = LBC_RATE_53 };

// The type of a coded frame, passed beside its LineRec.
enum FrameType : int16_t {
    FrameUntransmitted = 0,  // silence: nothing sent but the header
    FrameActive = 1,         // speech
    FrameSid = 2,            // silence insertion descriptor: noise filter and level
};

// The voice activity detector of an encoder (lbc_encoder.UseVx): none
// (silence compression off), the format's own (Comp_Vad) or the
// noise-robust one (Comp_Vad_Rob).
enum VadMode : int32_t { VadOff = 0, VadFormat = 1, VadRobust = 2 };

// Energies not above 2^-126 count as zero: a division by one takes a
// fallback value instead.
constexpr double MinEnergy = 1.1754943508222875e-38;

// --------------------------------------------------------- parameter records
// The coded parameters of one subframe (in LineRec).
struct SubfrRec {
    int32_t AcbLag;          // lag offset 0..3: the lag is OpenLoopLag + AcbLag - 1
    int32_t AcbGainIndex;    // adaptive-codebook gain row, 0..84 or 0..169
    int32_t FcbGainIndex;    // FcbkGainTable index 0..23 (a SID frame: Subfr[0] holds the SID gain)
    int32_t Grid;            // pulses on the even (0) or odd (1) positions
    int32_t TrainFlag;       // 1: the 6.3 kbit/s pulses repeat at the pitch period
    int32_t PulseSigns;      // one sign bit per pulse
    int32_t PulsePositions;  // position code (combinatorial at 6.3, 3 bits per track at 5.3 kbit/s)
};

// The coded parameters of one frame: filled by the encoder's searches (or
// the comfort-noise side), packed by Line_Pack, unpacked by Line_Unpk.
struct LineRec {
    int16_t Erased;          // 0 good; nonzero erased by the caller or found invalid (1)
    int32_t LspIndex;        // 24-bit LSP index, band 0 in bits 23..16
    int32_t OpenLoopLag[2];  // pitch lag of each half frame, 18..145
    SubfrRec Subfr[SUBFRAMES];
};

// Harmonic noise shaping parameters of one subframe.
struct PwRec {
    int HnsLag;
    double HnsGain;
};

// Pitch postfilter parameters of one subframe.
struct PfRec {
    int32_t Offset;
    double LagGain;
    double NormGain;
};

// ------------------------------------------------------------- state records
// Each field says who writes it and who reads it (W:, R:), the order of its
// values and its scale. Signals and filter memories are on the 16-bit PCM
// scale; filter memories hold the newest sample at index 0, histories the
// oldest. LSP vectors are 10 ascending values in grid units (one unit is
// 15.625 Hz). A field written by a unit other than its record's owner says
// so: the LSP and excitation histories that the comfort-noise side
// continues, the concealment energy carried in DecCng.SidGain, the lags the
// encoder writes into VadStat.LagHist, the noise seeds the frame loops reset.
//
// LBC_GUARD(name) sits between the members of the state records: nothing in
// a normal build; with LBC_GUARDS defined (a fuzzing build) a member holding
// a sentinel value, which the fuzz targets check after every frame to catch
// a write past an array that stays inside its record, out of the sanitizer's
// sight.
#ifdef LBC_GUARDS
constexpr uint64_t LbcGuardValue = 0x6C62632D67756172ull;
#define LBC_GUARD(name) uint64_t name = LbcGuardValue;
#else
#define LBC_GUARD(name)
#endif

// The encoder's state. Init_Coder: all zero, then LspPrev = LspDcTable and
// each TameErr = TameFloor. At complexity 2 and above Code_Speech_Hi codes
// an active frame in trial more than once: around each trial it saves and
// puts back ExcHist, WgtSynHist, RingFirMem, RingIirMem and TameErr (and
// lbc_encoder::extra), and keeps those of the trial it chooses.
struct CodStatRec {
    LBC_GUARD(G0)
    // The DC-removal filter's previous input and output sample. W, R: Rem_Dc.
    double HpfInPrev; LBC_GUARD(G1)
    double HpfOutPrev; LBC_GUARD(G2)
    // Quantised LSP vector of the previous frame, the prediction base.
    // W: Coder after its local LSP decoding; in a noise frame Cng_Frame (from
    // Cod_Cng) with the SID vector. R: AtoLsp (fallback), Lsp_Qnt, Lsp_Inq,
    // Lsp_Int, in Coder and Cod_Cng.
    double LspPrev[LPC_ORDER]; LBC_GUARD(G3)
    // The last 145 samples of the weighted speech, oldest first: the past of
    // the pitch estimation and the noise shaping. W, R: Coder.
    double WgtHist[PITCH_MAX]; LBC_GUARD(G4)
    // The last 145 samples of the weighted reconstructed speech, oldest
    // first: the noise shaping's past in the ringing model. W: Upd_Ring.
    // R: Comp_Ir_Ring.
    double WgtSynHist[PITCH_MAX]; LBC_GUARD(G5)
    // The last 145 excitation samples, oldest first, each limited to
    // -32768..32767: the adaptive codebook's memory, a copy of the decoder's.
    // W: Coder after each subframe; in a noise frame Calc_Exc_Rand (from
    // Cod_Cng) with the comfort noise. R: Find_Acbk, Decod_Acbk,
    // Calc_Exc_Rand.
    double ExcHist[PITCH_MAX]; LBC_GUARD(G6)
    // The 120 high-passed input samples before the analysed frame, oldest
    // first. W: Mem_Shift. R: Comp_Lpc.
    double SpeechHist[LPC_FRAME - SUBFR_LEN]; LBC_GUARD(G7)
    // The weighting filter's zero- and pole-section memories, newest first.
    // W, R: Error_Wght.
    double WghtFirMem[LPC_ORDER]; LBC_GUARD(G8)
    double WghtIirMem[LPC_ORDER]; LBC_GUARD(G9)
    // The ringing model's memories, newest first: the reconstructed speech
    // and the weighted output. W: Upd_Ring. R: Comp_Ir_Ring.
    double RingFirMem[LPC_ORDER]; LBC_GUARD(G10)
    double RingIirMem[LPC_ORDER]; LBC_GUARD(G11)
    // Tone detector word: one flag per subframe, the newest in bit 0; the
    // sign bit set while a tone is detected. W: Comp_Lpc. R: Test_Err (from
    // Find_Acbk), Comp_Vad (given by Coder).
    int16_t SineDet; LBC_GUARD(G12)
    // Taming error bounds of the last five 30-sample blocks of excitation,
    // the newest first, TameFloor..256. W: Update_Err. R: Test_Err.
    double TameErr[5]; LBC_GUARD(G13)
};

// The excitation the concealment analysis reads (Comp_Info): the last 265
// of the 385 samples of a frame and its history, from the longest lag
// before the frame's second half to the frame's end.
constexpr int InfoExcLen = PITCH_MAX + 2 * SUBFR_LEN;

// The decoder's state. Init_Decod: all zero, then LspPrev = LspDcTable and
// PostGain = 1.0.
struct DecStatRec {
    LBC_GUARD(G0)
    // Consecutive erased active frames, 0..3; 0 after a good one. W, R:
    // Decod. R: Regen (given by Decod).
    int32_t ErasureCount; LBC_GUARD(G1)
    // Concealment gain: the FcbkGainTable entry of the last good frame, times
    // 0.75 for each erased frame since. W: Decod. R: Regen (given by Decod).
    double ConcealGain; LBC_GUARD(G2)
    // Voicing lag of the last good frame (Comp_Info), 0 if unvoiced. W:
    // Decod, by the analysis of InfoExc. R: Regen (given by Decod).
    int16_t ConcealLag; LBC_GUARD(G3)
    // Seed of the concealment noise. W, R: Regen; reset only by Init_Decod.
    int16_t ConcealSeed; LBC_GUARD(G4)
    // The formant postfilter's smoothed tilt. W, R: Spf, Synt_Post_Frame.
    double PostTilt; LBC_GUARD(G5)
    // The gain scaling's smoothed gain. W, R: Scale (also from Synt_Post_Frame).
    double PostGain; LBC_GUARD(G6)
    // Decoded LSP vector of the previous frame, the prediction base. W: Decod
    // after every active frame, good or concealed; in a noise frame
    // Cng_Frame (from Dec_Cng) with the SID vector. R: Lsp_Inq, Lsp_Int in
    // Decod and Dec_Cng; Decod copies it into DecCng.SidLsp.
    double LspPrev[LPC_ORDER]; LBC_GUARD(G7)
    // The last 145 decoded excitation samples, oldest first, each limited to
    // -32768..32767. W: Decod; in a noise frame Calc_Exc_Rand (from Dec_Cng)
    // with the comfort noise. R: Decod (the codebooks, the concealment and
    // the pitch postfilter read it as the past of the frame), Calc_Exc_Rand.
    double ExcHist[PITCH_MAX]; LBC_GUARD(G8)
    // The synthesis filter's memory, newest first. W, R: Synt, Synt_Post_Frame.
    double SynMem[LPC_ORDER]; LBC_GUARD(G9)
    // The formant postfilter's zero- and pole-section memories, newest
    // first. W, R: Spf, Synt_Post_Frame.
    double PostFirMem[LPC_ORDER]; LBC_GUARD(G10)
    double PostIirMem[LPC_ORDER]; LBC_GUARD(G11)
    // The concealment analysis of the last good active frame waits for a
    // frame that needs it, an erased or a noise frame: its input, the
    // frame's last InfoExcLen excitation samples (oldest first, before the
    // limiting to 16 bits), and the frame's second OpenLoopLag, 0 once the
    // analysis has run. W: Decod after every good active frame. R: Decod,
    // which runs the analysis (ConcealLag, DecCng.SidGain) from them before
    // the first frame that is not a good active one.
    double InfoExc[InfoExcLen]; LBC_GUARD(G12)
    int16_t InfoLag; LBC_GUARD(G13)
};

// The encoder's comfort-noise and SID state. Init_Cod_Cng sets NoiseGain,
// AcfHist and SidLpc to 0, PrevFrameType to FrameActive, NoiseSeed to
// NoiseSeedInit and SidGainBoost as given; the other fields are written
// before they are read.
struct CodCngRec {
    LBC_GUARD(G0)
    // The smoothed comfort-noise gain (the excitation's RMS level).
    // W, R: Cng_Frame (from Cod_Cng).
    double NoiseGain; LBC_GUARD(G1)
    // The type of the previous frame. W: Cod_Cng after a noise frame; Coder
    // sets FrameActive after every active frame. R: Cod_Cng, Cng_Frame.
    FrameType PrevFrameType; LBC_GUARD(G2)
    // Four blocks of 11 autocorrelations (lags 0..10) on Comp_Lpc's scale,
    // each the sum of a frame's four subframes: block 0 the current frame,
    // then the three before, newest first. W: Update_Acf (every frame, from
    // Coder). R: Cod_Cng (block 0), ComputePastAvFilter (blocks 1..3).
    double AcfHist[44]; LBC_GUARD(G3)
    // The last SID frame's LSP vector, as the decoder decodes it. W: Cod_Cng.
    // R: Cng_Frame, as the comfort noise's filter.
    double SidLsp[LPC_ORDER]; LBC_GUARD(G4)
    // The last SID filter's LPC coefficients. W, R: Cod_Cng, which also
    // copies them into VadStat.NoiseLpc.
    double SidLpc[LPC_ORDER]; LBC_GUARD(G5)
    // Autocorrelation of the SID filter's coefficients (CalcRC), lags 0..10,
    // for the filter comparison of LpcDiff. W, R: Cod_Cng.
    double SidCoefAcf[LPC_ORDER + 1]; LBC_GUARD(G6)
    // Residual energies of the current frame and the two before, newest
    // first (Durbin on AcfHist block 0). W, R: Cod_Cng.
    double EnerHist[3]; LBC_GUARD(G7)
    // Number of EnerHist entries the SID gain averages, 1..3. W, R: Cod_Cng.
    int16_t EnerCount; LBC_GUARD(G8)
    // The SID gain index last sent, 0..63. W, R: Cod_Cng.
    int16_t SidGainIndex; LBC_GUARD(G9)
    // The gain decoded from SidGainIndex (Dec_SidGain). W: Cod_Cng.
    // R: Cng_Frame.
    double SidGain; LBC_GUARD(G10)
    // The comfort-noise seed, in step with the decoder's. W: Calc_Exc_Rand
    // (from Cod_Cng) draws from it; Coder resets it to NoiseSeedInit after
    // every active frame.
    int16_t NoiseSeed; LBC_GUARD(G11)
    // Factor on the SID gain quantiser's input energy: 1 with the format's
    // detector, RobSidGainBoost with the noise-robust one, whose comfort
    // noise would otherwise come out quieter than the noise. W: Init_Cod_Cng.
    // R: Cod_Cng.
    double SidGainBoost; LBC_GUARD(G12)
};

// The decoder's comfort-noise state. Init_Dec_Cng sets PrevFrameType to
// FrameActive, SidGain to 0, SidLsp to LspDcTable and NoiseSeed to
// NoiseSeedInit.
struct DecCngRec {
    LBC_GUARD(G0)
    // The smoothed comfort-noise gain. W, R: Cng_Frame (from Dec_Cng).
    double NoiseGain; LBC_GUARD(G1)
    // The type of the previous frame, an erased one counted as Decod conceals
    // it. W: Decod. R: Decod, Dec_Cng, Cng_Frame.
    FrameType PrevFrameType; LBC_GUARD(G2)
    // The comfort noise's LSP vector. W: Dec_Cng from a SID frame; Decod
    // copies DecStat.LspPrev into it after every good active frame, for a
    // noise run that starts without a SID frame. R: Cng_Frame.
    double SidLsp[LPC_ORDER]; LBC_GUARD(G3)
    // The decoded SID gain. W: Dec_Cng. After a good active frame it carries
    // the concealment energy instead: Decod writes there the energy of the
    // frame's last 120 excitation samples (Comp_Info, run from
    // DecStat.InfoExc before the first frame that is not a good active
    // one), which Dec_Cng quantises like a sent gain when a noise run
    // starts without a SID frame. R: Dec_Cng, Cng_Frame.
    double SidGain; LBC_GUARD(G4)
    // The comfort-noise seed, in step with the encoder's. W: Calc_Exc_Rand
    // (from Dec_Cng) draws from it; Decod resets it to NoiseSeedInit after
    // every active frame, good or concealed.
    int16_t NoiseSeed; LBC_GUARD(G5)
};

// The voice activity detector's state. Init_Vad sets every field.
struct VadStatRec {
    LBC_GUARD(G0)
    // Frames still to be forced to speech. W, R: Comp_Vad.
    int16_t Hangover; LBC_GUARD(G1)
    // Run counter of frames above the threshold, 0..3. W, R: Comp_Vad.
    int16_t ActiveCount; LBC_GUARD(G2)
    // The previous frame's inverse-filtered energy (mean square / 2).
    // W, R: Comp_Vad.
    double PrevEnergy; LBC_GUARD(G3)
    // The noise level estimate on the scale of PrevEnergy, 128..131071.
    // W, R: Comp_Vad.
    double NoiseLevel; LBC_GUARD(G4)
    // Periodicity counter, 0..6. W: Comp_Vad. R: Comp_Vad, Cod_Cng (which
    // updates NoiseLpc only while it is 0).
    int16_t PeriodCount; LBC_GUARD(G5)
    // Open-loop lags of two frames, oldest first: Coder writes the frame's
    // two lags into [2] and [3] after Comp_Vad has run, so that Comp_Vad
    // sees the previous frame's in [2], [3] and those of the frame before in
    // [0], [1]; at its end Comp_Vad moves [2], [3] into [0], [1].
    int16_t LagHist[4]; LBC_GUARD(G6)
    // The inverse filter's LPC coefficients. W: Cod_Cng, the averaged
    // filter of a SID frame while PeriodCount is 0. R: Comp_Vad.
    double NoiseLpc[LPC_ORDER]; LBC_GUARD(G7)
};

// The noise-robust voice activity detector's state. Init_Vad_Rob sets every
// field. Band energies are sums over the bins of a band of the squared
// magnitudes of 128-point spectra of Hann-windowed blocks of the high-passed
// input (16-bit PCM scale), a frame's the mean of its four blocks; levels
// are in dB.
constexpr int RobBands = 14;
constexpr int RobHistLen = 68;   // input samples before the frame that its first block reads
constexpr int RobFloorSubs = 5;  // sub-windows of the floor's minimum
struct VadRobRec {
    LBC_GUARD(G0)
    // The last RobHistLen high-passed input samples of the previous frame,
    // oldest first. W, R: Comp_Vad_Rob.
    double Hist[RobHistLen]; LBC_GUARD(G1)
    // The frame's band energies smoothed from frame to frame. W, R:
    // Comp_Vad_Rob.
    double Smooth[RobBands]; LBC_GUARD(G2)
    // The smallest Smooth value of each band in each of the last
    // RobFloorSubs sub-windows (a ring, SubIndex the oldest), and in the
    // sub-window under way. W, R: Comp_Vad_Rob.
    double SubMin[RobFloorSubs][RobBands]; LBC_GUARD(G3)
    double CurMin[RobBands]; LBC_GUARD(G4)
    // Each band's floor: the smallest of SubMin and CurMin, never below the
    // band's energy in white noise at -62 dBov. W, R: Comp_Vad_Rob.
    double Floor[RobBands]; LBC_GUARD(G5)
    // Each band's noise energy: the mean over the frames found to be noise,
    // kept from 2 to 8 dB above Floor. W, R: Comp_Vad_Rob.
    double Noise[RobBands]; LBC_GUARD(G6)
    // Each band's mean deviation from Noise over the noise frames, dB.
    // W, R: Comp_Vad_Rob.
    double Dev[RobBands]; LBC_GUARD(G7)
    // The SID quantiser's input that the noise frames ask for (their LPC
    // residual energy times the first frame's scale and RobSidGainBoost),
    // smoothed; 0 before the first. W, R: Comp_Vad_Rob.
    double SidLevel; LBC_GUARD(G8)
    // Frames since the initialisation, counted up to the end of the start-up
    // period. W, R: Comp_Vad_Rob.
    int16_t Frames; LBC_GUARD(G9)
    // Frames in the sub-window under way, and the SubMin row it goes to.
    // W, R: Comp_Vad_Rob.
    int16_t SubCount; LBC_GUARD(G10)
    int16_t SubIndex; LBC_GUARD(G11)
    // Consecutive frames that rose above the noise, counted up to 2.
    // W, R: Comp_Vad_Rob.
    int16_t SpeechRun; LBC_GUARD(G12)
    // Frames still to be declared speech after the last one that rose above
    // the noise, or after a drop of the noise. W, R: Comp_Vad_Rob.
    int16_t Hangover; LBC_GUARD(G13)
    // 1 while the noise is louder than the comfort noise can be (SidLevel
    // past the SID gain's ceiling) or not known yet (from the
    // initialisation to the first noise frame), 0 otherwise. W, R:
    // Comp_Vad_Rob.
    int16_t Loud; LBC_GUARD(G14)
};

// ------------------------------------------------------ table design taps
// Observers for the table-design tools (tools/train), called with Ctx; null
// in normal use. They see the searches of encoder complexity 0 only.
struct DesignTaps {
    void *Ctx = nullptr;
    // After each adaptive-codebook search, with the 20 correlation values of
    // the chosen lag, the table used (0 = 85 rows, 1 = 170 rows) and the row.
    void (*Acbk)(void *Ctx, const double *Corr, int Table, int Row) = nullptr;
    // Before each 5.3 kbit/s fixed-codebook search, with its target, impulse
    // response (before enhancement), enhancement lag and the subframe's
    // adaptive-codebook gain row.
    void (*Acelp)(void *Ctx, const double *Target, const double *Resp, int EnhLag,
                  int AcbGainIndex) = nullptr;
    // After each LSP quantisation, with the unquantised vector, the previous
    // decoded vector it was predicted from and the index sent.
    void (*Lsp)(void *Ctx, const double *Lsp, const double *PrevLsp, int32_t LspIndex) = nullptr;
};

// ------------------------------------------------ encoder and decoder objects
// Everything one channel's encoder keeps from frame to frame: its
// configuration, the encoder, VAD and comfort-noise records and the ACELP
// search budget carried from subframe to subframe.
struct lbc_encoder {
    LBC_GUARD(G0)
    // Rate of the next frame, Rate63 or Rate53. W: the API (create,
    // set_rate); Coder, for the frame it codes at 5.3 kbit/s because the
    // robust detector found noise too loud for the comfort noise (it puts
    // the rate set back at the end). R: Coder, which hands it to the
    // searches and Line_Pack.
    int32_t WrkRate; LBC_GUARD(G1)
    // Input high-pass filter on (1) or off (0). W: the API. R: Rem_Dc.
    int32_t UseHp; LBC_GUARD(G2)
    // Silence compression and its detector, a VadMode: VadOff, VadFormat or
    // VadRobust. W: the API. R: Coder (which detector), Comp_Vad, and the
    // API's initialisation sequence (Init_Vad, Init_Cod_Cng only if on,
    // Init_Vad_Rob only for VadRobust).
    int32_t UseVx; LBC_GUARD(G3)
    // ACELP search budget in fourth-track loops: reset_max_time sets 120 at
    // the start of every 5.3 kbit/s frame (Coder), and D4i64_LBC spends it
    // subframe by subframe. The initialisation sequence leaves it alone.
    int32_t extra; LBC_GUARD(G4)
    CodStatRec CodStat; LBC_GUARD(G5)
    CodCngRec CodCng; LBC_GUARD(G6)
    VadStatRec VadStat; LBC_GUARD(G7)
    VadRobRec VadRob; LBC_GUARD(G8)
    DesignTaps Taps; LBC_GUARD(G9)
    // Encoder complexity 0..LBC_COMPLEXITY_MAX: 0 the plain searches, the
    // higher levels fuller ones (Code_Speech_Hi) for the same format.
    // W: the API (create, init, set_complexity); the initialisation sequence
    // leaves it alone. R: Coder.
    int32_t Complexity; LBC_GUARD(G10)
};

// Everything one channel's decoder keeps: the rate of the last active frame
// header, the postfilter switch and the decoder and comfort-noise records.
struct lbc_decoder {
    LBC_GUARD(G0)
    // Rate of the last active frame, Rate63 until one arrives. W: the API
    // (create), Line_Unpk from an active frame's header. R: Decod, which
    // hands it to the codebooks and the pitch postfilter.
    int32_t WrkRate; LBC_GUARD(G1)
    // Postfilters and gain scaling on (1) or off (0). W: the API. R: Decod.
    int32_t UsePf; LBC_GUARD(G2)
    DecStatRec DecStat; LBC_GUARD(G3)
    DecCngRec DecCng; LBC_GUARD(G4)
};
