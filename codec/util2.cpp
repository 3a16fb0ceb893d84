// SPDX-License-Identifier: BSD-2-Clause
// Sample conversion, bit packing of the frame parameters and a few small
// signal helpers.
#include "codec/util2.h"

#include <cmath>
#include <cstring>

// Turns frame parameters into coded bytes and back, and filters, delays, scales and rounds sample
// buffers. Line_Pack spreads the fields over an array of single bits and then folds it into bytes,
// while Line_Unpk takes the same fields straight from 64-bit words. No field carries a tag, so
// both directions must keep the same order and widths. What has to last between calls lives in
// records or buffers the caller passes in: the high-pass memories, the smoothed gain, the speech
// history and the random seed.
int FrameLength(unsigned char FirstByte)
{
    // By FrameHeader: HeaderActive63, HeaderActive53, HeaderSid, HeaderUntransmitted.
    static const int Lengths[4] = {24, 20, 4, 1};
    return Lengths[FirstByte & 3];
}

void To_Samples(int16_t *pcm, const double *x)
{
    // In blocks, the limited values first and their conversion after: two
    // loops that the compiler runs many samples at a time with the limits
    // taken on doubles (in one loop it limits the converted integers, which
    // costs twice as much).
    constexpr int Block = 16;
    // The loop below has no tail, so the frame must be a whole number of blocks.
    static_assert(FRAME_LEN % Block == 0);
    for (int i0 = 0; i0 < FRAME_LEN; i0 += Block) {
        double r[Block];
        for (int i = 0; i < Block; i++)
            r[i] = Rounded_Sample(x[i0 + i]);
        // Truncation toward zero completes the rounding: 2.5 became 3.0 and gives 3, and -2.6
        // became -3.1 and gives -3.
        for (int i = 0; i < Block; i++)
            pcm[i0 + i] = static_cast<int16_t>(static_cast<int32_t>(r[i]));
    }
}

// ---------------------------------------------------------- bit packing

constexpr int MaxFrameBits = 192;

int16_t *Par2Ser(int32_t Inp, int16_t *Pnt, int BitNum)
{
    for (int i = 0; i < BitNum; i++) {
        *Pnt++ = static_cast<int16_t>(Inp & 1);
        Inp >>= 1;
    }
    return Pnt;
}

int32_t Ser2Par(int16_t **Pnt, int Count)
{
    int32_t Rez = 0;
    for (int i = 0; i < Count; i++) {
        // Each element must be 0 or 1, since it is added without masking: 1, 0, 1 gives 5.
        Rez += static_cast<int32_t>(**Pnt) << i;
        (*Pnt)++;
    }
    return Rez;
}

// Serialises the fields common to both active layouts, up to the grid bits.
static int16_t *Pack_Active_Head(const LineRec *Line, int16_t *Bsp, int TrainBit)
{
    // The lag goes as an offset of 7 bits, and Unpk_Lag refuses offsets above 123.
    Bsp = Par2Ser(Line->OpenLoopLag[0] - PITCH_MIN, Bsp, 7);
    // Subframes 0 and 2 send no AcbLag; Line_Unpk sets theirs to 1.
    Bsp = Par2Ser(Line->Subfr[1].AcbLag, Bsp, 2);
    Bsp = Par2Ser(Line->OpenLoopLag[1] - PITCH_MIN, Bsp, 7);
    Bsp = Par2Ser(Line->Subfr[3].AcbLag, Bsp, 2);
    for (int i = 0; i < SUBFRAMES; i++) {
        const SubfrRec &Sf = Line->Subfr[i];
        // Two indices share one number in base 24. The largest, 169 * 24 + 23 = 4079, fits 12
        // bits. With 85 gain rows the largest is 2039, which leaves bit 11 free for TrainFlag;
        // with 170 rows that bit belongs to the index, so TrainFlag must be 0.
        int32_t Gain = Sf.AcbGainIndex * 24 + Sf.FcbGainIndex;
        if (TrainBit)
            Gain += Sf.TrainFlag << 11;
        Bsp = Par2Ser(Gain, Bsp, 12);
    }
    for (int i = 0; i < SUBFRAMES; i++)
        Bsp = Par2Ser(Line->Subfr[i].Grid, Bsp, 1);
    return Bsp;
}

static int16_t *Pack63(const LineRec *Line, int16_t *Bsp)
{
    const SubfrRec *Sf = Line->Subfr;
    Bsp = Pack_Active_Head(Line, Bsp, 1);
    Bsp = Par2Ser(0, Bsp, 1);
    // The high parts of the four positions form one mixed-radix number, which saves bits over
    // separate fields. Parts 3, 2, 5, 7 give (3 * 9 + 2) * 90 + 5 * 9 + 7 = 2662. Subframes 1 and
    // 3 need parts below 9 and subframe 2 a part below 10, or the digits run into each other.
    int32_t High = ((Sf[0].PulsePositions >> 16) * 9 + (Sf[1].PulsePositions >> 14)) * 90 +
                   (Sf[2].PulsePositions >> 16) * 9 + (Sf[3].PulsePositions >> 14);
    Bsp = Par2Ser(High, Bsp, 13);
    Bsp = Par2Ser(Sf[0].PulsePositions & 0xFFFF, Bsp, 16);
    Bsp = Par2Ser(Sf[1].PulsePositions & 0x3FFF, Bsp, 14);
    Bsp = Par2Ser(Sf[2].PulsePositions & 0xFFFF, Bsp, 16);
    Bsp = Par2Ser(Sf[3].PulsePositions & 0x3FFF, Bsp, 14);
    Bsp = Par2Ser(Sf[0].PulseSigns, Bsp, 6);
    Bsp = Par2Ser(Sf[1].PulseSigns, Bsp, 5);
    Bsp = Par2Ser(Sf[2].PulseSigns, Bsp, 6);
    Bsp = Par2Ser(Sf[3].PulseSigns, Bsp, 5);
    return Bsp;
}

static int16_t *Pack53(const LineRec *Line, int16_t *Bsp)
{
    Bsp = Pack_Active_Head(Line, Bsp, 0);
    for (int i = 0; i < SUBFRAMES; i++)
        Bsp = Par2Ser(Line->Subfr[i].PulsePositions, Bsp, 12);
    for (int i = 0; i < SUBFRAMES; i++)
        Bsp = Par2Ser(Line->Subfr[i].PulseSigns, Bsp, 4);
    return Bsp;
}

void Line_Pack(const LineRec *Line, unsigned char *Vout, FrameType FrType, int32_t Rate)
{
    int16_t BitStream[MaxFrameBits] = {};
    // The bits are ORed in at the end, so the bytes must start at zero.
    std::memset(Vout, 0, 24);

    FrameHeader Header;
    if (FrType == FrameUntransmitted)
        Header = HeaderUntransmitted;
    else if (FrType == FrameSid)
        Header = HeaderSid;
    else
        Header = Rate == Rate63 ? HeaderActive63 : HeaderActive53;

    int16_t *Bsp = Par2Ser(Header, BitStream, 2);
    if (Header != HeaderUntransmitted)
        Bsp = Par2Ser(Line->LspIndex, Bsp, 24);
    if (Header == HeaderSid)
        Bsp = Par2Ser(Line->Subfr[0].FcbGainIndex, Bsp, 6);
    else if (Header == HeaderActive63)
        Bsp = Pack63(Line, Bsp);
    else if (Header == HeaderActive53)
        Bsp = Pack53(Line, Bsp);

    // The layouts come to 192, 160, 32 and 2 bits, which fill the 24, 20, 4 and 1 bytes of
    // FrameLength.
    int BitCount = static_cast<int>(Bsp - BitStream);
    for (int k = 0; k < BitCount; k++)
        Vout[k >> 3] |= static_cast<unsigned char>(BitStream[k] << (k & 7));
}

namespace {

// A coded frame read field by field, least significant bit first: the 24
// bytes as little-endian 64-bit words, a field taken from at most two of
// them.
struct Bit_Reader {
    // The 24 bytes fill three words; the fourth stays zero and keeps Word[w + 1] in range when w
    // is 2.
    uint64_t Word[4] = {};
    int Pos = 0;

    explicit Bit_Reader(const unsigned char *Vinp)
    {
        for (int k = 0; k < MaxFrameBits / 8; k++)
            Word[k >> 3] |= static_cast<uint64_t>(Vinp[k]) << (8 * (k & 7));
    }
    // The next Count bits (1..32) as a value, as Ser2Par reads them.
    int32_t Read(int Count)
    {
        const int w = Pos >> 6, b = Pos & 63;
        uint64_t v = Word[w] >> b;
        // The second gain field starts at bit 56, so 8 bits come from this word and 4 from the
        // next. The test also avoids a shift by 64 when b is 0, which is undefined.
        if (b + Count > 64)
            v |= Word[w + 1] << (64 - b);
        Pos += Count;
        return static_cast<int32_t>(v & ((uint64_t{1} << Count) - 1));
    }
};

}  // namespace

// Reads one subframe's combined gain field; returns false for a gain index
// outside the table that applies.
static bool Unpk_Gain(SubfrRec *Sf, Bit_Reader &Bits, int Olp, int32_t Rate)
{
    int32_t Gain = Bits.Read(12);
    int Limit = 170;
    Sf->TrainFlag = 0;
    // This needs the lag already decoded, as it decides whether bit 11 is a flag or part of the
    // gain.
    if (Rate == Rate63 && Olp < 58) {
        Sf->TrainFlag = Gain >> 11;
        Gain &= 0x7FF;
        Limit = 85;
    }
    Sf->AcbGainIndex = Gain / 24;
    // A field of 4080 gives index 170 and is refused; in the short-lag case 2040 gives 85 and is
    // refused too.
    if (Sf->AcbGainIndex >= Limit)
        return false;
    Sf->FcbGainIndex = Gain % 24;
    return true;
}

// Reads a 7-bit lag field; returns false for the undecodable values 124..127.
static bool Unpk_Lag(int32_t *Lag, Bit_Reader &Bits)
{
    int32_t Code = Bits.Read(7);
    if (Code > 123)
        return false;
    *Lag = Code + PITCH_MIN;
    return true;
}

LineRec Line_Unpk(const unsigned char *Vinp, FrameType *Ftyp, int16_t Crc, int32_t *Rate)
{
    LineRec Line{};
    Line.Erased = Crc;
    if (Crc != 0)
        return Line;

    Bit_Reader Bits(Vinp);

    const int32_t Header = Bits.Read(2);
    if (Header == HeaderUntransmitted) {
        *Ftyp = FrameUntransmitted;
        Line.LspIndex = 0;
        return Line;
    }
    Line.LspIndex = Bits.Read(24);
    if (Header == HeaderSid) {
        Line.Subfr[0].FcbGainIndex = Bits.Read(6);
        *Ftyp = FrameSid;
        return Line;
    }

    *Ftyp = FrameActive;
    *Rate = Header == HeaderActive63 ? Rate63 : Rate53;

    // The type and rate are already stored here, so a frame refused from now on still changes both
    // for the caller.
    if (!Unpk_Lag(&Line.OpenLoopLag[0], Bits)) {
        Line.Erased = 1;
        return Line;
    }
    Line.Subfr[1].AcbLag = Bits.Read(2);
    if (!Unpk_Lag(&Line.OpenLoopLag[1], Bits)) {
        Line.Erased = 1;
        return Line;
    }
    Line.Subfr[3].AcbLag = Bits.Read(2);
    Line.Subfr[0].AcbLag = 1;
    Line.Subfr[2].AcbLag = 1;

    for (int i = 0; i < SUBFRAMES; i++) {
        // Subframes 0 and 1 go by the first lag, 2 and 3 by the second.
        if (!Unpk_Gain(&Line.Subfr[i], Bits, Line.OpenLoopLag[i >> 1], *Rate)) {
            Line.Erased = 1;
            return Line;
        }
    }
    for (int i = 0; i < SUBFRAMES; i++)
        Line.Subfr[i].Grid = Bits.Read(1);

    if (Header == HeaderActive53) {
        for (int i = 0; i < SUBFRAMES; i++)
            Line.Subfr[i].PulsePositions = Bits.Read(12);
        for (int i = 0; i < SUBFRAMES; i++)
            Line.Subfr[i].PulseSigns = Bits.Read(4);
        return Line;
    }

    Bits.Pos++;  // reserved bit
    int32_t High = Bits.Read(13);
    // Undoes the packing: 2662 gives 2662 / 810 = 3, 29 % 9 = 2, 52 / 9 = 5 and 52 % 9 = 7.
    int32_t H0 = High / 810;
    int32_t H1 = (High / 90) % 9;
    int32_t H2 = (High % 90) / 9;
    int32_t H3 = (High % 90) % 9;
    Line.Subfr[0].PulsePositions = H0 * 65536 + Bits.Read(16);
    Line.Subfr[1].PulsePositions = H1 * 16384 + Bits.Read(14);
    Line.Subfr[2].PulsePositions = H2 * 65536 + Bits.Read(16);
    Line.Subfr[3].PulsePositions = H3 * 16384 + Bits.Read(14);
    Line.Subfr[0].PulseSigns = Bits.Read(6);
    Line.Subfr[1].PulseSigns = Bits.Read(5);
    Line.Subfr[2].PulseSigns = Bits.Read(6);
    Line.Subfr[3].PulseSigns = Bits.Read(5);
    return Line;
}

// ------------------------------------------------------- signal helpers

void Rem_Dc(CodStatRec *Cs, double *Dpnt, int UseHp)
{
    if (!UseHp)
        return;
    // The memories in registers while the filter runs (the compiler cannot
    // tell that Dpnt does not point into the state).
    double InPrev = Cs->HpfInPrev, OutPrev = Cs->HpfOutPrev;
    for (int i = 0; i < FRAME_LEN; i++) {
        double x = Dpnt[i];
        // A constant input fades out: 100 from zero memories gives 100, then 99.21875, and so on
        // down.
        double y = (x - InPrev) + 0.9921875 * OutPrev;
        InPrev = x;
        OutPrev = y;
        Dpnt[i] = y;
    }
    Cs->HpfInPrev = InPrev;
    Cs->HpfOutPrev = OutPrev;
}

void Mem_Shift(double *PrevDat, double *DataBuff)
{
    constexpr int Hist = LPC_FRAME - SUBFR_LEN;
    double Tail[Hist];
    // The tail is saved first because the move overwrites it. PrevDat must likewise be read before
    // it receives the tail.
    std::memcpy(Tail, DataBuff + FRAME_LEN - Hist, sizeof Tail);
    std::memmove(DataBuff + SUBFR_LEN, DataBuff, (FRAME_LEN - SUBFR_LEN) * sizeof(double));
    std::memcpy(DataBuff, PrevDat + SUBFR_LEN, SUBFR_LEN * sizeof(double));
    std::memcpy(PrevDat, Tail, sizeof Tail);
}

double Scale_Target(const double *Tv, double Sen)
{
    double Energy = DotProd(Tv, Tv, SUBFR_LEN);
    // Scale_Step settles where the gain is Q / 0.0625, so this default steers a near-silent
    // subframe to a gain of 1 and avoids dividing by a tiny energy. With Sen four times Energy, Q
    // is 0.125 and the gain tends to 2.
    double Q = 0.0625;
    if (Energy > MinEnergy)
        Q = std::sqrt(Sen / Energy) * 0.0625;
    return Q;
}

void Scale_Gain(DecStatRec *Ds, double *Tv, double Q)
{
    double Gain = Ds->PostGain;
    for (int i = 0; i < SUBFR_LEN; i++)
        Tv[i] = Scale_Step(&Gain, Q, Tv[i]);
    Ds->PostGain = Gain;
}

void Scale(DecStatRec *Ds, double *Tv, double Sen)
{
    // The energy is measured before Scale_Gain changes Tv.
    Scale_Gain(Ds, Tv, Scale_Target(Tv, Sen));
}

// The product is formed in int and cannot overflow there; the cast keeps the low 16 bits. Seed 0
// gives 259, then 135198, kept as 4126.
int16_t Rand_lbc(int16_t *p)
{
    *p = static_cast<int16_t>(*p * 521 + 259);
    return *p;
}
