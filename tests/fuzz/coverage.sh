#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Source coverage of the library (frame/, cng/, codec/) by the fuzz corpora: builds
# the targets for llvm-cov (cmake -DLBC_FUZZ_COVERAGE=ON, build/fuzz/coverage),
# runs each once over its campaign corpus and seeds, and prints llvm-cov's
# report of lines, functions, regions and branches.
#
#   tests/fuzz/coverage.sh        (after tools/fuzz.sh or run_short.sh)
set -euo pipefail
cd "$(dirname "$0")/../.."
. tests/fuzz/common.sh
build=build/fuzz
cov=$build/coverage
CC=clang CXX=clang++ cmake -S . -B "$cov" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLBC_FUZZ=ON \
  -DLBC_FUZZ_COVERAGE=ON -DLBC_TESTS=OFF -DLBC_BENCH=OFF >/dev/null
cmake --build "$cov" -j "$(nproc)" --target lbc_fuzz >/dev/null
rm -rf "$cov/profiles"
mkdir -p "$cov/profiles"
objects=()
for p in $(fuzz_programs "$cov"); do
  base=$(fuzz_base "$p")
  mkdir -p "$build/seeds/$base"
  dirs=("$build/seeds/$base")
  [ -d "$build/corpus/$base" ] && dirs+=("$build/corpus/$base")
  # shellcheck disable=SC2046
  LLVM_PROFILE_FILE="$cov/profiles/$base.profraw" "$p" $(fuzz_options "$base") -runs=0 \
    "${dirs[@]}" > "$cov/profiles/$base.log" 2>&1
  objects+=(-object "$p")
done
llvm-profdata merge -sparse "$cov"/profiles/*.profraw -o "$cov/fuzz.profdata"
# The first program goes as llvm-cov's positional binary, the others as -object.
llvm-cov report -instr-profile="$cov/fuzz.profdata" "${objects[@]:1}" frame cng codec
