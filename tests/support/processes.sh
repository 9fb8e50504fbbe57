# SPDX-License-Identifier: MIT
# What the test scripts share; sourced, not run: ending background processes
# within a deadline, and a private X desktop.

# Reaps the script's background processes <pids>, sending SIGKILL to any
# still there after <seconds>: one that ignores SIGTERM, or never ends,
# does not hold the script's end.
fp_reap_within() {  # seconds, pids...
  local tenths=$(($1 * 10)) pid alive=
  shift
  [ $# -gt 0 ] || return 0
  for _ in $(seq "$tenths"); do
    alive=
    for pid in "$@"; do kill -0 "$pid" 2>/dev/null && alive=1; done
    [ -z "$alive" ] && break
    sleep 0.1
  done
  [ -n "$alive" ] && kill -KILL "$@" 2>/dev/null
  wait "$@" 2>/dev/null
  return 0
}
# SIGTERM to <pids>, and SIGKILL to those still there 5 s later.
fp_stop() {  # pids...
  [ $# -gt 0 ] || return 0
  kill "$@" 2>/dev/null
  fp_reap_within 5 "$@"
}

# An X server of its own (Xvfb picks a free display) and a window manager
# (openbox, where installed), as a technician's desktop has them; exports
# DISPLAY, keeps their logs in <dir> and their processes in fp_desktop_pids.
fp_desktop_pids=()
fp_start_desktop() {  # dir
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$1/display" 2>"$1/xvfb.log" &
  fp_desktop_pids+=($!)
  for _ in $(seq 100); do [ -s "$1/display" ] && break; sleep 0.1; done
  if ! [ -s "$1/display" ]; then
    echo "Xvfb did not start" >&2
    cat "$1/xvfb.log" >&2
    return 1
  fi
  DISPLAY=":$(tr -d '\n' <"$1/display")"
  export DISPLAY
  if command -v openbox >/dev/null; then
    openbox >"$1/wm.log" 2>&1 &
    fp_desktop_pids+=($!)
    # Ready once it has announced itself on the root window.
    for _ in $(seq 50); do
      xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
      sleep 0.1
    done
  fi
}
