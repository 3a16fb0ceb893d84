// SPDX-License-Identifier: BSD-2-Clause
// Encodes and decodes 8 kHz speech through a peer codec, writes the decoded
// speech (raw) and reports the coded bitrate and the CPU time of encoding and
// decoding per second of speech. The input is raw 16-bit PCM or an audio
// file, read as the codec's program reads it.
//
//   peers CODEC MODE in.raw out.raw
//   peers --list
#include <cstdio>
#include <string>
#include <vector>

#include "lbcinput.h"
#include "peers.h"

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: peers CODEC MODE in.raw out.raw   (raw 16-bit 8 kHz PCM; in: or an audio file)\n"
                         "       peers --list                      (the CODEC MODE pairs built in)\n");
    return 1;
}

void List()
{
    for (const peers::Mode &m : peers::Modes()) std::printf("%s %s\n", m.codec.c_str(), m.mode.c_str());
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && std::string(argv[1]) == "--list") {
        List();
        return 0;
    }
    if (argc != 5) return Usage();
    const peers::Mode *mode = peers::FindMode(argv[1], argv[2]);
    if (mode == nullptr) {
        std::fprintf(stderr, "peers: no codec mode \"%s %s\" in this build; built in:\n", argv[1], argv[2]);
        for (const peers::Mode &m : peers::Modes()) std::fprintf(stderr, "  %s %s\n", m.codec.c_str(), m.mode.c_str());
        return 1;
    }
    std::vector<int16_t> speech;
    std::string error;
    if (!Load_Speech(argv[3], &speech, &error)) {
        std::fprintf(stderr, "peers: %s\n", error.c_str());
        return 1;
    }
    if (speech.empty()) {
        std::fprintf(stderr, "peers: no speech in %s\n", argv[3]);
        return 1;
    }
    const peers::Result r = mode->run(speech);
    if (!peers::WritePcm(argv[4], r.decoded)) {
        std::fprintf(stderr, "peers: cannot write %s\n", argv[4]);
        return 1;
    }
    const size_t n = speech.size();
    std::printf("%s: %.3f s of speech, %zu bytes, bitrate %.3f kbit/s, "
                "CPU per second of speech: encode %.3f ms, decode %.3f ms\n",
                mode->label.c_str(), static_cast<double>(n) / 8000.0, r.bytes,
                peers::KbitPerSecond(r, n), peers::EncodePerSecond(r, n) * 1e3,
                peers::DecodePerSecond(r, n) * 1e3);
    return 0;
}
