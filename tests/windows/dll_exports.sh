#!/bin/sh
# SPDX-License-Identifier: MIT
# fpdriver.dll exports exactly the driver's names, undecorated, and its import
# library offers the same names: plain on 64-bit Windows; on 32-bit as the
# stdcall names a compiler makes of fpdriver.h (_Name@size), each of them.
#   dll_exports.sh <objdump> <nm> <fpdriver.dll> <import library> <expected-names-file>
set -eu
objdump=$1 nm=$2 dll=$3 implib=$4 expected=$5
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

LC_ALL=C sort -u "$expected" >"$tmp/want"
# The export directory's name table: "[   n] Name" lines.
"$objdump" -p "$dll" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  awk '/^[ \t]*\[ *[0-9]+\]/ { print $NF }' | LC_ALL=C sort -u >"$tmp/dll"
# The import library: one __imp_ pointer per name.
"$nm" "$implib" | awk '$2 == "I" && $3 ~ /^__imp_/ { sub(/^__imp_/, "", $3); print $3 }' |
  LC_ALL=C sort -u >"$tmp/symbols"

status=0
if "$objdump" -f "$dll" | grep -q 'file format pei-i386'; then
  # C names carry a leading underscore on i386; stdcall ones end in @size.
  if grep -v '^_[A-Za-z_][A-Za-z0-9_]*@[0-9][0-9]*$' "$tmp/symbols" >"$tmp/plain"; then
    echo "implib: names a 32-bit caller of fpdriver.h cannot reach (no _Name@size form):" >&2
    cat "$tmp/plain" >&2
    status=1
  fi
  sed 's/^_//; s/@[0-9]*$//' "$tmp/symbols" | LC_ALL=C sort -u >"$tmp/implib"
else
  cp "$tmp/symbols" "$tmp/implib"
fi

for kind in dll implib; do
  if ! diff "$tmp/want" "$tmp/$kind" >/dev/null; then
    echo "$kind: exported names differ from the driver's list (< missing, > extra):" >&2
    diff "$tmp/want" "$tmp/$kind" >&2 || true
    status=1
  fi
done
if grep -q '@' "$tmp/dll"; then
  echo "decorated names in the export table" >&2
  status=1
fi
[ $status -eq 0 ] && echo "fpdriver.dll: $(wc -l <"$tmp/dll") exported names, as listed"
exit $status
