#!/bin/sh
# SPDX-License-Identifier: MIT
# System headers only in the platform layer: the driver's and the console's
# platform folders, fprun's, fpemu's and fpserve's, the two windows (Qt, Win32), and the tests, benchmarks
# and fuzzers. Everything else reaches the system through them. Skipped
# (77) outside a git checkout.
set -eu
cd "$1"
git rev-parse --is-inside-work-tree >/dev/null 2>&1 || { echo "SKIPPED: not a git checkout"; exit 77; }

headers='windows\.h|winsock2?\.h|ws2tcpip\.h|io\.h|direct\.h|process\.h|conio\.h|shellapi\.h|shlobj\.h|commctrl\.h|commdlg\.h'
headers="$headers|unistd\.h|fcntl\.h|sys/[a-z_/]+\.h|termios\.h|poll\.h|pty\.h|netdb\.h|netinet/[a-z_]+\.h|arpa/[a-z_]+\.h"
headers="$headers|dlfcn\.h|pthread\.h|dirent\.h|spawn\.h|pwd\.h|grp\.h"

found=0
for f in $(git ls-files '*.c' '*.cpp' '*.h' '*.hpp'); do
    [ -f "$f" ] || continue
    case "$f" in
        driver/platform/*|console/core/platform/*|console/cli/platform/*|emulator/platform/*|server/src/platform/*) continue ;;
        console/gui/*|console/win32/*) continue ;;
        tests/*|bench/*|fuzz/*|debian/*) continue ;;
    esac
    if grep -inE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"]($headers)[>\"]" "$f"; then
        echo "  ^ a system header in $f: reach the system through a platform file"
        found=1
    fi
done
exit $found
