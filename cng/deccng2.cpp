// Skeleton: every function still to be written.
#include "../codec/lbc.h"
#include <cstdlib>

void Init_Dec_Cng()
{
    std::abort();
}

void Dec_Cng(int16_t Ftyp, LineRec *Line, double *DataExc, double *QntLpc)
{
    std::abort();
}
