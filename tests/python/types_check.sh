#!/bin/sh
# SPDX-License-Identifier: MIT
# The package's type hints (it ships py.typed) hold under mypy --strict.
#   types_check.sh <python> <package-dir>
set -eu
work=$(mktemp -d "${TMPDIR:-/tmp}/fpdriver-mypy.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
"$1" -m mypy --strict --no-error-summary --cache-dir "$work/cache" "$2" && echo "mypy --strict: clean"
