#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite: a Release and a Debug build
# (which must give byte-identical output) and a build under AddressSanitizer
# and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
jobs=$(nproc)

build() { # dir, build type, extra cmake args...
  local dir=$1 type=$2; shift 2
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

build build/release Release
build build/debug Debug -DLBC_BENCH=OFF
build build/sanitize RelWithDebInfo -DLBC_SANITIZE=ON -DLBC_BENCH=OFF

echo "== Release tests"
ctest --test-dir build/release -j "$jobs" --output-on-failure
echo "== Debug tests"
ctest --test-dir build/debug -j "$jobs" --output-on-failure
echo "== Sanitizer tests"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/sanitize -j "$jobs" --output-on-failure

echo "== Debug and Release give identical bytes"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cat /usr/share/codec2/raw/{hts1a,forig,kristoff}.raw > "$tmp/in.raw"
for b in release debug; do
  ./build/$b/lbccode -n -c -r63 "$tmp/in.raw" "$tmp/$b.63.bit" >/dev/null
  ./build/$b/lbccode -n -c -r53 -v "$tmp/in.raw" "$tmp/$b.53.bit" >/dev/null
  ./build/$b/lbccode -n -d "$tmp/$b.63.bit" "$tmp/$b.63.raw" >/dev/null
  ./build/$b/lbccode -n -d -Nop "$tmp/$b.53.bit" "$tmp/$b.53.raw" >/dev/null
  ./build/$b/lbccode -n -b -v "$tmp/in.raw" "$tmp/$b.both.raw" >/dev/null
done
for f in 63.bit 53.bit 63.raw 53.raw both.raw; do
  cmp "$tmp/release.$f" "$tmp/debug.$f"
done
echo "identical: coded and decoded files of the Release and Debug builds"
