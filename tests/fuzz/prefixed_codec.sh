#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Compiles the codec sources into a static library whose every defined
# symbol carries a prefix, so that the copy links beside another build of
# the codec (the differential fuzz target). References to what the copy
# does not define (the C and C++ runtime, the sanitizer runtime) keep their
# names; so do the sanitizer's per-module bookkeeping symbols, which every
# module is meant to share.
#
#   prefixed_codec.sh OUT.a PREFIX COMPILER FLAGS... -- SOURCES...
set -euo pipefail
out=$1 prefix=$2 cxx=$3
shift 3
flags=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do flags+=("$1"); shift; done
shift
mkdir -p "$(dirname "$out")"
work=$(mktemp -d "$out.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The sources are compiled LBC_COPY_JOBS (default: all cores) at a time.
jobs=${LBC_COPY_JOBS:-$(nproc)}
objs=() pids=()
for src in "$@"; do
  obj="$work/${#objs[@]}_$(basename "$src").o"
  objs+=("$obj")
  "$cxx" "${flags[@]}" -c "$src" -o "$obj" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$jobs" ]; then
    wait "${pids[0]}"
    pids=("${pids[@]:1}")
  fi
done
for p in "${pids[@]}"; do wait "$p"; done

ar rcs "$work/lib.a" "${objs[@]}"
nm --defined-only "$work/lib.a" | awk 'NF == 3 { print $3 }' | sort -u |
  grep -Ev '^(_+asan|_+sancov|asan\.|sancov\.)' |
  awk -v p="$prefix" '{ print $1, p $1 }' > "$work/syms"
objcopy --redefine-syms="$work/syms" "$work/lib.a"
mv "$work/lib.a" "$out"
