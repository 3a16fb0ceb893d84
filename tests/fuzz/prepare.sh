#!/usr/bin/env bash
# Builds every fuzz target with clang into BUILD_DIR (cmake -DLBC_FUZZ=ON)
# and writes the seed corpora into BUILD_DIR/seeds/<what>, for
# run_short.sh and tools/fuzz.sh.
#
#   tests/fuzz/prepare.sh BUILD_DIR
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=$1
CC=clang CXX=clang++ cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLBC_FUZZ=ON -DLBC_TESTS=OFF -DLBC_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target lbc_fuzz >/dev/null
rm -rf "$build/seeds"
"$build/lbc_fuzz_corpus" "$build/seeds"
