// SPDX-License-Identifier: BSD-2-Clause
// The frame encoder's active frames at complexity 1 and above: frames of the
// same format as Code_Speech writes, with the parameters searched harder.
// Every level codes towards the weighted speech pre-compensated for the
// decoder's formant postfilter, without harmonic noise shaping, and takes
// the LSP vector from the analysis without its lag window. Levels 2 and 3
// add the fuller excitation searches and the joint choice of the two gains,
// and code the LSP candidates nearest to the analysed spectrum (2 at level
// 2, 8 at level 3) in trial, keeping the one of least weighted error. The
// design taps see level 0 only: the searches here run without them.
#include <cstring>

#include "frame/coder2.h"
#include "cng/utilcng2.h"
#include "codec/exc2.h"
#include "codec/lpc2.h"
#include "codec/lsp2.h"
#include "codec/tab2.h"
#include "codec/util2.h"

namespace {

// The LSP candidates of each level: the Trials nearest (by Lsp_Distance) of
// the combinations of each band's PerBand best rows are each coded in
// trial with the level's searches; none at level 1.
struct LevelPlan {
    int PerBand;
    int Trials;
};

LevelPlan Plan(int Level)
{
    return Level >= 3 ? LevelPlan{3, 8} : Level == 2 ? LevelPlan{2, 2} : LevelPlan{1, 1};
}

// What the subframe loop changes in the encoder, saved and put back around
// the trial codings of the LSP candidates.
struct TrialState {
    double ExcHist[PITCH_MAX];
    double WgtSynHist[PITCH_MAX];
    double RingFirMem[LPC_ORDER];
    double RingIirMem[LPC_ORDER];
    double TameErr[5];
    int32_t extra;
};

void Save_Trial(TrialState *S, const lbc_encoder *Enc)
{
    const CodStatRec &C = Enc->CodStat;
    std::memcpy(S->ExcHist, C.ExcHist, sizeof S->ExcHist);
    std::memcpy(S->WgtSynHist, C.WgtSynHist, sizeof S->WgtSynHist);
    std::memcpy(S->RingFirMem, C.RingFirMem, sizeof S->RingFirMem);
    std::memcpy(S->RingIirMem, C.RingIirMem, sizeof S->RingIirMem);
    std::memcpy(S->TameErr, C.TameErr, sizeof S->TameErr);
    S->extra = Enc->extra;
}

void Restore_Trial(lbc_encoder *Enc, const TrialState *S)
{
    CodStatRec &C = Enc->CodStat;
    std::memcpy(C.ExcHist, S->ExcHist, sizeof S->ExcHist);
    std::memcpy(C.WgtSynHist, S->WgtSynHist, sizeof S->WgtSynHist);
    std::memcpy(C.RingFirMem, S->RingFirMem, sizeof S->RingFirMem);
    std::memcpy(C.RingIirMem, S->RingIirMem, sizeof S->RingIirMem);
    std::memcpy(C.TameErr, S->TameErr, sizeof S->TameErr);
    Enc->extra = S->extra;
}

// Codes the four subframes towards the targets in DataBuff (replaced by the
// reconstruction) with the decoded LPC sets QntLpc and the searches of
// Level. Returns the frame's squared weighted error: each target against
// the weighted reconstruction of its subframe.
double Code_Subframes(lbc_encoder *Enc, double *DataBuff, const double *QntLpc,
                      const double *PerLpc, LineRec *Line, int Level)
{
    CodStatRec &CodStat = Enc->CodStat;
    const DesignTaps NoTaps{};
    double Err = 0.0;
    for (int i = 0; i < SUBFRAMES; i++) {
        double *Tv = &DataBuff[i * SUBFR_LEN];
        const double *Lpc = &QntLpc[i * LPC_ORDER];
        const double *Wgt = &PerLpc[i * 2 * LPC_ORDER];
        const PwRec NoShaping = {Line->OpenLoopLag[i >> 1], 0.0};
        double Target[SUBFR_LEN], Vect[SUBFR_LEN], Resp[SUBFR_LEN], AcbTarget[SUBFR_LEN];
        std::memcpy(Target, Tv, sizeof Target);

        Comp_Ir_Ring(&CodStat, Vect, Tv, Lpc, Wgt, CodStat.WgtSynHist, NoShaping);
        std::memcpy(Resp, Vect, sizeof Resp);
        std::memcpy(AcbTarget, Tv, sizeof AcbTarget);
        Find_Acbk(&CodStat, Tv, Vect, CodStat.ExcHist, Line, i, Enc->WrkRate, &NoTaps);
        Find_Fcbk_Hi(&Enc->extra, Tv, Vect, Line, i, Enc->WrkRate, Level);
        if (Level >= 2)
            Refine_Gains(&CodStat, Tv, AcbTarget, Resp, CodStat.ExcHist, Line, i, Enc->WrkRate);
        Update_Subframe(CodStat, Tv, Vect, Lpc, Wgt, Line, i, Enc->WrkRate);
        const double *Rec = &CodStat.WgtSynHist[PITCH_MAX - SUBFR_LEN];
        for (int n = 0; n < SUBFR_LEN; n++)
            Err += (Target[n] - Rec[n]) * (Target[n] - Rec[n]);
    }
    return Err;
}

// A coding of the frame in trial: its parameters, reconstruction and the
// state it leaves.
struct TrialCoding {
    LineRec Line;
    double Rec[FRAME_LEN];
    TrialState After;
    double Err;
};

// Codes the frame in trial with the LSP index Id and the searches of Level,
// from the saved state, which is put back.
void Code_Trial(TrialCoding *T, lbc_encoder *Enc, const TrialState &Saved, const double *Targets,
                const double *PerLpc, const LineRec &Line, int32_t Id, int Level)
{
    const double *PrevLsp = Enc->CodStat.LspPrev;
    double Lsp[LPC_ORDER], QntLpc[SUBFRAMES * LPC_ORDER];
    std::memcpy(T->Rec, Targets, sizeof T->Rec);
    T->Line = Line;
    T->Line.LspIndex = Id;
    Lsp_Inq(Lsp, PrevLsp, Id, 0);
    Lsp_Int(QntLpc, Lsp, PrevLsp);
    T->Err = Code_Subframes(Enc, T->Rec, QntLpc, PerLpc, &T->Line, Level);
    Save_Trial(&T->After, Enc);
    Restore_Trial(Enc, &Saved);
}

// The candidates coded in trial with the searches of the level; the one of
// least error becomes the frame's coding: into DataBuff (the targets in,
// the reconstruction out), Line and the encoder's state. Equal errors keep
// the nearer candidate.
void Code_By_Trial(lbc_encoder *Enc, double *DataBuff, const double *PerLpc, LineRec *Line,
                   const int32_t *Cands, int Count)
{
    TrialState Saved;
    Save_Trial(&Saved, Enc);
    TrialCoding T, Best;
    for (int c = 0; c < Count; c++) {
        Code_Trial(&T, Enc, Saved, DataBuff, PerLpc, *Line, Cands[c], Enc->Complexity);
        if (c == 0 || T.Err < Best.Err)
            Best = T;
    }
    *Line = Best.Line;
    std::memcpy(DataBuff, Best.Rec, sizeof Best.Rec);
    Restore_Trial(Enc, &Best.After);
}

// The frame's LSP vector from the last subframe's analysis without the lag
// window (its autocorrelations divided by the window again).
void Analyse_Lsp(double *Lsp, const double *Acf, const double *PrevLsp)
{
    const double *R = &Acf[(LPC_ORDER + 1) * (SUBFRAMES - 1)];
    double Corr[LPC_ORDER], Lpc[LPC_ORDER], Pk2;
    for (int k = 0; k < LPC_ORDER; k++)
        Corr[k] = R[k + 1] / BinomialWindowTable[k];
    Durbin(Lpc, Corr, R[0], &Pk2);
    AtoLsp(Lsp, Lpc, PrevLsp);
}

}  // namespace

void Code_Speech_Hi(lbc_encoder *Enc, double *DataBuff, const double *Dpnt, const double *PerLpc,
                    const double *Acf, LineRec *Line)
{
    CodStatRec &CodStat = Enc->CodStat;
    const LevelPlan P = Plan(Enc->Complexity);

    // The LSP index by the weighted search, or the candidates nearest to the
    // analysed spectrum, nearest first.
    double Lsp[LPC_ORDER];
    Analyse_Lsp(Lsp, Acf, CodStat.LspPrev);
    int32_t Cands[LspMaxCands];
    int Count = 1;
    if (P.Trials > 1)
        Count = Lsp_Qnt_Cands(Cands, P.Trials, P.PerBand, Lsp, CodStat.LspPrev, Acf);
    else
        Cands[0] = Lsp_Qnt(Lsp, CodStat.LspPrev);

    // The targets: the weighted speech pre-compensated for the postfilter
    // with the first candidate's filters.
    double LspVect[LPC_ORDER], QntLpc[SUBFRAMES * LPC_ORDER], PrevLpc[LPC_ORDER];
    Lsp_Inq(LspVect, CodStat.LspPrev, Cands[0], 0);
    Lsp_Int(QntLpc, LspVect, CodStat.LspPrev);
    std::memcpy(PrevLpc, CodStat.LspPrev, sizeof PrevLpc);
    LsptoA(PrevLpc);
    Post_Precomp(DataBuff, &Dpnt[PITCH_MAX], PrevLpc, QntLpc);
    std::memcpy(CodStat.WgtHist, &Dpnt[FRAME_LEN], sizeof CodStat.WgtHist);

    if (Count > 1) {
        Code_By_Trial(Enc, DataBuff, PerLpc, Line, Cands, Count);
        Lsp_Inq(LspVect, CodStat.LspPrev, Line->LspIndex, 0);
    } else {
        Line->LspIndex = Cands[0];
        Code_Subframes(Enc, DataBuff, QntLpc, PerLpc, Line, Enc->Complexity);
    }
    std::memcpy(CodStat.LspPrev, LspVect, sizeof LspVect);

    Enc->CodCng.PrevFrameType = FrameActive;
    Enc->CodCng.NoiseSeed = NoiseSeedInit;
}
