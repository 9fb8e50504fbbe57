#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs one Windows program of the MinGW build under Wine: the 64-bit loader,
# no debug chatter, no display, no Mono or Gecko install prompts. Used as the
# build's CMAKE_CROSSCOMPILING_EMULATOR and by wine-test.sh beside it.
#
#   wine-run.sh [--win32] PROGRAM [ARGS...]
#
# --win32: a 32-bit program, run by Wine's 32-bit loader (FP_WINE32_LOADER,
# else Debian's wine32 package's); FP_WINE_LOADER overrides either.
#
# WINEPREFIX from the environment when set; otherwise a prefix of our own in
# the user's cache, made on first use (under a lock, so that parallel test
# runs do not make it twice).
set -euo pipefail

win32=0
if [ "${1:-}" = --win32 ]; then
  win32=1
  shift
fi

source "$(dirname "$0")/wine-common.sh"
FP_STAGE_NAME=wine-run
loader=${FP_WINE_LOADER:-}
if [ -z "$loader" ] && [ $win32 = 1 ]; then
  loader=$(fp_wine32_loader) || {
    echo "wine-run: no 32-bit Wine loader (install wine32:i386)" >&2
    exit 127
  }
fi
if [ -z "$loader" ]; then
  loader=$(fp_wine64_loader) || {
    echo "wine-run: no Wine loader (install wine64)" >&2
    exit 127
  }
fi

export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export DISPLAY=
if [ $win32 = 1 ]; then
  export WINEPREFIX=${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/fpconsole-wine32}
else
  export WINEPREFIX=${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/fpconsole-wine}
fi

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      "$loader" wineboot -i >/dev/null 2>&1 || true
    fi
  ) 9>"$WINEPREFIX.lock"
fi

exec "$loader" "$@"
