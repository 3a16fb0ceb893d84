# SPDX-License-Identifier: BSD-2-Clause
# Helpers of run_short.sh and tools/fuzz.sh (sourced).

# The fuzz programs built in $1, one path a line: every fuzz_* executable.
fuzz_programs() {
  find "$1" -maxdepth 1 -type f -executable -name 'fuzz_*' | sort
}

# The target a program belongs to: fuzz_decoder_fptrap -> decoder.
fuzz_base() {
  local n
  n=$(basename "$1")
  n=${n#fuzz_}
  n=${n%_fptrap}
  n=${n%_guards}
  echo "$n"
}

# The libFuzzer options of a target (tests/fuzz/fuzz_<what>.options, one or
# more per line), on one line.
fuzz_options() {
  local f
  f="$(dirname "${BASH_SOURCE[0]}")/fuzz_$1.options"
  [ -f "$f" ] && tr '\n' ' ' < "$f"
  return 0
}
