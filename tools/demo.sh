#!/usr/bin/env bash
# Sets up, builds and runs the codec on a default speech file: encodes and
# decodes it at 6.3 and 5.3 kbit/s (and with silence compression), and
# reports the bitrate, the speed (times real time) and the quality.
#   tools/demo.sh [input.raw]
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target lbccode quality >/dev/null
bin=build/release/lbccode
out=build/demo
mkdir -p "$out"
in=${1:-$out/speech.raw}
if [ $# -eq 0 ]; then
  raw=/usr/share/codec2/raw
  cat $raw/{hts1a,hts2a,morig,forig,mmt1,kristoff,big_dog,cq_ref,vk5qi}.raw > "$in"
fi
bytes=$(stat -c %s "$in")
seconds=$(echo "scale=3; $bytes / 16000" | bc)
echo "input: $in, $seconds s of speech"

now() { date +%s.%N; }
for opt in "-r63" "-r53" "-r63 -v" "-r53 -v"; do
  tag=$(echo "$opt" | tr -d ' -')
  t0=$(now); $bin -n -c $opt "$in" "$out/$tag.bit" >/dev/null; t1=$(now)
  $bin -n -d "$out/$tag.bit" "$out/$tag.raw" >/dev/null; t2=$(now)
  $bin -n -d -Nop "$out/$tag.bit" "$out/$tag.nop.raw" >/dev/null
  kbps=$(echo "scale=2; $(stat -c %s "$out/$tag.bit") * 8 / $seconds / 1000" | bc)
  enc=$(echo "scale=1; $seconds / ($t1 - $t0)" | bc)
  dec=$(echo "scale=1; $seconds / ($t2 - $t1)" | bc)
  printf '%-8s %5s kbit/s  encode %6sx real time  decode %6sx real time\n' "$opt" "$kbps" "$enc" "$dec"
  for pf in nop pf; do
    f=$out/$tag.raw; [ $pf = nop ] && f=$out/$tag.nop.raw
    build/release/quality --csv "$in" "$f" | awk -F, -v pf=$pf '{
      printf "         postfilter %-3s segSNR %5.2f dB, fwSegSNR %5.2f dB, LLR %.3f, cepstral distance %.2f dB (telephone band)\n",
             (pf == "nop" ? "off" : "on"), $(NF-3), $(NF-2), $(NF-1), $NF }'
  done
done
echo "decoded speech: $out/*.raw (16-bit, 8 kHz; play with: play -r 8000 -e signed -b 16 -c 1 FILE)"
