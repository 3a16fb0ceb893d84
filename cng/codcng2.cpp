// Skeleton: every function still to be written.
#include "../codec/lbc.h"
#include <cstdlib>

void Init_Cod_Cng()
{
    std::abort();
}

void Cod_Cng(double *DataExc, int16_t *Ftyp, LineRec *Line, double *QntLpc)
{
    std::abort();
}

void Update_Acf(const double *Acf_sf)
{
    for (int i = 43; i >= 11; i--)
        CodCng.AcfHist[i] = CodCng.AcfHist[i - 11];
    for (int k = 0; k <= LPC_ORDER; k++)
        CodCng.AcfHist[k] = ((Acf_sf[k] + Acf_sf[11 + k]) + Acf_sf[22 + k]) + Acf_sf[33 + k];
}

void ComputePastAvFilter(double *Coeff)
{
    std::abort();
}

void CalcRC(const double *Coeff, double *RCoeff)
{
    std::abort();
}

int LpcDiff(const double *RC, const double *ptrAcf, double alpha)
{
    std::abort();
}
