// SPDX-License-Identifier: BSD-2-Clause
// The frame decoder: one coded frame in, 240 samples of speech out.
#include <cstring>

#include "frame/decod2.h"
#include "cng/deccng2.h"
#include "cng/utilcng2.h"
#include "codec/exc2.h"
#include "codec/lpc2.h"
#include "codec/lsp2.h"
#include "codec/tab2.h"
#include "codec/util2.h"

void Init_Decod(lbc_decoder *Dec)
{
    DecStatRec &DecStat = Dec->DecStat;
    DecStat = DecStatRec{};
    std::memcpy(DecStat.LspPrev, LspDcTable, sizeof DecStat.LspPrev);
    DecStat.PostGain = 1.0;
}

// Builds the excitation of a good active frame from both codebooks, keeps
// what the concealment analysis needs, runs the pitch postfilter, and writes
// the excitation to be synthesised into DataBuff. DataExc holds the history
// on entry.
static void Decode_Excitation(lbc_decoder *Dec, double *DataBuff, double *DataExc,
                              const LineRec &Line)
{
    const int Rate = Dec->WrkRate;
    double AcbkCont[SUBFR_LEN];
    PfRec Pf[SUBFRAMES];

    for (int i = 0; i < SUBFRAMES; i++) {
        const SubfrRec &Sub = Line.Subfr[i];
        double *Exc = &DataExc[PITCH_MAX + i * SUBFR_LEN];
        Fcbk_Unpk(Exc, Sub, Line.OpenLoopLag[i >> 1], i, Rate);
        Decod_Acbk(AcbkCont, &DataExc[i * SUBFR_LEN], Line.OpenLoopLag[i >> 1], Sub.AcbLag,
                   Sub.AcbGainIndex, Rate);
        for (int j = 0; j < SUBFR_LEN; j++)
            Exc[j] += AcbkCont[j];
    }
    if (Dec->UsePf)
        Comp_Lpf_Frame(Pf, DataExc, Line.OpenLoopLag, Rate);
    else
        std::memcpy(DataBuff, &DataExc[PITCH_MAX], FRAME_LEN * sizeof(double));

    // Only a lost frame or noise needs the analysis (Conceal_Info): its
    // input is kept as the frame is limited to 16 bits, in the same pass.
    // It starts in the history, whose samples are limited already.
    constexpr int InfoStart = PITCH_MAX + FRAME_LEN - InfoExcLen;
    double *Info = Dec->DecStat.InfoExc;
    std::memcpy(Info, &DataExc[InfoStart], (PITCH_MAX - InfoStart) * sizeof(double));
    for (int j = PITCH_MAX; j < PITCH_MAX + FRAME_LEN; j++) {
        Info[j - InfoStart] = DataExc[j];
        DataExc[j] = Clip16(DataExc[j]);
    }
    Dec->DecStat.InfoLag = static_cast<int16_t>(Line.OpenLoopLag[1]);

    if (Dec->UsePf)
        for (int i = 0; i < SUBFRAMES; i++)
            Filt_Lpf(DataBuff, DataExc, Pf[i], i);
    std::memcpy(Dec->DecCng.SidLsp, Dec->DecStat.LspPrev, sizeof Dec->DecCng.SidLsp);
}

// The concealment analysis of the last good active frame (Comp_Info), if it
// has not run yet: its voicing lag for concealment and, for a noise run that
// starts without a SID frame, its excitation energy.
static void Conceal_Info(lbc_decoder *Dec)
{
    DecStatRec &DecStat = Dec->DecStat;
    if (DecStat.InfoLag == 0)
        return;
    double Buff[PITCH_MAX + FRAME_LEN] = {};  // the analysis reads the last InfoExcLen
    std::memcpy(&Buff[PITCH_MAX + FRAME_LEN - InfoExcLen], DecStat.InfoExc, sizeof DecStat.InfoExc);
    DecStat.ConcealLag = static_cast<int16_t>(Comp_Info(Buff, DecStat.InfoLag, &Dec->DecCng.SidGain));
    DecStat.InfoLag = 0;
}

// Decodes an active frame, good or concealed, into its excitation (DataBuff)
// and its four LPC sets.
static void Decode_Speech(lbc_decoder *Dec, double *DataBuff, const LineRec &Line,
                          double *QntLpc)
{
    DecStatRec &DecStat = Dec->DecStat;
    double LspVect[LPC_ORDER];
    double DataExc[PITCH_MAX + FRAME_LEN];

    if (Line.Erased != 0) {
        if (DecStat.ErasureCount < 3) DecStat.ErasureCount++;
    } else {
        DecStat.ErasureCount = 0;
    }

    Lsp_Inq(LspVect, DecStat.LspPrev, Line.LspIndex, Line.Erased);
    Lsp_Int(QntLpc, LspVect, DecStat.LspPrev);
    std::memcpy(DecStat.LspPrev, LspVect, sizeof LspVect);

    if (DecStat.ErasureCount == 0)
        DecStat.ConcealGain =
            FcbkGainTable[(Line.Subfr[2].FcbGainIndex + Line.Subfr[3].FcbGainIndex) >> 1];
    else
        DecStat.ConcealGain = DecStat.ConcealGain * 0.75;

    std::memcpy(DataExc, DecStat.ExcHist, sizeof DecStat.ExcHist);
    if (DecStat.ErasureCount == 0)
        Decode_Excitation(Dec, DataBuff, DataExc, Line);
    else
        Regen(DataBuff, DataExc, DecStat.ConcealLag, DecStat.ConcealGain, DecStat.ErasureCount,
              &DecStat.ConcealSeed);

    std::memcpy(DecStat.ExcHist, &DataExc[FRAME_LEN], sizeof DecStat.ExcHist);
    Dec->DecCng.NoiseSeed = NoiseSeedInit;
}

void Decod(lbc_decoder *Dec, double *DataBuff, const unsigned char *Vinp, int Crc)
{
    DecCngRec &DecCng = Dec->DecCng;
    FrameType Ftyp = FrameActive;
    double QntLpc[SUBFRAMES * LPC_ORDER];

    LineRec Line = Line_Unpk(Vinp, &Ftyp, static_cast<int16_t>(Crc), &Dec->WrkRate);
    if (Line.Erased != 0)
        Ftyp = DecCng.PrevFrameType == FrameActive ? FrameActive : FrameUntransmitted;
    if (Line.Erased != 0 || Ftyp != FrameActive)
        Conceal_Info(Dec);

    if (Ftyp != FrameActive)
        Dec_Cng(&DecCng, Dec->DecStat.ExcHist, Dec->DecStat.LspPrev, Ftyp, &Line, DataBuff, QntLpc);
    else
        Decode_Speech(Dec, DataBuff, Line, QntLpc);
    DecCng.PrevFrameType = Ftyp;

    if (Dec->UsePf)
        Synt_Post_Frame(&Dec->DecStat, DataBuff, QntLpc);
    else
        for (int i = 0; i < SUBFRAMES; i++)
            Synt(&Dec->DecStat, &DataBuff[i * SUBFR_LEN], &QntLpc[i * LPC_ORDER]);
}

void Decod_Pcm(lbc_decoder *Dec, int16_t *Pcm, const unsigned char *Vinp, int Crc)
{
    double Speech[FRAME_LEN];
    Decod(Dec, Speech, Vinp, Crc);
    To_Samples(Pcm, Speech);
}

#ifdef LBC_V3_BUILD
void Decod_V3(lbc_decoder *Dec, int16_t *Pcm, const unsigned char *Vinp, int Crc)
{
    Decod_Pcm(Dec, Pcm, Vinp, Crc);
}
#endif
