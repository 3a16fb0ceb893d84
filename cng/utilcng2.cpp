// Skeleton: every function still to be written.
#include "../codec/lbc.h"
#include <cstdlib>

int random_number(int number_max_p1, int16_t *nRandom)
{
    std::abort();
}

int Qua_SidGain(const double *Ener, int nq)
{
    std::abort();
}

double Dec_SidGain(int i_gain)
{
    std::abort();
}

void Calc_Exc_Rand(double cur_gain, double *PrevExc, double *DataExc, int16_t *nRandom, LineRec *Line)
{
    std::abort();
}
