#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Objective quality of this codec (each encoder complexity level) and of the
# peer codecs on a speech set, as one markdown table for docs/quality.md:
# every measure of the quality program, telephone band and full band,
# pooled over the files, and each coder's bitrate from its coded bytes.
#   tools/quality/compare.sh [--set codec2|french] [build-dir]   (default codec2, build/release)
# codec2: the held-out files of Debian's codec2-examples (/usr/share/codec2/raw/);
# french: every prompt of Debian's asterisk-core-sounds-fr-wav
# (/usr/share/asterisk/sounds/fr/, silence/ left out), a set no table was
# designed on. The files of a coding are coded in parallel, one per core.
set -euo pipefail
cd "$(dirname "$0")/../.."
set_name=codec2
if [ "${1:-}" = --set ]; then
  set_name=${2:?--set needs codec2 or french}
  shift 2
fi
build=${1:-build/release}
case $set_name in
  codec2)
    raw=/usr/share/codec2/raw
    files=()
    for f in hts1a hts2a morig forig vk5qi cross; do files+=("$raw/$f.raw"); done;;
  french)
    fr=/usr/share/asterisk/sounds/fr
    [ -d "$fr" ] || { echo "no $fr (Debian package asterisk-core-sounds-fr-wav)" >&2; exit 1; }
    mapfile -t files < <(find "$fr/" -name '*.wav' -not -path "$fr/silence/*" | sort);;
  *) echo "unknown set: $set_name (codec2 or french)" >&2; exit 2;;
esac

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Builds the targets quietly; shows the build log when it fails.
build_targets() {
  cmake --build "$build" -j "$(nproc)" --target "$@" >"$tmp/build.log" 2>&1 ||
    { cat "$tmp/build.log" >&2; return 1; }
}
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
build_targets lbccode quality
have_peers=1
build_targets peers 2>/dev/null || {
  have_peers=0
  echo "note: program peers not built (are the peer codec packages installed?), peers left out" >&2
}
lbccode=$(realpath "$build/lbccode")
quality=$(realpath "$build/quality")
peers=$(realpath "$build/peers")
export lbccode peers tmp

# Every file under a number of its own: $tmp/N.* are its codings.
samples=0
for i in "${!files[@]}"; do
  case ${files[$i]} in
    *.raw) n=$(($(stat -c %s "${files[$i]}") / 2));;
    *) n=$(soxi -s "${files[$i]}");;
  esac
  samples=$((samples + n))
  echo "$i ${files[$i]}"
done >"$tmp/list"

# kbit/s of a byte count over the whole set.
kbps() { awk -v b="$1" -v n="$samples" 'BEGIN { printf "%.2f", b * 8 / (n / 8000) / 1000 }'; }

# One table row: label, kbit/s, delay, then original/decoded pairs through quality.
# quality --csv prints: frames, full band (segsnr,fwsegsnr,llr,cd,mcd),
# telephone band (same).
row() {
  local label=$1 rate=$2 delay=$3; shift 3
  "$quality" --csv --band both --delay "$delay" "$@" |
    awk -F, -v l="$label" -v r="$rate" '{
      printf "| %s | %s | %.2f | %.2f | %.3f | %.2f | %.2f | %.2f | %.2f | %.3f | %.2f | %.2f |\n",
             l, r, $7, $8, $9, $10, $11, $2, $3, $4, $5, $6 }'
}

# Codes every file with one coder, all cores busy, and prints the row: label,
# tag of the coding's files, delay, then the coder's command, which codes
# the file given after it into the next name and prints the coded bytes.
code_all() {
  local label=$1 tag=$2 delay=$3
  shift 3
  coder=$(printf '%q ' "$@")
  export tag coder
  xargs -P "$(nproc)" -L 1 bash -c 'eval "$coder \"\$1\" \"$tmp/$0.$tag.raw\"" > "$tmp/$0.$tag.bytes"' \
    <"$tmp/list"
  local bytes=0 pairs=()
  while read -r i f; do
    bytes=$((bytes + $(cat "$tmp/$i.$tag.bytes")))
    pairs+=("$f" "$tmp/$i.$tag.raw")
  done <"$tmp/list"
  row "$label" "$(kbps $bytes)" "$delay" "${pairs[@]}"
}

# This codec, 60 samples of delay: lbccode -c OPTS in bit; lbccode -d bit out.
lbc_coder() {
  local opts=$1 in=$2 out=$3
  # shellcheck disable=SC2086
  "$lbccode" -n -c $opts "$in" "$out.bit" >/dev/null
  "$lbccode" -n -d "$out.bit" "$out" >/dev/null
  stat -c %s "$out.bit"
}
export -f lbc_coder

echo "| coder | kbit/s | tel segSNR dB | tel fwSegSNR dB | tel LLR | tel CD dB | tel MCD dB | full segSNR dB | full fwSegSNR dB | full LLR | full CD dB | full MCD dB |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"

for opts in "-r63" "-r53" "-r63 -v" "-r53 -v" \
  "-r63 --complexity 1" "-r63 --complexity 2" "-r63 --complexity 3" \
  "-r53 --complexity 1" "-r53 --complexity 2" "-r53 --complexity 3"; do
  label="lbc ${opts:2:1}.${opts:3:1}"
  [[ $opts == *-v ]] && label="$label VAD/CNG"
  [[ $opts == *complexity* ]] && label="$label complexity ${opts: -1}"
  code_all "$label" "lbc$(tr -d ' -' <<<"$opts")" 60 lbc_coder "$opts"
done

# Peers: waveform coders' delays are found by cross-correlation. Codec 2
# does not keep the waveform, so that search wanders from file to file; its
# spectral measures are best at a delay of 160 samples, used for every file.
peer_coder() {
  local codec=$1 mode=$2 in=$3 out=$4
  "$peers" "$codec" "$mode" "$in" "$out" | sed -n 's/.* \([0-9][0-9]*\) bytes.*/\1/p'
}
export -f peer_coder
peer_delay() { [ "$1" = codec2 ] && echo 160 || echo auto; }
if [ $have_peers = 1 ]; then
  while read -r codec mode; do
    label=$("$peers" "$codec" "$mode" "$(head -1 "$tmp/list" | cut -d' ' -f2-)" "$tmp/label.raw" |
      cut -d: -f1)
    code_all "$label" "$codec.$mode" "$(peer_delay "$codec")" peer_coder "$codec" "$mode"
  done < <("$peers" --list)
fi
echo
n=$(wc -l <"$tmp/list")
if [ "$set_name" = codec2 ]; then
  what="held-out set: $(for f in "${files[@]}"; do basename "$f" .raw; done | tr '\n' ' ')($raw)"
else
  what="French set: $n prompts of $fr"
fi
echo "$what, $(awk -v n=$samples 'BEGIN { printf "%.1f", n / 8000 }') s;" \
  "bitrates from the coded bytes (AMR-NB with its 1-byte frame header)"
