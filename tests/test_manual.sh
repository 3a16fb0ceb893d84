#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The manual page as man shows it: groff and man render it without a
# warning, and every option that --help lists is the tag of an entry of its
# OPTIONS section (the option's name, its value left out: --loss P[:B] is
# --loss, --stats[=json] is --stats).
#   test_manual.sh LBCCODE PAGE
set -euo pipefail
lbccode=$1 page=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

groff -t -man -Tutf8 -ww -z "$page" 2>"$tmp/groff.err"
[ ! -s "$tmp/groff.err" ] || { cat "$tmp/groff.err"; fail "groff warns about $page"; }
LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>"$tmp/man.err" | col -b >"$tmp/man.txt"
[ ! -s "$tmp/man.err" ] || { cat "$tmp/man.err"; fail "man warns about $page"; }
grep -q '^NAME' "$tmp/man.txt" || fail "man shows no NAME section"

# The options of --help: the first column of its Options section.
"$lbccode" --help | awk '/^Options:/ { on = 1; next } /^$/ { on = 0 }
  on && /^  -/ { sub(/^  /, ""); sub(/  .*/, ""); n = split($0, items, ", ")
                 for (i = 1; i <= n; i++) { split(items[i], w, " "); sub(/\[.*/, "", w[1]); print w[1] } }' \
  >"$tmp/help.txt"
[ "$(wc -l <"$tmp/help.txt")" -ge 15 ] || fail "read only $(wc -l <"$tmp/help.txt") options from --help"
# The tags of the manual's OPTIONS entries, their names alone.
awk '/^[A-Z]/ { on = ($0 == "OPTIONS"); next }
  on && /^       -/ { sub(/^       /, ""); sub(/  .*/, ""); n = split($0, items, ", ")
                      for (i = 1; i <= n; i++) { split(items[i], w, " "); sub(/\[.*/, "", w[1]); print w[1] } }' \
  "$tmp/man.txt" >"$tmp/tags.txt"
missing=$(grep -vxF -f "$tmp/tags.txt" "$tmp/help.txt" || true)
[ -z "$missing" ] || fail "options of --help without an entry in the manual: $(echo $missing)"
echo "manual: renders without warnings; all $(wc -l <"$tmp/help.txt") options of --help have an entry"
