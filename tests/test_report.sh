#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Builds the demo's listening report for a short input and checks it in a
# real browser: the page uses only files next to it, its table holds the
# figures the demo printed, and headless Chromium, loading it from the file
# system, finds every recording and spectrogram whole (the page's own check
# writes the result into #media-status). The same check on a copy with
# files deleted or damaged must name exactly those. Leaves the report and a
# screenshot (report.png) in OUTDIR.
#   test_report.sh SOURCE_DIR BINDIR OUTDIR
# BINDIR holds the built lbccode and quality programs.
set -euo pipefail
src=$1 bindir=$2 out=$3
for p in "$bindir/lbccode" "$bindir/quality"; do
  [ -x "$p" ] || { echo "not built: $p"; exit 1; }
done
command -v chromium >/dev/null || { echo "chromium is not installed (tools/setup.sh installs it)"; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
rm -rf "$out"
mkdir -p "$out"
fail() { echo "FAIL: $*"; exit 1; }

# 4.6 s of speech: the demo cuts it into a 3 s and a 1.6 s utterance.
cat /usr/share/codec2/raw/hts1a.raw /usr/share/codec2/raw/forig.raw > "$tmp/short.raw"
bash "$src/tools/demo.sh" -o "$out" -b "$bindir" "$tmp/short.raw" > "$tmp/demo.txt"
[ "$(tail -n 1 "$tmp/demo.txt")" = "report: $out/report.html (open it in a browser)" ] \
  || fail "the demo's last line does not name the report"
page=$out/report.html

# Self-contained: no URL, and every src and href is a file next to the page.
grep -q '://' "$page" && fail "the page refers to a URL: $(grep -o '[a-z]*://[^"]*' "$page" | head -1)"
refs=$(grep -o '\(src\|href\)="[^"]*"' "$page" | sed 's/^[a-z]*="//; s/"$//' | sort -u)
for r in $refs; do
  case "$r" in */*) fail "not a file next to the page: $r";; esac
  [ -f "$out/$r" ] || fail "missing: $r"
done
[ "$(grep -c '<audio ' "$page")" = 14 ] || fail "want 14 players (2 utterances x 7)"
[ "$(grep -c '<img ' "$page")" = 14 ] || fail "want 14 spectrograms (2 utterances x 7)"
for f in short.part1.r63c3.wav short.part2.r53c3.png; do
  grep -q "=\"$f\"" "$page" || fail "the highest complexity is not on the page: $f"
done
for png in "$out"/*.png; do   # whole PNGs end with the IEND chunk
  [ "$(tail -c 12 "$png" | od -An -tx1 | tr -d ' \n')" = 0000000049454e44ae426082 ] || fail "cut PNG: $png"
done

# The table holds the numbers the demo printed, one row per coding and
# postfilter setting.
awk '
  / kbit\/s / {
    for (i = 1; $i != "kbit/s"; i++) {}
    opt = $1; for (j = 2; j < i - 1; j++) opt = opt " " $j
    enc = $(i + 2); dec = $(i + 6); sub(/x$/, "", enc); sub(/x$/, "", dec)
    printf "<th rowspan=\"2\">%s</th><td rowspan=\"2\">%s</td><td rowspan=\"2\">%s&times;</td><td rowspan=\"2\">%s&times;</td>", opt, $(i - 1), enc, dec
  }
  /postfilter/ {
    printf "<td>%s</td><td>%.2f</td><td>%.2f</td><td>%.3f</td><td>%.2f</td><td>%.2f</td></tr>\n", $2, $4, $7, $10 + 0, $13, $17
  }' "$tmp/demo.txt" > "$tmp/rows"
[ "$(wc -l < "$tmp/rows")" = 12 ] || fail "the demo printed $(wc -l < "$tmp/rows") figure lines, want 12"
while IFS= read -r row; do
  grep -qF -- "$row" "$page" || fail "the table lacks the demo's figures: $row"
done < "$tmp/rows"

browser() {
  local sandbox=()
  [ "$(id -u)" = 0 ] && sandbox=(--no-sandbox)
  timeout 120 chromium --headless "${sandbox[@]}" --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$(mktemp -d -p "$tmp")" --virtual-time-budget=20000 "$@" 2>>"$tmp/chromium.log"
}
# Prints the page's verdict: "OK/TOTAL|failed files".
status() {
  browser --dump-dom "file://$1" > "$tmp/dom.html" || { cat "$tmp/chromium.log"; fail "chromium failed on $1"; }
  grep -o '<p id="media-status"[^>]*>' "$tmp/dom.html" |
    sed 's/.* data-ok="\([^"]*\)".* data-failed="\([^"]*\)".*/\1|\2/'
}

got=$(status "$page")
[ "$got" = "28/28|" ] || fail "media status in the browser: $got (want 28/28, none failed)"
echo "browser: all 28 media files loaded"

# The check must see what is missing or broken: a deleted and a truncated
# recording, a deleted spectrogram and one that is not an image.
cp -r "$out" "$tmp/broken"
b=$tmp/broken
rm "$b/short.part1.r63.wav" "$b/short.part2.orig.png"
head -c 10000 "$out/short.part2.r53v.wav" > "$b/short.part2.r53v.wav"
echo "not an image" > "$b/short.part1.r53.png"
head -c 20000 "$out/short.part1.r53c3.wav" > "$b/short.part1.r53c3.wav"
got=$(status "$b/report.html")
want="23/28|$(printf '%s\n' short.part1.r63.wav short.part1.r53.png short.part2.orig.png short.part2.r53v.wav \
  short.part1.r53c3.wav |
  sort | tr '\n' ' ' | sed 's/ $//')"
got_sorted="${got%%|*}|$(tr ' ' '\n' <<<"${got#*|}" | sort | tr '\n' ' ' | sed 's/ $//')"
[ "$got_sorted" = "$want" ] || fail "damaged copy: media status $got, want $want"
echo "browser: the damaged copy's 5 bad files are named"

browser --screenshot="$out/report.png" --window-size=1280,2000 "file://$page" >/dev/null \
  || { cat "$tmp/chromium.log"; fail "no screenshot"; }
file "$out/report.png" | grep -q 'PNG image data, 1280 x 2000' || fail "bad screenshot $out/report.png"
echo "screenshot: $out/report.png"
