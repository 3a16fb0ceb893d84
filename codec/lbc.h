// Shared definitions of the dual-rate LBC speech codec: constants, the frame
// parameter record, the state records, the encoder and decoder objects that
// hold them, and the prototypes of every codec function.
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

// Best candidate of the MP-MLQ search of one subframe.
struct MpmlqBest {
    double Crit;
    int32_t GridSel;
    int32_t GainSel;
    int32_t TrainSel;
    int32_t PulsePos[6];
    double PulseAmp[6];
};

// ------------------------------------------------------------- state records
struct CodStatRec {
    double HpfInPrev;
    double HpfOutPrev;
    double LspPrev[LPC_ORDER];
    double WgtHist[PITCH_MAX];
    double WgtSynHist[PITCH_MAX];
    double ExcHist[PITCH_MAX];
    double SpeechHist[LPC_FRAME - SUBFR_LEN];
    double WghtFirMem[LPC_ORDER];
    double WghtIirMem[LPC_ORDER];
    double RingFirMem[LPC_ORDER];
    double RingIirMem[LPC_ORDER];
    int16_t SineDet;
    double TameErr[5];
};

struct DecStatRec {
    int32_t ErasureCount;
    double ConcealGain;
    int16_t ConcealLag;
    int16_t ConcealSeed;
    double PostTilt;
    double PostGain;
    double LspPrev[LPC_ORDER];
    double ExcHist[PITCH_MAX];
    double SynMem[LPC_ORDER];
    double PostFirMem[LPC_ORDER];
    double PostIirMem[LPC_ORDER];
};

struct CodCngRec {
    double NoiseGain;
    int16_t PrevFrameType;
    double AcfHist[44];
    double SidLsp[LPC_ORDER];
    double SidLpc[LPC_ORDER];
    double SidCoefAcf[LPC_ORDER + 1];
    double EnerHist[3];
    int16_t EnerCount;
    int16_t SidGainIndex;
    double SidGain;
    int16_t NoiseSeed;
};

struct DecCngRec {
    double NoiseGain;
    int16_t PrevFrameType;
    double SidLsp[LPC_ORDER];
    double SidGain;
    int16_t NoiseSeed;
};

struct VadStatRec {
    int16_t Hangover;
    int16_t ActiveCount;
    double PrevEnergy;
    double NoiseLevel;
    int16_t PeriodCount;
    int16_t LagHist[4];
    double NoiseLpc[LPC_ORDER];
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
    int32_t WrkRate;
    int32_t UseHp;
    int32_t UseVx;
    int32_t extra;
    CodStatRec CodStat;
    CodCngRec CodCng;
    VadStatRec VadStat;
    DesignTaps Taps;
};

// Everything one channel's decoder keeps: the rate of the last active frame
// header, the postfilter switch and the decoder and comfort-noise records.
struct lbc_decoder {
    int32_t WrkRate;
    int32_t UsePf;
    DecStatRec DecStat;
    DecCngRec DecCng;
};

// Limits an excitation value to the 16-bit range without rounding it.
inline double Clip16(double x)
{
    if (x < -32767.5) return -32768.0;
    if (x > 32766.5) return 32767.0;
    return x;
}

// Sum of in1[i] * in2[i] for i = 0..len-1, accumulated from 0.0 in ascending
// order (0.0 for len <= 0). Inline so that the short fixed-length products of
// the filters unroll where they are used.
inline double DotProd(const double *in1, const double *in2, int len)
{
    double sum = 0.0;
    for (int i = 0; i < len; i++)
        sum += in1[i] * in2[i];
    return sum;
}

// ------------------------------------------------------------------ util2
int FrameLength(unsigned char FirstByte);
// Rounds half away from zero and saturates to 16 bits, as speech is written.
int16_t ToSample(double x);

void Line_Pack(const LineRec *Line, unsigned char *Vout, int16_t FrType, int32_t Rate);
int16_t *Par2Ser(int32_t Inp, int16_t *Pnt, int BitNum);
// Rate: the decoder's rate, set from the header of an active frame.
LineRec Line_Unpk(const unsigned char *Vinp, int16_t *Ftyp, int16_t Crc, int32_t *Rate);
int32_t Ser2Par(int16_t **Pnt, int Count);

void Rem_Dc(lbc_encoder *Enc, double *Dpnt);
void Mem_Shift(double *PrevDat, double *DataBuff);
void Scale(DecStatRec *Ds, double *Tv, double Sen);
int16_t Rand_lbc(int16_t *p);

// ------------------------------------------------------------------- lpc2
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

// ------------------------------------------------------------------- lsp2
double Polynomial(const double *Lpq, int Ind);
void AtoLsp(double *LspVect, const double *Lpc, const double *PrevLsp);
int32_t Lsp_Qnt(double *CurrLsp, const double *PrevLsp);
int32_t Lsp_Svq(const double *Tv, const double *Wvect);
void Lsp_Inq(double *Lsp, const double *PrevLsp, int32_t LspId, int Crc);
void Lsp_Int(double *QntLpc, const double *CurrLsp, const double *PrevLsp);
void LsptoA(double *Lsp);

// ------------------------------------------------------------------- exc2
// open-loop pitch and harmonic noise shaping
int Estim_Pitch(const double *Dpnt, int Start);
PwRec Comp_Pw(const double *Dpnt, int Start, int Olp);
void Filt_Pw(double *DataBuff, const double *Dpnt, int Start, PwRec Pw);
// adaptive codebook
void Get_Rez(double *Tv, const double *PrevExc, int Lag);
void Decod_Acbk(double *Tv, const double *PrevExc, int Olp, int Lid, int Gid, int Rate);
void Find_Acbk(lbc_encoder *Enc, double *Tv, const double *ImpResp, const double *PrevExc, LineRec *Line, int Sfc);
// excitation taming
void Update_Err(lbc_encoder *Enc, int Olp, int AcLg, int AcGn);
int Test_Err(const CodStatRec *Cs, int Lag1, int Lag2);
// fixed codebook, MP-MLQ
void Find_Fcbk(lbc_encoder *Enc, double *Dpnt, double *ImpResp, LineRec *Line, int Sfc);
void Gen_Trn(double *Dst, const double *Src, int Olp);
void Find_Best(MpmlqBest *Best, const double *Tv, const double *ImpResp, int Np, int Olp);
void Fcbk_Pack(const double *Dpnt, SubfrRec *Mlq, const MpmlqBest *Best, int Np);
void Fcbk_Unpk(double *Tv, SubfrRec Sfs, int Olp, int Sfc, int Rate);
// fixed codebook, ACELP
int search_T0(int T0, int Gid, double *gain_T0);
int ACELP_LBC_code(const double *X, double *h, int T0, double *code, int *ind_gain, int *shift,
                   int *sign, double gain_T0, int32_t *extra);
void Cor_h(const double *H, double *rr);
void Cor_h_X(const double *h, const double *X, double *D);
int D4i64_LBC(double *Dn, double *rr, const double *h, double *cod, double *y, int *code_shift,
              int *sign, int32_t *extra);
int G_code(const double *X, const double *Y, double *gain_q);
void reset_max_time(lbc_encoder *Enc);
// pitch postfilter
int Find_B(const double *Buff, int Olp, int Sfc);
int Find_F(const double *Buff, int Olp, int Sfc);
PfRec Get_Ind(int Ind, double Ten, double Ccr, double Enr, int Rate);
PfRec Comp_Lpf(const double *Buff, int Olp, int Sfc, int Rate);
void Filt_Lpf(double *Tv, const double *Buff, PfRec Pf, int Sfc);
// frame-erasure concealment
int Comp_Info(const double *Buff, int Olp, double *Gain);
void Regen(double *DataBuff, double *Buff, int16_t Lag, double Gain, int Ecount, int16_t *Sd);

// ----------------------------------------------------------------- coder2
void Init_Coder(lbc_encoder *Enc);
int Coder(lbc_encoder *Enc, double *DataBuff, unsigned char *Vout);

// ----------------------------------------------------------------- decod2
void Init_Decod(lbc_decoder *Dec);
int Decod(lbc_decoder *Dec, double *DataBuff, const unsigned char *Vinp, int Crc);

// ------------------------------------------------------------------- vad2
void Init_Vad(VadStatRec *Vs);
int Comp_Vad(lbc_encoder *Enc, const double *Dpnt);

// --------------------------------------------------------------- utilcng2
int random_number(int number_max_p1, int16_t *nRandom);
int Qua_SidGain(const double *Ener, int nq);
double Dec_SidGain(int i_gain);
void Calc_Exc_Rand(double cur_gain, double *PrevExc, double *DataExc, int16_t *nRandom,
                   LineRec *Line);
// The part of a comfort-noise frame common to encoder and decoder: gain
// smoothing, the excitation, and the filters interpolated from LspPrev to
// SidLsp (which then becomes LspPrev).
void Cng_Frame(double *NoiseGain, int16_t PrevFrameType, double SidGain, const double *SidLsp,
               double *ExcHist, double *LspPrev, int16_t *Seed, double *DataExc, LineRec *Line,
               double *QntLpc);

// ---------------------------------------------------------------- codcng2
void Init_Cod_Cng(CodCngRec *Cc);
void Cod_Cng(lbc_encoder *Enc, double *DataExc, int16_t *Ftyp, LineRec *Line, double *QntLpc);
void Update_Acf(CodCngRec *Cc, const double *Acf_sf);
void ComputePastAvFilter(const CodCngRec *Cc, double *Coeff);
void CalcRC(const double *Coeff, double *RCoeff);
int LpcDiff(const double *RC, const double *ptrAcf, double alpha);

// ---------------------------------------------------------------- deccng2
void Init_Dec_Cng(DecCngRec *Dc);
void Dec_Cng(lbc_decoder *Dec, int16_t Ftyp, LineRec *Line, double *DataExc, double *QntLpc);

// ------------------------------------------------------------- lsp weights
// The LSP weights of the quantiser (larger where neighbouring LSPs are close).
void Lsp_Weights(const double *Lsp, double *Wvect);
