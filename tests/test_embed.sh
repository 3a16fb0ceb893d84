#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# A parent project in C includes a clean copy of the repository, once with
# add_subdirectory (a Release build) and once with FetchContent from a
# tarball (no build type), with the options an included project has by
# default: only the library is configured and built. The configure step
# looks for none of the program's, the tests' or the benchmarks'
# dependencies, on a view of the machine without their headers, pkg-config
# files and CMake packages where a mount namespace can be had; so does the
# repository built on its own with the library-only options, whose
# installation holds the library's files and no program. The parent
# asks for -ffast-math and -ffp-contract=fast, and the codec's own flags
# come after them on every codec source. The parent's programs, linked with
# lbc::lbc_static and lbc::lbc, code exactly as the program does.
#   test_embed.sh SOURCE_DIR LBCCODE
set -euo pipefail
src=$(cd "$1" && pwd) lbccode=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
jobs=$(($(nproc) < 4 ? $(nproc) : 4))

tar -C "$src" --exclude-vcs --exclude='./build*' --exclude=./out -cf - . |
  (mkdir "$tmp/lbc" && tar -C "$tmp/lbc" -xf -)
tar -C "$tmp" -czf "$tmp/lbc.tar.gz" lbc

mkdir "$tmp/parent"
cat > "$tmp/parent/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.20)
project(parent LANGUAGES C)
add_compile_options(-ffp-contract=fast)
if(LBC_TARBALL)
  include(FetchContent)
  FetchContent_Declare(lbc URL file://${LBC_TARBALL})
  FetchContent_MakeAvailable(lbc)
  set(example ${lbc_SOURCE_DIR}/examples/lbc_example.c)
else()
  add_subdirectory(${LBC_DIR} lbc)
  set(example ${LBC_DIR}/examples/lbc_example.c)
endif()
add_executable(app_static ${example})
target_link_libraries(app_static PRIVATE lbc::lbc_static)
add_executable(app_shared ${example})
target_link_libraries(app_shared PRIVATE lbc::lbc)
EOF

# Every codec source is compiled with -ffp-contract=off and -fno-fast-math
# after any flag of the parent's that undoes them.
cat > "$tmp/flags.py" <<'EOF'
import json, shlex, sys
entries = json.load(open(sys.argv[1]))
codec = [e for e in entries if any(f"/{d}/" in e["file"] for d in ("frame", "cng", "codec"))]
assert len(codec) >= 10, "no codec sources among the compile commands"
for e in codec:
    args = shlex.split(e["command"])
    def last(match):
        return max((i for i, a in enumerate(args) if match(a)), default=-1)
    ok = (last(lambda a: a.startswith("-ffp-contract=")) == last(lambda a: a == "-ffp-contract=off")
          and last(lambda a: a == "-ffast-math") < last(lambda a: a == "-fno-fast-math"))
    assert ok, "the codec's own flags do not come last: " + e["command"]
EOF

# Hides, in the current mount namespace, the headers, pkg-config files and
# CMake packages of libsndfile, libsoxr, GoogleTest and Google Benchmark:
# each directory holding them is replaced by one of links to all its other
# entries.
hide_deps() {
  local view=$1 n=0 arch
  hide() { # directory, patterns of the entries to hide...
    local dir=$1 keep e name p
    shift
    [ -d "$dir" ] || return 0
    n=$((n + 1))
    mkdir -p "$view/orig$n" "$view/links$n"
    mount --bind "$dir" "$view/orig$n" || return 1
    for e in "$view/orig$n"/*; do
      name=${e##*/} keep=1
      for p in "$@"; do
        # shellcheck disable=SC2053
        [[ $name == $p ]] && keep=0
      done
      if [ $keep = 1 ]; then ln -s "$e" "$view/links$n/$name"; fi
    done
    mount --bind "$view/links$n" "$dir"
  }
  arch=$(gcc -print-multiarch)
  hide /usr/include 'sndfile*' 'soxr*' gtest gmock benchmark &&
    hide /usr/lib/"$arch"/pkgconfig 'sndfile*' 'soxr*' 'gtest*' 'gmock*' 'benchmark*' &&
    hide /usr/lib/"$arch"/cmake GTest benchmark &&
    [ ! -e /usr/include/sndfile.h ] && [ ! -e /usr/include/gtest ] &&
    [ ! -e /usr/lib/"$arch"/pkgconfig/sndfile.pc ] && [ -e /usr/include/stdio.h ]
}

# Runs a command, on the view without the dependencies when $hide is set.
run_view() { # view directory, command...
  local view=$1
  shift
  if [ -n "$hide" ]; then
    unshare -m --propagation private bash -c "$(declare -f hide_deps); hide_deps '$view' && \"\$@\"" \
      _ "$@"
  else
    "$@"
  fi
}

# Configures and builds the project SOURCE in DIR with the cmake arguments
# that follow, then checks what the configure looked for and what was built.
build_lib() { # source, dir, cmake arguments...
  local source=$1 dir=$2
  shift 2
  run_view "$dir.view" cmake -S "$source" -B "$dir" "$@" > "$dir.log" 2>&1 || { cat "$dir.log"; exit 1; }
  if grep -E '^(PKG_CONFIG|SNDFILE|SOXR|GTest|GTEST|benchmark)[A-Za-z_]*:' "$dir/CMakeCache.txt"; then
    echo "the library-only configure looked for the dependencies above"
    exit 1
  fi
  run_view "$dir.view" cmake --build "$dir" -j "$jobs" > "$dir.build.log" 2>&1 ||
    { tail -30 "$dir.build.log"; exit 1; }
  if [ -n "$(find "$dir" -name lbccode -type f)" ]; then
    echo "the program was built"
    exit 1
  fi
}

# The parent in DIR, with the cmake arguments that follow.
build_parent() { # dir, cmake arguments...
  local dir=$1
  shift
  build_lib "$tmp/parent" "$dir" -DCMAKE_CXX_FLAGS=-ffast-math -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "$@"
  /usr/bin/python3 "$tmp/flags.py" "$dir/compile_commands.json"
}

hide=1
if ! run_view "$tmp/probe" true >/dev/null 2>&1; then
  hide=
  echo "no mount namespace here: the dependencies stay visible, the configure is checked alone"
fi

build_parent "$tmp/b1" -DLBC_DIR="$tmp/lbc" -DCMAKE_BUILD_TYPE=Release
build_parent "$tmp/b2" -DLBC_TARBALL="$tmp/lbc.tar.gz"
# The repository on its own with the library-only options installs the
# library's files and no program.
build_lib "$tmp/lbc" "$tmp/b0" -DLBC_PROGRAM=OFF -DLBC_TESTS=OFF -DLBC_BENCH=OFF -DLBC_TOOLS=OFF
cmake --install "$tmp/b0" --prefix "$tmp/prefix" >/dev/null
for f in include/lbc/lbc.h lib/liblbc.a lib/liblbc.so.1 lib/pkgconfig/lbc.pc lib/cmake/lbc/lbcConfig.cmake; do
  [ -e "$tmp/prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
[ ! -e "$tmp/prefix/bin" ] || { echo "a library-only installation installed programs"; exit 1; }

speech=/usr/share/codec2/raw/hts1a.raw
for opts in "" "-r53 -v"; do
  rate=-r63; case "$opts" in *-r53*) rate=-r53;; esac
  vad=; case "$opts" in *-v*) vad=-v;; esac
  "$lbccode" -n -c $rate $vad "$speech" "$tmp/prog.bit" >/dev/null
  "$lbccode" -n -d "$tmp/prog.bit" "$tmp/prog.raw" >/dev/null
  for app in "$tmp"/b{1,2}/app_{static,shared}; do
    "$app" $opts "$speech" "$tmp/app.bit" "$tmp/app.raw" >/dev/null
    cmp "$tmp/app.bit" "$tmp/prog.bit"
    cmp "$tmp/app.raw" "$tmp/prog.raw"
  done
done
echo "embedded: add_subdirectory and FetchContent build the library alone${hide:+ (its dependencies hidden)}, with its own flags; the parent's programs equal the program"
