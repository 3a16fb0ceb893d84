// SPDX-License-Identifier: BSD-2-Clause
// Noise-robust voice activity detector: the band energies of four short
// blocks per frame against noise floors that follow their minima, with a
// tone detector and a hangover. It declares noise only where the comfort
// noise can match the noise's level.
#include <array>
#include <cmath>

#include "cng/vadrob2.h"
#include "codec/lanes.h"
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

// The mean bin power of white noise at -62 dBov (32768^2 10^-6.2 times the
// window's 48): the lowest floor per bin.
constexpr double FloorPerBin = 32520.0;

// The floor is the minimum over RobFloorSubs sub-windows of FloorSubLen
// frames and the one under way: 1.2 to 1.44 s.
constexpr int FloorSubLen = 8;
// No minimum yet: above any energy (a full-scale band holds less than
// 1e14), and far enough below the largest double for the bounds and
// margins times it.
constexpr double NoMinimum = 1e300;
// The noise energy's adaptation per noise frame, and its bounds as energy
// ratios to the floor: the floor, the minimum of a fluctuating energy, lies
// below its mean; the noise is kept from 2 to 8 dB above it.
constexpr double NoiseAdapt = 0.1;
constexpr double NoiseLow = 1.585, NoiseHigh = 6.31;
// The bands' mean deviation from their noise (dB): its adaptation per noise
// frame, its start and its bounds.
constexpr double DevAdapt = 0.05, DevInit = 1.5, DevMin = 1.0, DevMax = 4.0;

// Speech, in dB above the noise: the mean over the bands, a band of the
// frame (at least BandMargin, or BandDevs deviations), a band of one
// block (an energy ratio).
constexpr double MeanMargin = 3.0;
constexpr double BandMargin = 6.0, BandDevs = 3.0;
constexpr double BlockRatio = 15.85;  // 12 dB
// A mean this far below the noise is a drop of the noise.
constexpr double DropMargin = -6.0;

// Tones: a bin of the frame's spectrum, between 312 and 3375 Hz, that
// stands out by 20 dB against the bins three away on both sides.
constexpr int ToneLow = 5, ToneHigh = 54;
constexpr double ToneRatio = 100.0;

// The first frames are speech, while the floor fills.
constexpr int StartFrames = 4;
// Hangovers after a run of speech frames, after a lone one, after a drop.
constexpr int HangLong = 8, HangShort = 3, HangDrop = 3;

// The SID quantiser's input that its top level (index 63, gain 344)
// reproduces, and the hysteresis above it in which noise turns too loud:
// at 3.5 dB, back at 3 dB.
constexpr double SidTop = 344.0 * 344.0;
constexpr double LoudOn = 2.239 * SidTop, LoudOff = 1.995 * SidTop;  // 3.5 and 3 dB
// SidLevel follows the noise frames slowly, and jumps to a frame 6 dB
// away from it (a step of the noise).
constexpr double SidAdapt = 0.05, SidJump = 4.0;

double Cos512(int k) { return CosineTable[k & 511]; }
double Sin512(int k) { return CosineTable[(k - 128) & 511]; }

// The 6-bit reversal of each index, the FFT's input order.
constexpr std::array<int, HalfLen> BitReversed = [] {
    std::array<int, HalfLen> r{};
    for (int n = 0; n < HalfLen; n++)
        for (int b = 0; b < 6; b++)
            r[n] |= ((n >> b) & 1) << (5 - b);
    return r;
}();

// Power[k][i] = |X_i(k)|^2, k = 0..64, of the 128-point DFT of each block
// i of Signal (Hann-windowed): a 64-point complex FFT of each block's even
// (real part) and odd samples (imaginary part), then split into the
// spectrum of the real block. The four blocks go side by side in the lanes.
struct Block_Power_Kernel {
    template <class V>
    LBC_INLINE static void Run(const double *Signal, double (*Power)[Blocks])
    {
        constexpr int W = Width<V>, N = Blocks / W;
        V Re[HalfLen][N], Im[HalfLen][N];
        for (int n = 0; n < HalfLen; n++) {
            const int r = BitReversed[n];
            const double w0 = 0.5 - 0.5 * Cos512(8 * n), w1 = 0.5 - 0.5 * Cos512(8 * n + 4);
            for (int v = 0; v < N; v++) {
                for (int l = 0; l < W; l++) {
                    const double *x = Signal + BlockHop * (W * v + l) + 2 * n;
                    Re[r][v][l] = x[0] * w0;
                    Im[r][v][l] = x[1] * w1;
                }
            }
        }
        for (int Len = 2; Len <= HalfLen; Len *= 2) {
            const int Half = Len / 2, Step = 512 / Len;
            for (int j = 0; j < Half; j++) {
                const V c = Splat<V>(Cos512(j * Step)), s = Splat<V>(Sin512(j * Step));
                for (int g = j; g < HalfLen; g += Len) {
                    for (int v = 0; v < N; v++) {
                        V &ar = Re[g][v], &ai = Im[g][v], &br = Re[g + Half][v], &bi = Im[g + Half][v];
                        const V tr = c * br + s * bi;
                        const V ti = c * bi - s * br;
                        br = ar - tr;
                        bi = ai - ti;
                        ar = ar + tr;
                        ai = ai + ti;
                    }
                }
            }
        }
        const V Half = Splat<V>(0.5);
        for (int k = 0; k <= HalfLen; k++) {
            const int p = k & (HalfLen - 1), m = (HalfLen - k) & (HalfLen - 1);
            const V c = Splat<V>(Cos512(4 * k)), s = Splat<V>(Sin512(4 * k));
            for (int v = 0; v < N; v++) {
                const V Er = Half * (Re[p][v] + Re[m][v]), Ei = Half * (Im[p][v] - Im[m][v]);
                const V Or = Half * (Im[p][v] + Im[m][v]), Oi = Half * (Re[m][v] - Re[p][v]);
                const V Xr = Er + (c * Or + s * Oi);
                const V Xi = Ei + (c * Oi - s * Or);
                Store<V>(&Power[k][W * v], Xr * Xr + Xi * Xi);
            }
        }
    }
};

// Block[i][b] = the energy of band b in block i.
void Band_Energies(const double (*Power)[Blocks], double (*Block)[RobBands])
{
    for (int b = 0; b < RobBands; b++) {
        for (int i = 0; i < Blocks; i++) {
            double e = 0.0;
            for (int k = BandEdge[b]; k < BandEdge[b + 1]; k++)
                e += Power[k][i];
            Block[i][b] = e;
        }
    }
}

// The band's energy in white noise at -62 dBov.
double Lowest_Floor(int b) { return FloorPerBin * (BandEdge[b + 1] - BandEdge[b]); }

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
    for (int b = 0; b < RobBands; b++) {
        double &s = VadRob.Smooth[b];
        s = First ? Frame[b] : 0.5 * s + 0.5 * Frame[b];
    }
    if (Tone) return;
    for (int b = 0; b < RobBands; b++) {
        const double s = VadRob.Smooth[b];
        if (s < VadRob.CurMin[b]) VadRob.CurMin[b] = s;
        double m = VadRob.CurMin[b];
        for (int i = 0; i < RobFloorSubs; i++)
            if (VadRob.SubMin[i][b] < m) m = VadRob.SubMin[i][b];
        VadRob.Floor[b] = m > Lowest_Floor(b) ? m : Lowest_Floor(b);
    }
    if (++VadRob.SubCount == FloorSubLen) {
        for (int b = 0; b < RobBands; b++) {
            VadRob.SubMin[VadRob.SubIndex][b] = VadRob.CurMin[b];
            VadRob.CurMin[b] = NoMinimum;
        }
        VadRob.SubIndex = static_cast<int16_t>((VadRob.SubIndex + 1) % RobFloorSubs);
        VadRob.SubCount = 0;
    }
}

// Keeps each band's noise energy between NoiseLow and NoiseHigh times its
// floor.
void Bound_Noise(VadRobRec &VadRob)
{
    for (int b = 0; b < RobBands; b++) {
        const double Lo = NoiseLow * VadRob.Floor[b], Hi = NoiseHigh * VadRob.Floor[b];
        double &n = VadRob.Noise[b];
        n = n < Lo ? Lo : n > Hi ? Hi : n;
    }
}

// A drop of the noise: the floor and the noise go down to the frame at
// once.
void Reseat_Noise(VadRobRec &VadRob, const double *Frame)
{
    for (int b = 0; b < RobBands; b++) {
        const double e = Frame[b] > Lowest_Floor(b) ? Frame[b] : Lowest_Floor(b);
        VadRob.Smooth[b] = Frame[b];
        if (Frame[b] < VadRob.CurMin[b]) VadRob.CurMin[b] = Frame[b];
        if (e < VadRob.Floor[b]) VadRob.Floor[b] = e;
        VadRob.Noise[b] = NoiseLow * VadRob.Floor[b];
    }
}

// Snr[b] = the frame's level above the noise in band b, dB (an energy
// below the lowest floor counts as that floor); returns their mean.
double Band_Snr(const VadRobRec &VadRob, const double *Frame, double *Snr)
{
    double Sum = 0.0;
    for (int b = 0; b < RobBands; b++) {
        const double e = Frame[b] > Lowest_Floor(b) ? Frame[b] : Lowest_Floor(b);
        Snr[b] = 10.0 * std::log10(e / VadRob.Noise[b]);
        Sum += Snr[b];
    }
    return Sum / RobBands;
}

// Whether the mean, a band of the frame or a band of one block rose above
// the noise by its margin.
bool Above_Noise(const VadRobRec &VadRob, double MeanSnr, const double *Snr,
                 const double (*Block)[RobBands])
{
    if (MeanSnr > MeanMargin) return true;
    for (int b = 0; b < RobBands; b++) {
        const double Dev = BandDevs * VadRob.Dev[b];
        if (Snr[b] > (Dev > BandMargin ? Dev : BandMargin)) return true;
        for (int i = 0; i < Blocks; i++)
            if (Block[i][b] > BlockRatio * VadRob.Noise[b]) return true;
    }
    return false;
}

// A noise frame moves each band's noise energy and deviation toward it.
void Learn_Noise(VadRobRec &VadRob, const double *Frame, const double *Snr)
{
    for (int b = 0; b < RobBands; b++) {
        VadRob.Noise[b] += NoiseAdapt * (Frame[b] - VadRob.Noise[b]);
        const double d = Snr[b] < 0.0 ? -Snr[b] : Snr[b];
        double &Dev = VadRob.Dev[b];
        Dev += DevAdapt * (d - Dev);
        Dev = Dev < DevMin ? DevMin : Dev > DevMax ? DevMax : Dev;
    }
    Bound_Noise(VadRob);
}

// Whether noise whose frame leaves the LPC residual energy Ener is too loud
// for the comfort noise, with SidLevel following the noise frames' level.
bool Too_Loud(VadRobRec &VadRob, double Ener)
{
    const double Sid = Ener * fact[1] * RobSidGainBoost;
    double &Level = VadRob.SidLevel;
    if (Sid > SidJump * Level || SidJump * Sid < Level)
        Level = Sid;
    else
        Level += SidAdapt * (Sid - Level);
    VadRob.Loud = VadRob.SidLevel > (VadRob.Loud ? LoudOff : LoudOn) ? 1 : 0;
    return VadRob.Loud != 0;
}

}  // namespace

void Init_Vad_Rob(VadRobRec *Vr)
{
    VadRobRec &VadRob = *Vr;
    VadRob = VadRobRec{};
    for (int b = 0; b < RobBands; b++) {
        VadRob.CurMin[b] = NoMinimum;
        VadRob.Floor[b] = NoMinimum;
        for (int i = 0; i < RobFloorSubs; i++)
            VadRob.SubMin[i][b] = NoMinimum;
        VadRob.Dev[b] = DevInit;
    }
    VadRob.Loud = 1;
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

    double Power[HalfLen + 1][Blocks], Block[Blocks][RobBands], Sum[HalfLen + 1];
    With_Lanes<Block_Power_Kernel>(static_cast<const double *>(Signal), Power);
    Band_Energies(Power, Block);
    for (int k = 0; k <= HalfLen; k++)
        Sum[k] = ((Power[k][0] + Power[k][1]) + Power[k][2]) + Power[k][3];
    double Frame[RobBands];
    for (int b = 0; b < RobBands; b++)
        Frame[b] = 0.25 * (((Block[0][b] + Block[1][b]) + Block[2][b]) + Block[3][b]);

    const bool Tone = Tone_Present(Sum);
    const bool Starting = VadRob.Frames < StartFrames;
    Update_Floor(VadRob, Frame, Tone);
    Bound_Noise(VadRob);
    if (Starting) VadRob.Frames++;
    double Snr[RobBands];
    const double MeanSnr = Band_Snr(VadRob, Frame, Snr);

    if (Tone || Starting || Above_Noise(VadRob, MeanSnr, Snr, Block)) {
        if (VadRob.SpeechRun < 2) VadRob.SpeechRun++;
        const int Hang = VadRob.SpeechRun > 1 ? HangLong : HangShort;
        if (VadRob.Hangover < Hang) VadRob.Hangover = static_cast<int16_t>(Hang);
        return RobSpeech;
    }
    VadRob.SpeechRun = 0;
    if (MeanSnr < DropMargin) {
        Reseat_Noise(VadRob, Frame);
        if (VadRob.Hangover < HangDrop) VadRob.Hangover = HangDrop;
        return RobSpeech;
    }
    if (VadRob.Hangover > 0) {
        VadRob.Hangover--;
        return RobSpeech;
    }
    Learn_Noise(VadRob, Frame, Snr);
    double Lpc[LPC_ORDER], k2;
    return Too_Loud(VadRob, Durbin(Lpc, CurAcf + 1, CurAcf[0], &k2)) ? RobLoudNoise : RobNoise;
}
