#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Builds every fuzz target with clang into BUILD_DIR (cmake -DLBC_FUZZ=ON)
# and writes the seed corpora into BUILD_DIR/seeds/<what>: lbc_fuzz_corpus
# (make_corpus.cpp), then every tests/fuzz/make_*.sh script (called with the
# seeds directory); a target without seeds gets an empty directory. For
# run_short.sh and tools/fuzz.sh.
#
#   tests/fuzz/prepare.sh BUILD_DIR
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
. "$src/tests/fuzz/common.sh"
build=$1
CC=clang CXX=clang++ cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLBC_FUZZ=ON -DLBC_TESTS=OFF -DLBC_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target lbc_fuzz >/dev/null
rm -rf "$build/seeds"
"$build/lbc_fuzz_corpus" "$build/seeds"
for script in "$src"/tests/fuzz/make_*.sh; do
  [ -f "$script" ] && bash "$script" "$build/seeds"
done
for p in $(fuzz_programs "$build"); do
  mkdir -p "$build/seeds/$(fuzz_base "$p")"
done
