#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows build under Wine, against the Linux emulator.
#
#   wine-test.sh MINGW_BUILD_DIR FPEMU FPRUN_LOG_CHECK
#
# Makes a fresh Wine prefix in a temporary folder with its COM1 on the path
# where fpemu keeps a link to its pseudo-terminal (Wine's dosdevices/com1
# symlink, from HKLM\Software\Wine\Ports so that Wine itself keeps it), then:
#   1. the MinGW build's own test programs (ctest in MINGW_BUILD_DIR);
#   2. windows_tests' real COM1 cases against fpemu --verbose (with a silent
#      command 74 and a NAK for the first command 99), once on a Russian
#      Windows (code pages 1251/866: the system converts) and once on an
#      English one (1252/437: the driver's tables convert);
#   3. a COM1 whose far end goes away (fpemu --fault port-gone:33);
#   4. fprun.exe, one cycle without the fiscal part, against a fresh fpemu,
#      its saved log and output judged by FPRUN_LOG_CHECK;
#   5. fprun.exe --detect on COM1, against fpemu at 57600 baud, and on a
#      socket:// port, against fpemu --tcp;
#   6. a rack of COM1 (a printer not fit for testing) and COM9 (no port)
#      with --log DIR\, a folder there and one not there yet: a log file for
#      each, COM1's under a name that is no device;
#   7. fprun.exe on a console (Wine's, on a terminal in tmux): the progress
#      line under the log, redrawn in place and gone when the run ends.
# Exits non-zero when any part fails. FP_WINE_KEEP=1 keeps the folder.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
if [ $# -ne 3 ]; then
  echo "usage: wine-test.sh MINGW_BUILD_DIR FPEMU FPRUN_LOG_CHECK" >&2
  exit 64
fi
build=$(cd "$1" && pwd) || exit 1
fpemu=$2
check=$3
bin=$build/bin
for f in "$bin/fpdriver.dll" "$bin/fprun.exe" "$bin/windows_tests.exe" "$fpemu" "$check"; do
  if [ ! -e "$f" ]; then
    echo "wine-test: $f is missing (build the mingw preset and the default one first)" >&2
    exit 1
  fi
done

source "$here/wine-common.sh"
FP_STAGE_NAME=wine
wineserver=$(fp_wineserver) || {
  echo "wine-test: no wineserver (install wine64)" >&2
  exit 1
}

fp_work_folder fpwine
export WINEPREFIX=$tmp/prefix WINEDEBUG=-all DISPLAY=
export WINEDLLOVERRIDES=mscoree,mshtml=
com1=$tmp/com1

# fpemu on a pseudo-terminal behind $com1; its messages in $tmp/emu.log.
emu_fpemu=$fpemu emu_link=$com1 emu_dir=$tmp

# fpemu on TCP, at a port of its choosing: $port.
start_tcp_emulator() { emu_tcp=1 start_emulator "$@"; }

russian=$(fp_russian_locale)

total_start=$SECONDS

stage "fresh prefix, COM1 -> $com1"
timeout -k 10 180 "$here/wine-run.sh" reg add 'HKLM\Software\Wine\Ports' /v COM1 /t REG_SZ /d "$com1" /f >/dev/null 2>&1
status=$?
# Wine makes the dosdevices links when it starts: restart it to take COM1.
"$wineserver" -k 2>/dev/null
timeout -k 5 60 "$wineserver" -w 2>/dev/null
ln -sfn "$com1" "$WINEPREFIX/dosdevices/com1"
# One server and one set of Wine's own background processes for the rest,
# started here with no output: a program's output pipe must not be held open
# by them after it ends, and when an emulator goes away its terminal hangs
# up, which Wine's server answers with a dump of its objects. The server
# stays 30 s after the last program (long enough to bridge the stages).
"$wineserver" -p30 </dev/null >/dev/null 2>&1
timeout -k 10 180 "$here/wine-run.sh" wineboot </dev/null >/dev/null 2>&1
stage_end "prefix" $status

stage "the Windows build's test programs"
ctest --test-dir "$build" --output-on-failure
stage_end "mingw ctest" $?

run_com_tests() {  # locale, what it stands for
  stage "COM1 against fpemu, $2 ($1)"
  if ! start_emulator --verbose --fault silence:74 --fault nak:99:1; then
    stage_end "COM1 $2" 1
    return
  fi
  LC_ALL=$1 LANG=$1 FPWINE_COM=1 FPWINE_EMU_LOG=$(windows_path "$tmp/emu.log") \
    timeout 180 "$here/wine-run.sh" "$bin/windows_tests.exe" --gtest_brief=1 \
      --gtest_filter='ComPort*:Win32CodePage*'
  local status=$?
  stop_emulator
  if [ $status -ne 0 ]; then
    echo "fpemu's log:"
    tail -n 40 "$tmp/emu.log"
  fi
  stage_end "COM1 $2" $status
}
if [ -n "$russian" ]; then
  run_com_tests "$russian" "Russian Windows"
else
  echo "wine-test: no Russian locale here: the system code-page path is not run"
fi
run_com_tests C "English Windows"

stage "a COM1 whose far end goes away (fpemu --fault port-gone:33)"
status=1
if start_emulator --verbose --fault port-gone:33; then
  LC_ALL=C LANG=C FPWINE_COM=1 FPWINE_PORT_GONE=1 FPWINE_EMU_LOG=$(windows_path "$tmp/emu.log") \
    timeout 120 "$here/wine-run.sh" "$bin/windows_tests.exe" --gtest_brief=1 --gtest_filter='VanishingComPort.*'
  status=$?
  stop_emulator
fi
stage_end "vanishing COM1" $status

# fprun on a technician's (Russian) Windows where there is one.
stage "fprun.exe, one cycle without the fiscal part (a real minute in the timer step)"
locale=${russian:-C}
date_time=$(fp_date_time_pattern "$locale")
status=1
if start_emulator; then
  LC_ALL=$locale LANG=$locale timeout 300 "$here/wine-run.sh" "$bin/fprun.exe" --port COM1 --baud 19200 \
    --cycles 1 --pause 0 --no-fiscal --log "$(windows_path "$tmp/run.log")" >"$tmp/out.txt" 2>"$tmp/err.txt"
  code=$?
  stop_emulator
  fp_judge_run $code "$tmp/run.log" "$tmp/out.txt" "$tmp/err.txt"
  status=$?
  if [ $status -ne 0 ]; then
    echo "fprun.exe's output:"
    cat "$tmp/out.txt" "$tmp/err.txt"
  fi
fi
stage_end "fprun.exe" $status

# The search through the Windows build: CreateProcess per port, the Win32
# serial backend at each speed in turn until the printer answers. A raw TCP
# server keeps its own line speed: the printer is found once, and its speed
# named as the server's, as on Linux. Either way exit 0 and a line that
# begins with the port, its device, the speed and the model.
detect_stage() {  # what the stage checks, its name, COM1 or socket, the speed the line names, fpemu's options...
  local what=$1 name=$2 on=$3 speed=$4 status=1 code at device
  shift 4
  stage "$what"
  if [ "$on" = socket ]; then
    start_tcp_emulator "$@"
  else
    start_emulator "$@"
  fi
  if [ $? -eq 0 ]; then
    if [ "$on" = socket ]; then
      at=socket://127.0.0.1:$port device=socket://127.0.0.1:$port
    else
      at=COM1 device='\\.\COM1'
    fi
    timeout 60 "$here/wine-run.sh" "$bin/fprun.exe" --detect --port "$at" >"$tmp/out.txt" 2>"$tmp/err.txt"
    code=$?
    stop_emulator
    if [ $code -eq 0 ] &&
       line="$at $device $speed KL4470M " awk 'index($0, ENVIRON["line"]) == 1 { found = 1 } END { exit !found }' \
         "$tmp/out.txt"; then
      status=0
    else
      echo "fprun.exe exit code $code; its output:"
      cat "$tmp/out.txt" "$tmp/err.txt"
    fi
  fi
  stage_end "$name" $status
}
detect_stage "fprun.exe --detect --port COM1, the printer at 57600 baud" "fprun.exe --detect" \
  COM1 57600 --speed 57600
detect_stage "fprun.exe --detect --port socket://, a printer behind a raw TCP server" \
  "fprun.exe --detect socket://" socket speed-set-by-the-server

# COM1.log would name the device COM1 on Windows: the rack's log for COM1
# must be a file of its own in the folder; COM9, which cannot be opened,
# leaves its (empty) log too. A folder is written as Windows writes one,
# with a backslash; one not there yet is made.
stage "fprun.exe, a rack of COM1 and COM9 with --log DIR\\ (a folder there, and one not there yet)"
status=0
mkdir -p "$tmp/rack"
for folder in "$tmp/rack" "$tmp/new/logs"; do
  if ! start_emulator --fiscal-open; then
    status=1
    break
  fi
  timeout 60 "$here/wine-run.sh" "$bin/fprun.exe" --port COM1 --port COM9 --cycles 1 --pause 0 \
    --log "$(windows_path "$folder")\\" >"$tmp/out.txt" 2>"$tmp/err.txt"
  code=$?
  stop_emulator
  if [ $code -ne 5 ] || [ ! -f "$folder/COM1_.log" ] || [ ! -f "$folder/COM9_.log" ] ||
     ! grep -q '^COM1: exit 4 ' "$tmp/err.txt"; then
    echo "fprun.exe --log $(windows_path "$folder")\\: exit code $code; the folder: $(ls "$folder" 2>&1 | tr '\n' ' '); its output:"
    cat "$tmp/out.txt" "$tmp/err.txt"
    status=1
  fi
done
stage_end "fprun.exe rack logs" $status

# A console takes no escapes before Windows 10 (nor Wine's): the line is
# erased with blanks. Seen as a terminal shows it, from tmux's screen with
# its scrollback: never more than one progress line there, one at step 3 or
# later (so it was redrawn), and none once the run has ended (the printer's
# port goes away at the X report: exit 8).
stage "fprun.exe on a console: the progress line redrawn in place, gone at the end"
status=1
if ! command -v tmux >/dev/null; then
  echo "wine: no tmux (scripts/setup.sh installs it)"
elif start_tcp_emulator --fault port-gone:69:1; then
  tmux_socket=$tmp/tmux.sock
  rm -f "$tmp/console.code"
  run=$(printf '%q ' timeout 90 env LC_ALL="$locale" LANG="$locale" "$here/wine-run.sh" "$bin/fprun.exe" \
    --port "socket://127.0.0.1:$port" --cycles 1 --pause 1500 --no-fiscal)
  timeout 10 tmux -f /dev/null -S "$tmux_socket" new-session -d -x 100 -y 40 \
    "$run; echo \$? >$(printf '%q' "$tmp/console.code"); sleep 600"
  pane() { timeout 10 tmux -S "$tmux_socket" capture-pane -p -J -S -; }
  redrawn=0 most=0
  for _ in $(seq 600); do  # 60 s at most
    [ -s "$tmp/console.code" ] && break
    lines=$(pane | grep -c '\[cycle 1/1 ')
    [ "$lines" -gt "$most" ] && most=$lines
    [ "$lines" -eq 1 ] && pane | grep -q '\[cycle 1/1  0[3-9] ' && redrawn=1
    sleep 0.1
  done
  sleep 0.5  # Wine's console has drawn its last
  pane >"$tmp/console.txt"
  timeout 10 tmux -S "$tmux_socket" kill-server 2>/dev/null
  tmux_socket=
  stop_emulator
  code=$(cat "$tmp/console.code" 2>/dev/null)
  left=$(grep -c '\[cycle' "$tmp/console.txt")
  echo "fprun.exe on a console: exit ${code:-none}; a redrawn progress line seen: $redrawn;" \
    "at most $most at once; left at the end: $left"
  if [ "$code" = 8 ] && [ $redrawn = 1 ] && [ "$most" -le 1 ] && [ "$left" -eq 0 ]; then
    status=0
  else
    echo "the console at the end:"
    grep -v '^$' "$tmp/console.txt" | tail -n 15
  fi
fi
stage_end "fprun.exe progress line" $status

echo "wine-test: $((SECONDS - total_start)) s in all"
echo "wine: ${passes} passed, ${#failures[@]} failed"
[ ${#failures[@]} -eq 0 ]
