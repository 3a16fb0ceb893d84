#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# A fuzzing campaign: builds every fuzz target with clang (build/fuzz),
# runs all fuzz_* programs (each target's normal, FP-trap and guard
# variants) for HOURS (fractions allowed: 0.25) on all cores but two
# (LBC_FUZZ_WORKERS sets the number of processes), every process of a
# target sharing and growing its persistent corpus build/fuzz/corpus/<what>,
# which is then merged (minimised). Prints per program the frames it
# encoded and decoded (counted by the targets), the executions and exec/s,
# the coverage (libFuzzer's cov: edges and ft: features), then the merged
# corpus and its coverage per target and the source coverage of the codec
# (tests/fuzz/coverage.sh, per file in campaign/coverage.txt); the same
# report goes to build/fuzz/campaign/report.txt. Reproducers of any finding
# are kept in build/fuzz/findings/; the exit status is 1 when there is one.
#
#   tools/fuzz.sh HOURS
set -euo pipefail
cd "$(dirname "$0")/.."
. tests/fuzz/common.sh
if [ $# -ne 1 ] || ! [[ $1 =~ ^[0-9]*\.?[0-9]+$ ]]; then
  echo "usage: tools/fuzz.sh HOURS" >&2
  exit 2
fi
secs=$(awk -v h="$1" 'BEGIN { s = int(h * 3600 + 0.5); print s < 1 ? 1 : s }')
workers=${LBC_FUZZ_WORKERS:-$(($(nproc) - 2))}
[ "$workers" -ge 1 ] || workers=1
build=build/fuzz
bash tests/fuzz/prepare.sh "$build"

camp=$build/campaign
findings=$build/findings
rm -rf "$camp"
mkdir -p "$camp/logs" "$findings" "$build/corpus"
touch "$camp/start"

mapfile -t programs < <(fuzz_programs "$build")
n=${#programs[@]}
# Processes per program: one each; the cores left over go, one by one, to
# the normal variants in turn. With fewer cores than programs, the programs
# run in rounds that share the time.
declare -A procs
for p in "${programs[@]}"; do procs[$p]=1; done
rounds=1
if [ "$workers" -ge "$n" ]; then
  normal=()
  for p in "${programs[@]}"; do
    [[ $p =~ _(fptrap|guards)$ ]] || normal+=("$p")
  done
  for ((i = 0; i < workers - n; i++)); do
    p=${normal[i % ${#normal[@]}]}
    procs[$p]=$((procs[$p] + 1))
  done
else
  rounds=$(((n + workers - 1) / workers))
fi
round_secs=$((secs / rounds))
[ "$round_secs" -ge 1 ] || round_secs=1

echo "campaign: $n programs, $workers processes, ${secs} s ($rounds round(s) of ${round_secs} s)"
for ((r = 0; r < rounds; r++)); do
  pids=()
  for ((k = r; k < n; k += rounds)); do
    p=${programs[k]}
    base=$(fuzz_base "$p")
    name=$(basename "$p")
    mkdir -p "$build/corpus/$base"
    for ((w = 0; w < procs[$p]; w++)); do
      # shellcheck disable=SC2046
      "$p" $(fuzz_options "$base") -max_total_time="$round_secs" -timeout=30 \
        -print_final_stats=1 -artifact_prefix="$findings/$name-" \
        "$build/corpus/$base" "$build/seeds/$base" > "$camp/logs/$name.$w.log" 2>&1 &
      pids+=($!)
    done
  done
  for pid in "${pids[@]}"; do wait "$pid" || true; done
done

# ------------------------------------------------------------ report
sum() { # KEY FILES...: the sum of the numbers that follow KEY in the files
  local key=$1
  shift
  cat "$@" 2>/dev/null | sed -n "s/.*$key\([0-9][0-9]*\).*/\1/p" | awk '{ s += $1 } END { print s + 0 }'
}
{
  echo "campaign: $(date -u '+%Y-%m-%d %H:%M UTC'), revision $(git rev-parse --short HEAD 2>/dev/null || echo unknown)$(git diff --quiet HEAD 2>/dev/null || echo ' with uncommitted changes')"
  echo "processes: $workers, wall time ${secs} s, CPU time $(awk -v w="$workers" -v s="$secs" -v r="$rounds" -v n="$n" \
    'BEGIN { p = r > 1 ? n : w; printf "%.2f h", p * s / r / 3600 }')"
  printf '%-26s %5s %14s %14s %12s %9s %7s %7s\n' program procs encoded decoded execs exec/s cov ft
  tot_enc=0 tot_dec=0
  for p in "${programs[@]}"; do
    name=$(basename "$p")
    logs=("$camp/logs/$name".*.log)
    enc=$(sum 'encoded=' "${logs[@]}")
    dec=$(sum 'decoded=' "${logs[@]}")
    execs=$(sum 'stat::number_of_executed_units: *' "${logs[@]}")
    cov=$(cat "${logs[@]}" | sed -n 's/.* cov: \([0-9]*\) ft: \([0-9]*\).*/\1 \2/p' | sort -n | tail -1)
    printf '%-26s %5d %14d %14d %12d %9d %7s %7s\n' "$name" "${procs[$p]}" "$enc" "$dec" "$execs" \
      $((execs / round_secs)) "${cov% *}" "${cov#* }"
    tot_enc=$((tot_enc + enc))
    tot_dec=$((tot_dec + dec))
    drift=$(cat "${logs[@]}" | sed -n 's/^fuzz_drift: //p' | awk '{ for (i = 1; i <= NF; i++) { split($i, kv, "="); d[kv[1]] += kv[2] } }
      END { for (k in d) printf "%s=%d ", k, d[k] }')
    [ -n "$drift" ] && echo "    drift (excitation beyond 16 bits) by amplitude: $drift"
  done
  echo "total: encoded $tot_enc frames, decoded $tot_dec frames"

  echo "merged corpora:"
  for base in $(for p in "${programs[@]}"; do fuzz_base "$p"; done | sort -u); do
    dir=$build/corpus/$base
    merged=$(mktemp -d "$camp/merge.XXXXXX")
    # shellcheck disable=SC2046
    if "$build/fuzz_$base" $(fuzz_options "$base") -merge=1 "$merged" "$dir" "$build/seeds/$base" \
        > "$camp/logs/merge_$base.log" 2>&1; then
      rm -rf "$dir"
      mv "$merged" "$dir"
    else
      echo "  $base: merge failed, corpus left as it is (see $camp/logs/merge_$base.log)"
      rm -rf "$merged"
    fi
    # shellcheck disable=SC2046
    "$build/fuzz_$base" $(fuzz_options "$base") -runs=0 "$dir" > "$camp/logs/cov_$base.log" 2>&1 ||
      true
    cov=$(sed -n 's/.*INITED cov: \([0-9]*\) ft: \([0-9]*\).*/cov \1 ft \2/p' "$camp/logs/cov_$base.log")
    printf '  %-14s %6d inputs %8d KB  %s\n' "$base" "$(find "$dir" -type f | wc -l)" \
      "$(($(cat "$dir"/* 2>/dev/null | wc -c) / 1024))" "$cov"
  done

  # Source coverage of the codec by the merged corpora (llvm-cov).
  if bash tests/fuzz/coverage.sh > "$camp/coverage.txt" 2>&1; then
    awk '$1 == "TOTAL" { printf "source coverage of frame/, cng/ and codec/: lines %s, functions %s, regions %s, branches %s\n", $10, $7, $4, $13 }' \
      "$camp/coverage.txt"
  else
    echo "source coverage: failed (see $camp/coverage.txt)"
  fi
  echo "findings: $(find "$findings" -type f -newer "$camp/start" | wc -l)"
  find "$findings" -type f -newer "$camp/start" | sed 's/^/  /'
} | tee "$camp/report.txt"
[ "$(sed -n 's/^findings: //p' "$camp/report.txt")" -eq 0 ]
