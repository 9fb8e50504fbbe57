#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a program on a private X server (Xvfb) with a window manager
# (openbox, when installed), as a technician's desktop would have them, and
# ends both afterwards. Exit 77 (skipped) without Xvfb.
#   under_xvfb.sh PROGRAM [ARGS...]
set -uo pipefail

if ! command -v Xvfb >/dev/null; then
  echo "under_xvfb: Xvfb is not installed" >&2
  exit 77
fi

work=$(mktemp -d)
xvfb_pid="" wm_pid=""
# SIGTERM, and SIGKILL to whatever has not ended 5 s later: the end never hangs.
cleanup() {
  local pids=() alive
  [ -n "$wm_pid" ] && pids+=("$wm_pid")
  [ -n "$xvfb_pid" ] && pids+=("$xvfb_pid")
  if [ ${#pids[@]} -gt 0 ]; then
    kill "${pids[@]}" 2>/dev/null
    for _ in $(seq 50); do
      alive=
      for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
      [ -z "$alive" ] && break
      sleep 0.1
    done
    [ -n "$alive" ] && kill -KILL "${pids[@]}" 2>/dev/null
    wait "${pids[@]}" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display and writes its number.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
if ! [ -s "$work/display" ]; then
  echo "under_xvfb: Xvfb did not start" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(tr -d '\n' <"$work/display")"

if command -v openbox >/dev/null; then
  openbox >"$work/wm.log" 2>&1 &
  wm_pid=$!
  # Ready once it has announced itself on the root window.
  for _ in $(seq 50); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
  done
fi

QT_QPA_PLATFORM=xcb timeout -k 10 120 "$@"
