#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows window (fpconsole.exe) under Wine, on private X servers (Xvfb)
# with a window manager (openbox), against fpemu behind COM1, driven with
# xdotool as a technician would drive it: mouse clicks on Подключить, the log
# and Закрыть, the keyboard through the page's controls.
#
#   wine-window-test.sh MINGW_BUILD_DIR FPEMU FPCONSOLE ENDING_CHECK
#
# FPCONSOLE is the Linux (Qt) window, ENDING_CHECK the Linux program that
# judges the ending table (tests/windows/window_ending_check.cpp). Each of
# these runs on its own X server, all at once:
#   main-win    connect, pause 0, no fiscal receipts, Старт, one cycle, save
#               the log through the system's save dialog (a Cyrillic name),
#               save the exchange monitor's page (the trace file's bytes),
#               Закрыть;
#   typed       a port name typed into the list that opens nothing: the
#               refused Connect's box closed, the name is still there;
#   main-qt     the same as main-win on the Linux window; the two saved logs must be the
#               same bytes, dates and times aside;
#   <case>      each case of the ending table on fpconsole.exe: the window
#               traces what it does (--test-trace), the test closes the
#               message boxes, and once the process has ended a second
#               program (fprun.exe --detect) must open the port.
# Exit 77 (skipped) without Xvfb, xdotool or Wine. FP_WINE_KEEP=1 keeps the
# folder (screenshots of each run's end are in it).
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
if [ $# -ne 4 ]; then
  echo "usage: wine-window-test.sh MINGW_BUILD_DIR FPEMU FPCONSOLE ENDING_CHECK" >&2
  exit 64
fi
build=$(cd "$1" && pwd) || exit 1
fpemu=$2 qtconsole=$3 check=$4
bin=$build/bin
for tool in Xvfb xdotool; do
  if ! command -v $tool >/dev/null; then
    echo "wine-window-test: $tool is not installed" >&2
    exit 77
  fi
done
source "$here/wine-common.sh"
FP_STAGE_NAME=wine-window-test
loader=$(fp_wine64_loader) wineserver=$(fp_wineserver)
if [ -z "$loader" ] || [ -z "$wineserver" ]; then
  echo "wine-window-test: no Wine (install wine64)" >&2
  exit 77
fi
for f in "$bin/fpconsole.exe" "$bin/fpdriver.dll" "$bin/fprun.exe" "$fpemu" "$qtconsole" "$check"; do
  if [ ! -e "$f" ]; then
    echo "wine-window-test: $f is missing (build the mingw preset and the default one first)" >&2
    exit 1
  fi
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/fpwinwin.XXXXXX")
export WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
# The technician's (Russian) Windows where the system has the locale.
lang=$(fp_russian_locale)
lang=${lang:-C}
started=()  # a lane's processes, ended with the lane
declare -A lane_pid

cleanup() {
  for pid in "${lane_pid[@]}"; do kill "$pid" 2>/dev/null; done
  for prefix in "$tmp"/*/prefix; do
    [ -d "$prefix" ] && WINEPREFIX=$prefix "$wineserver" -k 2>/dev/null
  done
  # The lanes end what they started on SIGTERM: time for that first.
  # shellcheck disable=SC2046 # one pid a word
  fp_reap_within 20 $(jobs -p)
  if [ "${FP_WINE_KEEP:-0}" = 1 ]; then echo "wine-window-test: kept $tmp"; else rm -rf "$tmp"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

say() { echo "[$(date +%T)] $*"; }

# An X server and a window manager for one lane; sets DISPLAY.
start_x() {  # dir
  fp_start_desktop "$1"
  local status=$?
  started+=("${fp_desktop_pids[@]}")
  return $status
}

# A lane's fpemu on a pseudo-terminal behind <dir>/com1, logging its requests.
emu_fpemu=$fpemu
lane_emulator() {  # dir [options]
  emu_dir=$1 emu_link=$1/com1
  shift
  start_emulator --verbose "$@"
}

# A Wine prefix of the lane's own, copied from the one made first, with its
# COM1 on the lane's emulator.
make_prefix() {  # dir
  # Hard links for the tree of system files, which Wine only reads; the
  # registry files are the prefix's own (Wine replaces them whole).
  cp -al "$tmp/base" "$1/prefix"
  export WINEPREFIX=$1/prefix
  for reg in "$WINEPREFIX"/*.reg; do cp --remove-destination "$tmp/base/$(basename "$reg")" "$reg"; done
  sed -i "s#/fpwin-lane-com1#$1/com1#" "$WINEPREFIX/system.reg"
  ln -sfn "$1/com1" "$WINEPREFIX/dosdevices/com1"
}

click() { xdotool mousemove "$1" "$2" click 1; sleep 0.3; }

# The first visible window whose name matches <pattern>, looked for <tries>
# times 0.2 s apart.
find_window() {  # pattern, tries
  local id
  for _ in $(seq "$2"); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.2
  done
  return 1
}
keys() { xdotool key --delay 120 "$@"; sleep 0.3; }

# The same keys on either window: from the log, to the pause field (Tab
# selects its text), 0, back to the no-fiscal box, checked, back to Старт.
set_up_run() {  # log x, log y
  click "$1" "$2"
  keys Tab Tab Tab Tab Tab Tab
  xdotool type --delay 60 0
  keys shift+Tab shift+Tab shift+Tab shift+Tab space shift+Tab
}

# From the log to Сохранить, then the save dialog (once it has the focus):
# the file's name, Enter.
save_log() {  # log x, log y, file
  click "$1" "$2"
  keys Tab Tab Tab Tab space
  for _ in $(seq 150); do
    xdotool getactivewindow getwindowname 2>/dev/null | grep -qv 'KL4470M' && break
    sleep 0.2
  done
  sleep 1
  xdotool type --delay 30 "$3"
  keys Return
}

# The run is over once the timer sub-test has read the printer's clock the
# second time (the cycle's third reading, command 62) and the printer has
# been quiet for 3 s since.
wait_run_over() {  # dir
  local size=-1 quiet=0 limit=$((SECONDS + 240))
  while [ $SECONDS -lt $limit ]; do
    local now
    now=$(stat -c %s "$1/emu.log")
    if [ "$now" = "$size" ]; then quiet=$((quiet + 1)); else quiet=0; size=$now; fi
    if [ "$(grep -ac 'fpemu request 62 ' "$1/emu.log")" -ge 3 ] && [ $quiet -ge 6 ]; then return 0; fi
    sleep 0.5
  done
  return 1
}

# The window writes its trace in text mode: CR LF, which "$" must not see.
trace_has() { tr -d '\r' 2>/dev/null <"$1/trace.txt" | grep -q "$2"; }
wait_trace() {  # dir, pattern, seconds
  for _ in $(seq $(($3 * 10))); do trace_has "$1" "$2" && return 0; sleep 0.1; done
  echo "$(basename "$1"): no '$2' in the window's trace" >&2
  return 1
}

# Centre of a page's tab as the window traced it: "tab INDEX x y w h".
tab_centre() {  # dir, index -> "x y"
  awk -v n="$2" '$1 == "tab" && $2 == n { print int($3 + $5 / 2), int($4 + $6 / 2) }' "$1/trace.txt"
}

# Centre of a control as the window traced it: "control NAME x y w h".
centre() {  # dir, name -> "x y"
  awk -v n="$2" '$1 == "control" && $2 == n { print int($3 + $5 / 2), int($4 + $6 / 2) }' "$1/trace.txt"
}

# Each lane ends what it started: its programs, its X server, its Wine.
lane_cleanup() {
  for pid in "${started[@]}" $emu_pid; do kill "$pid" 2>/dev/null; done
  [ -n "${WINEPREFIX:-}" ] && "$wineserver" -k 2>/dev/null
  # shellcheck disable=SC2046 # one pid a word
  fp_reap_within 5 $(jobs -p)
}

# fpconsole.exe in a lane, tracing into <dir>/trace.txt, waited for until it
# has traced its controls; its process in $app (the caller's local).
start_window() {  # dir
  LANG=$lang LC_ALL=$lang "$loader" "$bin/fpconsole.exe" --test-trace "$(windows_path "$1/trace.txt")" \
    >"$1/out.txt" 2>&1 &
  app=$!
  started+=("$app")
  wait_trace "$1" "^control Button1 " 90 || return 1
  sleep 1
}

# fpconsole.exe in a lane; <what> is main or a run kind of the ending table.
win_lane() {  # dir, what, fpemu options...
  local dir=$1 what=$2
  shift 2
  mkdir -p "$dir"
  start_x "$dir" && make_prefix "$dir" && lane_emulator "$dir" "$@" || return 1
  local app
  FPDRIVER_TRACE=$(windows_path "$dir/line.trace") start_window "$dir" || return 1
  local log close
  log=$(centre "$dir" RichEdit1) close=$(centre "$dir" Button1)
  # shellcheck disable=SC2046
  click $(centre "$dir" Button2)
  wait_trace "$dir" "^connected " 10 || return 1
  # shellcheck disable=SC2086
  set_up_run $log
  local start=$SECONDS
  case $what in
    main)
      keys space
      # The monitor scrolled back during the run: it holds still while new
      # lines come in, and follows again once scrolled to the end.
      sleep 4
      # shellcheck disable=SC2046
      click $(tab_centre "$dir" 2)
      # shellcheck disable=SC2046
      xdotool mousemove $(centre "$dir" MonitorList) click --repeat 8 --delay 50 4
      wait_trace "$dir" "^monitor holds$" 10
      sleep 1  # the wheel's last notches
      local from
      from=$(wc -l <"$dir/trace.txt")
      sleep 3
      import -window root "$dir/monitor-held.png" 2>/dev/null
      # One top line however many lines came in while held.
      local held
      held=$(tail -n +$((from + 1)) "$dir/trace.txt" | tr -d '\r' | awk '$1 == "monitor" && $2 == "held"')
      if [ "$(printf '%s\n' "$held" | grep -c .)" -ge 2 ] &&
         [ "$(printf '%s\n' "$held" | awk '{ print $3 }' | sort -u | wc -l)" = 1 ] &&
         [ "$(printf '%s\n' "$held" | awk '{ print $4 }' | sort -u | wc -l)" -ge 2 ]; then
        touch "$dir/monitor-held"
      else
        echo "main-win: the monitor moved while held: $(printf '%s\n' "$held" | head -n 5 | tr '\n' ' ')" >&2
      fi
      # Scrolled to the end it follows again.
      # shellcheck disable=SC2046
      xdotool mousemove $(centre "$dir" MonitorList) click --repeat 400 --delay 10 5
      wait_trace "$dir" "^monitor follows$" 10 && touch "$dir/monitor-follows"
      # shellcheck disable=SC2046
      click $(tab_centre "$dir" 0)
      wait_trace "$dir" "^run over" 240 || return 1
      # shellcheck disable=SC2086
      # A name outside most code pages, with a blank: the dialog's wide
      # name goes through to the file.
      save_log $log "$(windows_path "$dir/проверка 1.log")"
      wait_trace "$dir" "^saved " 10
      [ -f "$dir/проверка 1.log" ] && cp "$dir/проверка 1.log" "$dir/saved.log"
      # The exchange monitor's page saved: the same bytes as the trace file
      # the window writes for FPDRIVER_TRACE.
      # (once the window is back from the dialog: its activation shows the
      # test page)
      sleep 1
      # shellcheck disable=SC2046
      click $(tab_centre "$dir" 2)
      wait_trace "$dir" "^page 2$" 10
      # shellcheck disable=SC2046
      click $(centre "$dir" MonitorSave)
      for _ in $(seq 150); do
        xdotool getactivewindow getwindowname 2>/dev/null | grep -qv 'KL4470M' && break
        sleep 0.2
      done
      sleep 1
      xdotool type --delay 30 "$(windows_path "$dir/monitor.txt")"
      keys Return
      wait_trace "$dir" "^monitor saved " 10
      import -window root "$dir/monitor.png" 2>/dev/null
      [ -s "$dir/monitor.txt" ] && cmp -s "$dir/monitor.txt" "$dir/line.trace" && touch "$dir/monitor-same"
      xdotool sync 2>/dev/null
      import -window root "$dir/screen.png" 2>/dev/null
      # shellcheck disable=SC2086
      click $close
      ;;
    none)
      # shellcheck disable=SC2086
      click $close
      ;;
    clean | refused)
      keys space
      # shellcheck disable=SC2086
      click $close
      ;;
    precheck) keys space ;;
  esac
  # The message boxes (the console's title) are closed as they come up,
  # until the process ends.
  : >"$dir/closed-boxes"
  local limit=$((SECONDS + 180))
  while kill -0 $app 2>/dev/null && [ $SECONDS -lt $limit ]; do
    local box
    box=$(xdotool search --onlyvisible --name '^fpconsole$' 2>/dev/null | head -n 1)
    if [ -n "$box" ]; then
      sleep 0.5
      [ -f "$dir/box.png" ] || import -window root "$dir/box.png" 2>/dev/null
      xdotool windowactivate --sync "$box" 2>/dev/null
      xdotool key Return
      echo "$box" >>"$dir/closed-boxes"
      sleep 1
    fi
    sleep 0.2
  done
  if kill -0 $app 2>/dev/null; then
    echo "$(basename "$dir"): fpconsole.exe did not end" >&2
    return 1
  fi
  touch "$dir/ended"
  # A second program opens the port and finds the printer there.
  if DISPLAY='' timeout 60 "$loader" "$bin/fprun.exe" --detect --port COM1 >"$dir/detect.txt" 2>&1 &&
     grep -q '^COM1 ' "$dir/detect.txt"; then
    touch "$dir/port-free"
  fi
  say "$(basename "$dir"): done in $((SECONDS - start)) s"
}

# A name typed into the port list that opens nothing: Connect is refused with
# a box, and once the box is closed the window's activation keeps the name.
typed_lane() {  # dir
  local dir=$1 name='socket://127.0.0.1:1'
  mkdir -p "$dir"
  start_x "$dir" && make_prefix "$dir" || return 1
  local app
  start_window "$dir" || return 1
  # shellcheck disable=SC2046
  click $(centre "$dir" ComboBox1)
  keys ctrl+a
  xdotool type --delay 30 "$name"
  # shellcheck disable=SC2046
  click $(centre "$dir" Button2)
  local box
  box=$(find_window '^fpconsole$' 100) || { echo "typed: no box for the refused Connect" >&2; return 1; }
  sleep 0.5
  import -window root "$dir/box.png" 2>/dev/null
  xdotool windowactivate --sync "$box" 2>/dev/null
  xdotool key Return
  sleep 1
  import -window root "$dir/screen.png" 2>/dev/null
  # The selections the activation after the box made (the start-up ones
  # come before the trace is open).
  wait_trace "$dir" "^selections " 5 || return 1
  local last
  last=$(tr -d '\r' <"$dir/trace.txt" | grep '^selections ' | tail -n 1)
  if [ "$last" = "selections port=$name" ]; then
    touch "$dir/name-kept"
  else
    echo "typed: after the box: $last" >&2
  fi
  # shellcheck disable=SC2046
  click $(centre "$dir" Button1)
  for _ in $(seq 50); do kill -0 $app 2>/dev/null || break; sleep 0.1; done
  say "typed: done"
}

# The Linux window, the same clicks and keys.
qt_lane() {  # dir
  local dir=$1
  mkdir -p "$dir"
  start_x "$dir" && lane_emulator "$dir" || return 1
  FPDRIVER_COM1=$dir/com1 LANG=$lang LC_ALL=$lang QT_QPA_PLATFORM=xcb "$qtconsole" >"$dir/out.txt" 2>&1 &
  local app=$!
  started+=("$app")
  local win
  win=$(find_window 'KL4470M' 100) || { echo "main-qt: no window" >&2; return 1; }
  sleep 1
  # The window's inside on the screen (xdotool's own geometry counts the
  # window manager's frame in).
  local X Y WIDTH
  X=$(xwininfo -id "$win" | awk '/Absolute upper-left X/ { print $NF }')
  Y=$(xwininfo -id "$win" | awk '/Absolute upper-left Y/ { print $NF }')
  WIDTH=$(xwininfo -id "$win" | awk '/Width:/ { print $NF }')
  # The design's 660 pixels wide, scaled.
  at() { awk -v x="$1" -v y="$2" -v X="$X" -v Y="$Y" -v W="$WIDTH" 'BEGIN { s = W / 660; print int(X + x * s), int(Y + y * s) }'; }
  local log close
  log=$(at 300 200) close=$(at 607 510)
  # shellcheck disable=SC2046
  click $(at 400 510)
  sleep 1
  # shellcheck disable=SC2086
  set_up_run $log
  local start=$SECONDS
  keys space
  wait_run_over "$dir" || { echo "main-qt: the run did not end" >&2; return 1; }
  # shellcheck disable=SC2086
  save_log $log "$dir/saved.log"
  for _ in $(seq 50); do [ -s "$dir/saved.log" ] && break; sleep 0.1; done
  import -window root "$dir/screen.png" 2>/dev/null
  # shellcheck disable=SC2086
  click $close
  for _ in $(seq 50); do kill -0 $app 2>/dev/null || break; sleep 0.1; done
  say "main-qt: done in $((SECONDS - start)) s"
}

total=$SECONDS
# The Linux window first: it needs no Wine prefix.
(trap lane_cleanup EXIT; trap "exit 143" TERM INT; qt_lane "$tmp/main-qt") >"$tmp/main-qt.out" 2>&1 &
lane_pid[main-qt]=$!

# The lanes' prefixes are copies of the one wine-run.sh keeps (made
# here when it is not there yet), with a COM1 whose path each lane puts in.
say "a Wine prefix"
cached=${XDG_CACHE_HOME:-$HOME/.cache}/fpconsole-wine
[ -f "$cached/system.reg" ] || (unset WINEPREFIX; timeout -k 10 180 "$here/wine-run.sh" cmd /c exit >/dev/null 2>&1)
WINEPREFIX=$cached timeout -k 5 60 "$wineserver" -w 2>/dev/null
cp -a "$cached" "$tmp/base"
WINEPREFIX=$tmp/base DISPLAY='' timeout -k 10 120 "$loader" reg add 'HKLM\Software\Wine\Ports' /v COM1 /t REG_SZ \
  /d /fpwin-lane-com1 /f >/dev/null 2>&1
WINEPREFIX=$tmp/base "$wineserver" -k 2>/dev/null
WINEPREFIX=$tmp/base timeout -k 5 60 "$wineserver" -w 2>/dev/null
grep -q fpwin-lane-com1 "$tmp/base/system.reg" || { echo "wine-window-test: no COM1 in the prefix" >&2; exit 1; }
say "the lanes"

(trap lane_cleanup EXIT; trap "exit 143" TERM INT; win_lane "$tmp/main-win" main) >"$tmp/main-win.out" 2>&1 &
lane_pid[main-win]=$!
(trap lane_cleanup EXIT; trap "exit 143" TERM INT; typed_lane "$tmp/typed") >"$tmp/typed.out" 2>&1 &
lane_pid[typed]=$!
# The ending table: the cases with a whole run each on their own X server
# and Wine; the short ones one after the other on one more.
mkdir -p "$tmp/cases"
short_cases=()
while IFS=$'\t' read -r name kind options; do
  if [ "$kind" = clean ] || [ "$kind" = refused ]; then
    # shellcheck disable=SC2086
    (trap lane_cleanup EXIT; trap "exit 143" TERM INT; win_lane "$tmp/cases/$name" "$kind" $options) \
      >"$tmp/case-$name.out" 2>&1 &
    lane_pid[$name]=$!
    sleep 2  # the lanes' start-ups one after the other
  else
    short_cases+=("$name"$'\t'"$kind"$'\t'"$options")
  fi
done < <("$check" --cases)
(
  trap lane_cleanup EXIT
  trap "exit 143" TERM INT
  status=0
  for line in "${short_cases[@]}"; do
    IFS=$'\t' read -r name kind options <<<"$line"
    # shellcheck disable=SC2086
    (trap lane_cleanup EXIT; win_lane "$tmp/cases/$name" "$kind" $options) || status=1
  done
  exit $status
) >"$tmp/case-short.out" 2>&1 &
lane_pid[short]=$!

failed=0
for lane in "${!lane_pid[@]}"; do
  if ! wait "${lane_pid[$lane]}"; then
    echo "-- $lane FAILED:"
    failed=1
  fi
done
for f in "$tmp"/*.out; do cat "$f"; done

# The saved logs: Windows-1251 with CR LF from both windows, the same bytes
# once dates and times are masked.
status=0
mask() { LC_ALL=C sed -E 's#[0-9]{1,2}[./-][0-9]{1,2}[./-][0-9]{2,4}( [0-9]{1,2}:[0-9]{2}(:[0-9]{2})?)?#<date>#g' "$1"; }
if [ -s "$tmp/main-win/saved.log" ] && [ -s "$tmp/main-qt/saved.log" ]; then
  if cmp -s <(mask "$tmp/main-win/saved.log") <(mask "$tmp/main-qt/saved.log"); then
    echo "-- the saved logs: $(wc -l <"$tmp/main-win/saved.log") lines, the same bytes (dates and times aside)"
  else
    echo "-- the saved logs differ:"
    diff <(mask "$tmp/main-win/saved.log" | iconv -f CP1251 -t UTF-8) \
         <(mask "$tmp/main-qt/saved.log" | iconv -f CP1251 -t UTF-8) | head -n 40
    status=1
  fi
  if ! LC_ALL=C grep -q $'\r$' "$tmp/main-win/saved.log"; then echo "-- the saved log has no CR LF"; status=1; fi
else
  echo "-- a saved log is missing"
  status=1
fi
if [ -f "$tmp/main-win/monitor-same" ]; then
  echo "-- the monitor's saved lines: $(wc -l <"$tmp/main-win/monitor.txt"), the trace file's bytes"
else
  echo "-- the monitor's saved lines are missing or differ from the trace file"
  status=1
fi
if [ -f "$tmp/main-win/monitor-held" ] && [ -f "$tmp/main-win/monitor-follows" ]; then
  echo "-- the monitor scrolled back: held still while lines came in, then followed"
else
  echo "-- the monitor scrolled back did not hold still"
  status=1
fi
if [ -f "$tmp/typed/name-kept" ]; then
  echo "-- a typed port name: kept after the refused Connect's box"
else
  echo "-- a typed port name: lost after the refused Connect's box"
  status=1
fi
FPWIN_CASES=$tmp/cases "$check" --gtest_brief=1 || status=1
[ $failed = 0 ] || status=1
say "wine-window-test: $((SECONDS - total)) s in all"
exit $status
