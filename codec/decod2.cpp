// Skeleton: every function still to be written.
#include "lbc.h"
#include <cstdlib>

void Init_Decod()
{
    std::abort();
}

int Decod(double *DataBuff, const unsigned char *Vinp, int Crc)
{
    std::abort();
}
