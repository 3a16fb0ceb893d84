// Skeleton: every function still to be written.
#include "lbc.h"
#include <cstdlib>

void Comp_Lpc(double *UnqLpc, const double *PrevDat, const double *DataBuff)
{
    std::abort();
}

double Durbin(double *Lpc, const double *Corr, double Err, double *Pk2)
{
    std::abort();
}

void Wght_Lpc(double *PerLpc, const double *UnqLpc)
{
    std::abort();
}

void Error_Wght(double *Dpnt, const double *PerLpc)
{
    std::abort();
}

void Comp_Ir(double *ImpResp, const double *QntLpc, const double *PerLpc, PwRec Pw)
{
    std::abort();
}

void Sub_Ring(double *Dpnt, const double *QntLpc, const double *PerLpc, const double *PrevErr, PwRec Pw)
{
    std::abort();
}

void Upd_Ring(double *Dpnt, const double *QntLpc, const double *PerLpc, double *PrevErr)
{
    std::abort();
}

void Synt(double *Dpnt, const double *Lpc)
{
    std::abort();
}

double Spf(double *Tv, const double *Lpc)
{
    std::abort();
}
