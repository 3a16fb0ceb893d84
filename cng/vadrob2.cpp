// SPDX-License-Identifier: BSD-2-Clause
// Noise-robust voice activity detector: the band energies of four short
// blocks per frame against noise floors that follow their minima, with a
// tone detector and a hangover. It declares noise only where the comfort
// noise can match the noise's level.
#include <cmath>
#include <limits>

#include "cng/vadrob2.h"
#include "codec/lpc2.h"
#include "codec/tab2.h"

namespace {

// Four Hann-windowed blocks of 128 samples, 60 apart, the last one ending
// with the frame.
constexpr int BlockLen = 128;
constexpr int HalfLen = BlockLen / 2;
constexpr int BlockHop = 60;
constexpr int Blocks = 4;
static_assert(RobHistLen + FRAME_LEN == BlockLen + (Blocks - 1) * BlockHop);

// Band b holds the bins BandEdge[b] .. BandEdge[b + 1] - 1 of 62.5 Hz:
// 125 to 3375 Hz, narrower at the bottom.
constexpr int BandEdge[RobBands + 1] = {2, 4, 6, 8, 10, 12, 14, 17, 20, 24, 28, 33, 39, 46, 54};
constexpr int Total = RobBands;  // index of the bands' total

// The mean bin power of white noise at -62 dBov (32768^2 10^-6.2 times the
// window's 48): the lowest floor per bin.
constexpr double FloorPerBin = 32520.0;

// The floor is the minimum over RobFloorSubs sub-windows of FloorSubLen
// frames and the one under way: 1.2 to 1.44 s.
constexpr int FloorSubLen = 8;
constexpr double NoMinimum = std::numeric_limits<double>::max();

// Energy ratios to the floor that make a frame speech: a band of the
// frame, a band of one block, the bands' total.
constexpr double BandMargin = 7.943;    // 9 dB
constexpr double BlockMargin = 25.12;   // 14 dB
constexpr double TotalMargin = 2.512;   // 4 dB
// A total this far below the floor is a drop of the noise (-6 dB).
constexpr double DropRatio = 0.2512;

// Tones: a bin of the frame's spectrum, between 312 and 3375 Hz, that
// stands out by 20 dB against the bins three away on both sides.
constexpr int ToneLow = 5, ToneHigh = 54;
constexpr double ToneRatio = 100.0;

// The first frames are speech, while the floor fills.
constexpr int StartFrames = 4;
// Hangovers after a run of speech frames, and after a lone one.
constexpr int HangLong = 10, HangShort = 3, HangDrop = 3;

// The SID quantiser's input that its top level (index 63) reproduces, and
// the hysteresis around 3 dB above it in which noise turns too loud.
constexpr double SidTop = 344.0 * 344.0;
constexpr double LoudOn = 2.0 * SidTop, LoudOff = 1.6 * SidTop;

double Cos512(int k) { return CosineTable[k & 511]; }
double Sin512(int k) { return CosineTable[(k - 128) & 511]; }

int Bit_Reverse6(int n)
{
    int r = 0;
    for (int b = 0; b < 6; b++)
        r |= ((n >> b) & 1) << (5 - b);
    return r;
}

// Power[k] = |X(k)|^2, k = 0..64, of the 128-point DFT of the real block x:
// a 64-point complex FFT of its even (real part) and odd samples
// (imaginary part), then split into the spectrum of the real block.
void Block_Power(const double *x, double *Power)
{
    double Re[HalfLen], Im[HalfLen];
    for (int n = 0; n < HalfLen; n++) {
        const int r = Bit_Reverse6(n);
        Re[r] = x[2 * n];
        Im[r] = x[2 * n + 1];
    }
    for (int Len = 2; Len <= HalfLen; Len *= 2) {
        const int Half = Len / 2, Step = 512 / Len;
        for (int i = 0; i < HalfLen; i += Len) {
            for (int j = 0; j < Half; j++) {
                const double c = Cos512(j * Step), s = Sin512(j * Step);
                const int a = i + j, b = a + Half;
                const double tr = c * Re[b] + s * Im[b];
                const double ti = c * Im[b] - s * Re[b];
                Re[b] = Re[a] - tr;
                Im[b] = Im[a] - ti;
                Re[a] = Re[a] + tr;
                Im[a] = Im[a] + ti;
            }
        }
    }
    for (int k = 0; k <= HalfLen; k++) {
        const int p = k & (HalfLen - 1), m = (HalfLen - k) & (HalfLen - 1);
        const double Er = 0.5 * (Re[p] + Re[m]), Ei = 0.5 * (Im[p] - Im[m]);
        const double Or = 0.5 * (Im[p] + Im[m]), Oi = 0.5 * (Re[m] - Re[p]);
        const double c = Cos512(4 * k), s = Sin512(4 * k);
        const double Xr = Er + (c * Or + s * Oi);
        const double Xi = Ei + (c * Oi - s * Or);
        Power[k] = Xr * Xr + Xi * Xi;
    }
}

// Band[b] = the energy of band b, Band[Total] their sum.
void Band_Energies(const double *Power, double *Band)
{
    double Sum = 0.0;
    for (int b = 0; b < RobBands; b++) {
        double e = 0.0;
        for (int k = BandEdge[b]; k < BandEdge[b + 1]; k++)
            e += Power[k];
        Band[b] = e;
        Sum += e;
    }
    Band[Total] = Sum;
}

bool Tone_Present(const double *Power)
{
    for (int k = ToneLow; k < ToneHigh; k++) {
        const double p = Power[k];
        if (p >= Power[k - 1] && p >= Power[k + 1] && p > ToneRatio * Power[k - 3] &&
            p > ToneRatio * Power[k + 3])
            return true;
    }
    return false;
}

// Smooths the frame's band energies and, unless a tone holds them up,
// follows their minima into Floor.
void Update_Floor(VadRobRec &VadRob, const double *Frame, bool Tone)
{
    const bool First = VadRob.Frames == 0;
    for (int b = 0; b <= Total; b++) {
        double &s = VadRob.Smooth[b];
        s = First ? Frame[b] : 0.5 * s + 0.5 * Frame[b];
    }
    if (Tone) return;
    for (int b = 0; b <= Total; b++) {
        const double s = VadRob.Smooth[b];
        if (s < VadRob.CurMin[b]) VadRob.CurMin[b] = s;
        double m = VadRob.CurMin[b];
        for (int i = 0; i < RobFloorSubs; i++)
            if (VadRob.SubMin[i][b] < m) m = VadRob.SubMin[i][b];
        const double Lowest =
            FloorPerBin * (b == Total ? BandEdge[RobBands] - BandEdge[0] : BandEdge[b + 1] - BandEdge[b]);
        VadRob.Floor[b] = m > Lowest ? m : Lowest;
    }
    if (++VadRob.SubCount == FloorSubLen) {
        for (int b = 0; b <= Total; b++) {
            VadRob.SubMin[VadRob.SubIndex][b] = VadRob.CurMin[b];
            VadRob.CurMin[b] = NoMinimum;
        }
        VadRob.SubIndex = static_cast<int16_t>((VadRob.SubIndex + 1) % RobFloorSubs);
        VadRob.SubCount = 0;
    }
}

// Whether a band of the frame or of one block, or the total, rose above
// its floor by its margin.
#ifdef VADROB_DEBUG
}
#include <cstdio>
namespace {
#define DBG(...) std::fprintf(stderr, __VA_ARGS__)
#else
#define DBG(...)
#endif
bool Above_Floor(const VadRobRec &VadRob, const double *Frame, const double (*Block)[RobBands + 1])
{
    if (Frame[Total] > TotalMargin * VadRob.Floor[Total]) { DBG("T"); return true; }
    for (int b = 0; b < RobBands; b++) {
        if (Frame[b] > BandMargin * VadRob.Floor[b]) { DBG("B%d", b); return true; }
        for (int i = 0; i < Blocks; i++)
            if (Block[i][b] > BlockMargin * VadRob.Floor[b]) { DBG("K%d", b); return true; }
    }
    return false;
}

// Whether noise whose frame leaves the LPC residual energy Ener is too loud
// for the comfort noise, with SidLevel following the noise frames' level.
bool Too_Loud(VadRobRec &VadRob, double Ener)
{
    const double Sid = Ener * fact[1] * RobSidGainBoost;
    VadRob.SidLevel = VadRob.SidLevel > 0.0 ? 0.5 * VadRob.SidLevel + 0.5 * Sid : Sid;
    VadRob.Loud = VadRob.SidLevel > (VadRob.Loud ? LoudOff : LoudOn) ? 1 : 0;
    DBG("sid %.1f dB%s", 10 * std::log10(VadRob.SidLevel / SidTop + 1e-30), VadRob.Loud ? " LOUD" : "");
    return VadRob.Loud != 0;
}

}  // namespace

void Init_Vad_Rob(VadRobRec *Vr)
{
    VadRobRec &VadRob = *Vr;
    VadRob = VadRobRec{};
    for (int b = 0; b <= Total; b++) {
        VadRob.CurMin[b] = NoMinimum;
        VadRob.Floor[b] = NoMinimum;
        for (int i = 0; i < RobFloorSubs; i++)
            VadRob.SubMin[i][b] = NoMinimum;
    }
}

int Comp_Vad_Rob(VadRobRec *Vr, const double *Dpnt, const double *CurAcf)
{
    VadRobRec &VadRob = *Vr;
    double Signal[RobHistLen + FRAME_LEN];
    for (int i = 0; i < RobHistLen; i++)
        Signal[i] = VadRob.Hist[i];
    for (int i = 0; i < FRAME_LEN; i++)
        Signal[RobHistLen + i] = Dpnt[i];
    for (int i = 0; i < RobHistLen; i++)
        VadRob.Hist[i] = Signal[FRAME_LEN + i];

    double Block[Blocks][RobBands + 1];
    double Sum[HalfLen + 1] = {};
    for (int i = 0; i < Blocks; i++) {
        double x[BlockLen], Power[HalfLen + 1];
        for (int n = 0; n < BlockLen; n++)
            x[n] = Signal[BlockHop * i + n] * (0.5 - 0.5 * Cos512(4 * n));
        Block_Power(x, Power);
        for (int k = 0; k <= HalfLen; k++)
            Sum[k] += Power[k];
        Band_Energies(Power, Block[i]);
    }
    double Frame[RobBands + 1];
    for (int b = 0; b <= Total; b++)
        Frame[b] = 0.25 * (((Block[0][b] + Block[1][b]) + Block[2][b]) + Block[3][b]);

    const bool Tone = Tone_Present(Sum);
    DBG("\n%s", Tone ? "tone " : "");
    const bool Starting = VadRob.Frames < StartFrames;
    const bool Raw = Tone || Starting || Above_Floor(VadRob, Frame, Block);
    const bool Drop = !Raw && Frame[Total] < DropRatio * VadRob.Floor[Total];
    Update_Floor(VadRob, Frame, Tone);
    if (Starting) VadRob.Frames++;

    if (Raw) {
        VadRob.SpeechRun++;
        const int Hang = VadRob.SpeechRun > 1 ? HangLong : HangShort;
        if (VadRob.Hangover < Hang) VadRob.Hangover = static_cast<int16_t>(Hang);
        return 1;
    }
    VadRob.SpeechRun = 0;
    if (Drop) {
        if (VadRob.Hangover < HangDrop) VadRob.Hangover = HangDrop;
        return 1;
    }
    if (VadRob.Hangover > 0) {
        VadRob.Hangover--;
        return 1;
    }
    double Lpc[LPC_ORDER], k2;
    return Too_Loud(VadRob, Durbin(Lpc, CurAcf + 1, CurAcf[0], &k2)) ? 1 : 0;
}
