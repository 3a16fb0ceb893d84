// SPDX-License-Identifier: BSD-2-Clause
// The frame encoder: one frame of 240 input samples in, one coded frame out.
#include <cstring>

#include "frame/coder2.h"
#include "cng/codcng2.h"
#include "cng/utilcng2.h"
#include "cng/vad2.h"
#include "cng/vadrob2.h"
#include "codec/exc2.h"
#include "codec/lpc2.h"
#include "codec/lsp2.h"
#include "codec/tab2.h"
#include "codec/util2.h"

void Init_Coder(lbc_encoder *Enc)
{
    CodStatRec &CodStat = Enc->CodStat;
    CodStat = CodStatRec{};
    std::memcpy(CodStat.LspPrev, LspDcTable, sizeof CodStat.LspPrev);
    for (double &e : CodStat.TameErr)
        e = TameFloor;
}

// Shifts the excitation history by one subframe and appends the subframe's
// total excitation (fixed part in Exc, adaptive part added here), limited to
// the 16-bit range; Exc keeps the unlimited values for the ringing model.
void Update_Subframe(CodStatRec &CodStat, double *Exc, double *Vect, const double *Lpc,
                     const double *Wgt, const LineRec *Line, int Sfc, int Rate)
{
    const SubfrRec &Sub = Line->Subfr[Sfc];
    const int Olp = Line->OpenLoopLag[Sfc >> 1];
    Decod_Acbk(Vect, CodStat.ExcHist, Olp, Sub.AcbLag, Sub.AcbGainIndex, Rate);
    std::memmove(CodStat.ExcHist, &CodStat.ExcHist[SUBFR_LEN],
                 (PITCH_MAX - SUBFR_LEN) * sizeof(double));
    for (int j = 0; j < SUBFR_LEN; j++) {
        Exc[j] += Vect[j];
        CodStat.ExcHist[PITCH_MAX - SUBFR_LEN + j] = Clip16(Exc[j]);
    }
    Update_Err(CodStat.TameErr, Olp, Sub.AcbLag, Sub.AcbGainIndex, Rate);
    Upd_Ring(&CodStat, Exc, Lpc, Wgt, CodStat.WgtSynHist);
}

// Codes an active frame: noise shaping, local LSP decoding and the
// analysis-by-synthesis search of every subframe. Dpnt is the weighted
// speech buffer (history followed by the weighted frame in DataBuff).
static void Code_Speech(lbc_encoder *Enc, double *DataBuff, const double *Dpnt,
                        const double *PerLpc, LineRec *Line)
{
    CodStatRec &CodStat = Enc->CodStat;
    PwRec Pw[SUBFRAMES];
    double LspVect[LPC_ORDER];
    double QntLpc[SUBFRAMES * LPC_ORDER];
    double Vect[SUBFR_LEN];

    for (int i = 0; i < SUBFRAMES; i++)
        Pw[i] = Comp_Pw(Dpnt, PITCH_MAX + i * SUBFR_LEN, Line->OpenLoopLag[i >> 1]);
    std::memcpy(CodStat.WgtHist, &Dpnt[FRAME_LEN], sizeof CodStat.WgtHist);
    for (int i = 0; i < SUBFRAMES; i++)
        Filt_Pw(DataBuff, Dpnt, i * SUBFR_LEN, Pw[i]);

    Lsp_Inq(LspVect, CodStat.LspPrev, Line->LspIndex, 0);
    Lsp_Int(QntLpc, LspVect, CodStat.LspPrev);
    std::memcpy(CodStat.LspPrev, LspVect, sizeof LspVect);

    for (int i = 0; i < SUBFRAMES; i++) {
        double *Tv = &DataBuff[i * SUBFR_LEN];
        const double *Lpc = &QntLpc[i * LPC_ORDER];
        const double *Wgt = &PerLpc[i * 2 * LPC_ORDER];

        Comp_Ir_Ring(&CodStat, Vect, Tv, Lpc, Wgt, CodStat.WgtSynHist, Pw[i]);
        Find_Acbk(&CodStat, Tv, Vect, CodStat.ExcHist, Line, i, Enc->WrkRate, &Enc->Taps);
        Find_Fcbk(&Enc->extra, Tv, Vect, Line, i, Enc->WrkRate, &Enc->Taps);
        Update_Subframe(CodStat, Tv, Vect, Lpc, Wgt, Line, i, Enc->WrkRate);
    }

    Enc->CodCng.PrevFrameType = FrameActive;
    Enc->CodCng.NoiseSeed = NoiseSeedInit;
}

// Codes a frame of background noise as a SID or untransmitted frame and
// drives the encoder's taming and ringing model with the comfort noise, as
// the decoder will see it.
static void Code_Noise(lbc_encoder *Enc, double *DataBuff, const double *PerLpc, LineRec *Line,
                       FrameType *Ftyp)
{
    CodStatRec &CodStat = Enc->CodStat;
    double QntLpc[SUBFRAMES * LPC_ORDER];

    std::memcpy(CodStat.WgtHist, &DataBuff[FRAME_LEN - PITCH_MAX], sizeof CodStat.WgtHist);
    Cod_Cng(&Enc->CodCng, &Enc->VadStat, CodStat.ExcHist, CodStat.LspPrev, DataBuff, Ftyp, Line,
            QntLpc);
    for (int i = 0; i < SUBFRAMES; i++) {
        const SubfrRec &Sub = Line->Subfr[i];
        Update_Err(CodStat.TameErr, Line->OpenLoopLag[i >> 1], Sub.AcbLag, Sub.AcbGainIndex,
                   Enc->WrkRate);
        Upd_Ring(&CodStat, &DataBuff[i * SUBFR_LEN], &QntLpc[i * LPC_ORDER],
                 &PerLpc[i * 2 * LPC_ORDER], CodStat.WgtSynHist);
    }
}

// Quantises the frame's LSP vector into Line, telling the LSP design tap
// (when set) the unquantised vector it saw.
static void Quantise_Lsp(lbc_encoder *Enc, double *LspVect, LineRec *Line)
{
    // Above complexity 0, Code_Speech_Hi quantises an active frame's LSPs.
    if (Enc->Complexity > 0)
        return;
    const double *PrevLsp = Enc->CodStat.LspPrev;
    double Unq[LPC_ORDER];
    std::memcpy(Unq, LspVect, sizeof Unq);
    Line->LspIndex = Lsp_Qnt(LspVect, PrevLsp);
    if (Enc->Taps.Lsp)
        Enc->Taps.Lsp(Enc->Taps.Ctx, Unq, PrevLsp, Line->LspIndex);
}

void Coder(lbc_encoder *Enc, double *DataBuff, unsigned char *Vout)
{
    CodStatRec &CodStat = Enc->CodStat;
    LineRec Line{};
    double UnqLpc[SUBFRAMES * LPC_ORDER];
    double Acf[SUBFRAMES * (LPC_ORDER + 1)];
    double LspVect[LPC_ORDER];
    double PerLpc[SUBFRAMES * 2 * LPC_ORDER];
    double Dpnt[PITCH_MAX + FRAME_LEN];

    if (Enc->WrkRate == Rate53)
        reset_max_time(&Enc->extra);
    Line.Erased = 0;
    Rem_Dc(&CodStat, DataBuff, Enc->UseHp);
    Comp_Lpc(UnqLpc, Acf, CodStat.SpeechHist, DataBuff, &CodStat.SineDet);
    Update_Acf(&Enc->CodCng, Acf);
    AtoLsp(LspVect, &UnqLpc[LPC_ORDER * (SUBFRAMES - 1)], CodStat.LspPrev);
    const int Speech = Enc->UseVx == VadRobust
                           ? Comp_Vad_Rob(&Enc->VadRob, DataBuff, Enc->CodCng.AcfHist)
                           : Comp_Vad(&Enc->VadStat, DataBuff, CodStat.SineDet, Enc->UseVx);
    // Noise too loud for the comfort noise is coded as speech, at 5.3 kbit/s;
    // the rate set comes back at the end of the frame.
    const int32_t SetRate = Enc->WrkRate;
    if (Speech == RobLoudNoise && SetRate == Rate63) {
        Enc->WrkRate = Rate53;
        reset_max_time(&Enc->extra);
    }
    Quantise_Lsp(Enc, LspVect, &Line);
    Mem_Shift(CodStat.SpeechHist, DataBuff);

    Wght_Lpc(PerLpc, UnqLpc);
    Error_Wght(&CodStat, DataBuff, PerLpc);

    std::memcpy(Dpnt, CodStat.WgtHist, sizeof CodStat.WgtHist);
    std::memcpy(&Dpnt[PITCH_MAX], DataBuff, FRAME_LEN * sizeof(double));
    Line.OpenLoopLag[0] = Estim_Pitch(Dpnt, PITCH_MAX);
    Line.OpenLoopLag[1] = Estim_Pitch(Dpnt, PITCH_MAX + FRAME_LEN / 2);
    Enc->VadStat.LagHist[2] = static_cast<int16_t>(Line.OpenLoopLag[0]);
    Enc->VadStat.LagHist[3] = static_cast<int16_t>(Line.OpenLoopLag[1]);

    FrameType Ftyp = FrameActive;
    if (Speech && Enc->Complexity > 0)
        Code_Speech_Hi(Enc, DataBuff, Dpnt, PerLpc, Acf, &Line);
    else if (Speech)
        Code_Speech(Enc, DataBuff, Dpnt, PerLpc, &Line);
    else
        Code_Noise(Enc, DataBuff, PerLpc, &Line, &Ftyp);

    Line_Pack(&Line, Vout, Ftyp, Enc->WrkRate);
    Enc->WrkRate = SetRate;
}

#ifdef LBC_V3_BUILD
void Coder_V3(lbc_encoder *Enc, double *DataBuff, unsigned char *Vout)
{
    Coder(Enc, DataBuff, Vout);
}
#endif
