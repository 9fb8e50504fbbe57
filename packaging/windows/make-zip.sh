#!/bin/sh
# SPDX-License-Identifier: MIT
# Makes the Windows archive (run by the Windows build's target "winzip").
#
#   make-zip.sh OUT_DIR NAME BINARY...
#
# OUT_DIR/NAME.zip holds the folder NAME/ with the BINARY files stripped, the
# driver's header, its import libraries (MSVC's made here from FP_DEF by
# FP_DLLTOOL, MinGW's FP_MINGW_IMPLIB) and its .def file, README.txt and the
# licence texts; OUT_DIR/NAME-debug/ holds each binary's debug information
# (BINARY.debug, linked from the stripped binary by .gnu_debuglink).
set -eu

out=$1
name=$2
shift 2
stage=$out/$name
debug=$out/$name-debug
rm -rf "$stage" "$debug" "$out/$name.zip"
mkdir -p "$stage/include" "$stage/lib" "$stage/licenses" "$debug"

for binary in "$@"; do
  base=$(basename "$binary")
  "$FP_OBJCOPY" --only-keep-debug "$binary" "$debug/$base.debug"
  "$FP_STRIP" --strip-all -o "$stage/$base" "$binary"
  (cd "$debug" && "$FP_OBJCOPY" --add-gnu-debuglink="$base.debug" "$stage/$base")
done

cp "$FP_HEADER" "$stage/include/fpdriver.h"
cp "$FP_DEF" "$stage/lib/fpdriver.def"
cp "$FP_MINGW_IMPLIB" "$stage/lib/libfpdriver.dll.a"
# -k: the 32-bit .def names the decorated stdcall symbols (Name@size) that
# the compiler makes of the header; the DLL exports the plain names.
"$FP_DLLTOOL" -m "$FP_MACHINE" -k -d "$FP_DEF" -l "$stage/lib/fpdriver.lib"

# Text for Notepad: CR LF, and UTF-8 with its signature for the Russian.
crlf() { sed 's/\r*$/\r/' "$1"; }
{ printf '\357\273\277'; crlf "$FP_DOCS/README.txt"; } >"$stage/README.txt"
crlf "$FP_LICENSE" >"$stage/LICENSE.txt"
# What is linked into the binaries besides our own code: GCC's C++ and
# support libraries (GPL with the runtime library exception) and the
# MinGW-w64 runtime with winpthreads; the texts as Debian ships them.
for pair in gcc-mingw-w64-base:gcc-runtime-libraries mingw-w64-common:mingw-w64-runtime; do
  package=${pair%%:*}
  file=/usr/share/doc/$package/copyright
  if [ ! -f "$file" ]; then
    echo "make-zip: $file is missing (install $package)" >&2
    exit 1
  fi
  crlf "$file" >"$stage/licenses/${pair#*:}.txt"
done

(cd "$out" && "${FP_CMAKE:-cmake}" -E tar cf "$name.zip" --format=zip "$name")
echo "make-zip: $out/$name.zip ($(wc -c <"$out/$name.zip") bytes)"
