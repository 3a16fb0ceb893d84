#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Installs the build into a temporary prefix and builds examples/lbc_example.c
# against the installed package as users do: with pkg-config and the shared
# library (found through its run path), with cc, the static library and -lm
# alone, and with find_package from a CMake project in C (shared and static);
# checks that the example's coded and decoded files equal the program's. The
# static library needs nothing from the C++ runtime and defines no global
# name but lbc_*, so a program may use the codec's internal names itself.
#   test_install.sh BUILD_DIR SOURCE_DIR LBCCODE
set -euo pipefail
build=$1 src=$2 lbccode=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

libdir=$(dirname "$(dirname "$(find "$prefix" -name lbc.pc)")")
for f in include/lbc/lbc.h bin/lbccode share/man/man1/lbccode.1; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
cmp "$prefix/share/man/man1/lbccode.1" "$build/lbccode.1"   # the manual of docs/lbccode.1.in
ls "$libdir"/liblbc.so.1 "$libdir"/liblbc.a "$libdir"/cmake/lbc/lbcConfig.cmake >/dev/null
export PKG_CONFIG_PATH=$libdir/pkgconfig
[ "$(pkg-config --modversion lbc)" = "$(sed -n 's/^project(lbc_codec VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")" ]
[ "$(pkg-config --libs-only-l --static lbc | xargs)" = "-llbc -lm" ]

# The libraries' symbols: the static library defines only lbc_* globally,
# and neither library refers to the C++ runtime.
defined=$(nm -g --defined-only "$libdir/liblbc.a" | awk 'NF == 3 { print $3 }')
[ -n "$defined" ] && ! grep -v '^lbc_' <<<"$defined" || { echo "liblbc.a defines names outside lbc_"; exit 1; }
undefined=$(nm -u "$libdir/liblbc.a" | awk 'NF == 2 { print $2 }')
! grep -E '^(_Z|__cxa|__gxx|_Unwind)' <<<"$undefined" || { echo "liblbc.a needs the C++ runtime"; exit 1; }
! readelf -d "$libdir/liblbc.so.1" | grep -E 'NEEDED.*lib(stdc\+\+|gcc_s)' || { echo "liblbc.so.1 needs the C++ runtime"; exit 1; }

# The example, shared and static, from the installed header and libraries only.
cc -std=c99 -Wall -Wextra -Werror -pedantic -o "$tmp/ex_shared" "$src/examples/lbc_example.c" \
  $(pkg-config --cflags --libs lbc) -Wl,-rpath,"$libdir"
cc -std=c99 -o "$tmp/ex_static" "$src/examples/lbc_example.c" -I"$prefix/include" "$libdir/liblbc.a" -lm
# The static library beside a program that defines, as C names, every name
# the codec uses inside (its tables, for example): the program links.
nm -g --defined-only "$build/liblbc_internal.a" | awk 'NF == 3 && $3 !~ /^(lbc_|_Z)/ { print "char " $3 ";" }' \
  | sort -u > "$tmp/names.c"
grep -qx 'char LspDcTable;' "$tmp/names.c"
cc -std=c99 -o "$tmp/ex_names" "$src/examples/lbc_example.c" "$tmp/names.c" -I"$prefix/include" \
  "$libdir/liblbc.a" -lm
cmake -S "$src/examples" -B "$tmp/cmake-example" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$tmp/cmake-example" >/dev/null

speech=/usr/share/codec2/raw/hts1a.raw
for opts in "" "-r53 -v"; do
  rate=-r63; case "$opts" in *-r53*) rate=-r53;; esac
  vad=; case "$opts" in *-v*) vad=-v;; esac
  "$lbccode" -n -c $rate $vad "$speech" "$tmp/prog.bit" >/dev/null
  "$lbccode" -n -d "$tmp/prog.bit" "$tmp/prog.raw" >/dev/null
  for ex in "$tmp"/ex_{shared,static,names} "$tmp"/cmake-example/lbc_example{,_static}; do
    "$ex" $opts "$speech" "$tmp/ex.bit" "$tmp/ex.raw" >/dev/null
    cmp "$tmp/ex.bit" "$tmp/prog.bit"
    cmp "$tmp/ex.raw" "$tmp/prog.raw"
  done
done
# The shared examples really run on the installed shared library, and the
# static ones on none (grep reads all of ldd's output: with -q it could stop
# early and fail the pipe).
for ex in "$tmp/ex_shared" "$tmp/cmake-example/lbc_example"; do
  ldd "$ex" | grep -F "liblbc.so.1 => $libdir/liblbc.so.1" >/dev/null
done
for ex in "$tmp/ex_static" "$tmp/cmake-example/lbc_example_static"; do
  ! ldd "$ex" | grep -E 'liblbc|libstdc\+\+'
done
echo "installed package: example equals the program (pkg-config shared, cc static -lm, find_package in C)"
