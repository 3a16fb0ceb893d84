#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Runs the demo on a short 16 kHz stereo WAV file and checks what it prints
# and the listening report it writes, in a real browser: the input converted
# once as the program converts it, its duration and the bitrates right; the
# page uses only files next to it, its table holds the figures the demo
# printed, the originals play at their real speed, every utterance has its
# eight players and spectrograms (the highest encoder complexity at both
# rates among them, 10 % frame loss the last) and one has pauses; and
# headless Chromium, loading it from the file system, finds every
# recording and spectrogram whole, full-width ones too (the page's own check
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

# 4.6 s of speech at 16 kHz in two channels: the demo cuts it into a 3 s and
# a 1.6 s utterance, and makes one with pauses of its first 3 s.
cat /usr/share/codec2/raw/hts1a.raw /usr/share/codec2/raw/forig.raw > "$tmp/short.raw"
sox -t raw -r 8000 -e signed -b 16 -c 1 "$tmp/short.raw" -r 16000 -c 2 "$tmp/short.wav"
bash "$src/tools/demo.sh" -o "$out" -b "$bindir" "$tmp/short.wav" > "$tmp/demo.txt"
[ "$(tail -n 1 "$tmp/demo.txt")" = "report: $out/report.html (open it in a browser)" ] \
  || fail "the demo's last line does not name the report"
page=$out/report.html

# The input converted once, as the program converts it: the program codes
# the demo's raw speech exactly as the WAV file; its duration is the WAV's.
"$bindir/lbccode" -q -c "$tmp/short.wav" "$tmp/wav.bit"
"$bindir/lbccode" -q -c "$out/speech.raw" "$tmp/raw.bit"
cmp "$tmp/wav.bit" "$tmp/raw.bit" || fail "the demo's speech is not the program's conversion"
duration=$(soxi -D "$tmp/short.wav")
first=$(head -n 1 "$tmp/demo.txt")
want="input: $tmp/short.wav, $(awk -v d="$duration" 'BEGIN { printf "%.3f", d }') s of speech (converted: 16000 Hz, 2 channels, Signed 16 bit PCM -> 8000 Hz mono 16-bit)"
[ "$first" = "$want" ] || fail "the demo's first line: $first (want: $want)"
# The bitrates: the coded bytes over the frames coded, 30 ms each.
frames=$(( $(stat -c %s "$out/speech.raw") / 480 ))
for tag in r63 r53 r63v r53v r63c3 r53c3; do
  opt=$(sed 's/^r\(..\)\(v\{0,1\}\)$/-r\1 -\2/; s/ -$//; s/^r\(..\)c\(.\)$/-r\1 --complexity \2/' <<<"$tag")
  kbps=$(awk -v b="$(stat -c %s "$out/$tag.bit")" -v n="$frames" 'BEGIN { printf "%.2f", b * 8 / (n * 30) }')
  grep -q -- "^$(printf '%-8s %5s kbit/s ' "$opt" "$kbps")" "$tmp/demo.txt" \
    || fail "the demo does not print $kbps kbit/s for $opt"
done

# Self-contained: no URL, and every src and href is a file next to the page.
grep -q '://' "$page" && fail "the page refers to a URL: $(grep -o '[a-z]*://[^"]*' "$page" | head -1)"
refs=$(grep -o '\(src\|href\)="[^"]*"' "$page" | sed 's/^[a-z]*="//; s/"$//' | sort -u)
for r in $refs; do
  case "$r" in */*) fail "not a file next to the page: $r";; esac
  [ -f "$out/$r" ] || fail "missing: $r"
done
[ "$(grep -c '<audio ' "$page")" = 24 ] || fail "want 24 players (3 utterances x 8)"
[ "$(grep -c '<img ' "$page")" = 24 ] || fail "want 24 spectrograms (3 utterances x 8)"
[ "$(grep -c '<a class="zoom" href="[^"]*\.full\.png"' "$page")" = 24 ] \
  || fail "want 24 full-width spectrograms behind the small ones"
[ "$(grep -c '<figcaption>6.3 kbit/s, 10 % lost<' "$page")" = 3 ] || fail "want a 10 % frame loss column in each utterance"
for rate in 6.3 5.3; do
  [ "$(grep -c "<figcaption>$rate kbit/s level 3<" "$page")" = 3 ] \
    || fail "want the highest complexity at $rate kbit/s in each utterance"
done
for u in part1 part2 pauses; do
  for f in short.$u.r63c3.wav short.$u.r53c3.wav short.$u.r63c3.png short.$u.r53c3.full.png; do
    grep -q "=\"$f\"" "$page" || fail "the highest complexity is not on the page: $f"
  done
done
grep -q '<section id="short.pauses">' "$page" || fail "no utterance with pauses"
grep -q 'worse with the postfilter on, although it is there to make' "$page" \
  || fail "no word on why the postfilter lowers the measures"
# The originals at their real speed: the two pieces last as long as the input.
pieces=$(grep -o 'src="short.part[12].orig.wav" data-seconds="[0-9.]*"' "$page" | sed 's/.*="//; s/"$//')
awk -v d="$duration" '{ s += $1 } END { exit !(NR == 2 && s > d - 0.001 && s < d + 0.001) }' <<<"$pieces" \
  || fail "the originals last $(echo $pieces) s, not $duration s in all"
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
[ "$got" = "72/72|" ] || fail "media status in the browser: $got (want 72/72, none failed)"
echo "browser: all 72 media files loaded"

# The check must see what is missing or broken: deleted and truncated
# recordings, a deleted spectrogram, ones that are not images and deleted
# full-width ones, the highest complexity's among them.
cp -r "$out" "$tmp/broken"
b=$tmp/broken
bad=(short.part1.r63.wav short.part2.orig.png short.part2.r53v.wav short.part1.r53.png
     short.pauses.r63loss.full.png short.part1.r53c3.wav short.pauses.r63c3.png
     short.part2.r63c3.full.png)
rm "$b/short.part1.r63.wav" "$b/short.part2.orig.png" "$b/short.pauses.r63loss.full.png" \
  "$b/short.part2.r63c3.full.png"
head -c 10000 "$out/short.part2.r53v.wav" > "$b/short.part2.r53v.wav"
head -c 20000 "$out/short.part1.r53c3.wav" > "$b/short.part1.r53c3.wav"
echo "not an image" > "$b/short.part1.r53.png"
echo "not an image" > "$b/short.pauses.r63c3.png"
got=$(status "$b/report.html")
want="64/72|$(printf '%s\n' "${bad[@]}" | sort | tr '\n' ' ' | sed 's/ $//')"
got_sorted="${got%%|*}|$(tr ' ' '\n' <<<"${got#*|}" | sort | tr '\n' ' ' | sed 's/ $//')"
[ "$got_sorted" = "$want" ] || fail "damaged copy: media status $got, want $want"
echo "browser: the damaged copy's ${#bad[@]} bad files are named"

browser --screenshot="$out/report.png" --window-size=1280,2000 "file://$page" >/dev/null \
  || { cat "$tmp/chromium.log"; fail "no screenshot"; }
file "$out/report.png" | grep -q 'PNG image data, 1280 x 2000' || fail "bad screenshot $out/report.png"
echo "screenshot: $out/report.png"
