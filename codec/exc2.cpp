// Skeleton: every function still to be written.
#include "lbc.h"
#include <cstdlib>


int Estim_Pitch(const double *Dpnt, int Start)
{
    std::abort();
}

PwRec Comp_Pw(const double *Dpnt, int Start, int Olp)
{
    std::abort();
}

void Filt_Pw(double *DataBuff, const double *Dpnt, int Start, PwRec Pw)
{
    std::abort();
}

void Get_Rez(double *Tv, const double *PrevExc, int Lag)
{
    std::abort();
}

void Decod_Acbk(double *Tv, const double *PrevExc, int Olp, int Lid, int Gid)
{
    std::abort();
}

void Find_Acbk(double *Tv, const double *ImpResp, const double *PrevExc, LineRec *Line, int Sfc)
{
    std::abort();
}

void Update_Err(int Olp, int AcLg, int AcGn)
{
    std::abort();
}

int Test_Err(int Lag1, int Lag2)
{
    std::abort();
}

int Find_B(const double *Buff, int Olp, int Sfc)
{
    std::abort();
}

int Find_F(const double *Buff, int Olp, int Sfc)
{
    std::abort();
}

PfRec Get_Ind(int Ind, double Ten, double Ccr, double Enr)
{
    std::abort();
}

PfRec Comp_Lpf(const double *Buff, int Olp, int Sfc)
{
    std::abort();
}

void Filt_Lpf(double *Tv, const double *Buff, PfRec Pf, int Sfc)
{
    std::abort();
}

int Comp_Info(const double *Buff, int Olp, double *Gain)
{
    std::abort();
}

void Regen(double *DataBuff, double *Buff, int16_t Lag, double Gain, int Ecount, int16_t *Sd)
{
    std::abort();
}
