#!/bin/sh
# SPDX-License-Identifier: MIT
# The driver loaded at run time, as integrators load it: the built library,
# or the one inside the built libfpdriver1 package (unpacked here).
#   runtime_load.sh tls    LIBRARY
#   runtime_load.sh c      LIBRARY FPEMU DLOPEN-HOST
#   runtime_load.sh python LIBRARY FPEMU CTYPES-SCRIPT
# LIBRARY is the shared library's path, or the package tests' work folder
# (its new/libfpdriver1_*.deb is taken). "tls" checks that the library asks
# for no static thread-local storage, which a library loaded after start-up
# cannot have; "c" and "python" run one exchange with fpemu through it.
set -eu

fail() { echo "runtime_load: $*" >&2; exit 1; }

mode=$1 from=$2 fpemu=${3:-} host=${4:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/fpload.XXXXXX")
emu=
stop_emu() {
    [ -n "$emu" ] || return 0
    kill -TERM "-$emu" 2>/dev/null || true
    i=0
    while kill -0 "$emu" 2>/dev/null && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
    kill -KILL "-$emu" 2>/dev/null || true
    wait "$emu" 2>/dev/null || true
    emu=
}
trap 'stop_emu; rm -rf "$work"' EXIT
trap 'exit 2' INT TERM HUP

if [ -d "$from" ]; then
    set -- "$from"/new/libfpdriver1_*.deb
    [ $# -eq 1 ] && [ -f "$1" ] || fail "not exactly one libfpdriver1 package in $from/new"
    dpkg-deb -x "$1" "$work/root"
    lib=$work/root/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/libfpdriver.so.1
    [ -f "$lib" ] || fail "no libfpdriver.so.1 in $1"
else
    lib=$from
    [ -f "$lib" ] || fail "no library $lib"
fi

case "$mode" in
tls)
    dyn=$(readelf -d "$lib")
    ! echo "$dyn" | grep -q STATIC_TLS || fail "$lib needs static TLS: $(echo "$dyn" | grep FLAGS)"
    echo "tls: $lib needs no static TLS"
    exit 0
    ;;
c | python) ;;
*) fail "unknown mode $mode" ;;
esac

[ -n "$fpemu" ] && [ -n "$host" ] || fail "$mode needs fpemu and the host"
# fpemu in a process group of its own, so that it goes with everything it
# started; its first line is the terminal's path, once it answers there.
setsid "$fpemu" --link "$work/printer" >"$work/emu.out" 2>"$work/emu.err" </dev/null &
emu=$!
i=0
while ! { [ -L "$work/printer" ] && [ -s "$work/emu.out" ]; }; do
    kill -0 "$emu" 2>/dev/null || fail "fpemu ended: $(cat "$work/emu.err")"
    [ $i -lt 100 ] || fail "fpemu made no terminal within 10 s"
    sleep 0.1
    i=$((i + 1))
done

case "$mode" in
c) run="$host $lib" ;;
python) run="/usr/bin/python3 $host $lib" ;;
esac
# shellcheck disable=SC2086  # the command is meant to split
FPDRIVER_COM1=$work/printer timeout -k 5 30 $run >"$work/out" 2>"$work/err" && status=0 || status=$?
cat "$work/out"
[ "$status" -eq 0 ] || fail "$mode host exited $status: $(cat "$work/err")"
# The emulator's clock answers 62 with the date and the time.
grep -Eq '^error=0x[0-9A-F]{8} reply=[0-9]{2}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}$' "$work/out" ||
    fail "not a date and time: $(cat "$work/out")"
echo "$mode: one exchange through $lib"
