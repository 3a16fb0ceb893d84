// Skeleton: every function still to be written.
#include "lbc.h"
#include <cstdlib>

double Polynomial(const double *Lpq, int Ind)
{
    std::abort();
}

void AtoLsp(double *LspVect, const double *Lpc, const double *PrevLsp)
{
    std::abort();
}

int32_t Lsp_Qnt(double *CurrLsp, const double *PrevLsp)
{
    std::abort();
}

int32_t Lsp_Svq(const double *Tv, const double *Wvect)
{
    std::abort();
}

void Lsp_Inq(double *Lsp, const double *PrevLsp, int32_t LspId, int Crc)
{
    std::abort();
}

void Lsp_Int(double *QntLpc, const double *CurrLsp, const double *PrevLsp)
{
    std::abort();
}

void LsptoA(double *Lsp)
{
    std::abort();
}
