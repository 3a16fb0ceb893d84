// SPDX-License-Identifier: BSD-2-Clause
// train: one design round of the codec's trained tables, or a quality
// measurement of the tables it is linked with. tools/train/train.sh runs the
// rounds (write the tables, rebuild, run again) and documents the corpus.
//
//   train design [--lsp refine|scratch] [--acb] [--gain170] [--align N]
//                [--speeds S,S,...] [--weight NAME=F]... [--out FILE] speech.raw...
//   train heldout speech.raw...
//
// design encodes the training files with the linked tables, at 6.3 kbit/s
// for the LSP design and at both rates for the gain tables (or with no
// --lsp), prints the criteria they reach, and with --out writes the
// next tables: the LSP codebooks refined or designed from scratch (--lsp),
// the gain tables updated (--acb), the enhancement gains chosen
// (--gain170); the other tables are copied. --align N uses every file N
// times, at frame alignments 240/N samples apart. --speeds gives the LSP
// design every file at each speed (thousandths: 1000 is the file as it is,
// 1100 played 10% faster), --weight scales a file's share of the LSP design
// (all its copies). heldout prints the LSP quantiser's error and spectral
// distortion (all frames, then the speech frames alone) and the segmental
// SNR of each file coded and decoded at both rates with the postfilters off.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <numbers>

#include "codec/lbctypes.h"
#include "codec/lsp2.h"
#include "codec/tab2.h"
#include "codec/util2.h"
#include "lbcinput.h"
#include "train.h"

namespace train {

namespace {

// What the design taps of one encoding pass collect into.
struct Collector {
    PassStats *Stats = nullptr;
    bool Acelp = false;                    // the enhanced 5.3 kbit/s subframes too
    std::vector<LspFrame> *Lsp = nullptr;  // every frame's LSP quantisation
};

void OnAcbk(void *ctx, const double *Corr, int Table, int Row)
{
    PassStats &s = *static_cast<Collector *>(ctx)->Stats;
    s.AcbCrit[Table] += DotProd(Corr, &AcbkGainTablePtr[Table][20 * Row], 20);
    s.AcbSubframes[Table]++;
    AcbCell &c = s.Acb[Table][Row];
    for (int j = 0; j < Taps; j++) {
        c.T[j] += Corr[j];
        c.H[j][j] += 2.0 * Corr[5 + j];
    }
    for (int i = 1, m = 10; i < Taps; i++)
        for (int j = 0; j < i; j++, m++) {
            c.H[i][j] += Corr[m];
            c.H[j][i] += Corr[m];
        }
    c.Count++;
}

void OnAcelp(void *ctx, const double *Target, const double *Resp, int EnhLag, int AcbGainIndex)
{
    const Collector &col = *static_cast<Collector *>(ctx);
    if (!col.Acelp || EnhLag > 57) return;  // not enhanced
    AcelpFrame f;
    std::memcpy(f.Target, Target, sizeof f.Target);
    std::memcpy(f.Resp, Resp, sizeof f.Resp);
    f.EnhLag = EnhLag;
    f.Row = AcbGainIndex;
    col.Stats->Acelp.push_back(f);
}

using Encoder = std::unique_ptr<lbc_encoder, decltype(&lbc_encoder_destroy)>;
using Decoder = std::unique_ptr<lbc_decoder, decltype(&lbc_decoder_destroy)>;

// A fresh encoder as the design uses it: high-pass on, VAD off.
Encoder NewEncoder(int rate)
{
    Encoder enc(lbc_encoder_create(rate, 0), lbc_encoder_destroy);
    if (!enc) Fail("cannot create an encoder");
    return enc;
}

// The samples of one frame (integer values) as the API takes them.
void ToPcm(const double *x, int16_t *pcm)
{
    for (int i = 0; i < FRAME_LEN; i++) pcm[i] = static_cast<int16_t>(x[i]);
}

// The frame as the LSP quantiser sees it: the unquantised LSP vector, its
// weights and the residual after the mean and the prediction from the
// previous quantised vector.
LspFrame LspOf(const double *lsp, const double *prev)
{
    LspFrame f;
    std::memcpy(f.Lsp, lsp, sizeof f.Lsp);
    Lsp_Weights(lsp, f.W);
    for (int k = 0; k < LPC_ORDER; k++)
        f.X[k] = (lsp[k] - LspDcTable[k]) - 0.375 * (prev[k] - LspDcTable[k]);
    return f;
}

// After each LSP quantisation: the frame, with the vector decoded from the
// index sent.
void OnLsp(void *ctx, const double *Lsp, const double *PrevLsp, int32_t LspIndex)
{
    LspFrame f = LspOf(Lsp, PrevLsp);
    Lsp_Inq(f.Qnt, PrevLsp, LspIndex, 0);
    static_cast<Collector *>(ctx)->Lsp->push_back(f);
}

// Spectral distortion (dB) of a frame: the rms over 256 frequencies in
// (0, pi) of the difference of the log spectra of the LPC filters of its
// unquantised and decoded LSP vectors.
double SpectralDistortion(const LspFrame &f)
{
    double a[LPC_ORDER], b[LPC_ORDER];
    std::memcpy(a, f.Lsp, sizeof a);
    std::memcpy(b, f.Qnt, sizeof b);
    LsptoA(a);
    LsptoA(b);
    auto power = [](const double *c, double w) {
        double re = 1.0, im = 0.0;
        for (int k = 1; k <= LPC_ORDER; k++) {
            re -= c[k - 1] * std::cos(k * w);
            im += c[k - 1] * std::sin(k * w);
        }
        return re * re + im * im;
    };
    constexpr int Points = 256;
    double sum = 0.0;
    for (int i = 0; i < Points; i++) {
        const double w = std::numbers::pi * (i + 0.5) / Points;
        const double d = 10.0 * std::log10(power(a, w) / power(b, w));
        sum += d * d;
    }
    return std::sqrt(sum / Points);
}

constexpr int SnrDelay = 60;  // the encoder's look-ahead

std::vector<std::string> Args(int argc, char **argv, int from)
{
    return std::vector<std::string>(argv + from, argv + argc);
}

// Gives every file the same weight in the LSP design, whatever its length,
// times its weight factor (scaling a frame's weights scales its error and
// leaves its nearest row): the copies of a file at other alignments and
// speeds count as files of their own.
void BalanceFiles(const std::vector<Speech> &corpus, const std::map<std::string, double> &factor,
                  std::vector<LspFrame> &frames)
{
    auto factorOf = [&](const Speech &s) {
        const auto f = factor.find(s.Name);
        return f == factor.end() ? 1.0 : f->second;
    };
    double total = 0.0;
    for (const Speech &s : corpus) total += factorOf(s);
    const double frameCount = static_cast<double>(frames.size());
    size_t at = 0;
    for (const Speech &s : corpus) {
        const size_t n = s.Pcm.size() / FRAME_LEN;
        const double scale = frameCount * factorOf(s) / total / static_cast<double>(n);
        for (size_t i = 0; i < n; i++)
            for (double &w : frames[at + i].W) w *= scale;
        at += n;
    }
}

struct DesignOptions {
    std::string Lsp;  // "refine", "scratch" or empty: keep
    bool Acb = false, Gain170 = false;
    int Alignments = 1;
    std::vector<int64_t> LspSpeeds{1000};  // thousandths
    std::map<std::string, double> Weight;  // LSP weight factor by file name
    std::string Out;
    std::vector<std::string> Files;
};

std::vector<int64_t> ParseSpeeds(const std::string &list)
{
    std::vector<int64_t> speeds;
    for (size_t at = 0; at <= list.size();) {
        const size_t end = std::min(list.find(',', at), list.size());
        const int64_t v = std::atoll(list.substr(at, end - at).c_str());
        if (v < 500 || v > 2000) Fail("--speeds takes thousandths in 500..2000, separated by commas");
        speeds.push_back(v);
        at = end + 1;
    }
    return speeds;
}

DesignOptions ParseDesign(const std::vector<std::string> &args)
{
    DesignOptions o;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string &a = args[i];
        if (a == "--lsp" && i + 1 < args.size()) {
            o.Lsp = args[++i];
            if (o.Lsp != "refine" && o.Lsp != "scratch") Fail("--lsp takes refine or scratch");
        } else if (a == "--acb") {
            o.Acb = true;
        } else if (a == "--gain170") {
            o.Gain170 = true;
        } else if (a == "--align" && i + 1 < args.size()) {
            o.Alignments = std::atoi(args[++i].c_str());
            if (o.Alignments < 1 || o.Alignments > 8) Fail("--align takes 1..8");
        } else if (a == "--speeds" && i + 1 < args.size()) {
            o.LspSpeeds = ParseSpeeds(args[++i]);
        } else if (a == "--weight" && i + 1 < args.size()) {
            const std::string &w = args[++i];
            const size_t eq = w.find('=');
            const double f = eq == std::string::npos ? 0.0 : std::atof(w.c_str() + eq + 1);
            if (f <= 0.0) Fail("--weight takes NAME=FACTOR with a positive factor");
            o.Weight[w.substr(0, eq)] = f;
        } else if (a == "--out" && i + 1 < args.size()) {
            o.Out = args[++i];
        } else if (a.rfind("--", 0) == 0) {
            Fail("unknown option " + a);
        } else {
            o.Files.push_back(a);
        }
    }
    if (o.Files.empty()) Fail("no training files");
    return o;
}

// The files at every speed and alignment.
std::vector<Speech> Corpus(const std::vector<std::string> &files, const std::vector<int64_t> &speeds,
                           int alignments)
{
    std::vector<Speech> corpus;
    for (const int64_t speed : speeds)
        for (int a = 0; a < alignments; a++) {
            std::vector<Speech> copy = LoadSpeech(files, a * FRAME_LEN / alignments, speed);
            corpus.insert(corpus.end(), copy.begin(), copy.end());
        }
    return corpus;
}

void PrintLspError(const char *what, const double err[LspBands])
{
    std::printf("%s %.4f %.4f %.4f (total %.4f)", what, err[0], err[1], err[2],
                err[0] + err[1] + err[2]);
}

int Design(const DesignOptions &o)
{
    const std::vector<Speech> lspCorpus = Corpus(o.Files, o.LspSpeeds, o.Alignments);
    std::vector<LspFrame> lsp;
    LspPass(lspCorpus, lsp);
    BalanceFiles(lspCorpus, o.Weight, lsp);
    std::printf("LSP training set: %zu files at %zu speeds and %d alignments, %zu frames\n",
                o.Files.size(), o.LspSpeeds.size(), o.Alignments, lsp.size());

    TableSet t = CompiledTables();
    double before[LspBands], after[LspBands];
    if (!o.Lsp.empty()) {
        DesignLsp(lsp, o.Lsp == "scratch", t, before, after);
    } else {
        LspError(lsp, t, before);
    }
    PrintLspError("LSP weighted error per frame, bands 0 1 2:", before);
    if (!o.Lsp.empty()) PrintLspError(" ->", after);
    std::printf("%s\n", o.Lsp.empty() ? "" : " on the same residuals");

    // The gain tables' statistics: both rates, every alignment, speed 1.
    if (o.Acb || o.Gain170 || o.Lsp.empty()) {
        const std::vector<Speech> corpus = Corpus(o.Files, {1000}, o.Alignments);
        PassStats stats;
        EncodePass(corpus, Rate63, false, stats);
        EncodePass(corpus, Rate53, o.Gain170, stats);
        std::printf("gain tables' training set: %lld frames per rate; subframes per table: %lld "
                    "(85 rows), %lld (170 rows)\n",
                    static_cast<long long>(stats.Frames / 2),
                    static_cast<long long>(stats.AcbSubframes[0]),
                    static_cast<long long>(stats.AcbSubframes[1]));
        for (int g = 0; g < 2; g++)
            std::printf("gain table %d rows: criterion per subframe %.2f\n", AcbRows[g],
                        stats.AcbSubframes[g]
                            ? stats.AcbCrit[g] / static_cast<double>(stats.AcbSubframes[g])
                            : 0.0);
        if (o.Acb)
            for (int g = 0; g < 2; g++) DesignAcb(stats.Acb[g], g, t);
        if (o.Gain170) {
            double e0, e1;
            DesignGain170(stats.Acelp, t, e0, e1);
            std::printf("gain170: ACELP error per enhanced subframe %.1f -> %.1f\n",
                        e0 / static_cast<double>(stats.Acelp.size()),
                        e1 / static_cast<double>(stats.Acelp.size()));
        }
    }
    if (!o.Out.empty()) WriteTables(t, o.Out);
    return 0;
}

// Mean spectral distortion of the speech frames of the files (energy
// within 40 dB of the file's loudest frame, as the quality measures select
// them); frames: their number.
double SpeechSd(const std::vector<Speech> &files, const std::vector<LspFrame> &lsp, int64_t &frames)
{
    double sum = 0.0;
    frames = 0;
    size_t at = 0;
    for (const Speech &s : files) {
        std::vector<double> energy(s.Pcm.size() / FRAME_LEN, 0.0);
        for (size_t i = 0; i < s.Pcm.size(); i++) energy[i / FRAME_LEN] += s.Pcm[i] * s.Pcm[i];
        const double loudest = *std::max_element(energy.begin(), energy.end());
        for (size_t k = 0; k < energy.size(); k++)
            if (energy[k] >= 1e-4 * loudest) {
                sum += SpectralDistortion(lsp[at + k]);
                frames++;
            }
        at += energy.size();
    }
    return frames ? sum / static_cast<double>(frames) : 0.0;
}

int HeldOut(const std::vector<std::string> &paths)
{
    const std::vector<Speech> files = LoadSpeech(paths);
    std::vector<LspFrame> lsp;
    LspPass(files, lsp);
    double err[LspBands];
    LspError(lsp, CompiledTables(), err);
    PrintLspError("LSP weighted error per frame, bands 0 1 2:", err);
    std::printf("\n");
    double sd = 0.0;
    int64_t over2 = 0, over4 = 0;
    for (const LspFrame &f : lsp) {
        const double d = SpectralDistortion(f);
        sd += d;
        over2 += d > 2.0 && d <= 4.0;
        over4 += d > 4.0;
    }
    const double n = static_cast<double>(lsp.size());
    std::printf("LSP spectral distortion: mean %.3f dB, %.2f%% of frames 2-4 dB, %.2f%% above 4 dB\n",
                sd / n, 100.0 * static_cast<double>(over2) / n, 100.0 * static_cast<double>(over4) / n);
    int64_t speechFrames = 0;
    const double speechSd = SpeechSd(files, lsp, speechFrames);
    std::printf("LSP spectral distortion of the %lld speech frames: mean %.3f dB\n",
                static_cast<long long>(speechFrames), speechSd);
    for (int rate : {Rate63, Rate53}) {
        std::vector<double> perFile;
        const double all = HeldOutSnr(files, rate, perFile);
        std::printf("%s kbit/s segmental SNR (dB, -Nop):", rate == Rate63 ? "6.3" : "5.3");
        for (size_t i = 0; i < files.size(); i++)
            std::printf(" %s %.2f", files[i].Name.c_str(), perFile[i]);
        std::printf("; all %.3f\n", all);
    }
    return 0;
}

}  // namespace

std::vector<Speech> LoadSpeech(const std::vector<std::string> &paths, size_t skip, int64_t speed)
{
    std::vector<Speech> out;
    for (const std::string &p : paths) {
        std::vector<int16_t> loaded;
        std::string error;
        if (!Load_Speech(p.c_str(), &loaded, &error)) Fail(error);
        std::vector<double> pcm = ChangeSpeed({loaded.begin(), loaded.end()}, speed, 1000);
        Speech s;
        s.Name = p.substr(p.find_last_of('/') + 1);
        s.Name = s.Name.substr(0, s.Name.find('.'));
        const size_t samples = (pcm.size() - skip) / FRAME_LEN * FRAME_LEN;
        s.Pcm.assign(pcm.begin() + static_cast<std::ptrdiff_t>(skip),
                     pcm.begin() + static_cast<std::ptrdiff_t>(skip + samples));
        out.push_back(std::move(s));
    }
    return out;
}

void LspPass(const std::vector<Speech> &corpus, std::vector<LspFrame> &frames)
{
    Collector col;
    col.Lsp = &frames;
    for (const Speech &s : corpus) {
        Encoder enc = NewEncoder(LBC_RATE_63);
        enc->Taps.Ctx = &col;
        enc->Taps.Lsp = OnLsp;
        for (size_t n = 0; n < s.Pcm.size(); n += FRAME_LEN) {
            int16_t pcm[FRAME_LEN];
            uint8_t bytes[LBC_MAX_FRAME_BYTES];
            ToPcm(&s.Pcm[n], pcm);
            lbc_encode(enc.get(), pcm, bytes);
        }
    }
}

void EncodePass(const std::vector<Speech> &corpus, int rate, bool acelp, PassStats &stats)
{
    for (int g = 0; g < 2; g++) stats.Acb[g].resize(AcbRows[g]);
    Collector col;
    col.Stats = &stats;
    col.Acelp = acelp;
    for (const Speech &s : corpus) {
        Encoder enc = NewEncoder(rate);
        enc->Taps.Ctx = &col;
        enc->Taps.Acbk = OnAcbk;
        enc->Taps.Acelp = OnAcelp;
        for (size_t n = 0; n < s.Pcm.size(); n += FRAME_LEN) {
            int16_t pcm[FRAME_LEN];
            uint8_t bytes[LBC_MAX_FRAME_BYTES];
            ToPcm(&s.Pcm[n], pcm);
            lbc_encode(enc.get(), pcm, bytes);
            stats.Frames++;
        }
    }
}

double HeldOutSnr(const std::vector<Speech> &files, int rate, std::vector<double> &perFile)
{
    double sum = 0.0;
    int64_t frames = 0;
    perFile.clear();
    for (const Speech &s : files) {
        Encoder enc = NewEncoder(rate);
        Decoder dec(lbc_decoder_create(LBC_NO_POSTFILTER), lbc_decoder_destroy);
        if (!dec) Fail("cannot create a decoder");
        std::vector<double> out;
        for (size_t n = 0; n < s.Pcm.size(); n += FRAME_LEN) {
            int16_t pcm[FRAME_LEN];
            uint8_t bytes[LBC_MAX_FRAME_BYTES];
            ToPcm(&s.Pcm[n], pcm);
            const int len = lbc_encode(enc.get(), pcm, bytes);
            lbc_decode(dec.get(), bytes, static_cast<size_t>(len), pcm);
            out.insert(out.end(), pcm, pcm + FRAME_LEN);
        }
        // Frames of 240 samples with speech (mean energy 100 or more), each
        // frame's SNR limited to [-10, 60] dB.
        double fileSum = 0.0;
        int64_t fileFrames = 0;
        for (size_t f = 0; (f + 1) * FRAME_LEN + SnrDelay <= out.size(); f++) {
            double es = 0.0, en = 0.0;
            for (size_t i = f * FRAME_LEN; i < (f + 1) * FRAME_LEN; i++) {
                const double d = s.Pcm[i] - out[i + SnrDelay];
                es += s.Pcm[i] * s.Pcm[i];
                en += d * d;
            }
            if (es / FRAME_LEN < 100.0) continue;
            fileSum += std::clamp(10.0 * std::log10((es + 1e-9) / (en + 1e-9)), -10.0, 60.0);
            fileFrames++;
        }
        perFile.push_back(fileFrames ? fileSum / static_cast<double>(fileFrames) : 0.0);
        sum += fileSum;
        frames += fileFrames;
    }
    return frames ? sum / static_cast<double>(frames) : 0.0;
}

}  // namespace train

int main(int argc, char **argv)
{
    using namespace train;
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "design") return Design(ParseDesign(Args(argc, argv, 2)));
    if (mode == "heldout" && argc > 2) return HeldOut(Args(argc, argv, 2));
    std::fprintf(stderr,
                 "usage: train design [--lsp refine|scratch] [--acb] [--gain170] [--align N] "
                 "[--out FILE] speech.raw...\n"
                 "       train heldout speech.raw...\n");
    return 1;
}
