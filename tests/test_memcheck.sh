#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Runs the program under valgrind's memcheck on a short input in each mode
# (file and stream, raw and audio, with silence compression, erasures, frame
# losses, summaries and resets): no invalid access, no use of uninitialised
# values and no leak.
#   test_memcheck.sh LBCCODE
set -euo pipefail
bin=$1
command -v valgrind >/dev/null || { echo "valgrind not installed"; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
head -c 96000 /usr/share/codec2/raw/hts1a.raw > "$tmp/in.raw"   # 3 s
sox -t raw -r 8000 -e signed -b 16 -c 1 "$tmp/in.raw" -r 16000 -c 2 "$tmp/in16.wav"
printf '\0\0\0\0\0\0\1\0\0\0' > "$tmp/fer"

vg() { # description, arguments...
  local what=$1; shift
  if ! valgrind -q --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect \
       --errors-for-leak-kinds=definite,indirect "$bin" -n "$@" >/dev/null 2>"$tmp/vg.log" \
       </dev/null; then
    echo "memcheck failed: $what"; cat "$tmp/vg.log"; exit 1
  fi
  echo "clean: $what"
}
vg "encode 6.3" -c -r63 "$tmp/in.raw" "$tmp/a.bit"
vg "encode 5.3 with VAD" -c -r53 -v "$tmp/in.raw" "$tmp/b.bit"
vg "encode a converted WAV" -c "$tmp/in16.wav" "$tmp/c.bit"
vg "decode with erasures" -d "-f$tmp/fer" "$tmp/b.bit" "$tmp/b.raw"
vg "decode to WAV, postfilter off" -d -Nop "$tmp/a.bit" "$tmp/a.wav"
vg "both with VAD and resets" -b -v -R5 "$tmp/in.raw" "$tmp/d.raw"
vg "both with erasures, losses and a summary" -b "-f$tmp/fer" --loss 20:2 --stats "$tmp/in.raw" "$tmp/e.raw"
vg "decode with losses, a JSON summary, quiet" -q -d --loss 10 --seed 3 --stats=json "$tmp/b.bit" "$tmp/f.raw"
vg "both with the robust VAD and resets" -b --vad=robust -R7 "$tmp/in.raw" "$tmp/g.raw"
if ! cat "$tmp/in.raw" | valgrind -q --error-exitcode=99 --leak-check=full \
     --errors-for-leak-kinds=definite,indirect "$bin" -n -c - - >/dev/null 2>"$tmp/vg.log"; then
  echo "memcheck failed: encode a pipe"; cat "$tmp/vg.log"; exit 1
fi
echo "clean: encode a pipe to a pipe"
