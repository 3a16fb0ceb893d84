#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Installs the build into a temporary prefix, builds examples/lbc_example.c
# against the installed package with pkg-config (shared and static) and with
# CMake's find_package, and checks that the example's coded and decoded files
# equal the program's.
#   test_install.sh BUILD_DIR SOURCE_DIR LBCCODE
set -euo pipefail
build=$1 src=$2 lbccode=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

libdir=$(dirname "$(dirname "$(find "$prefix" -name lbc.pc)")")
for f in include/lbc/lbc.h bin/lbccode; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
ls "$libdir"/liblbc.so.1 "$libdir"/liblbc.a "$libdir"/cmake/lbc/lbcConfig.cmake >/dev/null
export PKG_CONFIG_PATH=$libdir/pkgconfig
[ "$(pkg-config --modversion lbc)" = "$(sed -n 's/^project(lbc_codec VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")" ]

# The example, shared and static, from the installed header and libraries only.
cc -std=c99 -Wall -Wextra -Werror -pedantic -o "$tmp/ex_shared" "$src/examples/lbc_example.c" \
  $(pkg-config --cflags --libs lbc)
cc -std=c99 -o "$tmp/ex_static" "$src/examples/lbc_example.c" $(pkg-config --cflags lbc) \
  "$libdir/liblbc.a" $(pkg-config --libs-only-l --static lbc | sed 's/-llbc//')
cmake -S "$src/examples" -B "$tmp/cmake-example" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$tmp/cmake-example" >/dev/null

speech=/usr/share/codec2/raw/hts1a.raw
for opts in "" "-r53 -v"; do
  rate=-r63; case "$opts" in *-r53*) rate=-r53;; esac
  vad=; case "$opts" in *-v*) vad=-v;; esac
  "$lbccode" -n -c $rate $vad "$speech" "$tmp/prog.bit" >/dev/null
  "$lbccode" -n -d "$tmp/prog.bit" "$tmp/prog.raw" >/dev/null
  for ex in "$tmp/ex_shared" "$tmp/ex_static" "$tmp/cmake-example/lbc_example"; do
    LD_LIBRARY_PATH=$libdir "$ex" $opts "$speech" "$tmp/ex.bit" "$tmp/ex.raw" >/dev/null
    cmp "$tmp/ex.bit" "$tmp/prog.bit"
    cmp "$tmp/ex.raw" "$tmp/prog.raw"
  done
done
# The shared example really runs on the installed shared library (grep reads
# all of ldd's output: with -q it could stop early and fail the pipe).
LD_LIBRARY_PATH=$libdir ldd "$tmp/ex_shared" | grep -F "liblbc.so.1 => $libdir/liblbc.so.1" >/dev/null
echo "installed package: example equals the program (pkg-config shared and static, find_package)"
