#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Installs what the build, the tests and the demo need (Debian packages),
# when anything is missing. Run as root on a fresh machine.
set -euo pipefail
pkgs=(cmake g++ make bc pkgconf libgtest-dev libbenchmark-dev codec2-examples sox chromium
      libopencore-amrnb-dev libspeex-dev libcodec2-dev libgsm1-dev libbcg729-dev libopus-dev
      libsndfile1-dev libsoxr-dev groff-base man-db clang libclang-rt-14-dev valgrind
      libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools
      gstreamer1.0-plugins-base gstreamer1.0-plugins-good
      python3-dev python3-venv python3-pip python3-setuptools python3-wheel python3-numpy
      python3-pybind11 pybind11-dev python3-soundfile python3-dask python3-distributed
      python3-pytest python3-psutil)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
fi
