#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The plugin as cmake --install puts it under a temporary prefix: in
# GStreamer's plugin directory path below the prefix, and nowhere else, and
# gst-inspect-1.0 finds it there with its five elements, their caps and their
# properties.
#   test_gst_inspect.sh PLUGIN_DIR LBCCODE BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
rel=$(realpath -m --relative-to="$(pkg-config --variable=prefix gstreamer-1.0)" \
  "$(pkg-config --variable=pluginsdir gstreamer-1.0)")
plugin=$tmp/prefix/$rel/libgstlbc.so
[ -f "$plugin" ] || { echo "not installed: $plugin"; exit 1; }
[ "$(find "$tmp/prefix" -name 'libgstlbc*' | wc -l)" = 1 ]

export GST_PLUGIN_PATH=${plugin%/*} GST_REGISTRY=$tmp/registry.bin
gst-inspect-1.0 lbc > "$tmp/lbc.txt"
grep -Eq "^ +Filename +$plugin\$" "$tmp/lbc.txt"
for e in lbcenc lbcdec lbcparse rtplbcpay rtplbcdepay; do
  grep -q "^  $e: " "$tmp/lbc.txt" || { echo "element missing: $e"; exit 1; }
  gst-inspect-1.0 "$e" > "$tmp/$e.txt"
done

# expect ELEMENT PROPERTY TEXT...: each text is in the property's description.
expect() {
  local e=$1 p=$2 block; shift 2
  block=$(awk -v p="$p" '$1 == p && $2 == ":" { on = 1; print; next }
    on && /^  [^ ]/ { exit } on { print }' "$tmp/$e.txt")
  [ -n "$block" ] || { echo "$e: no property $p"; exit 1; }
  for t in "$@"; do
    grep -qF -- "$t" <<<"$block" || { echo "$e $p: no '$t' in"; echo "$block"; exit 1; }
  done
}
expect lbcenc rate 'changeable in NULL, READY, PAUSED or PLAYING state' \
  'Enum "GstLbcRate" Default: 0, "6.3"' '(1): 5.3'
expect lbcenc vad 'Boolean. Default: false' 'changeable only in NULL or READY state'
expect lbcenc highpass 'Boolean. Default: true'
expect lbcenc complexity 'changeable in NULL, READY, PAUSED or PLAYING state' \
  'Unsigned Integer. Range: 0 - 3 Default: 0'
expect lbcenc vad-detector 'changeable only in NULL or READY state' \
  'Enum "GstLbcVadDetector" Default: 0, "format"' '(1): robust'
expect lbcdec postfilter 'Boolean. Default: true'
expect lbcdec plc 'Boolean. Default: true'
expect rtplbcpay pt 'Default: 96'
expect rtplbcpay max-ptime 'Default: -1'
grep -q 'audio/x-lbc' "$tmp/lbcenc.txt"
grep -q 'encoding-name: LBC' "$tmp/rtplbcpay.txt"
grep -q 'encoding-name: LBC' "$tmp/rtplbcdepay.txt"
echo "installed plugin: $rel/libgstlbc.so, five elements with their properties"
