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
#   5. fprun.exe --detect on COM1, against fpemu at 57600 baud;
#   6. a rack of COM1 (a printer not fit for testing) and COM9 (no port)
#      with --log DIR/: a log file for each under a name that is no device.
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
# serial backend at each speed in turn until the printer answers.
stage "fprun.exe --detect --port COM1, the printer at 57600 baud"
status=1
if start_emulator --speed 57600; then
  timeout 60 "$here/wine-run.sh" "$bin/fprun.exe" --detect --port COM1 >"$tmp/out.txt" 2>"$tmp/err.txt"
  code=$?
  stop_emulator
  if [ $code -eq 0 ] && grep -q '^COM1 \\\\\.\\COM1 57600 KL4470M ' "$tmp/out.txt"; then
    status=0
  else
    echo "fprun.exe exit code $code; its output:"
    cat "$tmp/out.txt" "$tmp/err.txt"
  fi
fi
stage_end "fprun.exe --detect" $status

# COM1.log would name the device COM1 on Windows: the rack's log for COM1
# must be a file of its own in the folder.
stage "fprun.exe, a rack of COM1 and COM9 with --log DIR/"
status=1
if start_emulator --fiscal-open; then
  mkdir -p "$tmp/rack"
  timeout 60 "$here/wine-run.sh" "$bin/fprun.exe" --port COM1 --port COM9 --cycles 1 --pause 0 \
    --log "$(windows_path "$tmp/rack")\\" >"$tmp/out.txt" 2>"$tmp/err.txt"
  code=$?
  stop_emulator
  # COM9 never opened: its log is written too, so that no earlier run's log
  # is left standing for it.
  if [ $code -eq 5 ] && [ -f "$tmp/rack/COM1_.log" ] && [ -f "$tmp/rack/COM9_.log" ] &&
     grep -q '^COM1: exit 4 ' "$tmp/err.txt"; then
    status=0
  else
    echo "fprun.exe exit code $code; the folder: $(ls "$tmp/rack" | tr '\n' ' '); its output:"
    cat "$tmp/out.txt" "$tmp/err.txt"
  fi
fi
stage_end "fprun.exe rack logs" $status

echo "wine-test: $((SECONDS - total_start)) s in all"
echo "wine: ${passes} passed, ${#failures[@]} failed"
[ ${#failures[@]} -eq 0 ]
