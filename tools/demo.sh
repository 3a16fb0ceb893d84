#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Sets up, builds and runs the codec on speech: converts the input once, as
# the program reads it, to 8 kHz mono 16-bit; encodes and decodes it at 6.3
# and 5.3 kbit/s (with silence compression, and at the highest encoder
# complexity); reports the duration, the bitrate, the speed (times real time)
# and the quality; and writes report.html to listen to a few utterances and
# look at their spectrograms.
#   tools/demo.sh [-o OUTDIR] [-b BUILDDIR] [SPEECH]
#   -o  where the coded and decoded files and the report go (default
#       build/demo, or $LBC_DEMO_OUT)
#   -b  use the lbccode and quality programs already built in BUILDDIR:
#       no setup and no build
# SPEECH is anything the program reads: raw 16-bit 8 kHz mono PCM, or an
# audio file (WAV, FLAC, Ogg, MP3, ...; any rate, any channels). The report's
# utterances are hts1a, forig and morig for the default input, else the first
# three 3-second pieces of the input; and one of two utterances (two 1.5 s
# pieces of the input) with pauses, for silence compression. Paths given are
# taken from the current directory; the defaults are in the source tree.
set -euo pipefail
abs() { case "$1" in /*) echo "$1";; *) echo "$PWD/$1";; esac; }
out=build/demo
[ -n "${LBC_DEMO_OUT:-}" ] && out=$(abs "$LBC_DEMO_OUT")
bindir=
while getopts "o:b:" o; do
  case $o in
    o) out=$(abs "$OPTARG");;
    b) bindir=$(abs "$OPTARG");;
    *) sed -n '9,13s/^# \{0,1\}//p' "$0" >&2; exit 2;;
  esac
done
shift $((OPTIND - 1))
[ $# -gt 0 ] && set -- "$(abs "$1")"
cd "$(dirname "$0")/.."
if [ -z "$bindir" ]; then
  bash tools/setup.sh
  cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build/release -j "$(nproc)" --target lbccode quality >/dev/null
  bindir=build/release
fi
bin=$bindir/lbccode
mkdir -p "$out"
raw=/usr/share/codec2/raw
src=${1:-$out/codec2.raw}
if [ $# -eq 0 ]; then
  cat $raw/{hts1a,hts2a,morig,forig,mmt1,kristoff,big_dog,cq_ref,vk5qi}.raw > "$src"
fi

# The input as the codec takes it, converted once by the program's own reader
# (the same libsoxr conversion as lbccode's); everything below codes this.
in=$out/speech.raw
"$bindir/quality" --convert "$src" "$in"
conversion=$("$bin" -c "$src" /dev/null | sed -n 's/^Converted: //p')
seconds=$(awk -v b="$(stat -c %s "$in")" 'BEGIN { printf "%.3f", b / 16000 }')
echo "input: $src, $seconds s of speech${conversion:+ (converted: $conversion)}"

# A value of the one-line JSON of --stats=json (the first of that key).
json_value() { grep -o "\"$2\":[^,}]*" "$1" | head -n 1 | cut -d: -f2; }
figures=$out/figures.csv
: > "$figures"
for opt in "-r63" "-r53" "-r63 -v" "-r53 -v" "-r63 --complexity 3" "-r53 --complexity 3"; do
  tag=$(sed 's/--complexity /c/; s/[ -]//g' <<<"$opt")
  "$bin" -q --stats=json -c $opt "$in" "$out/$tag.bit" 2> "$out/$tag.enc.json"
  "$bin" -q --stats=json -d "$out/$tag.bit" "$out/$tag.raw" 2> "$out/$tag.dec.json"
  "$bin" -q -d -Nop "$out/$tag.bit" "$out/$tag.nop.raw"
  kbps=$(awk -v k="$(json_value "$out/$tag.enc.json" kbps)" 'BEGIN { printf "%.2f", k }')
  enc=$(awk -v x="$(json_value "$out/$tag.enc.json" speed)" 'BEGIN { printf "%.1f", x }')
  dec=$(awk -v x="$(json_value "$out/$tag.dec.json" speed)" 'BEGIN { printf "%.1f", x }')
  printf '%-8s %5s kbit/s  encode %6sx real time  decode %6sx real time\n' "$opt" "$kbps" "$enc" "$dec"
  for pf in nop pf; do
    f=$out/$tag.raw; [ $pf = nop ] && f=$out/$tag.nop.raw
    q=$("$bindir/quality" --csv "$in" "$f")
    awk -F, -v pf=$pf '{
      printf "         postfilter %-3s segSNR %5.2f dB, fwSegSNR %5.2f dB, LLR %.3f, cepstral distance %.2f dB, mel-cepstral distortion %.2f dB (telephone band)\n",
             (pf == "nop" ? "off" : "on"), $(NF-4), $(NF-3), $(NF-2), $(NF-1), $NF }' <<<"$q"
    echo "$opt,$kbps,$enc,$dec,$pf,$q" >> "$figures"
  done
done
echo "decoded speech: $out/*.raw (16-bit, 8 kHz; play with: play -r 8000 -e signed -b 16 -c 1 FILE)"

# The report's utterances: whole files of the default input, else pieces;
# then two utterances with a second of quiet noise after each.
pieces=$(mktemp -d)
trap 'rm -rf "$pieces"' EXIT
piece() { # output, byte offset, bytes: false when less than a frame is there
  dd if="$in" of="$1" bs=8000 skip=$(($2 / 8000)) count=$(($3 / 8000)) iflag=fullblock status=none
  [ "$(stat -c %s "$1")" -ge 480 ]
}
sox -R -n -r 8000 -b 16 -e signed -c 1 -t raw "$pieces/pause.raw" synth 1 pinknoise vol 0.004
if [ $# -eq 0 ]; then
  name=codec2
  utts=($raw/hts1a.raw $raw/forig.raw $raw/morig.raw)
  talk=($raw/hts1a.raw $raw/forig.raw)
else
  name=$(basename "$src"); name=${name%.*}
  utts=() talk=()
  for i in 1 2 3; do
    piece "$pieces/$name.part$i.raw" $(((i - 1) * 48000)) 48000 && utts+=("$pieces/$name.part$i.raw")
  done
  for i in 1 2; do
    piece "$pieces/talk$i.raw" $(((i - 1) * 24000)) 24000 && talk+=("$pieces/talk$i.raw")
  done
fi
if [ ${#talk[@]} -gt 0 ]; then
  for t in "${talk[@]}"; do cat "$t" "$pieces/pause.raw"; done > "$pieces/$name.pauses.raw"
  utts+=("$pieces/$name.pauses.raw")
fi
named=(-n "$(basename "$src")")
[ -n "$conversion" ] && named+=(-c "$conversion")
bash tools/report.sh "${named[@]}" "$out" "$bindir" "$in" "$figures" "${utts[@]}"
echo "report: $out/report.html (open it in a browser)"
