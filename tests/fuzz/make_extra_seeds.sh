#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Writes the seed corpora of fuzz_audio and fuzz_cmdline:
#   DIR/audio/    a 0.2 s clip of /usr/share/codec2/raw/hts1a.raw made into
#                 audio files with sox (WAV 8 kHz mono 16-bit, 16 kHz
#                 stereo, float, AIFF, FLAC, AU, Ogg Vorbis, IMA ADPCM,
#                 u-law), the raw clip, cut headers and cut audio, MPEG
#                 audio frames without a tag (silence, written here) and raw
#                 speech starting with a frame header; each file followed
#                 by fuzz_audio's control byte (memory file or pipe, the
#                 name, the read lengths: see fuzz_audio.cpp);
#   DIR/cmdline/  argument vectors, one argument a line.
#
#   tests/fuzz/make_extra_seeds.sh DIR
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: make_extra_seeds.sh DIR" >&2; exit 2; }
out=$1
audio=$out/audio cmdline=$out/cmdline
rm -rf "$audio" "$cmdline"
mkdir -p "$audio" "$cmdline"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 0.2 s of speech from 0.5 s into the file; sox repeatable (-R) and without
# dither (-D), so that the seeds are the same on every run.
head -c 11200 /usr/share/codec2/raw/hts1a.raw | tail -c 3200 > "$work/clip.raw"
[ "$(wc -c < "$work/clip.raw")" -eq 3200 ] || { echo "make_extra_seeds.sh: hts1a.raw too short" >&2; exit 1; }
clip() { sox -R -D -t raw -r 8000 -e signed -b 16 -c 1 "$work/clip.raw" "$@"; }

# fuzz_audio's control byte: pipe (bit 0), name index (bits 1-3: in.raw,
# in.wav, in.flac, -, in.AIFF, in.au, in.ogg, in.wav/x), read lengths
# (bits 4-5), offset file / small pieces (bit 6), 5.3 kbit/s with VAD (bit 7).
ctl() { # pipe name lengths bit6 bit7
  echo $(($1 | $2 << 1 | $3 << 4 | $4 << 6 | $5 << 7))
}
# seed NAME FILE CONTROL: the file followed by the control byte.
seed() {
  { cat "$2"; printf '%b' "\\0$(printf '%03o' "$3")"; } > "$audio/$1"
}

clip -t wav -r 8000 -c 1 -b 16 "$work/w8.wav"
clip -t wav -r 16000 -c 2 -b 16 "$work/w16s.wav"
clip -t wav -r 11025 -c 1 -e floating-point -b 32 "$work/f11.wav"
clip -t aiff -r 8000 -c 1 -b 16 "$work/a8.aiff"
clip -t aiff -r 22050 -c 1 -b 24 "$work/a22.aiff"
clip -t flac -r 8000 -c 1 -b 16 "$work/f8.flac"
clip -t au -r 8000 -c 1 -b 16 "$work/u8.au"
clip -t au -r 8000 -c 1 -e u-law "$work/ulaw.au"
clip -t wav -r 8000 -c 1 -e ima-adpcm "$work/ima.wav"
clip -t ogg -r 8000 -c 1 "$work/v8.ogg"

seed wav8k_memfd      "$work/w8.wav"   "$(ctl 0 1 0 0 0)"
seed wav8k_pipe       "$work/w8.wav"   "$(ctl 1 3 0 0 0)"
seed wav8k_raw_name   "$work/w8.wav"   "$(ctl 0 0 3 0 1)"
seed wav16k_stereo    "$work/w16s.wav" "$(ctl 0 1 0 0 0)"
seed wav16k_stereo_pipe "$work/w16s.wav" "$(ctl 1 1 2 1 0)"
seed float11k         "$work/f11.wav"  "$(ctl 0 1 1 0 1)"
seed float11k_offset  "$work/f11.wav"  "$(ctl 0 3 0 1 0)"
seed aiff8k           "$work/a8.aiff"  "$(ctl 0 4 0 0 0)"
seed aiff22k_24bit    "$work/a22.aiff" "$(ctl 1 4 3 0 0)"
seed flac8k           "$work/f8.flac"  "$(ctl 0 2 0 0 0)"
seed flac8k_pipe      "$work/f8.flac"  "$(ctl 1 2 0 1 1)"
seed au8k             "$work/u8.au"    "$(ctl 0 5 0 0 0)"
seed au_ulaw_pipe     "$work/ulaw.au"  "$(ctl 1 5 0 0 0)"
seed wav_ima_adpcm    "$work/ima.wav"  "$(ctl 0 1 0 0 0)"
seed ogg_vorbis       "$work/v8.ogg"   "$(ctl 0 6 0 0 0)"
seed ogg_vorbis_pipe  "$work/v8.ogg"   "$(ctl 1 6 0 0 0)"
seed raw_memfd        "$work/clip.raw" "$(ctl 0 0 0 0 0)"
seed raw_pipe         "$work/clip.raw" "$(ctl 1 3 1 1 0)"
seed raw_offset       "$work/clip.raw" "$(ctl 0 7 3 1 1)"
# Cut headers: inside the WAV header, right after it, and half a FLAC file.
head -c 30 "$work/w8.wav" > "$work/cut30.wav"
head -c 44 "$work/w8.wav" > "$work/cut44.wav"
head -c $(($(wc -c < "$work/f8.flac") / 2)) "$work/f8.flac" > "$work/half.flac"
seed cut_wav30        "$work/cut30.wav" "$(ctl 0 1 0 0 0)"
seed cut_wav44_pipe   "$work/cut44.wav" "$(ctl 1 3 0 0 0)"
seed cut_flac_half    "$work/half.flac" "$(ctl 0 2 0 0 0)"
head -c 1644 "$work/w8.wav" > "$work/half.wav"
seed cut_wav_half_pipe "$work/half.wav" "$(ctl 1 1 0 1 0)"
# MPEG-1 Layer III frames of silence (32 kbit/s, 32 kHz, mono: 144 bytes),
# no tag: MPEG audio under a raw name; raw speech with such a first header.
for _ in $(seq 20); do printf '\377\373\030\304'; head -c 140 /dev/zero; done > "$work/silence.mp3"
{ printf '\377\373\030\304'; tail -c +5 "$work/clip.raw"; } > "$work/mpeg_like.raw"
seed mpeg_raw_name    "$work/silence.mp3" "$(ctl 0 0 0 0 0)"
seed mpeg_pipe        "$work/silence.mp3" "$(ctl 1 3 0 0 1)"
seed mpeg_like_raw    "$work/mpeg_like.raw" "$(ctl 0 0 0 0 0)"

# Argument vectors.
args() { # NAME ARG...
  local name=$1
  shift
  printf '%s\n' "$@" | head -c -1 > "$cmdline/$name"
}
args both       -b -r63 in.raw out.raw
args coder      -c -r53 -v -Noh -n speech.wav speech.bit
args decoder    -d -Nop -ffer.bin -R16 in.bit out.wav
args rate_file  -c -rrates.bin -R0x10 - -
args help       --help
args help_late  -c in --h -h
args version    --version
args usage      onlyone
args illegal    -c -x in out
args empty_opts -r -f -R in out
args quiet      -q --stats=json -d --loss 10:2 --seed 7 in.bit out.raw
args loss_eq    --quiet --stats -b -ffer.bin --loss=5 --seed=18446744073709551615 in out
args bad_loss   -d --loss 90:2 in out
args no_value   -d --seed in out
args dashdash   -c -- -h --help
args idle       -d -r53 -v -Noh --seed 1 in out
args complexity -c --complexity 3 --vad=robust in out
args level_idle -d --complexity=2 --vad robust in out
args bad_level  -c --complexity 4 in out
# NUL-separated, an empty argument among them.
printf -- '-b\0\0in\0out' > "$cmdline/nul_separated"
