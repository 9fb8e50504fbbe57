#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows archives as a technician or an integrator gets them.
#
#   winzip-test.sh MINGW_BUILD_DIR MINGW32_BUILD_DIR FPRUN_LOG_CHECK
#
# MINGW32_BUILD_DIR may be empty (no 32-bit archive to check). Checks:
#   1. each archive's file list;
#   2. VERSIONINFO read back from every binary in it (python3-pefile);
#   3. both MSVC import libraries list every export (llvm-nm), and a C host
#      with no C runtime links against each with lld-link;
#   4. under wine64, from the unpacked win64 folder only: fpemu.exe --tcp
#      127.0.0.1:0 and fprun.exe against it, one cycle without the fiscal
#      part, its log judged as the Linux golden log (FPRUN_LOG_CHECK);
#      fpemu.exe started with nothing on a console of its own, as a double
#      click starts it: it says what it is and waits for a key;
#   5. fprun.exe on a Russian console (a terminal): --help, a refused run's
#      message and the log's lines as Cyrillic, and as UTF-8 into a pipe;
#   6. the MSVC-linked host run, printing a command's name;
#   7. Ctrl-C, Ctrl-Break and the console closing during a run: exit 2 and
#      the log saved, as far as Wine delivers each (a table at the end).
# FP_WINE_KEEP=1 keeps the folder.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../../.." && pwd)
if [ $# -ne 3 ]; then
  echo "usage: winzip-test.sh MINGW_BUILD_DIR MINGW32_BUILD_DIR FPRUN_LOG_CHECK" >&2
  exit 64
fi
build=$(cd "$1" && pwd) || exit 1
build32=
if [ -n "$2" ]; then build32=$(cd "$2" && pwd) || exit 1; fi
check=$3
python=/usr/bin/python3  # Debian's, with python3-pefile
source "$here/wine-common.sh"
FP_STAGE_NAME=winzip
wine=$(fp_wine64_loader) wineserver=$(fp_wineserver)
version=$(sed -n 's/^#define FP_VERSION_STRING "\(.*\)"$/\1/p' "$build/generated/fp_version.h")
zip64=$build/winzip/fpconsole-$version-win64.zip
zip32=${build32:+$build32/winzip/fpconsole-$version-win32.zip}
for f in "$zip64" ${zip32:+"$zip32"} "$check" "$wine" "$build/bin/console_event.exe"; do
  if [ ! -e "$f" ]; then
    echo "winzip-test: $f is missing (build the mingw presets and the default one first)" >&2
    exit 1
  fi
done

fp_work_folder fpwinzip
export WINEPREFIX=$tmp/prefix WINEDEBUG=-all DISPLAY= WINEDLLOVERRIDES=mscoree,mshtml=

# --- 1. the file lists -----------------------------------------------------
expected_files() {  # folder name, whether the window is in it
  local files=(fprun.exe fpemu.exe fpdriver.dll include/fpdriver.h lib/fpdriver.lib lib/libfpdriver.dll.a
               lib/fpdriver.def README.txt LICENSE.txt licenses/gcc-runtime-libraries.txt
               licenses/mingw-w64-runtime.txt)
  [ "$2" = 1 ] && files+=(fpconsole.exe)
  printf "$1/%s\n" "${files[@]}" | sort
}
check_archive() {  # zip, unpack into
  local zip=$1 into=$2 name window=0 status=0
  name=$(basename "$zip" .zip)
  mkdir -p "$into"
  "$python" -m zipfile -e "$zip" "$into" || return 1
  [ -e "$into/$name/fpconsole.exe" ] && window=1
  diff <(expected_files "$name" $window) <(cd "$into" && find "$name" -type f | sort) || status=1
  echo "$(basename "$zip"): $(wc -c <"$zip") bytes, $(find "$into/$name" -type f | wc -l) files$([ $window = 1 ] || echo ' (no fpconsole.exe in this build)')"
  # Stripped, with the debug information beside the archive.
  local binary
  for binary in "$into/$name"/*.exe "$into/$name"/*.dll; do
    local debug=$(dirname "$zip")/$name-debug/$(basename "$binary").debug
    if [ ! -s "$debug" ]; then echo "no $debug"; status=1; fi
    if x86_64-w64-mingw32-objdump -h "$binary" | grep -q '\.debug_info'; then
      echo "$(basename "$binary") is not stripped"; status=1
    fi
    if ! x86_64-w64-mingw32-objdump -h "$binary" | grep -q '\.gnu_debuglink'; then
      echo "$(basename "$binary") has no link to its debug file"; status=1
    fi
  done
  return $status
}
unpacked=$tmp/unpacked
stage "the win64 archive's file list"
check_archive "$zip64" "$unpacked"
stage_end "win64 file list" $?
app=$unpacked/$(basename "$zip64" .zip)
if [ -n "$zip32" ]; then
  stage "the win32 archive's file list"
  check_archive "$zip32" "$tmp/unpacked32"
  stage_end "win32 file list" $?
  app32=$tmp/unpacked32/$(basename "$zip32" .zip)
fi

# --- 2. VERSIONINFO --------------------------------------------------------
stage "VERSIONINFO read back"
binaries=("$app"/*.exe "$app"/*.dll)
[ -n "$zip32" ] && binaries+=("$app32"/*.exe "$app32"/*.dll)
"$python" "$src/tests/windows/version_info.py" "$version" "${binaries[@]}"
stage_end "VERSIONINFO" $?

# --- 3. the MSVC import libraries -------------------------------------------
host_dir=$tmp/msvc
mkdir -p "$host_dir"
link_host() {  # import library, machine (x64|x86), out
  local lib=$1 machine=$2 out=$3 target dlltool_machine at4= at8= at20=
  if [ "$machine" = x64 ]; then
    target=x86_64-pc-windows-msvc dlltool_machine=i386:x86-64
  else
    target=i686-pc-windows-msvc dlltool_machine=i386 at4=@4 at8=@8 at20=@20
  fi
  # The few system calls the host makes, from an import library of our own
  # (no Windows SDK here).
  printf 'LIBRARY kernel32.dll\nEXPORTS\n  GetStdHandle%s\n  WriteFile%s\n  GetModuleHandleA%s\n  GetProcAddress%s\n  ExitProcess%s\n' \
    $at4 $at20 $at4 $at8 $at4 >"$host_dir/kernel32-$machine.def"
  llvm-dlltool -m $dlltool_machine -k -d "$host_dir/kernel32-$machine.def" -l "$host_dir/kernel32-$machine.lib" &&
  clang --target=$target -ffreestanding -fno-stack-protector -O2 -Wall -Werror -I"$(dirname "$lib")/../include" \
    -c "$src/tests/windows/msvc_host.c" -o "$host_dir/msvc_host-$machine.obj" &&
  lld-link /nologo /machine:$machine /entry:start /subsystem:console /nodefaultlib /out:"$out" \
    "$host_dir/msvc_host-$machine.obj" "$lib" "$host_dir/kernel32-$machine.lib"
}
check_lib() {  # import library, prefix of the import symbols, suffix (@N), header
  local lib=$1 missing=0 name
  local symbols
  symbols=$(llvm-nm "$lib" 2>/dev/null) || { echo "llvm-nm cannot read $lib"; return 1; }
  while read -r name; do
    if ! grep -Eq " ${2}${name}(@[0-9]+)?\$" <<<"$symbols"; then
      echo "$(basename "$(dirname "$(dirname "$lib")")")/lib/fpdriver.lib: no ${2}${name}"
      missing=1
    fi
  done <"$src/tests/package/exports.txt"
  echo "$lib: $(grep -c " ${2}" <<<"$symbols") imports for $(wc -l <"$src/tests/package/exports.txt") exports"
  return $missing
}
stage "MSVC import libraries: every export, and lld-link links a host without a C runtime"
status=0
check_lib "$app/lib/fpdriver.lib" "__imp_" || status=1
link_host "$app/lib/fpdriver.lib" x64 "$host_dir/msvc_host.exe" || status=1
if [ -n "$zip32" ]; then
  check_lib "$app32/lib/fpdriver.lib" "__imp__" || status=1
  link_host "$app32/lib/fpdriver.lib" x86 "$host_dir/msvc_host32.exe" || status=1
  # The 32-bit host calls the DLL's plain names, as the DLL exports them.
  x86_64-w64-mingw32-objdump -p "$host_dir/msvc_host32.exe" | grep -q ' CmdDescription$' || {
    echo "msvc_host32.exe does not import CmdDescription by its plain name"; status=1; }
fi
stage_end "MSVC import libraries" $status

# --- Wine, from the unpacked folder only -------------------------------------
stage "fresh Wine prefix"
timeout -k 10 180 "$wine" wineboot -i </dev/null >/dev/null 2>&1
"$wineserver" -p30 </dev/null >/dev/null 2>&1
stage_end "prefix" 0

russian=$(fp_russian_locale)
locale=${russian:-C}
date_time=$(fp_date_time_pattern "$locale")
run_in_app() { (cd "$app" && LC_ALL=$locale LANG=$locale timeout -k 10 120 "$wine" "$@"); }

# fpemu.exe on a TCP port of its choosing (in $port), from the unpacked folder.
emu_app=$app emu_wine=$wine emu_dir=$tmp

# --- 4. fpemu.exe and fprun.exe --------------------------------------------
stage "fpemu.exe --tcp 127.0.0.1:0 --fault nak:90:1: the first diagnostic query refused, the second answered"
status=1
if start_emulator --fault nak:90:1; then
  "$python" - "$port" <<'PY'
import socket, sys
query = bytes.fromhex("0125215A310530303D3603")  # command 5Ah, as the driver sends it
with socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=10) as s:
    s.sendall(query)
    first = s.recv(1)
    s.sendall(query)
    second = b""
    for _ in range(100):  # each recv waits 10 s at most; a closed line ends it
        if second.endswith(b"\x03"):
            break
        chunk = s.recv(512)
        if not chunk:
            break
        second += chunk
print(f"first reply {first.hex()}, second {second[:16]!r}...")
sys.exit(0 if first == b"\x15" and second.startswith(b"\x01") and b"KL4470M" in second else 1)
PY
  status=$?
  # A second emulator on the taken port says so in words, not as a number.
  (cd "$app" && timeout 60 "$wine" fpemu.exe --tcp "127.0.0.1:$port") >"$tmp/taken.txt" 2>&1
  code=$?
  echo "fpemu.exe on the taken port $port (exit $code): $(head -n 1 "$tmp/taken.txt" | tr -d '\r')"
  if [ $code -ne 1 ] || ! grep -q 'in use' "$tmp/taken.txt"; then status=1; fi
  stop_emulator
fi
# The pseudo-terminal's options are refused, and say why.
(cd "$app" && timeout -k 10 60 "$wine" fpemu.exe --tcp 127.0.0.1:0 --link com1) >"$tmp/posix.txt" 2>&1
code=$?
echo "fpemu.exe --link (exit $code): $(head -n 1 "$tmp/posix.txt" | tr -d '\r')"
if [ $code -ne 2 ] || ! grep -q 'POSIX-only' "$tmp/posix.txt"; then status=1; fi
stage_end "fpemu.exe fault" $status

# A double click gives fpemu.exe a console of its own, closed when it ends:
# it must say what it is and how it is used, and stay until a key is
# pressed (still there 2 s after saying so).
stage "fpemu.exe started with nothing on a console of its own (a double click)"
(cd "$app" && "$python" "$src/tests/windows/console_pty.py" "$tmp/alone.txt" --key 'Press any key' x --hold 2 \
   --timeout 60 -- "$wine" fpemu.exe)
code=$?
status=0
for words in 'KL4470M fiscal printer emulator' 'fpemu --tcp 127.0.0.1:4001' 'socket://127.0.0.1:4001' \
             'fpemu --help' 'Press any key to close this window'; do
  grep -qF -- "$words" "$tmp/alone.txt" || status=1
done
echo "fpemu.exe alone on its console (exit $code): $(head -n 1 "$tmp/alone.txt")"
[ $code -eq 2 ] || status=1
[ $status -eq 0 ] || cat "$tmp/alone.txt"
stage_end "fpemu.exe double-clicked" $status

stage "fpemu.exe --tcp 127.0.0.1:0 --paper and fprun.exe against it (a real minute in the timer step)"
status=1
if start_emulator --paper paper.txt; then
  echo "fpemu.exe took port $port"
  rm -f "$app/run.log"
  (cd "$app" && LC_ALL=$locale LANG=$locale timeout 300 "$wine" fprun.exe --port "socket://127.0.0.1:$port" \
     --cycles 1 --pause 0 --no-fiscal --log run.log) >"$tmp/out.txt" 2>"$tmp/err.txt"
  code=$?
  stop_emulator
  fp_judge_run $code "$app/run.log" "$tmp/out.txt" "$tmp/err.txt"
  status=$?
  [ $status -eq 0 ] || cat "$tmp/out.txt" "$tmp/err.txt"
  # The paper it printed, UTF-8 from the printer's CP866.
  if ! grep -qF '✂' "$app/paper.txt" 2>/dev/null || ! grep -qF 'ПРОГРАММИРОВАНИЕ ЗАГОЛОВКА' "$app/paper.txt"; then
    echo "fpemu.exe's paper (paper.txt):"; head -n 20 "$app/paper.txt"; status=1
  else
    echo "fpemu.exe's paper: $(grep -c . "$app/paper.txt") lines, e.g. '$(grep -m1 -F 'ПРОГРАММИРОВАНИЕ' "$app/paper.txt" | sed 's/^ *//')'"
  fi
  rm -f "$app/paper.txt" "$app/run.log"
fi
stage_end "fpemu.exe and fprun.exe" $status

# --- 5. a Russian console --------------------------------------------------
on_console() {  # out file, console_pty options..., -- program args
  local out=$1
  shift
  (cd "$app" && LC_ALL=ru_RU.UTF-8 LANG=ru_RU.UTF-8 "$python" "$src/tests/windows/console_pty.py" "$out" "$@")
}
stage "fprun.exe on a Russian console: Cyrillic on the screen, UTF-8 into a pipe"
status=0
if [ -z "$russian" ]; then
  echo "winzip-test: no Russian locale here (scripts/setup.sh makes one)"
  status=1
else
  on_console "$tmp/help.txt" --timeout 60 -- "$wine" fprun.exe --help
  code=$?
  if [ $code -ne 0 ] || ! grep -q '^Usage: fprun \[OPTION\]' "$tmp/help.txt" || ! grep -q '^  64  bad command line' "$tmp/help.txt"; then
    echo "fprun.exe --help (exit $code) on the console:"; cat "$tmp/help.txt"; status=1
  else
    echo "fprun.exe --help: $(wc -l <"$tmp/help.txt") lines, intact"
  fi
  on_console "$tmp/refused.txt" --timeout 60 -- "$wine" fprun.exe --cycles 0 --port socket://127.0.0.1:1
  code=$?
  echo "fprun.exe --cycles 0 on the console (exit $code): $(head -n 1 "$tmp/refused.txt")"
  if [ $code -ne 4 ] || ! grep -qx 'Неверное количество циклов теста' "$tmp/refused.txt"; then status=1; fi
  # Into a pipe: the same words as UTF-8 bytes, for a program that reads them.
  (cd "$app" && LC_ALL=ru_RU.UTF-8 LANG=ru_RU.UTF-8 timeout -k 10 60 "$wine" fprun.exe --cycles 0 --port socket://127.0.0.1:1) \
    2>&1 </dev/null | cat >"$tmp/refused-pipe.txt"
  if ! grep -q 'Неверное количество циклов теста' "$tmp/refused-pipe.txt"; then
    echo "into a pipe: $(cat -v "$tmp/refused-pipe.txt")"; status=1
  fi
  # The run's log on the screen, in Russian.
  if start_emulator; then
    on_console "$tmp/run-console.txt" --timeout 200 -- "$wine" fprun.exe --port "socket://127.0.0.1:$port" \
      --cycles 1 --pause 0 --no-fiscal
    code=$?
    stop_emulator
    echo "a run on the console (exit $code): $(grep -c . "$tmp/run-console.txt") lines, e.g. '$(grep -m1 'Тест' "$tmp/run-console.txt")'"
    if [ $code -ne 0 ] || ! grep -q '^Тест таймера' "$tmp/run-console.txt"; then status=1; fi
  else
    status=1
  fi
fi
stage_end "Russian console" $status

# --- 6. the MSVC-linked host -----------------------------------------------
stage "the MSVC-linked host, from the unpacked folder"
cp "$host_dir/msvc_host.exe" "$app/"
run_in_app msvc_host.exe </dev/null >"$tmp/host.txt" 2>&1
code=$?
rm -f "$app/msvc_host.exe"
name=$(LC_ALL=C sed -n '1s/^msvc_host: \(.*\)\r$/\1/p' "$tmp/host.txt" | iconv -f CP1251 -t UTF-8)
echo "msvc_host.exe (exit $code): command 5Ah is '$name'"
status=0
if [ $code -ne 0 ] || [ -z "$name" ] || ! grep -q '^msvc_host: ok' "$tmp/host.txt"; then cat "$tmp/host.txt"; status=1; fi
stage_end "MSVC-linked host" $status

# --- 7. Ctrl-C, Ctrl-Break, the console closing ----------------------------
# A run with pauses long enough to be inside it when the event comes; the
# log must be saved and the exit code 2, as for fprun's POSIX signals.
table=()
stop_case() {  # name, exit code that says Wine did not deliver the event, how it is delivered...
  local name=$1 undelivered=$2
  shift 2
  rm -f "$app/stop.log"
  if ! start_emulator; then table+=("$name|no emulator|-|FAIL"); return 1; fi
  "$@"
  local code=$?
  stop_emulator
  local saved=no verdict=FAIL
  [ -s "$app/stop.log" ] && saved=yes
  if [ $code -eq 2 ] && [ $saved = yes ]; then
    verdict=ok
  elif [ $code -eq "$undelivered" ]; then
    verdict="not delivered by Wine"
  fi
  table+=("$name|exit $code|log saved: $saved|$verdict")
  [ "$verdict" != FAIL ]
}
run_args() { echo fprun.exe --port "socket://127.0.0.1:$port" --cycles 1 --pause 1500 --no-fiscal --log stop.log; }
stage "Ctrl-C, Ctrl-Break and the console closing during a run"
status=0
# Ctrl-C: typed at the console.
ctrl_c() {
  on_console "$tmp/ctrl-c.txt" --key '\*\*\*' '\x03' --timeout 120 -- "$wine" $(run_args)
}
stop_case "Ctrl-C (typed at the console)" -1 ctrl_c || status=1
# Ctrl-Break: sent to fprun's process group by GenerateConsoleCtrlEvent,
# which Wine 8 refuses (invalid handle): console_event then exits 125.
ctrl_break() {
  on_console "$tmp/ctrl-break.txt" --timeout 120 -- \
    "$wine" "$(windows_path "$build/bin/console_event.exe")" break 3000 $(run_args)
}
stop_case "Ctrl-Break (GenerateConsoleCtrlEvent)" 125 ctrl_break || status=1
# The console closing: the terminal Wine's console runs on goes away. Wine
# sends no close event: the hang-up ends it (SIGHUP, exit 129).
closing() {
  on_console "$tmp/close.txt" --hangup '\*\*\*' --timeout 120 -- "$wine" $(run_args)
}
stop_case "console closed (terminal hung up)" 129 closing || status=1
for row in "${table[@]}"; do
  IFS='|' read -r what code saved verdict <<<"$row"
  printf '  %-38s %-9s %-15s %s\n' "$what" "$code" "$saved" "$verdict"
done
[ $status -eq 0 ] || tail -n 5 "$tmp"/ctrl-c.txt "$tmp"/ctrl-break.txt "$tmp"/close.txt
stage_end "Ctrl-C, Ctrl-Break, console closed" $status

echo "winzip: $passes passed, ${#failures[@]} failed"
[ ${#failures[@]} -eq 0 ]
