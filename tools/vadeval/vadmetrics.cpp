// SPDX-License-Identifier: BSD-2-Clause
// What silence compression does to speech with pauses in noise; see
// vadmetrics.h.
#include "vadmetrics.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <lbc/lbc.h>

#include "codec/lbctypes.h"
#include "codec/lpc2.h"
#include "codec/lsp2.h"
#include "codec/tab2.h"
#include "codec/util2.h"
#include "dsp.h"
#include "measures.h"

namespace vadeval {

// Scores what the codec did to a mixture against the clean speech and the noise that went into it.
// MakeMixture prepares the input and its band-passed parts, RunCodec turns the input into frame
// types, decoded samples and a byte count, and Measure combines the two. The measures share one
// clock, that of the input: frame f covers 240 samples from 240 f - 60. LpcModelError and
// SidModelError need no coded run; both fit one filter to a whole signal and compare it with the
// signal's own spectrum in the bands below.
const double kSpectrumEdges[kSpectrumBands + 1] = {150,  200,  250,  315,  400,  500,  630, 800,
                                                   1000, 1250, 1600, 2000, 2500, 3150, 3400};

namespace {

// Bins are 31.25 Hz apart, fine enough that even the narrowest bands hold one: 200-250 Hz gets bin
// 7, at 218.75 Hz.
constexpr int kFftLen = 256;
constexpr double kBinHz = static_cast<double>(kRate) / kFftLen;
constexpr int kBlock = 40;             // 5 ms: the resolution of the onsets
constexpr size_t kGapBlocks = 60;      // 300 ms without speech before an onset
constexpr double kClearly = 4.0;       // 6 dB

// First input sample of coded frame f.
long FrameStart(size_t f) { return static_cast<long>(f * kFrame) - kDelay; }

double Db(double ratio) { return 10.0 * std::log10(ratio); }

// Energy of x over [first, first + n), 0 outside x.
double Energy(const std::vector<double> &x, long first, long n)
{
    double e = 0.0;
    // A window partly outside x counts only the part inside: first = -60 with n = 240 sums samples
    // 0 to 179.
    for (long i = std::max(first, 0L); i < std::min(first + n, static_cast<long>(x.size())); i++)
        e += x[i] * x[i];
    return e;
}

// The decoded speech lined up with the input (decoded n + 60 is input n).
std::vector<double> Aligned(const std::vector<int16_t> &decoded, size_t n)
{
    std::vector<double> y(n, 0.0);
    // Samples with no decoded counterpart stay 0. With n = 500, two frames decode to 480 samples,
    // so y is filled up to sample 419.
    for (size_t i = 0; i + kDelay < decoded.size() && i < n; i++) y[i] = decoded[i + kDelay];
    return y;
}

bool InPause(const Scene &s, long first, long end)
{
    // The frame must lie wholly within one pause; a frame across a pause's edge does not count, so
    // speech at the edge stays out of the pause figures.
    for (const auto &p : s.pauses)
        if (first >= static_cast<long>(p.first) && end <= static_cast<long>(p.second)) return true;
    return false;
}

std::vector<double> PowerToBands(const std::vector<double> &power)
{
    std::vector<double> bands(kSpectrumBands, 0.0);
    for (size_t k = 0; k < power.size(); k++) {
        const double f = k * kBinHz;
        // The intervals are half-open, so a bin on an edge counts once: bin 8, at exactly 250 Hz,
        // goes to the band from 250 to 315 Hz. Bins below 150 Hz or from 3400 Hz up are dropped.
        for (int b = 0; b < kSpectrumBands; b++)
            if (f >= kSpectrumEdges[b] && f < kSpectrumEdges[b + 1]) bands[b] += power[k];
    }
    return bands;
}

// Per band: 10 log10(a / b) less the level, 10 log10(sum a / sum b).
std::vector<double> ShapeError(const std::vector<double> &a, const std::vector<double> &b)
{
    double sa = 0.0, sb = 0.0;
    for (int i = 0; i < kSpectrumBands; i++) {
        sa += a[i];
        sb += b[i];
    }
    std::vector<double> e(kSpectrumBands);
    // A common gain cancels: if a is 2 b in every band, each term is 3 dB - 3 dB = 0. The bands of
    // both spectra must be above zero, or the logarithms are not finite.
    for (int i = 0; i < kSpectrumBands; i++) e[i] = Db(a[i] / b[i]) - Db(sa / sb);
    return e;
}

// Input samples, half-open. While Onsets is still scanning, an end of -1 marks a talkspurt that
// has not closed; it is filled in before the list is returned.
struct Onset {
    long start, end;   // the first speech sample, the end of its talkspurt
};

// Onsets of the clean speech (5 ms blocks whose energy in the band is 6 dB
// above the noise's mean) after 300 ms without speech, past the settling
// time.
std::vector<Onset> Onsets(const Mixture &m)
{
    const size_t blocks = m.speechBand.size() / kBlock;
    // The mean noise energy per sample, taken over the whole track and scaled to a block of 40
    // samples so that it compares directly with a block's speech energy.
    const double noise = Energy(m.noiseBand, 0, static_cast<long>(m.noiseBand.size())) /
                         static_cast<double>(m.noiseBand.size()) * kBlock;
    std::vector<bool> speech(blocks);
    for (size_t b = 0; b < blocks; b++)
        speech[b] = Energy(m.speechBand, static_cast<long>(b * kBlock), kBlock) > kClearly * noise;
    std::vector<Onset> onsets;
    size_t quiet = kGapBlocks;
    for (size_t b = 0; b < blocks; b++) {
        if (!speech[b]) {
            // The equality closes a talkspurt once, at the 60th quiet block, and puts its end back
            // at the first of them: b = 559 gives block 500, sample 20000. Shorter gaps leave the
            // talkspurt open.
            if (++quiet == kGapBlocks && !onsets.empty() && onsets.back().end < 0)
                onsets.back().end = static_cast<long>((b - kGapBlocks + 1) * kBlock);
            continue;
        }
        // Speech that starts before sample 16000 is no onset, and as it resets quiet, neither is
        // the rest of its talkspurt after that time.
        if (quiet >= kGapBlocks && b * kBlock >= kSettleSeconds * kRate)
            onsets.push_back({static_cast<long>(b * kBlock), -1});
        quiet = 0;
    }
    if (!onsets.empty() && onsets.back().end < 0)
        onsets.back().end = static_cast<long>(blocks * kBlock);
    return onsets;
}

// Samples of the onset's talkspurt replaced by comfort noise before the
// first active frame.
long Clipped(const Coded &run, const Onset &o)
{
    // The frame that holds the onset: start = 16000 gives 16060 / 240 = 66, which covers samples
    // 15780 to 16019.
    size_t f = static_cast<size_t>((o.start + kDelay) / kFrame);
    while (f < run.types.size() && run.Noise(f) && FrameStart(f + 1) < o.end) f++;
    // If frame 66 is active, its start lies before the onset and the loss is 0. If the first
    // active frame is 67, starting at 16020, 20 samples are lost.
    if (f < run.types.size() && !run.Noise(f)) return std::max(0L, FrameStart(f) - o.start);
    // No active frame came before the talkspurt's end, so all of it counts as lost.
    return o.end - o.start;
}

}  // namespace

Coded RunCodec(const std::vector<int16_t> &pcm, int rate, int flags, double sidGainBoost)
{
    Coded c;
    lbc_encoder *enc = lbc_encoder_create(rate, flags);
    lbc_decoder *dec = lbc_decoder_create(0);
    // Written straight into the encoder's state, before the first frame is coded, so that it holds
    // for the whole run.
    if (sidGainBoost > 0.0) enc->CodCng.SidGainBoost = sidGainBoost;
    // A last part shorter than a frame is not coded, so decoded can be shorter than pcm.
    const size_t frames = pcm.size() / kFrame;
    c.decoded.resize(frames * kFrame);
    // Encoder and decoder carry state from frame to frame, so the frames must pass through both in
    // order.
    for (size_t f = 0; f < frames; f++) {
        uint8_t bits[LBC_MAX_FRAME_BYTES];
        const int n = lbc_encode(enc, &pcm[f * kFrame], bits);
        c.types.push_back(bits[0] & 3);
        c.bytes += static_cast<size_t>(n);
        lbc_decode(dec, bits, static_cast<size_t>(n), &c.decoded[f * kFrame]);
    }
    lbc_encoder_destroy(enc);
    lbc_decoder_destroy(dec);
    return c;
}

Mixture MakeMixture(Scene scene, std::vector<double> noise)
{
    Mixture m;
    m.input = Mix(scene.speech, noise);
    m.speechBand = quality::BandPass(scene.speech, kBandLow, kBandHigh);
    m.noiseBand = quality::BandPass(noise, kBandLow, kBandHigh);
    // The moves come last because the lines above still read the speech and the noise.
    m.scene = std::move(scene);
    m.noise = std::move(noise);
    return m;
}

std::vector<double> BandSpectrum(const std::vector<double> &x, const std::vector<size_t> &frames)
{
    static const std::vector<double> window = quality::HannWindow(kFrame);
    std::vector<double> power(kFftLen / 2, 0.0);
    for (size_t f : frames) {
        std::vector<double> w(kFrame, 0.0);
        const long first = FrameStart(f);
        for (int i = 0; i < kFrame; i++)
            if (first + i >= 0 && first + i < static_cast<long>(x.size())) w[i] = x[first + i] * window[i];
        const std::vector<double> mag = quality::MagnitudeSpectrum(w, kFftLen);
        // Powers are summed, not averaged, so the result grows with the number of frames.
        // ShapeError takes that level out again.
        for (int k = 0; k < kFftLen / 2; k++) power[k] += mag[k] * mag[k];
    }
    return PowerToBands(power);
}

// The error per band of the all-pole model 1/A(z), A(z) = 1 + sum a[i]
// z^-i, against the long-term spectrum of x's frames.
std::vector<double> ModelError(const quality::Lpc &a, const std::vector<double> &x,
                               const std::vector<size_t> &frames)
{
    std::vector<double> model(kFftLen / 2);
    for (int k = 0; k < kFftLen / 2; k++) {
        const double w = 2.0 * std::numbers::pi * k / kFftLen;
        double re = 0.0, im = 0.0;
        for (int i = 0; i <= quality::kLpcOrder; i++) {
            re += a[i] * std::cos(w * i);
            im -= a[i] * std::sin(w * i);
        }
        // The model's power response, 1 / |A|^2, at the same bins as the measured spectrum, so
        // both fall into the bands alike.
        model[k] = 1.0 / (re * re + im * im);
    }
    return ShapeError(PowerToBands(model), BandSpectrum(x, frames));
}

std::vector<double> LpcModelError(const std::vector<double> &x)
{
    static const std::vector<double> window = quality::HannWindow(kFrame);
    std::vector<size_t> frames;
    quality::Autocorr r{};
    // Starts at 1 because frame 0 would begin at sample -60, and the copy below indexes x without
    // a bounds test.
    for (size_t f = 1; FrameStart(f) + kFrame <= static_cast<long>(x.size()); f++) {
        frames.push_back(f);
        std::vector<double> w(kFrame);
        for (int i = 0; i < kFrame; i++) w[i] = x[FrameStart(f) + i] * window[i];
        const quality::Autocorr rf = quality::Autocorrelation(w);
        // Summing the autocorrelations before solving gives one filter for the long-term spectrum,
        // in which louder frames weigh more.
        for (int k = 0; k <= quality::kLpcOrder; k++) r[k] += rf[k];
    }
    return ModelError(quality::LevinsonDurbin(r), x, frames);
}

std::vector<double> SidModelError(const std::vector<double> &x)
{
    // Created for its analysis state only; no frame is encoded with it.
    lbc_encoder *enc = lbc_encoder_create(LBC_RATE_63, 0);
    CodStatRec &cs = enc->CodStat;
    double r[LPC_ORDER + 1] = {};
    std::vector<size_t> frames;
    for (size_t f = 0; (f + 1) * kFrame <= x.size(); f++) {
        double buf[kFrame], unq[SUBFRAMES * LPC_ORDER], acf[SUBFRAMES * (LPC_ORDER + 1)];
        for (int i = 0; i < kFrame; i++) buf[i] = x[f * kFrame + i];
        Rem_Dc(&cs, buf, 1);
        Comp_Lpc(unq, acf, cs.SpeechHist, buf, &cs.SineDet);
        // Comp_Lpc is given the history as it stood before this frame, so the shift has to follow
        // it.
        Mem_Shift(cs.SpeechHist, buf);
        for (int s = 0; s < SUBFRAMES; s++)
            for (int k = 0; k <= LPC_ORDER; k++) r[k] += acf[(LPC_ORDER + 1) * s + k];
        // Frame 0 adds to the autocorrelations but is left out of the comparison, where its first
        // 60 samples would lie before x.
        if (f > 0) frames.push_back(f);
    }
    lbc_encoder_destroy(enc);
    double lpc[LPC_ORDER], k2, lsp[LPC_ORDER], qlpc[SUBFRAMES * LPC_ORDER];
    Durbin(lpc, r + 1, r[0], &k2);
    AtoLsp(lsp, lpc, LspDcTable);
    Lsp_Inq(lsp, LspDcTable, Lsp_Qnt(lsp, LspDcTable), 0);
    // With the same LSPs at both ends, interpolation gives every subframe the same filter, so only
    // the first set in qlpc is read below.
    Lsp_Int(qlpc, lsp, lsp);
    quality::Lpc a{};
    a[0] = 1.0;
    // The codec's coefficients predict the sample and have the opposite sign to the A(z) that
    // ModelError expects.
    for (int i = 0; i < LPC_ORDER; i++) a[i + 1] = -qlpc[i];
    return ModelError(a, x, frames);
}

Figures Measure(const Mixture &m, const Coded &run, std::vector<double> *bandError)
{
    Figures g;
    const size_t n = m.input.size();
    const std::vector<double> y = Aligned(run.decoded, n);
    const std::vector<double> yBand = quality::BandPass(y, kBandLow, kBandHigh);
    std::vector<double> x(m.input.begin(), m.input.end());

    std::vector<size_t> cn, speechStarts;
    double cnEnergy = 0.0, noiseEnergy = 0.0;
    size_t speechAsNoise = 0, saved = 0;
    // From frame 1 on, first is at least 180, so its cast to an unsigned start below is valid.
    for (size_t f = 1; f < run.types.size(); f++) {
        const long first = FrameStart(f);
        const double s = Energy(m.speechBand, first, kFrame);
        const double e = Energy(m.noiseBand, first, kFrame);
        if (s > kClearly * e) {
            g.speechFrames++;
            speechAsNoise += run.Noise(f);
            speechStarts.push_back(static_cast<size_t>(first));
        }
        // Tested apart from the speech test above: a frame may be neither, such as weak speech
        // outside the pauses.
        if (first >= kSettleSeconds * kRate && InPause(m.scene, first, first + kFrame)) {
            g.pauseFrames++;
            if (run.Noise(f)) {
                saved++;
                cn.push_back(f);
                cnEnergy += Energy(yBand, first, kFrame);
                noiseEnergy += e;
            }
        }
    }
    g.cnFrames = cn.size();
    g.pauseSaved = g.pauseFrames ? static_cast<double>(saved) / g.pauseFrames : 0.0;
    g.speechAsNoise = g.speechFrames ? static_cast<double>(speechAsNoise) / g.speechFrames : 0.0;
    // Without comfort noise in the pauses there is nothing to compare: the level and spectrum
    // figures stay 0 and bandError is left untouched.
    if (!cn.empty()) {
        g.cnLevel = Db(cnEnergy / noiseEnergy);
        const std::vector<double> e = ShapeError(BandSpectrum(y, cn), BandSpectrum(m.noise, cn));
        double sum = 0.0;
        for (double v : e) sum += v * v;
        g.cnSpectrum = std::sqrt(sum / kSpectrumBands);
        if (bandError) *bandError = e;
    }

    const std::vector<Onset> onsets = Onsets(m);
    g.onsets = onsets.size();
    for (const Onset &o : onsets) {
        const double ms = Clipped(run, o) * 1000.0 / kRate;
        g.clipMean += ms / onsets.size();
        g.clipMax = std::max(g.clipMax, ms);
    }
    g.fwSnr = quality::Summarise(quality::ScoreFrames(x, y, speechStarts, quality::kFullMelBand))
                  .fwSegSnr;
    // Bits over the run's duration at 30 ms a frame: 24 bytes in every frame would give 6.4 kbps.
    g.kbps = run.bytes * 8.0 / (run.types.size() * 0.030) / 1000.0;
    return g;
}

double ResumeSeconds(const Coded &run, size_t at)
{
    constexpr size_t kRun = 10;
    size_t count = 0;
    for (size_t f = 1; f < run.types.size(); f++) {
        if (FrameStart(f) < static_cast<long>(at)) continue;
        count = run.Noise(f) ? count + 1 : 0;
        // f is the tenth frame of the run, so the run began at f - 9. With at = 16000 and noise
        // frames 70 to 79, it began at sample 16740, which returns 0.0925 s.
        if (count == kRun) return (FrameStart(f + 1 - kRun) - static_cast<long>(at)) / double(kRate);
    }
    return -1.0;
}

}  // namespace vadeval
