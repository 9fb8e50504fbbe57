#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The 32-bit Windows build (preset mingw32) under Wine's 32-bit loader: the
# same runs as wine-test.sh gives the 64-bit build, once this machine
# has shown that it can start a 32-bit Windows program at all.
#
#   wine32-test.sh MINGW32_BUILD_DIR FPEMU FPRUN_LOG_CHECK
#
# The loader: FP_WINE32_LOADER, else Debian's wine32 package's. Where there is
# none, or it cannot start a 32-bit program (a kernel without i386 support
# refuses the loader itself), prints why and exits 77: CTest counts the test
# as skipped, not passed.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
if [ $# -ne 3 ]; then
  echo "usage: wine32-test.sh MINGW32_BUILD_DIR FPEMU FPRUN_LOG_CHECK" >&2
  exit 64
fi
build=$(cd "$1" && pwd) || exit 1
probe=$build/bin/c_host.exe
if [ ! -e "$probe" ]; then
  echo "wine32-test: $probe is missing (build the mingw32 preset first)" >&2
  exit 1
fi

skip() {
  echo "wine32: SKIPPED: $*"
  echo "wine32: the 32-bit build's runs need a machine that starts i386 programs, with wine32:i386 installed"
  echo "wine32: (dpkg --add-architecture i386; apt-get update; apt-get install wine32:i386)"
  exit 77
}

source "$here/wine-common.sh"
FP_STAGE_NAME=wine32
loader=$(fp_wine32_loader) || skip "no 32-bit Wine loader on this machine"

if ! version=$("$loader" --version 2>&1); then
  skip "Wine's 32-bit loader $loader does not start: ${version:-no output}"
fi

# Can it start a 32-bit Windows program? c_host --probe says so when it runs;
# a loader that cannot start it may still exit 0, so its words are what count.
tmp=$(mktemp -d "${TMPDIR:-/tmp}/fpwine32.XXXXXX")
probe_prefix=$tmp/prefix
cleanup() {
  local server
  if server=$(fp_wineserver); then WINEPREFIX=$probe_prefix "$server" -k >/dev/null 2>&1 || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
WINEPREFIX=$probe_prefix FP_WINE_LOADER=$loader timeout 180 \
  "$here/wine-run.sh" --win32 "$probe" --probe </dev/null >"$tmp/out" 2>"$tmp/err"
code=$?
if ! grep -q '^c_host: 32-bit process' "$tmp/out"; then
  reason=$(grep -v '^[0-9a-f]*:fixme:' "$tmp/err" | tail -n 3 | tr '\n' ' ')
  skip "$loader ($version) could not start a 32-bit Windows program (exit status $code, ${reason:-no output})"
fi
echo "wine32: $loader ($version) starts 32-bit programs"
cleanup
trap - EXIT

FP_WINE_LOADER=$loader exec "$here/wine-test.sh" "$build" "$2" "$3"
