// Objective quality of decoded against original speech (raw 16-bit PCM,
// 8 kHz): finds the delay of the decoded file and reports the segmental SNR.
//
//   quality original.raw decoded.raw
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<double> ReadPcm(const char *path)
{
    std::ifstream f(path, std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<double> out(s.size() / 2);
    for (size_t i = 0; i < out.size(); i++)
        out[i] = static_cast<int16_t>(static_cast<uint8_t>(s[2 * i]) |
                                      (static_cast<uint8_t>(s[2 * i + 1]) << 8));
    return out;
}

// The delay (0..maxDelay) that maximises the normalised cross-correlation.
int FindDelay(const std::vector<double> &x, const std::vector<double> &y, int maxDelay)
{
    int best = 0;
    double bestScore = -1e300;
    for (int d = 0; d <= maxDelay; d++) {
        double c = 0, e = 0;
        for (size_t i = 0; i + d < y.size() && i < x.size(); i++) {
            c += x[i] * y[i + d];
            e += y[i + d] * y[i + d];
        }
        double score = e > 0 ? c / std::sqrt(e) : -1e300;
        if (score > bestScore) {
            bestScore = score;
            best = d;
        }
    }
    return best;
}

// Mean over 240-sample frames with speech of the frame SNR, clamped to
// [-10, 60] dB; frames of the original below 100 per sample are skipped.
double SegSnr(const std::vector<double> &x, const std::vector<double> &y, int delay)
{
    double sum = 0;
    int n = 0;
    for (size_t f = 0; (f + 1) * 240 <= x.size() && (f + 1) * 240 + delay <= y.size(); f++) {
        double es = 0, en = 0;
        for (size_t i = f * 240; i < (f + 1) * 240; i++) {
            es += x[i] * x[i];
            en += (x[i] - y[i + delay]) * (x[i] - y[i + delay]);
        }
        if (es / 240 < 100) continue;
        double snr = 10 * std::log10((es + 1e-9) / (en + 1e-9));
        sum += snr < -10 ? -10 : (snr > 60 ? 60 : snr);
        n++;
    }
    return n ? sum / n : 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s original.raw decoded.raw\n", argv[0]);
        return 1;
    }
    std::vector<double> x = ReadPcm(argv[1]), y = ReadPcm(argv[2]);
    int delay = FindDelay(x, y, 400);
    std::printf("segmental SNR %.2f dB (delay %d samples)\n", SegSnr(x, y, delay), delay);
    return 0;
}
