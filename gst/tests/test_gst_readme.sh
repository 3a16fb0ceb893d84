#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The README's GStreamer pipelines, run as written (only the UDP port is
# replaced by a free one): coding a WAV file equals lbccode -c, playing the
# coded file runs to its end, and the speech received over RTP on the
# loopback equals lbccode -d of the sender's coded stream.
#   test_gst_readme.sh PLUGIN_DIR LBCCODE BUILD_DIR SOURCE_DIR
set -euo pipefail
lbccode=$2 src=$4
tmp=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$tmp"' EXIT
export GST_PLUGIN_PATH=$1 GST_REGISTRY=$tmp/registry.bin

# The command lines of the code blocks of the README's section "GStreamer".
mapfile -t pipelines < <(awk '/^## / { section = $0 == "## GStreamer" }
  section && /^```/ { code = !code; next } section && code && /^gst-launch-1.0 /' "$src/README.md")
[ ${#pipelines[@]} = 4 ] || { echo "expected 4 pipelines in the README, found ${#pipelines[@]}"; exit 1; }
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# run LOG PIPELINE runs it to its end; start LOG PIPELINE starts it in the
# background as the process $! itself (exec), which takes kill -INT (Ctrl-C).
run() {
  ( eval "exec ${2//port=5004/port=$port}" ) > "$1" 2>&1 || { cat "$1"; return 1; }
}
start() {
  ( eval "exec ${2//port=5004/port=$port}" ) > "$1" 2>&1 &
}

# Speech with a pause (silence compression sends SID frames and leaves out
# untransmitted ones) that ends in speech, as an 8 kHz mono 16-bit WAV file.
cd "$tmp"
raw=/usr/share/codec2/raw
sox -n -r 8000 -b 16 -c 1 -e signed -t raw sil.raw trim 0 0.6
cat $raw/forig.raw sil.raw $raw/forig.raw > speech.raw
sox -t raw -r 8000 -e signed -b 16 -c 1 speech.raw speech.wav

run code.log "${pipelines[0]}"
"$lbccode" -n -c speech.wav prog.bit >/dev/null
cmp prog.bit speech.bit
start play.log "${pipelines[1]}"
play=$!

start receive.log "${pipelines[2]}"
receiver=$!
for _ in $(seq 100); do
  grep -q 'Setting pipeline to PLAYING' receive.log 2>/dev/null && break
  sleep 0.1
done
run send.log "${pipelines[3]}"
sleep 0.5
kill -INT $receiver
wait $receiver || { cat receive.log; exit 1; }
wait $play || { cat play.log; exit 1; }
grep -q 'Got EOS from element' play.log

"$lbccode" -n -c -v speech.wav vad.bit >/dev/null
"$lbccode" -n -d vad.bit prog.raw >/dev/null
sox received.wav -t raw received.raw
cmp prog.raw received.raw
echo "README pipelines: coded WAV equals lbccode -c, RTP over UDP port $port equals lbccode -d"
