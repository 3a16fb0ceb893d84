// SPDX-License-Identifier: BSD-2-Clause
// Decoder comfort noise: SID parameters (or an estimate when the SID frame
// is missing), gain smoothing, and the same excitation as the encoder's.
#include <cstring>

#include "cng/deccng2.h"
#include "cng/utilcng2.h"
#include "codec/lsp2.h"
#include "codec/tab2.h"

void Init_Dec_Cng(DecCngRec *Dc)
{
    DecCngRec &DecCng = *Dc;
    DecCng.PrevFrameType = FrameActive;
    DecCng.SidGain = 0.0;
    std::memcpy(DecCng.SidLsp, LspDcTable, sizeof(DecCng.SidLsp));
    DecCng.NoiseSeed = NoiseSeedInit;
}

void Dec_Cng(DecCngRec *Dc, double *ExcHist, double *LspPrev, FrameType Ftyp, LineRec *Line,
             double *DataExc, double *QntLpc)
{
    DecCngRec &DecCng = *Dc;
    if (Ftyp == FrameSid) {
        DecCng.SidGain = Dec_SidGain(Line->Subfr[0].FcbGainIndex);
        Lsp_Inq(DecCng.SidLsp, LspPrev, Line->LspIndex, 0);
    } else if (DecCng.PrevFrameType == FrameActive) {
        // The SID frame opening the noise run is missing: quantise the last
        // active frame's excitation energy like a transmitted gain.
        DecCng.SidGain = Dec_SidGain(Qua_SidGain(&DecCng.SidGain, 0));
    }

    Cng_Frame(&DecCng.NoiseGain, DecCng.PrevFrameType, DecCng.SidGain, DecCng.SidLsp,
              ExcHist, LspPrev, &DecCng.NoiseSeed, DataExc, Line, QntLpc);
}
