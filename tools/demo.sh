#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Sets up, builds and runs the codec on a default speech file: encodes and
# decodes it at 6.3 and 5.3 kbit/s (with silence compression, and at the
# highest encoder complexity), reports
# the bitrate, the speed (times real time) and the quality, and writes
# report.html to listen to a few utterances and look at their spectrograms.
#   tools/demo.sh [-o OUTDIR] [-b BUILDDIR] [input.raw]
#   -o  where the coded and decoded files and the report go (default
#       build/demo, or $LBC_DEMO_OUT)
#   -b  use the lbccode and quality programs already built in BUILDDIR:
#       no setup and no build
# The report's utterances are hts1a, forig and morig for the default input,
# else the first three 3-second pieces of the input. Paths given are taken
# from the current directory; the defaults are in the source tree.
set -euo pipefail
abs() { case "$1" in /*) echo "$1";; *) echo "$PWD/$1";; esac; }
out=build/demo
[ -n "${LBC_DEMO_OUT:-}" ] && out=$(abs "$LBC_DEMO_OUT")
bindir=
while getopts "o:b:" o; do
  case $o in
    o) out=$(abs "$OPTARG");;
    b) bindir=$(abs "$OPTARG");;
    *) sed -n '7,11s/^# \{0,1\}//p' "$0" >&2; exit 2;;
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
in=${1:-$out/speech.raw}
raw=/usr/share/codec2/raw
if [ $# -eq 0 ]; then
  cat $raw/{hts1a,hts2a,morig,forig,mmt1,kristoff,big_dog,cq_ref,vk5qi}.raw > "$in"
fi
bytes=$(stat -c %s "$in")
seconds=$(echo "scale=3; $bytes / 16000" | bc)
echo "input: $in, $seconds s of speech"

now() { date +%s.%N; }
figures=$out/figures.csv
: > "$figures"
for opt in "-r63" "-r53" "-r63 -v" "-r53 -v" "-r63 --complexity 3" "-r53 --complexity 3"; do
  tag=$(sed 's/--complexity /c/; s/[ -]//g' <<<"$opt")
  t0=$(now); $bin -n -c $opt "$in" "$out/$tag.bit" >/dev/null; t1=$(now)
  $bin -n -d "$out/$tag.bit" "$out/$tag.raw" >/dev/null; t2=$(now)
  $bin -n -d -Nop "$out/$tag.bit" "$out/$tag.nop.raw" >/dev/null
  kbps=$(echo "scale=2; $(stat -c %s "$out/$tag.bit") * 8 / $seconds / 1000" | bc)
  enc=$(echo "scale=1; $seconds / ($t1 - $t0)" | bc)
  dec=$(echo "scale=1; $seconds / ($t2 - $t1)" | bc)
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

# The report's utterances: whole files of the default input, else pieces.
if [ $# -eq 0 ]; then
  utts=($raw/hts1a.raw $raw/forig.raw $raw/morig.raw)
else
  utts=()
  name=$(basename "$in" .raw)
  pieces=$(mktemp -d)
  trap 'rm -rf "$pieces"' EXIT
  for i in 1 2 3; do
    piece=$pieces/$name.part$i.raw
    dd if="$in" of="$piece" bs=48000 skip=$((i - 1)) count=1 iflag=fullblock status=none
    if [ "$(stat -c %s "$piece")" -lt 480 ]; then rm -f "$piece"; break; fi
    utts+=("$piece")
  done
fi
bash tools/report.sh "$out" "$bindir" "$in" "$figures" "${utts[@]}"
echo "report: $out/report.html (open it in a browser)"
