# SPDX-License-Identifier: MIT
# What the Wine test scripts share; sourced, not run. Sets nothing on its
# own but these functions.

# The first executable among the candidates (empty names skipped).
fp_first_executable() {
  local candidate
  for candidate in "$@"; do
    if [ -n "$candidate" ] && [ -x "$candidate" ]; then printf '%s\n' "$candidate"; return 0; fi
  done
  return 1
}

# Wine's 64-bit loader (Debian keeps it off PATH), its 32-bit one (Debian's
# wine32 package, or FP_WINE32_LOADER), and the server.
fp_wine64_loader() {
  fp_first_executable /usr/lib/wine/wine64 /usr/lib/x86_64-linux-gnu/wine/wine64 \
    "$(command -v wine64 2>/dev/null || true)" "$(command -v wine 2>/dev/null || true)"
}
fp_wine32_loader() {
  fp_first_executable "${FP_WINE32_LOADER:-}" /usr/lib/wine/wine /usr/lib/i386-linux-gnu/wine/wine
}
fp_wineserver() {
  fp_first_executable /usr/lib/wine/wineserver /usr/lib/x86_64-linux-gnu/wine/wineserver \
    /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver32 "$(command -v wineserver 2>/dev/null || true)"
}

# A Linux path as Wine's Z: drive names it.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# The Russian locale when the system has one (scripts/setup.sh makes it).
fp_russian_locale() {
  if locale -a 2>/dev/null | grep -qi '^ru_RU\.utf-\?8$'; then echo ru_RU.UTF-8; fi
}

# How a Windows program writes the date and time in a locale (a Perl regex,
# as fprun's log checker takes it): Russian, else English.
fp_date_time_pattern() {  # locale
  if [ "$1" = C ]; then
    echo '\d{1,2}/\d{1,2}/\d{4}( \d{1,2}:\d\d:\d\d [AP]M)?'
  else
    echo '\d\d\.\d\d\.\d{4}( \d{1,2}:\d\d:\d\d)?'
  fi
}

# Stages of a test script: "== NAME: what", then "-- NAME: what passed (N s)"
# or FAILED; the failed ones are collected in $failures, the passed counted
# in $passes. FP_STAGE_NAME names the script.
failures=()
passes=0
stage_start=$SECONDS
stage() {
  echo "== ${FP_STAGE_NAME}: $1"
  stage_start=$SECONDS
}
stage_end() {  # name, status
  local took=$((SECONDS - stage_start))
  if [ "$2" -eq 0 ]; then
    passes=$((passes + 1))
    echo "-- ${FP_STAGE_NAME}: $1 passed (${took} s)"
  else
    failures+=("$1")
    echo "-- ${FP_STAGE_NAME}: $1 FAILED (${took} s)"
  fi
}

# Ending processes within a deadline (fp_reap_within, fp_stop), a desktop.
source "$(dirname "${BASH_SOURCE[0]}")/../../support/processes.sh"

# fprun.exe's one cycle judged as the Linux golden log is: its exit code, its
# log, output and errors, dates in the form $date_time, by the checker $check.
fp_judge_run() {  # exit code, log, out, err
  echo "fprun.exe exit code $1"
  [ "$1" -eq 0 ] || return 1
  FPRUN_LOG=$2 FPRUN_OUT=$3 FPRUN_ERR=$4 FPRUN_DATETIME=$date_time "$check" --gtest_brief=1
}

# One emulator at a time, into $emu_pid, as the script set it up:
#   emu_dir    the folder for what it prints (emu.log: its messages);
#   emu_link   fpemu ($emu_fpemu) on a pseudo-terminal behind this path
#              (the terminal's own path in emu_dir/emu.path); or, with
#   emu_tcp    set, fpemu on a TCP port of its choosing; or
#   emu_app    fpemu.exe under Wine ($emu_wine) from this folder, on a TCP
#              port of its choosing.
# A TCP port is put in $port.
emu_pid=
port=
start_emulator() {  # fpemu's options...
  stop_emulator
  rm -f "$emu_dir/emu.log" "$emu_dir/emu.out"
  if [ -n "${emu_app:-}" ]; then
    (cd "$emu_app" && exec "$emu_wine" fpemu.exe --tcp 127.0.0.1:0 "$@") >"$emu_dir/emu.out" 2>"$emu_dir/emu.log" &
  elif [ -n "${emu_tcp:-}" ]; then
    "$emu_fpemu" --tcp 127.0.0.1:0 "$@" >"$emu_dir/emu.out" 2>"$emu_dir/emu.log" &
  else
    "$emu_fpemu" --link "$emu_link" "$@" >"$emu_dir/emu.path" 2>"$emu_dir/emu.log" &
  fi
  emu_pid=$!
  if [ -z "${emu_app:-}${emu_tcp:-}" ]; then
    for _ in $(seq 50); do
      [ -s "$emu_dir/emu.path" ] && [ -L "$emu_link" ] && return 0
      sleep 0.1
    done
    echo "${FP_STAGE_NAME}: fpemu did not start" >&2
    cat "$emu_dir/emu.log" >&2
    return 1
  fi
  port=
  for _ in $(seq 300); do
    port=$(sed -n '1s/^127\.0\.0\.1:\([0-9][0-9]*\)\r\?$/\1/p' "$emu_dir/emu.out" 2>/dev/null)
    [ -n "$port" ] && return 0
    kill -0 "$emu_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "${FP_STAGE_NAME}: fpemu did not print its port:" >&2
  cat "$emu_dir/emu.out" "$emu_dir/emu.log" >&2
  return 1
}
stop_emulator() {
  if [ -n "$emu_pid" ]; then
    fp_stop "$emu_pid"
    emu_pid=
  fi
}

# The script's folder $tmp (a fresh one under TMPDIR) and its end: the
# emulator and a stage's tmux server ($tmux_socket) stopped, Wine's server of
# $WINEPREFIX ended, the folder removed unless FP_WINE_KEEP=1.
fp_work_folder() {  # name
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  trap fp_cleanup EXIT
  trap 'exit 130' INT TERM
}
fp_cleanup() {
  stop_emulator
  # A tmux server a stage started, with what runs in it.
  [ -n "${tmux_socket:-}" ] && timeout 10 tmux -S "$tmux_socket" kill-server 2>/dev/null
  [ -n "${wineserver:-}" ] && "$wineserver" -k 2>/dev/null
  if [ "${FP_WINE_KEEP:-0}" = 1 ]; then
    echo "${FP_STAGE_NAME}: kept $tmp"
  else
    rm -rf "$tmp"
  fi
}
