#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Objective quality of this codec and of the peer codecs on the held-out
# speech set, as one markdown table for docs/quality.md: every measure of
# the quality program, telephone band and full band, pooled over the files,
# and each coder's bitrate from its coded bytes.
#   tools/quality/compare.sh [build-dir]      (default build/release)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
raw=/usr/share/codec2/raw
files=(hts1a hts2a morig forig vk5qi cross)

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
lbccode=$build/lbccode
quality=$build/quality
peers=$build/peers

samples=0
for f in "${files[@]}"; do
  samples=$((samples + $(stat -c %s "$raw/$f.raw") / 2))
done

# kbit/s of a byte count over the whole set.
kbps() { awk -v b="$1" -v n="$samples" 'BEGIN { printf "%.2f", b * 8 / (n / 8000) / 1000 }'; }

# One table row: label, kbit/s, then original/decoded pairs through quality.
# quality --csv prints: frames, full band (segsnr,fwsegsnr,llr,cd,mcd),
# telephone band (same).
row() {
  local label=$1 rate=$2 delay=$3; shift 3
  "$quality" --csv --band both --delay "$delay" "$@" |
    awk -F, -v l="$label" -v r="$rate" '{
      printf "| %s | %s | %.2f | %.2f | %.3f | %.2f | %.2f | %.2f | %.2f | %.3f | %.2f | %.2f |\n",
             l, r, $7, $8, $9, $10, $11, $2, $3, $4, $5, $6 }'
}

echo "| coder | kbit/s | tel segSNR dB | tel fwSegSNR dB | tel LLR | tel CD dB | tel MCD dB | full segSNR dB | full fwSegSNR dB | full LLR | full CD dB | full MCD dB |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"

# This codec: 60 samples of delay.
for opts in "-r63" "-r53" "-r63 -v" "-r53 -v"; do
  tag=$(echo "$opts" | tr -d ' -')
  label="lbc ${tag:1:1}.${tag:2:1}"
  [[ $opts == *-v ]] && label="$label VAD/CNG"
  read -ra opt <<<"$opts"
  bytes=0 pairs=()
  for f in "${files[@]}"; do
    "$lbccode" -n -c "${opt[@]}" "$raw/$f.raw" "$tmp/$f.$tag.bit" >/dev/null
    "$lbccode" -n -d "$tmp/$f.$tag.bit" "$tmp/$f.$tag.raw" >/dev/null
    bytes=$((bytes + $(stat -c %s "$tmp/$f.$tag.bit")))
    pairs+=("$raw/$f.raw" "$tmp/$f.$tag.raw")
  done
  row "$label" "$(kbps $bytes)" 60 "${pairs[@]}"
done

# Peers: waveform coders' delays are found by cross-correlation. Codec 2
# does not keep the waveform, so that search wanders from file to file; its
# spectral measures are best at a delay of 160 samples, used for every file.
peer_delay() { [ "$1" = codec2 ] && echo 160 || echo auto; }
if [ $have_peers = 1 ]; then
  while read -r codec mode; do
    tag=$codec.$mode
    bytes=0 pairs=()
    for f in "${files[@]}"; do
      out=$("$peers" "$codec" "$mode" "$raw/$f.raw" "$tmp/$f.$tag.raw")
      bytes=$((bytes + $(echo "$out" | sed -n 's/.* \([0-9][0-9]*\) bytes.*/\1/p')))
      pairs+=("$raw/$f.raw" "$tmp/$f.$tag.raw")
    done
    row "$(echo "$out" | cut -d: -f1)" "$(kbps $bytes)" "$(peer_delay "$codec")" "${pairs[@]}"
  done < <("$peers" --list)
fi
echo
echo "held-out set: ${files[*]} ($raw), $(awk -v n=$samples 'BEGIN { printf "%.1f", n / 8000 }') s;" \
  "bitrates from the coded bytes (AMR-NB with its 1-byte frame header)"
