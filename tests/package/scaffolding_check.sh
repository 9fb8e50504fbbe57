#!/bin/sh
# SPDX-License-Identifier: MIT
# The tests' scaffolding (the in-memory port, the record of killed timers)
# stays out of the shipped library: none of its symbols in <library>, hidden
# ones included. With "present", the same names must show in the library the
# tests link, so that the pattern itself is known to match.
#   scaffolding_check.sh NM LIBRARY absent|present
nm=$1 lib=$2 want=$3
scaffolding='MemoryPort|memorySerialOps|registerMemoryPort|recordKilledTimer|timerWasKilled'
symbols=$("$nm" -C "$lib" 2>/dev/null) || { echo "cannot read the symbols of $lib"; exit 1; }
# A stripped library would pass for want=absent without proving anything.
if ! printf '%s\n' "$symbols" | grep -q 'serialBackendFor'; then
  echo "$lib has no symbol table with the driver's internals"
  exit 1
fi
found=$(printf '%s\n' "$symbols" | grep -E "$scaffolding")
case $want in
  absent)
    if [ -n "$found" ]; then
      echo "test scaffolding in $lib:"
      printf '%s\n' "$found"
      exit 1
    fi ;;
  present)
    if [ -z "$found" ]; then
      echo "no scaffolding symbol found in $lib: the pattern has gone stale"
      exit 1
    fi ;;
  *) echo "usage: $0 NM LIBRARY absent|present"; exit 2 ;;
esac
