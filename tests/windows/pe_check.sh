#!/bin/sh
# SPDX-License-Identifier: MIT
# Checks of a Windows build made on Linux, with the build's own binutils and
# compiler (named in the <build>/windows-build.env that the build writes):
#
#   pe_check.sh ENV images
#       fpdriver.dll, fprun.exe and c_host.exe are 32-bit (PE32, i386)
#       images, the DLL marked as one.
#   pe_check.sh ENV exports DLL_EXPORTS_SH NAMES
#       the DLL's export table and import library against NAMES.
#   pe_check.sh ENV imports NAMES
#       fprun.exe linked: what it takes from fpdriver.dll are plain names of
#       NAMES, the stdcall ones among them.
#   pe_check.sh ENV window NAMES
#       fpconsole.exe: a PE32 i386 Windows GUI program that takes plain
#       names of NAMES from fpdriver.dll, only Unicode (W) calls from the
#       window's system libraries, and carries its manifest (common controls
#       6, per-monitor DPI awareness) and its version resource.
#   pe_check.sh ENV host C_SOURCE WORKDIR NAMES
#       C_SOURCE compiled and linked as a host program would be (the header,
#       the import library, -Werror), and its imports checked as fprun's.
set -eu
env=$1 mode=$2
shift 2
if [ ! -f "$env" ]; then
  echo "pe_check: $env is missing (configure and build the mingw32 preset)" >&2
  exit 1
fi
. "$env"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# <image> <what>: a PE32 image for i386.
pe32_i386() {
  if [ ! -f "$1" ]; then
    echo "$1: missing" >&2
    return 1
  fi
  "$FP_OBJDUMP" -f "$1" >"$tmp/f"
  "$FP_OBJDUMP" -p "$1" >"$tmp/p"
  if ! grep -q 'file format pei-i386' "$tmp/f" || ! grep -q '^architecture: i386' "$tmp/f" ||
     ! grep -q '^Magic[[:space:]]*010b' "$tmp/p"; then
    echo "$1: not a PE32 i386 image:" >&2
    cat "$tmp/f" >&2
    grep '^Magic' "$tmp/p" >&2 || true
    return 1
  fi
  if [ "$2" = dll ] && ! grep -A8 '^Characteristics' "$tmp/p" | grep -q 'DLL'; then
    echo "$1: not marked as a DLL" >&2
    return 1
  fi
  echo "$(basename "$1"): PE32, i386$([ "$2" = dll ] && echo ', DLL')"
}

# <image> <names>: the names it imports from fpdriver.dll are plain names of
# the driver's list; RegisterItem and FPtimer, where used, among them.
driver_imports() {
  "$FP_OBJDUMP" -p "$1" |
    awk 'tolower($0) ~ /dll name: fpdriver\.dll$/ { on = 1; next }
         on && /^[ \t]*$/ { on = 0 }
         on && !/Hint\/Ord/ { print $NF }' | LC_ALL=C sort -u >"$tmp/imports"
  LC_ALL=C sort -u "$2" >"$tmp/names"
  if [ ! -s "$tmp/imports" ]; then
    echo "$1: imports nothing from fpdriver.dll" >&2
    return 1
  fi
  LC_ALL=C comm -23 "$tmp/imports" "$tmp/names" >"$tmp/unknown"
  if [ -s "$tmp/unknown" ]; then
    echo "$1: imports from fpdriver.dll names it does not export (it would not load):" >&2
    cat "$tmp/unknown" >&2
    return 1
  fi
  echo "$(basename "$1"): $(wc -l <"$tmp/imports") names from fpdriver.dll, all plain exports"
}

case $mode in
images)
  status=0
  pe32_i386 "$FP_DLL" dll || status=1
  pe32_i386 "$FP_FPRUN" exe || status=1
  pe32_i386 "$FP_C_HOST" exe || status=1
  exit $status
  ;;
exports)
  exec sh "$1" "$FP_OBJDUMP" "$FP_NM" "$FP_DLL" "$FP_IMPLIB" "$2"
  ;;
imports)
  pe32_i386 "$FP_FPRUN" exe
  driver_imports "$FP_FPRUN" "$1"
  for name in RegisterItem Total; do
    grep -qx "$name" "$tmp/imports" || { echo "fprun.exe does not import $name" >&2; exit 1; }
  done
  ;;
window)
  exe=$FP_FPCONSOLE
  pe32_i386 "$exe" exe
  "$FP_OBJDUMP" -p "$exe" >"$tmp/p"
  if ! grep -q '^Subsystem[[:space:]]*00000002' "$tmp/p"; then
    echo "$exe: not a Windows GUI program" >&2
    exit 1
  fi
  driver_imports "$exe" "$1"
  for name in InitFPport CloseFPport; do
    grep -qx "$name" "$tmp/imports" || { echo "fpconsole.exe does not import $name" >&2; exit 1; }
  done
  # What it takes from user32, gdi32, comdlg32 and comctl32: no ANSI (A) call.
  awk 'tolower($0) ~ /dll name: (user32|gdi32|comdlg32|comctl32)\.dll$/ { on = 1; next }
       on && /^[ \t]*$/ { on = 0 }
       on && !/Hint\/Ord/ { print $NF }' "$tmp/p" | LC_ALL=C sort -u >"$tmp/system"
  if ! grep -q 'W$' "$tmp/system"; then
    echo "$exe: no Unicode calls from the system libraries" >&2
    exit 1
  fi
  if grep -E '[a-z]A$' "$tmp/system" >"$tmp/ansi"; then
    echo "$exe: ANSI calls:" >&2
    cat "$tmp/ansi" >&2
    exit 1
  fi
  echo "fpconsole.exe: $(grep -c 'W$' "$tmp/system") Unicode calls, no ANSI ones"
  for text in Microsoft.Windows.Common-Controls '"6.0.0.0"' PerMonitorV2; do
    grep -qa -- "$text" "$exe" || { echo "$exe: the manifest lacks $text" >&2; exit 1; }
  done
  strings -el "$exe" >"$tmp/utf16"
  for text in FileDescription ProductVersion; do
    grep -q "^$text\$" "$tmp/utf16" || { echo "$exe: no $text in its version resource" >&2; exit 1; }
  done
  echo "fpconsole.exe: manifest (common controls 6, per-monitor DPI) and version resource"
  ;;
host)
  source=$1 work=$2 names=$3
  mkdir -p "$work"
  rm -f "$work/c_host.exe"
  # As a user would build it: the header's folder, the import library.
  "$FP_CC" -std=c11 -O1 -Wall -Wextra -Werror -I"$FP_INCLUDE" "$source" "$FP_IMPLIB" -o "$work/c_host.exe"
  pe32_i386 "$work/c_host.exe" exe
  driver_imports "$work/c_host.exe" "$names"
  for name in RegisterItem FPtimer HexDump; do
    grep -qx "$name" "$tmp/imports" || { echo "c_host.exe does not import $name" >&2; exit 1; }
  done
  ;;
*)
  echo "pe_check: unknown mode $mode" >&2
  exit 64
  ;;
esac
