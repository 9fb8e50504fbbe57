#!/bin/sh
# SPDX-License-Identifier: MIT
# Every source file of the checkout names its licence in its first lines
# (after a #! or <?xml line). Skipped (77) outside a git checkout.
set -eu
cd "$1"
git rev-parse --is-inside-work-tree >/dev/null 2>&1 || { echo "SKIPPED: not a git checkout"; exit 77; }
missing=0
for f in $(git ls-files '*.c' '*.cpp' '*.h' '*.rc' '*.sh' '*.py' '*.cmake' '*CMakeLists.txt' '*.ui' '*.xsd' '*.in'); do
    [ -f "$f" ] || continue
    case "$f" in debian/*) continue ;; esac
    if ! head -n 3 "$f" | grep -q 'SPDX-License-Identifier: MIT'; then
        echo "no SPDX line: $f"
        missing=1
    fi
done
exit $missing
