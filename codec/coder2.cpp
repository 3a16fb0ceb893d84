// Skeleton: every function still to be written.
#include "lbc.h"
#include <cstdlib>

void Init_Coder()
{
    std::abort();
}

int Coder(double *DataBuff, unsigned char *Vout)
{
    std::abort();
}
