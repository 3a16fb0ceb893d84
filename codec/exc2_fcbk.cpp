// Skeleton: every function still to be written.
#include "lbc.h"
#include <cstdlib>

// One process-wide value, zero at start. The pointer parameter of the same name in
// codec/exc2enc.cpp carries the search loops one subframe leaves over into the next, which adds
// 120 more.
int32_t extra = 0;

void Find_Fcbk(double *Dpnt, double *ImpResp, LineRec *Line, int Sfc)
{
    // Ends the process at once, without running destructors or atexit handlers, so control never
    // returns to the caller.
    std::abort();
}

void Gen_Trn(double *Dst, const double *Src, int Olp)
{
    std::abort();
}

void Find_Best(MpmlqBest *Best, const double *Tv, const double *ImpResp, int Np, int Olp)
{
    std::abort();
}

void Fcbk_Pack(const double *Dpnt, SubfrRec *Mlq, const MpmlqBest *Best, int Np)
{
    std::abort();
}

void Fcbk_Unpk(double *Tv, SubfrRec Sfs, int Olp, int Sfc)
{
    std::abort();
}

int search_T0(int T0, int Gid, double *gain_T0)
{
    // No return statement has to follow, because std::abort is declared noreturn.
    std::abort();
}

int ACELP_LBC_code(const double *X, double *h, int T0, double *code, int *ind_gain, int *shift, int *sign, double gain_T0)
{
    std::abort();
}

void Cor_h(const double *H, double *rr)
{
    std::abort();
}

void Cor_h_X(const double *h, const double *X, double *D)
{
    std::abort();
}

int D4i64_LBC(double *Dn, double *rr, const double *h, double *cod, double *y, int *code_shift, int *sign)
{
    std::abort();
}

int G_code(const double *X, const double *Y, double *gain_q)
{
    std::abort();
}

void reset_max_time()
{
    std::abort();
}

