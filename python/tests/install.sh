#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Installs the package as the README says: a new virtual environment of
# Debian's Python that sees the system's packages, and pip, offline, from
# the source tree.
#
#   install.sh VENV SOURCE_DIR
set -euo pipefail
venv=$1 src=$2
rm -rf "$venv"
/usr/bin/python3 -m venv --system-site-packages "$venv"
"$venv/bin/pip" install --no-build-isolation --no-index "$src/python"
cd /
"$venv/bin/python" -c 'import lbc; print("lbc", lbc.__version__, "in", lbc.__file__)'
