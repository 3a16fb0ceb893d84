#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Regenerates codec/tab2_trained.inc, the codec's trained tables, from the
# speech of Debian's codec2-examples package, bit for bit (see README.md):
#
#   bash tools/train/train.sh [output.inc]   # default: codec/tab2_trained.inc
#   bash tools/train/train.sh --report [trained.inc]   # held-out quality:
#                                            # first-version tables, then trained ones table by table
#
# The work happens in build/train (or in $LBC_TRAIN_DIR when set): a copy of
# the codec sources whose table file each round rewrites and rebuilds, the
# corpus converted to raw PCM, the tables of every round and train.log. The
# rounds start from the first-version tables of tools/tablegen; the corpus,
# its order, the rounds and their iteration counts are fixed here.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(realpath -m "${LBC_TRAIN_DIR:-$root/build/train}")
src=$work/src
bld=$work/build
raw=/usr/share/codec2/raw
wav=/usr/share/codec2/wav

# Training and held-out speech, split by file; never trained on: the
# held-out files, hts/hts1/hts2 (they contain hts1a/hts2a), ve9qrp_10s (part
# of ve9qrp), all.wav (a mix of others), f2400/m2400 (coded speech), the
# non-speech files and wia_16kHz.
train_raw=(ve9qrp kristoff mmt1 big_dog cq_ref)
train_wav=(david4 vk2tpm_004)
heldout=(hts1a hts2a morig forig vk5qi cross)
align=4   # each file is used at 4 frame alignments (0, 60, 120, 180 samples)

# The rounds: LSP codebooks refined in closed loop (rounds 1-3), gain tables
# updated from the search statistics (rounds 1-8), enhancement gains chosen
# for the final gain table (round 9).
rounds=(
  "--lsp refine --acb" "--lsp refine --acb" "--lsp refine --acb"
  "--acb" "--acb" "--acb" "--acb" "--acb"
  "--gain170"
)

log() { echo "$@" | tee -a "$work/train.log"; }

setup() {
  rm -rf "$src"
  mkdir -p "$src/tools" "$work/corpus"
  cp -r "$root/CMakeLists.txt" "$root/cmake" "$root/include" "$root/frame" "$root/cng" "$root/codec" \
    "$root/driver" "$src/"
  cp -r "$root/tools/tablegen" "$root/tools/train" "$src/tools/"
  cmake -S "$src" -B "$bld" -DCMAKE_BUILD_TYPE=Release -DLBC_TESTS=OFF -DLBC_BENCH=OFF >/dev/null
  for f in "${train_wav[@]}"; do
    sox "$wav/$f.wav" -t raw -r 8000 -e signed -b 16 -c 1 "$work/corpus/$f.raw"
  done
  files=()
  for f in "${train_raw[@]}"; do files+=("$raw/$f.raw"); done
  for f in "${train_wav[@]}"; do files+=("$work/corpus/$f.raw"); done
  held=()
  for f in "${heldout[@]}"; do held+=("$raw/$f.raw"); done
}

build() {
  cmake --build "$bld" --target "$1" -j "$(nproc)" > "$work/build.log" 2>&1 ||
    { cat "$work/build.log"; exit 1; }
}

# Builds the trainer with the given tables.
use_tables() {
  cp "$1" "$src/codec/tab2_trained.inc"
  build train
}

first_version() {
  build tablegen
  "$bld/tablegen" "$work/round0.inc"
}

train() {
  local out=$1
  : > "$work/train.log"
  first_version
  local prev=$work/round0.inc
  for i in "${!rounds[@]}"; do
    local n=$((i + 1))
    use_tables "$prev"
    log "== round $n: ${rounds[$i]}"
    # shellcheck disable=SC2086
    "$bld/train" design ${rounds[$i]} --align $align --out "$work/round$n.inc" "${files[@]}" |
      tee -a "$work/train.log"
    prev=$work/round$n.inc
  done
  use_tables "$prev"
  log "== trained tables, training files"
  "$bld/train" design --align $align "${files[@]}" | tee -a "$work/train.log"
  log "== trained tables, held-out files"
  "$bld/train" heldout "${held[@]}" | tee -a "$work/train.log"
  cp "$prev" "$out"
  log "wrote $out"
}

# The named tables of the second file in place of those of the first.
splice() { # base.inc with.inc names...
  local base=$1 with=$2
  shift 2
  awk -v names="$*" -v with="$with" '
    function name(line) { sub(/^constexpr double /, "", line); sub(/\[.*/, "", line); return line }
    BEGIN {
      n = split(names, list, " "); for (i = 1; i <= n; i++) take[list[i]] = 1
      while ((getline line < with) > 0) {
        if (line ~ /^constexpr double /) cur = name(line)
        if (cur in take) block[cur] = block[cur] line "\n"
        if (line ~ /^};/) cur = ""
      }
    }
    /^constexpr double / { cur = name($0); if (cur in take) printf "%s", block[cur] }
    !(cur in take) { print }
    /^};/ { cur = "" }
  ' "$base"
}

report() {
  local trained=$1
  first_version
  local lsp="Band0Tb8 Band1Tb8 Band2Tb8"
  local acb="AcbkGainTable085 AcbkGainTable170 tabgain85 tabgain170"
  splice "$work/round0.inc" "$trained" $lsp > "$work/report_lsp.inc"
  splice "$work/round0.inc" "$trained" $lsp $acb > "$work/report_acb.inc"
  for t in round0 report_lsp report_acb; do
    case $t in
      round0) echo "== first-version tables" ;;
      report_lsp) echo "== trained LSP codebooks" ;;
      report_acb) echo "== trained LSP codebooks and gain tables" ;;
    esac
    use_tables "$work/$t.inc"
    "$bld/train" heldout "${held[@]}"
  done
  echo "== all trained tables"
  use_tables "$trained"
  "$bld/train" heldout "${held[@]}"
}

mkdir -p "$work"
setup
if [ "${1:-}" = "--report" ]; then
  report "$(realpath -m "${2:-$root/codec/tab2_trained.inc}")"
else
  train "$(realpath -m "${1:-$root/codec/tab2_trained.inc}")"
fi
