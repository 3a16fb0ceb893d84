#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The short fuzz run of the test command: builds the fuzz targets with clang
# in build/fuzz, writes the seed corpora, and runs every fuzz_* program on
# its seeds (and on the campaign's corpus in build/fuzz/corpus when there is
# one), as many at once as there are cores: each target SECONDS (default 30,
# or LBC_FUZZ_SECONDS), its FP-trap and guard variants a third of that. A
# crash or a broken invariant fails the run; its reproducer is kept in
# build/fuzz/findings/ and its path printed.
#
#   tests/fuzz/run_short.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
. tests/fuzz/common.sh
secs=${1:-${LBC_FUZZ_SECONDS:-30}}
build=build/fuzz

bash tests/fuzz/prepare.sh "$build"
findings=$build/findings
work=$build/short
rm -rf "$work"
mkdir -p "$findings" "$work"

# One program: prints a line of figures, or FAILED with the reproducer.
run_one() {
  local exe=$1 secs=$2 build=$3 work=$4 findings=$5 base name
  . tests/fuzz/common.sh
  base=$(fuzz_base "$exe")
  name=$(basename "$exe")
  [[ $name =~ _(fptrap|guards)$ ]] && secs=$(((secs + 2) / 3))
  mkdir -p "$work/$name"
  local dirs=("$work/$name" "$build/seeds/$base")
  [ -d "$build/corpus/$base" ] && dirs+=("$build/corpus/$base")
  # shellcheck disable=SC2046
  if "$exe" $(fuzz_options "$base") -max_total_time="$secs" -timeout=30 -print_final_stats=1 \
      -artifact_prefix="$findings/$name-" "${dirs[@]}" > "$work/$name.log" 2>&1; then
    printf '%-28s ok  %8s runs %10s\n' "$name" \
      "$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name.log")" \
      "$(sed -n 's/^fuzz_frames: //p' "$work/$name.log")"
  else
    echo "$name FAILED:"
    grep -E 'INVARIANT BROKEN|ERROR:|SUMMARY:|runtime error' "$work/$name.log" | head -5 || true
    sed -n 's/.*Test unit written to /  reproducer: /p' "$work/$name.log"
    echo "  log: $work/$name.log"
    return 1
  fi
}
export -f run_one

programs=$(fuzz_programs "$build")
echo "fuzzing $(echo "$programs" | wc -l) programs (${secs} s a target, $(((secs + 2) / 3)) s a variant), $(nproc) at a time"
echo "$programs" | xargs -P "$(nproc)" -I{} bash -c \
  'run_one "$@"' _ {} "$secs" "$build" "$work" "$findings"
