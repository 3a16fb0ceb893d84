#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Writes OUTDIR/report.html, a page to listen to and look at: for each
# utterance, the original and its six codings (6.3 and 5.3 kbit/s, without
# and with silence compression, and at the highest encoder complexity) as WAV
# players with their spectrograms side by side, and a table of the demo's
# figures. Every file the page uses is a
# WAV or PNG next to it; nothing is fetched from the network.
#   tools/report.sh OUTDIR BINDIR INPUT FIGURES UTTERANCE.raw...
# BINDIR holds the built lbccode and quality programs; INPUT is the speech the
# figures were measured on; FIGURES is the CSV tools/demo.sh writes (coding,
# kbit/s, encode and decode times real time, postfilter nop|pf, then the
# quality tool's --csv line). Utterances are raw 16-bit 8 kHz mono PCM.
set -euo pipefail
[ $# -ge 5 ] || { sed -n '3,12s/^# \{0,1\}//p' "$0" >&2; exit 2; }
out=$1 bindir=$2 input=$3 figures=$4
shift 4
lbccode=$bindir/lbccode quality=$bindir/quality
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

codings=("-r63" "-r53" "-r63 -v" "-r53 -v" "-r63 --complexity 3" "-r53 --complexity 3")
rawfmt=(-t raw -r 8000 -e signed -b 16 -c 1)

esc() { sed 's/&/\&amp;/g; s/</\&lt;/g; s/>/\&gt;/g; s/"/\&quot;/g' <<<"$1"; }
seconds() { awk -v b="$(stat -c %s "$1")" 'BEGIN { printf "%.4f", b / 16000 }'; }
label() {   # "-r53 -v" -> "5.3 kbit/s -v", "-r63 --complexity 3" -> "6.3 kbit/s level 3"
  local rate=${1:2:1}.${1:3:1}
  case "$1" in
    *--complexity*) echo "$rate kbit/s level ${1##* }";;
    *-v*) echo "$rate kbit/s -v";;
    *) echo "$rate kbit/s";;
  esac
}
tag() { sed 's/--complexity /c/; s/[ -]//g' <<<"$1"; }   # "-r63 --complexity 3" -> "r63c3"

# One cell of an utterance's row: heading, player, spectrogram, figures.
# The player carries the duration the file must have, so the page can tell a
# truncated file from a whole one.
cell() {   # raw file, base name of the WAV/PNG, heading, second heading line, figures
  local raw=$1 base=$2 head=$3 sub=$4 note=$5
  sox "${rawfmt[@]}" "$raw" "$out/$base.wav"
  sox "${rawfmt[@]}" "$raw" -n spectrogram -o "$out/$base.png" -x 240 -y 129 -t "$utt: $head" -c ""
  cat <<EOF
  <figure>
   <figcaption>$(esc "$head")<small>$sub</small></figcaption>
   <audio controls preload="auto" src="$base.wav" data-seconds="$(seconds "$raw")"></audio>
   <a href="$base.png"><img src="$base.png" alt="spectrogram of $(esc "$utt"), $(esc "$head")"></a>
   <p class="figs">$note</p>
  </figure>
EOF
}

rows=$tmp/rows.html
: >"$rows"
for raw in "$@"; do
  utt=$(basename "$raw" .raw)
  s=$(seconds "$raw")
  {
    printf ' <section id="%s">\n  <h3>%s <small>%s s</small></h3>\n  <div class="row">\n' \
      "$(esc "$utt")" "$(esc "$utt")" "$(awk -v s="$s" 'BEGIN { printf "%.2f", s }')"
    cell "$raw" "$utt.orig" "original" "16-bit PCM, 8 kHz" "128 kbit/s"
    for opt in "${codings[@]}"; do
      tag=$(tag "$opt")
      "$lbccode" -n -c $opt "$raw" "$tmp/$tag.bit" >/dev/null
      "$lbccode" -n -d "$tmp/$tag.bit" "$tmp/$tag.raw" >/dev/null
      kbps=$(awk -v b="$(stat -c %s "$tmp/$tag.bit")" -v s="$s" 'BEGIN { printf "%.2f", b * 8 / s / 1000 }')
      note=$("$quality" --csv "$raw" "$tmp/$tag.raw" | awk -F, -v k="$kbps" '{
        printf "%s kbit/s &middot; segSNR %.2f dB &middot; fwSegSNR %.2f dB", k, $(NF-4), $(NF-3) }')
      sub="<code>$opt</code>"
      case "$opt" in
        *--complexity*) sub="$sub the highest encoder complexity";;
        *-v*) sub="$sub silence compression";;
      esac
      cell "$tmp/$tag.raw" "$utt.$tag" "$(label "$opt")" "$sub" "$note"
    done
    printf '  </div>\n </section>\n'
  } >>"$rows"
done

# The demo's figures: one row per coding and postfilter setting.
table=$tmp/table.html
awk -F, '{
  tel = NF - 5
  pf = ($5 == "nop" ? "off" : "on")
  if ($5 == "nop")
    printf "  <tr class=\"first\"><th rowspan=\"2\">%s</th><td rowspan=\"2\">%s</td><td rowspan=\"2\">%s&times;</td><td rowspan=\"2\">%s&times;</td>", $1, $2, $3, $4
  else
    printf "  <tr>"
  printf "<td>%s</td><td>%.2f</td><td>%.2f</td><td>%.3f</td><td>%.2f</td><td>%.2f</td></tr>\n", pf, $(tel+1), $(tel+2), $(tel+3), $(tel+4), $(tel+5)
}' "$figures" >"$table"

insecs=$(awk -v s="$(seconds "$input")" 'BEGIN { printf "%.1f", s }')
cat >"$out/report.html" <<EOF
<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>lbc codec: listening report</title>
<style>
 body { font: 15px/1.45 system-ui, sans-serif; margin: 20px auto; max-width: 2000px; padding: 0 12px; color: #222; background: #fff; }
 h1 { font-size: 24px; margin: 0 0 4px; }
 h2 { font-size: 19px; margin: 28px 0 8px; border-bottom: 1px solid #ccc; }
 h3 { font-size: 16px; margin: 18px 0 6px; }
 h3 small { font-weight: normal; color: #666; }
 .note { color: #444; max-width: 70em; }
 .note dt { font-weight: 600; float: left; clear: left; width: 9em; }
 .note dd { margin: 0 0 2px 9.5em; }
 table { border-collapse: collapse; margin: 8px 0; }
 th, td { border: 1px solid #ccc; padding: 3px 10px; text-align: right; }
 thead th { background: #f0f0f0; text-align: center; }
 tbody th { text-align: left; font-family: ui-monospace, monospace; }
 tr.first td, tr.first th { border-top: 2px solid #999; }
 .row { display: grid; grid-template-columns: repeat(7, minmax(0, 1fr)); gap: 8px; }
 figure { margin: 0; padding: 5px; border: 1px solid #ddd; border-radius: 4px; background: #fafafa; }
 figcaption { font-weight: 600; font-size: 14px; margin-bottom: 4px; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
 figcaption small { display: block; font-weight: normal; color: #555; }
 audio { width: 100%; height: 36px; }
 img { max-width: 100%; height: auto; display: block; margin: 4px auto 0; }
 .figs { font-size: 13px; color: #444; margin: 4px 0 0; }
 #media-status { padding: 6px 10px; border-radius: 4px; background: #eee; display: inline-block; }
 #media-status.ok { background: #e3f4e3; }
 #media-status.bad { background: #f9dddd; }
</style>
</head>
<body>
<h1>lbc codec: listening report</h1>
<p class="note">Speech coded and decoded by <code>lbccode</code> at 6.3 and 5.3 kbit/s, without
and with silence compression, and at the highest encoder complexity, on $(date -u '+%Y-%m-%d %H:%M UTC').
Everything on this page is in the directory of this file.</p>
<p id="media-status" data-ok="0/0" data-failed="">Checking the media files&hellip;</p>

<h2>Figures on the whole input ($(esc "$(basename "$input")"), $insecs s)</h2>
<table>
 <thead><tr><th>coding</th><th>kbit/s</th><th>encode</th><th>decode</th><th>postfilter</th>
  <th>segSNR dB</th><th>fwSegSNR dB</th><th>LLR</th><th>cepstral distance dB</th>
  <th>mel-cepstral distortion dB</th></tr></thead>
 <tbody>
$(cat "$table")
 </tbody>
</table>
<dl class="note">
 <dt>coding</dt><dd><code>lbccode</code> options: <code>-r63</code> or <code>-r53</code> the rate, <code>-v</code> silence
  compression (voice activity detection; silent frames are sent as short noise descriptions or not at all
  and the decoder fills them with comfort noise), <code>--complexity 3</code> the encoder's highest
  complexity: frames of the same format, searched harder. It codes towards speech pre-compensated for the
  decoder's formant postfilter, which deliberately changes what the postfilter is given, and without
  harmonic noise shaping; the measures here are objective, so listen.</dd>
 <dt>kbit/s</dt><dd>size of the coded file in bits over the duration of the speech.</dd>
 <dt>encode, decode</dt><dd>speed on this machine, in times real time (one run, wall clock).</dd>
 <dt>postfilter</dt><dd>the decoder's postfilter off (<code>-Nop</code>) or on (the default; the players below use it).</dd>
 <dt>quality</dt><dd>telephone band (300&ndash;3400 Hz), decoded against original: segmental SNR and
  frequency-weighted segmental SNR (higher is better), LPC log-likelihood ratio, cepstral distance and
  mel-cepstral distortion (lower is better).</dd>
</dl>

<h2>Utterances</h2>
<p class="note">Each row: the original and its six codings, decoded with the postfilter. Spectrograms:
time across, 0&ndash;4 kHz up, level in dB by colour; click one for the full size. Under each: its bitrate and
its segmental and frequency-weighted segmental SNR (telephone band).</p>
$(cat "$rows")

<script>
// Reports whether every player and spectrogram loaded: an image must decode,
// a recording must load whole (its duration is the one the report wrote).
(function () {
  var status = document.getElementById('media-status');
  var media = Array.prototype.slice.call(document.querySelectorAll('audio, img'));
  var ok = 0, failed = [], pending = media.length;
  function show() {
    status.setAttribute('data-ok', ok + '/' + media.length);
    status.setAttribute('data-failed', failed.join(' '));
    if (failed.length) {
      status.className = 'bad';
      status.textContent = failed.length + ' of ' + media.length + ' media files failed to load: ' + failed.join(', ');
    } else if (pending) {
      status.textContent = 'Loading media files: ' + ok + ' of ' + media.length;
    } else {
      status.className = 'ok';
      status.textContent = 'All ' + media.length + ' media files loaded.';
    }
  }
  function settle(el, good) {
    if (el.dataset.settled) return;
    el.dataset.settled = '1';
    pending--;
    if (good) ok++; else failed.push(el.getAttribute('src'));
    show();
  }
  function audioOk(el) {
    var want = parseFloat(el.dataset.seconds);
    return isFinite(el.duration) && Math.abs(el.duration - want) < 0.01;
  }
  media.forEach(function (el) {
    if (el.tagName === 'IMG') {
      var check = function () { settle(el, el.naturalWidth > 0 && el.naturalHeight > 0); };
      if (el.complete) check();
      else { el.addEventListener('load', check); el.addEventListener('error', check); }
    } else {
      if (el.error) settle(el, false);
      else if (el.readyState >= 4) settle(el, audioOk(el));
      else {
        el.addEventListener('canplaythrough', function () { settle(el, audioOk(el)); });
        el.addEventListener('error', function () { settle(el, false); });
      }
    }
  });
  show();
})();
</script>
</body>
</html>
EOF
