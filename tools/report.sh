#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Writes OUTDIR/report.html, a page to listen to and look at: for each
# utterance, the original and seven codings (6.3 and 5.3 kbit/s, without and
# with silence compression, at the highest encoder complexity, and 6.3 kbit/s
# with 10 % of the frames lost) as WAV players with their spectrograms (a
# click shows one at full width), and a table of the demo's figures. Every
# file the page uses is a WAV or PNG next to it; nothing is fetched from the
# network.
#   tools/report.sh [-n NAME] [-c CONVERSION] OUTDIR BINDIR INPUT FIGURES UTTERANCE.raw...
# BINDIR holds the built lbccode and quality programs; INPUT is the speech the
# figures were measured on, raw 16-bit 8 kHz mono PCM, shown as NAME (default:
# its file name), converted from its source as CONVERSION says (the program's
# "Converted:" line without its label, if any); FIGURES is the CSV
# tools/demo.sh writes (coding, kbit/s, encode and decode times real time,
# postfilter nop|pf, then the quality tool's --csv line). Utterances are raw
# 16-bit 8 kHz mono PCM; one whose name ends in ".pauses" is speech with
# pauses, to hear and see silence compression.
set -euo pipefail
usage() { sed -n '3,18s/^# \{0,1\}//p' "$0" >&2; exit 2; }
name= conversion=
while getopts "n:c:" o; do
  case $o in
    n) name=$OPTARG;;
    c) conversion=$OPTARG;;
    *) usage;;
  esac
done
shift $((OPTIND - 1))
[ $# -ge 5 ] || usage
out=$1 bindir=$2 input=$3 figures=$4
shift 4
[ -n "$name" ] || name=$(basename "$input")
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

# One cell of an utterance's row: heading, player, spectrogram (a click on it
# shows its full-width version), figures. The player carries the duration
# the file must have, so the page can tell a truncated file from a whole one.
cell() {   # raw file, base name of the WAV/PNG, heading, second heading line, figures
  local raw=$1 base=$2 head=$3 sub=$4 note=$5
  sox "${rawfmt[@]}" "$raw" "$out/$base.wav"
  sox "${rawfmt[@]}" "$raw" -n spectrogram -o "$out/$base.png" -x 480 -y 257 -t "$utt: $head" -c ""
  sox "${rawfmt[@]}" "$raw" -n spectrogram -o "$out/$base.full.png" -x 1600 -y 513 \
    -t "$utt: $head" -c ""
  cat <<EOF
  <figure>
   <figcaption>$(esc "$head")<small>$sub</small></figcaption>
   <audio controls preload="auto" src="$base.wav" data-seconds="$(seconds "$raw")"></audio>
   <a class="zoom" href="$base.full.png"><img src="$base.png" alt="spectrogram of $(esc "$utt"), $(esc "$head")"></a>
   <p class="figs">$note</p>
  </figure>
EOF
}

# The figures under a coding: its bitrate, and the segmental and
# frequency-weighted segmental SNR of the decoded speech against the original.
figs() {   # original raw, decoded raw, coded file
  local kbps
  kbps=$(awk -v b="$(stat -c %s "$3")" -v s="$(seconds "$1")" 'BEGIN { printf "%.2f", b * 8 / s / 1000 }')
  "$quality" --csv "$1" "$2" | awk -F, -v k="$kbps" '{
    printf "%s kbit/s &middot; segSNR %.2f dB &middot; fwSegSNR %.2f dB", k, $(NF-4), $(NF-3) }'
}

rows=$tmp/rows.html
: >"$rows"
for raw in "$@"; do
  utt=$(basename "$raw" .raw)
  s=$(seconds "$raw")
  {
    printf ' <section id="%s">\n  <h3>%s <small>%s s</small></h3>\n' \
      "$(esc "$utt")" "$(esc "$utt")" "$(awk -v s="$s" 'BEGIN { printf "%.2f", s }')"
    case "$utt" in
      *.pauses) printf '%s\n' '  <p class="note">Speech with pauses of quiet noise: with <code>-v</code>
  the pauses are sent as 4-byte SID and 1-byte untransmitted frames and the decoder fills them with
  comfort noise. Compare the bitrates with and without <code>-v</code>.</p>';;
    esac
    printf '  <div class="row">\n'
    cell "$raw" "$utt.orig" "original" "16-bit PCM, 8 kHz mono" "128 kbit/s"
    for opt in "${codings[@]}"; do
      tag=$(tag "$opt")
      "$lbccode" -q -c $opt "$raw" "$tmp/$tag.bit"
      "$lbccode" -q -d "$tmp/$tag.bit" "$tmp/$tag.raw"
      sub="<code>$opt</code>"
      case "$opt" in
        *--complexity*) sub="$sub the highest encoder complexity";;
        *-v*) sub="$sub silence compression";;
      esac
      cell "$tmp/$tag.raw" "$utt.$tag" "$(label "$opt")" "$sub" "$(figs "$raw" "$tmp/$tag.raw" "$tmp/$tag.bit")"
    done
    # The 6.3 kbit/s coding with a tenth of its frames lost and concealed.
    "$lbccode" -q -d --loss 10 --seed 1 "$tmp/r63.bit" "$tmp/r63loss.raw"
    cell "$tmp/r63loss.raw" "$utt.r63loss" "6.3 kbit/s, 10 % lost" \
      "<code>-r63 --loss 10</code>" "$(figs "$raw" "$tmp/r63loss.raw" "$tmp/r63.bit")"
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

insecs=$(awk -v s="$(seconds "$input")" 'BEGIN { printf "%.2f", s }')
source="$(esc "$name"), $insecs s"
[ -n "$conversion" ] && source="$source, converted: $(esc "$conversion")"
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
 .row { display: grid; grid-template-columns: repeat(auto-fill, minmax(440px, 1fr)); gap: 10px; }
 figure { margin: 0; padding: 6px; border: 1px solid #ddd; border-radius: 4px; background: #fafafa; }
 figcaption { font-weight: 600; font-size: 14px; margin-bottom: 4px; }
 figcaption small { display: block; font-weight: normal; color: #555; }
 audio { width: 100%; height: 36px; }
 img { max-width: 100%; height: auto; display: block; margin: 4px auto 0; cursor: zoom-in; }
 .figs { font-size: 13px; color: #444; margin: 4px 0 0; }
 #zoom { position: fixed; inset: 0; background: rgba(0, 0, 0, 0.85); display: flex; align-items: center; padding: 0 8px; cursor: zoom-out; }
 #zoom img { width: 100%; max-width: none; cursor: zoom-out; }
 #media-status { padding: 6px 10px; border-radius: 4px; background: #eee; display: inline-block; }
 #media-status.ok { background: #e3f4e3; }
 #media-status.bad { background: #f9dddd; }
</style>
</head>
<body>
<h1>lbc codec: listening report</h1>
<p class="note">Speech coded and decoded by <code>lbccode</code> at 6.3 and 5.3 kbit/s, without
and with silence compression, at the highest encoder complexity and with frames lost, on
$(date -u '+%Y-%m-%d %H:%M UTC'). Everything on this page is in the directory of this file.</p>
<p id="media-status" data-ok="0/0" data-failed="">Checking the media files&hellip;</p>

<h2>Figures on the whole input ($source)</h2>
<table>
 <thead><tr><th>coding</th><th>kbit/s</th><th>encode</th><th>decode</th><th>postfilter</th>
  <th>segSNR dB</th><th>fwSegSNR dB</th><th>LLR</th><th>cepstral distance dB</th>
  <th>mel-cepstral distortion dB</th></tr></thead>
 <tbody>
$(cat "$table")
 </tbody>
</table>
<p class="note">Why every measure in the table is worse with the postfilter on, although it is there to make
the speech sound better: it reshapes the decoded spectrum on purpose, deepening the valleys between
the formants and between the pitch harmonics, where the coding noise is heard most, and so moves the
waveform and its spectrum further from the original; the objective measures count that as error,
while the ear hears less noise.</p>
<dl class="note">
 <dt>coding</dt><dd><code>lbccode</code> options: <code>-r63</code> or <code>-r53</code> the rate, <code>-v</code> silence
  compression (voice activity detection; silent frames are sent as short noise descriptions or not at all
  and the decoder fills them with comfort noise), <code>--complexity 3</code> the encoder's highest
  complexity: frames of the same format, searched harder. It codes towards speech pre-compensated for the
  decoder's formant postfilter, which deliberately changes what the postfilter is given, and without
  harmonic noise shaping; the measures here are objective, so listen.</dd>
 <dt>kbit/s</dt><dd>size of the coded file in bits over the duration of the frames coded (30 ms each).</dd>
 <dt>encode, decode</dt><dd>speed on this machine, in seconds of speech per second of CPU time (one run, <code>lbccode --stats</code>).</dd>
 <dt>postfilter</dt><dd>the decoder's postfilter off (<code>-Nop</code>) or on (the default; the players below use it).</dd>
 <dt>quality</dt><dd>telephone band (300&ndash;3400 Hz), decoded against original: segmental SNR and
  frequency-weighted segmental SNR (higher is better), LPC log-likelihood ratio, cepstral distance and
  mel-cepstral distortion (lower is better).</dd>
</dl>

<h2>Utterances</h2>
<p class="note">Each row: the original (at 8 kHz, as the codec takes it) and seven codings, decoded with
the postfilter; the last loses a tenth of the 6.3 kbit/s frames at random (<code>--loss 10</code>) and
conceals them. Spectrograms: time across, 0&ndash;4 kHz up, level in dB by colour; click one to see it
at full width, click again to close it. Under each: its bitrate and its segmental and
frequency-weighted segmental SNR (telephone band).</p>
$(cat "$rows")

<script>
// A click on a spectrogram shows its full-width image over the page; a
// click on that closes it.
document.querySelectorAll('a.zoom').forEach(function (a) {
  a.addEventListener('click', function (e) {
    e.preventDefault();
    var box = document.createElement('div'), img = document.createElement('img');
    box.id = 'zoom';
    img.src = a.getAttribute('href');
    img.alt = a.querySelector('img').alt + ', full width';
    box.appendChild(img);
    box.addEventListener('click', function () { box.remove(); });
    document.body.appendChild(box);
  });
});

// Reports whether every player and spectrogram loaded: an image must decode
// (the full-width ones too), a recording must load whole (its duration is
// the one the report wrote).
(function () {
  var status = document.getElementById('media-status');
  var media = Array.prototype.slice.call(document.querySelectorAll('audio, img'));
  document.querySelectorAll('a.zoom').forEach(function (a) {
    var full = new Image();
    full.dataset.src = a.getAttribute('href');
    media.push(full);
  });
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
    if (good) ok++; else failed.push(el.dataset.src || el.getAttribute('src'));
    show();
  }
  function audioOk(el) {
    var want = parseFloat(el.dataset.seconds);
    return isFinite(el.duration) && Math.abs(el.duration - want) < 0.01;
  }
  media.forEach(function (el) {
    if (el.tagName === 'IMG') {
      var check = function () { settle(el, el.naturalWidth > 0 && el.naturalHeight > 0); };
      if (el.dataset.src) {
        el.addEventListener('load', check);
        el.addEventListener('error', check);
        el.src = el.dataset.src;
      } else if (el.complete) check();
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
