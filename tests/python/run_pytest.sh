#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs pytest on the Python package's tests from a folder of its own, so
# that nothing is written into the source tree and parallel runs share no
# temporary folder.
#   run_pytest.sh <python> <test file or folder> [pytest options...]
# The environment names the library (FPDRIVER_LIBRARY) and fpemu (FPEMU).
set -eu
python=$1
shift
work=$(mktemp -d "${TMPDIR:-/tmp}/fpdriver-pytest.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
PYTHONDONTWRITEBYTECODE=1 "$python" -m pytest -p no:cacheprovider --basetemp="$work/tmp" -q -rs "$@"
