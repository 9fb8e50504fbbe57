#!/usr/bin/env bash
# Runs one Windows program of the MinGW build under Wine: the 64-bit loader,
# no debug chatter, no display, no Mono or Gecko install prompts. Used as the
# build's CMAKE_CROSSCOMPILING_EMULATOR and by scripts/wine-test.sh.
#
# WINEPREFIX from the environment when set; otherwise a prefix of our own in
# the user's cache, made on first use (under a lock, so that parallel test
# runs do not make it twice).
set -euo pipefail

loader=${FP_WINE_LOADER:-}
if [ -z "$loader" ]; then
  # Debian keeps the 64-bit loader off PATH.
  for candidate in /usr/lib/wine/wine64 /usr/lib/x86_64-linux-gnu/wine/wine64 \
                   "$(command -v wine64 2>/dev/null || true)" "$(command -v wine 2>/dev/null || true)"; do
    if [ -n "$candidate" ] && [ -x "$candidate" ]; then loader=$candidate; break; fi
  done
fi
if [ -z "$loader" ]; then
  echo "wine-run: no Wine loader (install wine64)" >&2
  exit 127
fi

export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export DISPLAY=
export WINEPREFIX=${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/fpconsole-wine}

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
