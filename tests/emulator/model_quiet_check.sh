#!/bin/sh
# SPDX-License-Identifier: MIT
# The printer model knows nothing of a terminal: <model> calls no function
# that writes to standard output or error. With "present", <library> must
# call one, so that the pattern itself is known to match.
#   model_quiet_check.sh NM LIBRARY absent|present
nm=$1 lib=$2 want=$3
calls='^(f?printf|f?puts|fputc|putchar|fwrite|vfprintf|perror|stdout|stderr|__fprintf_chk|__printf_chk)$'
symbols=$("$nm" -u "$lib" 2>/dev/null) || { echo "cannot read the symbols of $lib"; exit 1; }
found=$(printf '%s\n' "$symbols" | awk '{ print $NF }' | sed 's/@.*//' | grep -E "$calls" | sort -u)
case $want in
  absent)
    if [ -n "$found" ]; then
      echo "$lib writes to a terminal:"
      printf '%s\n' "$found"
      exit 1
    fi ;;
  present)
    if [ -z "$found" ]; then
      echo "no terminal output found in $lib: the pattern has gone stale"
      exit 1
    fi ;;
  *) echo "usage: $0 NM LIBRARY absent|present"; exit 2 ;;
esac
