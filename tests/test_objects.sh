#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The codec's machine code as built. No fused multiply-add anywhere: it
# rounds a * b + c once instead of twice and would change the bits. When the
# library has its build for x86-64-v3 (lbc_v3.o), that build really is
# compiled for that level (it has instructions the baseline has not) and
# shows no name but its two entries.
#   test_objects.sh STATIC_LIBRARY_OBJECT [V3_OBJECT]
set -euo pipefail
static=$1 v3=${2:-}
fma='\svf(n?m(add|sub)|m(addsub|subadd))[0-9]*[ps][sd]\s'
for o in "$static" $v3; do
  code=$(objdump -d --no-show-raw-insn "$o")
  [ "$(grep -cE '^ +[0-9a-f]+:' <<<"$code")" -gt 10000 ] || { echo "$o: no code read"; exit 1; }
  if grep -E "$fma" <<<"$code"; then
    echo "$o: fused multiply-add"
    exit 1
  fi
done
if [ -n "$v3" ]; then
  grep -qE '\s(vpermpd|vperm2i128|vpbroadcast[bwdq]|shlx|shrx|sarx)\s' <(objdump -d --no-show-raw-insn "$v3") \
    || { echo "$v3: no instruction of x86-64-v3"; exit 1; }
  names=$(nm -g --defined-only "$v3" | awk '{ print $3 }' | sort | xargs)
  [ "$names" = "Coder_V3 Decod_V3" ] || { echo "$v3: global names $names"; exit 1; }
fi
echo "no fused multiply-add in $static${v3:+ and $v3}${v3:+ (compiled for x86-64-v3, entries Coder_V3 and Decod_V3)}"
