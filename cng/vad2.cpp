// Skeleton: every function still to be written.
#include "../codec/lbc.h"
#include <cstdlib>

void Init_Vad()
{
    std::abort();
}

int Comp_Vad(const double *Dpnt)
{
    std::abort();
}
