#!/bin/sh
# SPDX-License-Identifier: MIT
# The driver as other programs see it once installed.
#   package_test.sh install  <build-dir> <prefix> <libdir>
#   package_test.sh pkgconfig <prefix> <libdir> <c-compiler> <source-dir> <version>
#   package_test.sh cmake     <prefix> <generator> <c-compiler> <c++-compiler> <source-dir> <work-dir>
#   package_test.sh exports   <nm> <library> <expected-names-file> <symbols-file>
#   package_test.sh versions  <version> <program>...
set -eu

cmake=${CMAKE:-cmake}

fail() { echo "package_test: $*" >&2; exit 1; }

mode=$1
shift
case "$mode" in
install)
    build=$1 prefix=$2 libdir=$3
    rm -rf "$prefix"
    "$cmake" --install "$build" --prefix "$prefix" --component fpdriver
    for f in include/fpdriver.h "$libdir/pkgconfig/fpdriver.pc" \
             "$libdir/cmake/fpdriver/fpdriverConfig.cmake" \
             "$libdir/cmake/fpdriver/fpdriverConfigVersion.cmake" \
             "$libdir/cmake/fpdriver/fpdriverTargets.cmake"; do
        [ -f "$prefix/$f" ] || fail "not installed: $f"
    done
    # The real file under its full version, and the soname and link-time links.
    real=$(find "$prefix/$libdir" -maxdepth 1 -type f -name 'libfpdriver.so.*.*.*')
    [ -n "$real" ] || fail "no libfpdriver.so.<version>"
    [ -L "$prefix/$libdir/libfpdriver.so.1" ] || fail "no soname link libfpdriver.so.1"
    [ -L "$prefix/$libdir/libfpdriver.so" ] || fail "no link libfpdriver.so"
    [ "$(readlink -f "$prefix/$libdir/libfpdriver.so")" = "$(readlink -f "$real")" ] ||
        fail "libfpdriver.so does not lead to $real"
    # Nothing but the driver: no test programs, no static internals.
    unexpected=$(find "$prefix" -type f ! -path "*/cmake/fpdriver/*" ! -name fpdriver.h \
                 ! -name fpdriver.pc ! -name 'libfpdriver.so.*')
    [ -z "$unexpected" ] || fail "unexpected files installed: $unexpected"
    ;;
pkgconfig)
    prefix=$1 libdir=$2 cc=$3 src=$4 version=$5
    PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
    export PKG_CONFIG_PATH
    [ "$(pkg-config --modversion fpdriver)" = "$version" ] || fail "pkg-config does not find fpdriver $version"
    out=$(mktemp -d)
    trap 'rm -rf "$out"' EXIT
    # The .pc file is relocatable: its paths must lead into <prefix>.
    [ "$(cd "$(pkg-config --variable=libdir fpdriver)" && pwd -P)" = "$(cd "$prefix/$libdir" && pwd -P)" ] ||
        fail "pkg-config's libdir is not the prefix's"
    # shellcheck disable=SC2046  # the flags are meant to split
    "$cc" -std=c99 -pedantic -Wall -Wextra -Werror "$src/consumer.c" -o "$out/consumer" \
        $(pkg-config --cflags --libs fpdriver) -Wl,-rpath,"$(pkg-config --variable=libdir fpdriver)"
    FPDRIVER_COM7="$out/no-such-port" "$out/consumer"
    ;;
cmake)
    prefix=$1 generator=$2 cc=$3 cxx=$4 src=$5 work=$6
    rm -rf "$work"
    "$cmake" -S "$src/consumer" -B "$work" -G "$generator" \
        -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
    "$cmake" --build "$work"
    FPDRIVER_COM7="$work/no-such-port" "$work/consumer_c"
    FPDRIVER_COM7="$work/no-such-port" "$work/consumer_cxx"
    ;;
exports)
    nm=$1 lib=$2 expected=$3 symbols=$4
    actual=$(mktemp)
    want=$(mktemp)
    trap 'rm -f "$actual" "$want"' EXIT
    # Every name the library defines in its dynamic symbol table, whatever
    # its kind (functions, data, weak template instances).
    "$nm" -D --defined-only "$lib" | awk 'NF >= 3 { print $3 }' | sed 's/@.*//' | LC_ALL=C sort -u >"$actual"
    LC_ALL=C sort -u "$expected" >"$want"
    if ! diff "$want" "$actual" >/dev/null; then
        echo "exported names differ from the driver's interface (< missing, > extra):" >&2
        diff "$want" "$actual" >&2 || true
        exit 1
    fi
    # The Debian symbols file lists the same names.
    sed -n 's/^ \([A-Za-z_][A-Za-z0-9_]*\)@Base .*/\1/p' "$symbols" | LC_ALL=C sort -u >"$actual"
    if ! diff "$want" "$actual" >/dev/null; then
        echo "$symbols differs from the driver's interface (< missing, > extra):" >&2
        diff "$want" "$actual" >&2 || true
        exit 1
    fi
    echo "exports: $(wc -l <"$want") names, as expected and in the symbols file"
    ;;
versions)
    # Each program's --version: its name and the project version, the
    # licence, exit status 0.
    version=$1
    shift
    for prog in "$@"; do
        name=$(basename "$prog")
        text=$("$prog" --version) || fail "$name --version exits with $?"
        [ "$(echo "$text" | head -n 1)" = "$name $version" ] ||
            fail "$name --version says '$(echo "$text" | head -n 1)', not '$name $version'"
        echo "$text" | grep -q '^License MIT' || fail "$name --version names no licence"
        echo "$text" | head -n 1
    done
    ;;
*)
    fail "unknown mode $mode"
    ;;
esac
