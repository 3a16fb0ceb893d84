#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Sets up, builds and runs the whole test suite: a Release and a Debug build
# (which must give byte-identical output), a build under AddressSanitizer and
# UndefinedBehaviorSanitizer, the channels-on-threads test under
# ThreadSanitizer, and the golden hashes with only the baseline build of the
# codec (the path a processor without x86-64-v3 takes; the other builds run
# the x86-64-v3 build where the processor has it) and with only the two-lane
# kernels (the path a processor without AVX takes).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
jobs=$(nproc)

build() { # dir, build type, extra cmake args... [-- targets...]
  local dir=$1 type=$2; shift 2
  local args=() targets=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do args+=("$1"); shift; done
  [ $# -gt 0 ] && shift && targets=(--target "$@")
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="$type" "${args[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs" "${targets[@]}"
}

build build/release Release
build build/debug Debug -DLBC_BENCH=OFF
build build/sanitize RelWithDebInfo -DLBC_SANITIZE=ON -DLBC_BENCH=OFF
build build/tsan RelWithDebInfo -DLBC_TSAN=ON -DLBC_BENCH=OFF -- test_api
build build/baseline Release -DLBC_X86_64_V3=OFF -DLBC_BENCH=OFF -- test_codec lbccode
build build/lanes2 Release -DLBC_LANES2_ONLY=ON -DLBC_BENCH=OFF -- test_codec lbccode

echo "== Release tests"
ctest --test-dir build/release -j "$jobs" --output-on-failure
echo "== Debug tests"
ctest --test-dir build/debug -j "$jobs" --output-on-failure
echo "== Sanitizer tests"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/sanitize -j "$jobs" --output-on-failure

echo "== ThreadSanitizer: channels on threads"
TSAN_OPTIONS=halt_on_error=1 ./build/tsan/test_api --gtest_filter='ApiThreads.*'
echo "== Baseline build of the codec alone: golden hashes"
./build/baseline/test_codec --gtest_filter='CodecGolden.*'
echo "== Two-lane kernels: golden hashes"
./build/lanes2/test_codec --gtest_filter='CodecGolden.*'

echo "== Fuzz targets: ${LBC_FUZZ_SECONDS:-30} s each on the seed corpora (clang, build/fuzz)"
bash tests/fuzz/run_short.sh

echo "== Release, Debug, baseline-only and two-lane builds give identical bytes"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cat /usr/share/codec2/raw/{hts1a,forig,kristoff}.raw > "$tmp/in.raw"
for b in release debug baseline lanes2; do
  ./build/$b/lbccode -n -c -r63 "$tmp/in.raw" "$tmp/$b.63.bit" >/dev/null
  ./build/$b/lbccode -n -c -r53 -v "$tmp/in.raw" "$tmp/$b.53.bit" >/dev/null
  ./build/$b/lbccode -n -d "$tmp/$b.63.bit" "$tmp/$b.63.raw" >/dev/null
  ./build/$b/lbccode -n -d -Nop "$tmp/$b.53.bit" "$tmp/$b.53.raw" >/dev/null
  ./build/$b/lbccode -n -b -v "$tmp/in.raw" "$tmp/$b.both.raw" >/dev/null
  ./build/$b/lbccode -n -b --vad=robust "$tmp/in.raw" "$tmp/$b.robust.raw" >/dev/null
  ./build/$b/lbccode -n -c -r63 --complexity 3 "$tmp/in.raw" "$tmp/$b.63c3.bit" >/dev/null
  ./build/$b/lbccode -n -c -r53 -v --complexity 2 "$tmp/in.raw" "$tmp/$b.53c2.bit" >/dev/null
  ./build/$b/lbccode -n -c --vad=robust --complexity 3 "$tmp/in.raw" "$tmp/$b.robustc3.bit" >/dev/null
done
for f in 63.bit 53.bit 63.raw 53.raw both.raw robust.raw 63c3.bit 53c2.bit robustc3.bit; do
  for b in debug baseline lanes2; do
    cmp "$tmp/release.$f" "$tmp/$b.$f"
  done
done
echo "identical: coded and decoded files of the Release, Debug, baseline-only and two-lane builds (both detectors; complexity 0, 2, 3)"
