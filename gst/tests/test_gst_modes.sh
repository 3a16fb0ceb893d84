#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The elements in gst-launch-1.0 pipelines against the program, byte for
# byte: every encoder mode (both detectors, higher complexity at both rates)
# from raw and from WAV input (lbcenc = lbccode -c), decoding with and
# without the postfilter (lbcparse ! lbcdec = lbccode -d, SID and
# untransmitted frames included), both in one pipeline (lbccode -b), a
# stream shorter than one frame, and a coded file cut inside a frame.
#   test_gst_modes.sh PLUGIN_DIR LBCCODE BUILD_DIR SOURCE_DIR
set -euo pipefail
lbccode=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export GST_PLUGIN_PATH=$1 GST_REGISTRY=$tmp/registry.bin
cd "$tmp"

# Speech with a pause of digital silence, a stretch of low noise and a
# trailing partial frame; a stream shorter than one frame.
raw=/usr/share/codec2/raw
sox -n -r 8000 -b 16 -c 1 -e signed -t raw sil.raw trim 0 1
sox -n -r 8000 -b 16 -c 1 -e signed -t raw noise.raw synth 1 whitenoise vol 0.01
{ cat $raw/hts1a.raw sil.raw $raw/forig.raw noise.raw; head -c 300 $raw/morig.raw; } > in.raw
sox -t raw -r 8000 -e signed -b 16 -c 1 in.raw in.wav
head -c 200 $raw/kristoff.raw > short.raw

launch() { gst-launch-1.0 "$@" > launch.log 2>&1 || { cat launch.log; exit 1; }; }
rawsrc() {
  echo "filesrc location=$1 ! rawaudioparse format=pcm pcm-format=s16le sample-rate=8000 num-channels=1"
}
wavsrc="filesrc location=in.wav ! wavparse ! audioconvert ! audioresample"
same() { cmp "$1" "$2" || { echo "differs: $3"; exit 1; }; }
# SID and untransmitted frames in a coded file.
silence_frames() {
  od -An -v -tu1 "$1" | awk '{ for (i = 1; i <= NF; i++) b[n++] = $i }
    END { while (i < n) { t = b[i] % 4; c[t]++; i += t == 0 ? 24 : t == 1 ? 20 : t == 2 ? 4 : 1 }
          print c[2] + 0, c[3] + 0 }'
}

# lbccode options | lbcenc properties
modes=(
  "-r63|"
  "-r53|rate=5.3"
  "-r63 -v|vad=true"
  "-r53 -v|rate=5.3 vad=true"
  "-r63 -Noh|highpass=false"
  "-r53 -v -Noh|rate=5.3 vad=true highpass=false"
  "-r63 --complexity 3|complexity=3"
  "-r53 --complexity 2|rate=5.3 complexity=2"
  "-r63 --vad=robust|vad-detector=robust"
  "-r53 --vad=robust --complexity 3|rate=5.3 vad=true vad-detector=robust complexity=3"
)
for m in "${modes[@]}"; do
  opts=${m%%|*} props=${m#*|}
  "$lbccode" -n -c $opts in.raw prog.bit >/dev/null
  launch $(rawsrc in.raw) ! lbcenc $props ! filesink location=raw.bit
  same prog.bit raw.bit "lbcenc $props from raw"
  launch $wavsrc ! lbcenc $props ! filesink location=wav.bit
  same prog.bit wav.bit "lbcenc $props from WAV"
  case $opts in
    *-v*) read -r sid untransmitted < <(silence_frames prog.bit)
          [ "$sid" -gt 0 ] && [ "$untransmitted" -gt 0 ] ;;
  esac
  for pf in "|" "-Nop|postfilter=false"; do
    "$lbccode" -n -d ${pf%%|*} prog.bit prog.raw >/dev/null
    launch filesrc location=prog.bit ! lbcparse ! lbcdec ${pf#*|} ! filesink location=gst.raw
    same prog.raw gst.raw "lbcparse ! lbcdec ${pf#*|} of lbccode -c $opts"
  done
  "$lbccode" -n -b $opts in.raw prog.raw >/dev/null
  launch $(rawsrc in.raw) ! lbcenc $props ! lbcdec ! filesink location=gst.raw
  same prog.raw gst.raw "lbcenc $props ! lbcdec"
  echo "equal to lbccode $opts: lbcenc from raw and WAV, lbcdec with and without postfilter"
done

"$lbccode" -n -c short.raw prog.bit >/dev/null
launch $(rawsrc short.raw) ! lbcenc ! filesink location=gst.bit
same prog.bit gst.bit "lbcenc of a stream shorter than a frame"
[ "$(stat -c %s gst.bit)" = 24 ]

"$lbccode" -n -c -v in.raw full.bit >/dev/null
head -c $(( $(stat -c %s full.bit) - 7 )) full.bit > cut.bit
"$lbccode" -n -d cut.bit prog.raw >/dev/null 2>&1
launch filesrc location=cut.bit ! lbcparse ! lbcdec ! filesink location=gst.raw
same prog.raw gst.raw "lbcparse ! lbcdec of a file cut inside a frame"
grep -q "WARNING: from element .*lbcparse.*: Coded stream ends inside a frame" launch.log
echo "equal to lbccode: a stream shorter than a frame, a coded file cut inside a frame"
