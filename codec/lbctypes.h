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

// Energies not above 2^-126 count as zero: a division by one takes a
// fallback value instead.
constexpr double MinEnergy = 1.1754943508222875e-38;

// --------------------------------------------------------- parameter records
struct SubfrRec {
    int32_t AcbLag;
    int32_t AcbGainIndex;
    int32_t FcbGainIndex;
    int32_t Grid;
    int32_t TrainFlag;
    int32_t PulseSigns;
    int32_t PulsePositions;
};

struct LineRec {
    int16_t Erased;
    int32_t LspIndex;
    int32_t OpenLoopLag[2];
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

struct CodStatRec {
    LBC_GUARD(G0)
    double HpfInPrev; LBC_GUARD(G1)
    double HpfOutPrev; LBC_GUARD(G2)
    double LspPrev[LPC_ORDER]; LBC_GUARD(G3)
    double WgtHist[PITCH_MAX]; LBC_GUARD(G4)
    double WgtSynHist[PITCH_MAX]; LBC_GUARD(G5)
    double ExcHist[PITCH_MAX]; LBC_GUARD(G6)
    double SpeechHist[LPC_FRAME - SUBFR_LEN]; LBC_GUARD(G7)
    double WghtFirMem[LPC_ORDER]; LBC_GUARD(G8)
    double WghtIirMem[LPC_ORDER]; LBC_GUARD(G9)
    double RingFirMem[LPC_ORDER]; LBC_GUARD(G10)
    double RingIirMem[LPC_ORDER]; LBC_GUARD(G11)
    int16_t SineDet; LBC_GUARD(G12)
    double TameErr[5]; LBC_GUARD(G13)
};

struct DecStatRec {
    LBC_GUARD(G0)
    int32_t ErasureCount; LBC_GUARD(G1)
    double ConcealGain; LBC_GUARD(G2)
    int16_t ConcealLag; LBC_GUARD(G3)
    int16_t ConcealSeed; LBC_GUARD(G4)
    double PostTilt; LBC_GUARD(G5)
    double PostGain; LBC_GUARD(G6)
    double LspPrev[LPC_ORDER]; LBC_GUARD(G7)
    double ExcHist[PITCH_MAX]; LBC_GUARD(G8)
    double SynMem[LPC_ORDER]; LBC_GUARD(G9)
    double PostFirMem[LPC_ORDER]; LBC_GUARD(G10)
    double PostIirMem[LPC_ORDER]; LBC_GUARD(G11)
};

struct CodCngRec {
    LBC_GUARD(G0)
    double NoiseGain; LBC_GUARD(G1)
    FrameType PrevFrameType; LBC_GUARD(G2)
    double AcfHist[44]; LBC_GUARD(G3)
    double SidLsp[LPC_ORDER]; LBC_GUARD(G4)
    double SidLpc[LPC_ORDER]; LBC_GUARD(G5)
    double SidCoefAcf[LPC_ORDER + 1]; LBC_GUARD(G6)
    double EnerHist[3]; LBC_GUARD(G7)
    int16_t EnerCount; LBC_GUARD(G8)
    int16_t SidGainIndex; LBC_GUARD(G9)
    double SidGain; LBC_GUARD(G10)
    int16_t NoiseSeed; LBC_GUARD(G11)
};

struct DecCngRec {
    LBC_GUARD(G0)
    double NoiseGain; LBC_GUARD(G1)
    FrameType PrevFrameType; LBC_GUARD(G2)
    double SidLsp[LPC_ORDER]; LBC_GUARD(G3)
    double SidGain; LBC_GUARD(G4)
    int16_t NoiseSeed; LBC_GUARD(G5)
};

struct VadStatRec {
    LBC_GUARD(G0)
    int16_t Hangover; LBC_GUARD(G1)
    int16_t ActiveCount; LBC_GUARD(G2)
    double PrevEnergy; LBC_GUARD(G3)
    double NoiseLevel; LBC_GUARD(G4)
    int16_t PeriodCount; LBC_GUARD(G5)
    int16_t LagHist[4]; LBC_GUARD(G6)
    double NoiseLpc[LPC_ORDER]; LBC_GUARD(G7)
};

// ------------------------------------------------------ table design taps
// Observers for the table-design tools (tools/train), called with Ctx; null
// in normal use.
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
// search budget carried from subframe to subframe (not touched by the
// initialisation sequence).
struct lbc_encoder {
    LBC_GUARD(G0)
    int32_t WrkRate; LBC_GUARD(G1)
    int32_t UseHp; LBC_GUARD(G2)
    int32_t UseVx; LBC_GUARD(G3)
    int32_t extra; LBC_GUARD(G4)
    CodStatRec CodStat; LBC_GUARD(G5)
    CodCngRec CodCng; LBC_GUARD(G6)
    VadStatRec VadStat; LBC_GUARD(G7)
    DesignTaps Taps; LBC_GUARD(G8)
};

// Everything one channel's decoder keeps: the rate of the last active frame
// header, the postfilter switch and the decoder and comfort-noise records.
struct lbc_decoder {
    LBC_GUARD(G0)
    int32_t WrkRate; LBC_GUARD(G1)
    int32_t UsePf; LBC_GUARD(G2)
    DecStatRec DecStat; LBC_GUARD(G3)
    DecCngRec DecCng; LBC_GUARD(G4)
};
