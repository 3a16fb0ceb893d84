// SPDX-License-Identifier: BSD-2-Clause
#include "lbcstats.h"

#include <lbc/lbc.h>

#include <cstdarg>
#include <cstdio>

namespace {

// Turns per-side frame counters into a run summary, either as lines of text or as one JSON object.
// Count_Frame adds each coded frame to a SideStats; Stats_Text and Stats_Json later read the
// totals, append a part for each side that ran and finish with the speed. Both take durations, bit
// rates and speed from the same helpers, so the two forms agree. No state is kept here between
// calls.
__attribute__((format(printf, 2, 3))) void Add(std::string *Text, const char *Format, ...)
{
    // One call appends at most 255 characters; vsnprintf cuts off the rest, so longer pieces must
    // be split over several calls.
    char Line[256];
    va_list Args;
    va_start(Args, Format);
    std::vsnprintf(Line, sizeof Line, Format, Args);
    va_end(Args);
    *Text += Line;
}

double Seconds(const SideStats &S) { return static_cast<double>(S.Frames) * 0.03; }

double Kbps(const SideStats &S)
{
    // 100 frames holding 2400 bytes last 3 s, which gives 19200 bits / 3 / 1000 = 6.4. Without
    // frames the duration is 0, hence the guard against dividing by it.
    return S.Frames > 0 ? static_cast<double>(S.Bytes) * 8.0 / Seconds(S) / 1000.0 : 0.0;
}

double Share(const SideStats &S, int Type)
{
    return S.Frames > 0 ? 100.0 * static_cast<double>(S.Types[Type]) / static_cast<double>(S.Frames)
                        : 0.0;
}

// Seconds of speech per CPU second, or a negative value when not measured.
double Speed(const RunStats &Stats)
{
    // When both sides ran, only the encoder's frames count as speech: 100 frames in 0.5 CPU
    // seconds give 3 / 0.5 = 6.
    const SideStats &S = Stats.Encoder ? Stats.Enc : Stats.Dec;
    return Stats.CpuSeconds > 0 ? Seconds(S) / Stats.CpuSeconds : -1.0;
}

void Side_Text(std::string *Text, const char *Name, const SideStats &S, bool Decoder)
{
    Add(Text, "%s: %lld frames, %.2f s, %lld bytes, %.2f kbit/s\n", Name,
        static_cast<long long>(S.Frames), Seconds(S), static_cast<long long>(S.Bytes), Kbps(S));
    Add(Text, "  frames: %.1f %% 6.3 kbit/s, %.1f %% 5.3 kbit/s, %.1f %% SID, %.1f %% untransmitted\n",
        Share(S, LBC_FRAME_ACTIVE_63), Share(S, LBC_FRAME_ACTIVE_53), Share(S, LBC_FRAME_SID),
        Share(S, LBC_FRAME_UNTRANSMITTED));
    if (Decoder)
        Add(Text, "  concealed: %lld frames (%lld erased, %lld cut)\n",
            static_cast<long long>(S.Erased + S.Cut), static_cast<long long>(S.Erased),
            static_cast<long long>(S.Cut));
}

// The text ends in a comma after the closing brace, so another member must follow; Stats_Json adds
// cpu_seconds.
void Side_Json(std::string *Text, const char *Name, const SideStats &S, bool Decoder)
{
    Add(Text,
        "\"%s\":{\"frames\":%lld,\"seconds\":%.2f,\"bytes\":%lld,\"kbps\":%.3f,\"active63\":%lld,"
        "\"active53\":%lld,\"sid\":%lld,\"untransmitted\":%lld",
        Name, static_cast<long long>(S.Frames), Seconds(S), static_cast<long long>(S.Bytes),
        Kbps(S), static_cast<long long>(S.Types[LBC_FRAME_ACTIVE_63]),
        static_cast<long long>(S.Types[LBC_FRAME_ACTIVE_53]),
        static_cast<long long>(S.Types[LBC_FRAME_SID]),
        static_cast<long long>(S.Types[LBC_FRAME_UNTRANSMITTED]));
    if (Decoder)
        Add(Text, ",\"concealed\":%lld,\"erased\":%lld,\"cut\":%lld",
            static_cast<long long>(S.Erased + S.Cut), static_cast<long long>(S.Erased),
            static_cast<long long>(S.Cut));
    *Text += "},";
}

}  // namespace

void Count_Frame(SideStats *Side, uint8_t FirstByte, int Bytes)
{
    Side->Frames++;
    Side->Bytes += Bytes;
    // Types has four entries, so this relies on a frame type from 0 to 3. Erased and Cut are left
    // to the caller.
    Side->Types[lbc_frame_type(FirstByte)]++;
}

std::string Stats_Text(const RunStats &Stats)
{
    std::string Text;
    if (Stats.Encoder)
        Side_Text(&Text, "Encoder", Stats.Enc, false);
    if (Stats.Decoder)
        Side_Text(&Text, "Decoder", Stats.Dec, true);
    // A run without frames but with CPU time has speed 0, which still counts as measured; only the
    // negative value does not.
    if (Speed(Stats) >= 0)
        Add(&Text, "Speed: %.1f times real time (CPU time %.3f s)\n", Speed(Stats), Stats.CpuSeconds);
    else
        Add(&Text, "Speed: not measured (CPU time 0 s)\n");
    return Text;
}

std::string Stats_Json(const RunStats &Stats)
{
    std::string Text = "{\"mode\":";
    Text += Stats.Encoder && Stats.Decoder ? "\"both\"," : Stats.Encoder ? "\"encode\"," : "\"decode\",";
    if (Stats.Encoder)
        Side_Json(&Text, "encoder", Stats.Enc, false);
    if (Stats.Decoder)
        Side_Json(&Text, "decoder", Stats.Dec, true);
    Add(&Text, "\"cpu_seconds\":%.6f,\"speed\":", Stats.CpuSeconds);
    if (Speed(Stats) >= 0)
        Add(&Text, "%.1f}\n", Speed(Stats));
    else
        Text += "null}\n";
    return Text;
}
