// Skeleton: every function still to be written.
#include "lbc.h"
#include <cstdlib>

int32_t WrkMode = ModeBoth;
int32_t WrkRate = Rate63;
int32_t UseHp = 1;
int32_t UsePf = 1;
int32_t UseVx = 0;
int32_t UsePr = 1;
int32_t ReinitSize = 0;

CodStatRec CodStat;
DecStatRec DecStat;
CodCngRec CodCng;
DecCngRec DecCng;
VadStatRec VadStat;

void Read_lbc(double *Dpnt, int Len, FILE *Fp)
{
    std::abort();
}

int Write_lbc(const double *Dpnt, int Len, FILE *Fp)
{
    std::abort();
}

int Line_Wr(const unsigned char *Line, FILE *Fp)
{
    std::abort();
}

int Line_Rd(unsigned char *Line, FILE *Fp)
{
    std::abort();
}

int FrameLength(unsigned char FirstByte)
{
    std::abort();
}

void Line_Pack(const LineRec *Line, unsigned char *Vout, int16_t FrType)
{
    std::abort();
}

int16_t *Par2Ser(int32_t Inp, int16_t *Pnt, int BitNum)
{
    std::abort();
}

LineRec Line_Unpk(const unsigned char *Vinp, int16_t *Ftyp, int16_t Crc)
{
    std::abort();
}

int32_t Ser2Par(int16_t **Pnt, int Count)
{
    std::abort();
}

void Rem_Dc(double *Dpnt)
{
    std::abort();
}

void Mem_Shift(double *PrevDat, double *DataBuff)
{
    std::abort();
}

void Scale(double *Tv, double Sen)
{
    std::abort();
}

double DotProd(const double *in1, const double *in2, int len)
{
    double sum = 0.0;
    for (int i = 0; i < len; i++)
        sum += in1[i] * in2[i];
    return sum;
}

int16_t Rand_lbc(int16_t *p)
{
    *p = static_cast<int16_t>(*p * 521 + 259);
    return *p;
}
