#!/bin/sh
# The Debian packages as a technician and a developer get them.
#   deb_test.sh build    <build-dir> <out-dir>
#   deb_test.sh contents <out-dir> <libdir> <version>
#   deb_test.sh unpacked <out-dir> <libdir> <c-compiler> <source-dir>
#   deb_test.sh lintian  <out-dir>
set -eu

fail() { echo "deb_test: $*" >&2; exit 1; }

packages="libfpdriver1 libfpdriver-dev fpconsole"

# deb <out-dir> <package>: the one .deb file of that package.
deb() {
    set -- "$1"/"$2"_*.deb
    [ $# -eq 1 ] && [ -f "$1" ] || fail "not exactly one .deb for $2 in $(dirname "$1")"
    echo "$1"
}

# Paths in a package, one a line, without the leading "./" and trailing "/".
files() {
    dpkg-deb --fsys-tarfile "$1" | tar -t | sed -e 's|^\./||' -e 's|/$||' | grep -v '^$'
}

# The directory that <program>'s libfpdriver.so.1 is loaded from, resolved.
driver_dir() {
    found=$(ldd "$1" | sed -n 's/^[[:space:]]*libfpdriver\.so\.1 => \([^ ]*\) .*/\1/p')
    [ -n "$found" ] && [ -e "$found" ] || return 0
    cd "$(dirname "$found")" && pwd -P
}

has() { grep -qxF "$2" "$1" || fail "$3: no $2"; }
lacks() { ! grep -q "$2" "$1" || fail "$3: holds $(grep "$2" "$1" | head -n 1)"; }

mode=$1
shift
case "$mode" in
build)
    build=$1 out=$2
    rm -rf "$out"
    cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out.log" 2>&1 ||
        { cat "$out.log" >&2; fail "cpack failed"; }
    for p in $packages; do deb "$out" "$p" >/dev/null; done
    ls "$out"/*.deb
    ;;
contents)
    out=$1 libdir=$2 version=$3
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    for p in $packages; do
        d=$(deb "$out" "$p")
        files "$d" >"$work/$p.files"
        dpkg-deb -f "$d" Package Version Depends Description >"$work/$p.control"
        grep -qx "Package: $p" "$work/$p.control" || fail "$d is not package $p"
        grep -qx "Version: $version" "$work/$p.control" || fail "$p: version is not $version"
        grep -q dialout "$work/$p.control" || fail "$p: the description does not name the dialout group"
        has "$work/$p.files" "usr/share/doc/$p/copyright" "$p"
    done

    # Each file in the one package that owns it.
    f=$work/libfpdriver1.files
    has "$f" "usr/$libdir/libfpdriver.so.1" libfpdriver1
    has "$f" "usr/$libdir/libfpdriver.so.$version" libfpdriver1
    lacks "$f" 'libfpdriver\.so$' libfpdriver1
    lacks "$f" '^usr/include' libfpdriver1
    lacks "$f" '^usr/bin' libfpdriver1
    f=$work/libfpdriver-dev.files
    for x in usr/include/fpdriver.h "usr/$libdir/libfpdriver.so" "usr/$libdir/pkgconfig/fpdriver.pc" \
             "usr/$libdir/cmake/fpdriver/fpdriverConfig.cmake" \
             "usr/$libdir/cmake/fpdriver/fpdriverTargets.cmake"; do
        has "$f" "$x" libfpdriver-dev
    done
    lacks "$f" 'libfpdriver\.so\.' libfpdriver-dev
    f=$work/fpconsole.files
    for x in usr/bin/fpconsole usr/bin/fprun usr/bin/fpemu usr/share/applications/fpconsole.desktop \
             usr/share/man/man1/fpconsole.1.gz usr/share/man/man1/fprun.1.gz usr/share/man/man1/fpemu.1.gz; do
        has "$f" "$x" fpconsole
    done
    lacks "$f" '^usr/lib' fpconsole
    lacks "$f" '^usr/include' fpconsole

    # Dependencies: the system's libraries as dpkg-shlibdeps names them (with
    # their minimal versions), the driver's package at this very version.
    c=$work/libfpdriver1.control
    grep -q '^Depends:.*libc6 (>= [0-9]' "$c" || fail "libfpdriver1: no libc6 (>= ...) from dpkg-shlibdeps: $(cat "$c")"
    grep -q '^Depends:.*libstdc++6 (>= [0-9]' "$c" || fail "libfpdriver1: no libstdc++6 (>= ...)"
    c=$work/fpconsole.control
    grep -q "^Depends:.*libfpdriver1 (= $version)" "$c" || fail "fpconsole: no libfpdriver1 (= $version)"
    grep -q '^Depends:.*libqt6widgets6 (>= [0-9]' "$c" || fail "fpconsole: no libqt6widgets6 (>= ...)"
    grep -q '^Depends:.*libc6 (>= [0-9]' "$c" || fail "fpconsole: no libc6 (>= ...)"
    grep -q "^Depends:.*libfpdriver1 (= $version)" "$work/libfpdriver-dev.control" ||
        fail "libfpdriver-dev: no libfpdriver1 (= $version)"
    # Programs built against the library depend on libfpdriver1 through its
    # shlibs; ldconfig runs from a trigger.
    dpkg-deb -e "$(deb "$out" libfpdriver1)" "$work/DEBIAN"
    grep -qx "libfpdriver 1 libfpdriver1 (>= $version)" "$work/DEBIAN/shlibs" ||
        fail "libfpdriver1: shlibs is not 'libfpdriver 1 libfpdriver1 (>= $version)'"
    grep -qx 'activate-noawait ldconfig' "$work/DEBIAN/triggers" || fail "libfpdriver1: no ldconfig trigger"

    # The menu entry: valid, starting a program of the package, with an icon
    # of the package under its name.
    dpkg-deb -x "$(deb "$out" fpconsole)" "$work/root"
    desktop=$work/root/usr/share/applications/fpconsole.desktop
    desktop-file-validate "$desktop" || fail "fpconsole.desktop is not valid"
    exec_=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
    [ -x "$work/root/usr/bin/$exec_" ] || fail "the menu entry starts '$exec_', not in /usr/bin"
    icon=$(sed -n 's/^Icon=//p' "$desktop")
    ls "$work/root/usr/share/icons/hicolor/"*/apps/"$icon".* >/dev/null 2>&1 ||
        fail "no icon '$icon' under usr/share/icons/hicolor"
    echo "contents: three packages as expected"
    ;;
unpacked)
    out=$1 libdir=$2 cc=$3 src=$4
    root=$(mktemp -d)
    trap 'rm -rf "$root"' EXIT
    for p in $packages; do dpkg -x "$(deb "$out" "$p")" "$root"; done
    lib=$root/usr/$libdir
    LD_LIBRARY_PATH=$lib
    export LD_LIBRARY_PATH

    # The programs run from the unpacked tree, with the unpacked driver.
    for prog in fprun fpemu fpconsole; do
        "$root/usr/bin/$prog" --help >"$root/$prog.help" || fail "$prog --help failed"
        grep -q "^Usage: $prog" "$root/$prog.help" || fail "$prog --help shows no usage"
    done
    # Also without LD_LIBRARY_PATH: the programs find the driver beside them.
    real_lib=$(cd "$lib" && pwd -P)
    for prog in fprun fpconsole; do
        [ "$(driver_dir "$root/usr/bin/$prog")" = "$real_lib" ] ||
            fail "$prog does not load the unpacked libfpdriver.so.1"
        [ "$(LD_LIBRARY_PATH= driver_dir "$root/usr/bin/$prog")" = "$real_lib" ] ||
            fail "$prog finds the unpacked libfpdriver.so.1 only through LD_LIBRARY_PATH"
    done

    # Manual pages: format without warnings, with the options, and for fprun
    # the exit codes.
    for prog in fprun fpemu fpconsole; do
        page=$root/usr/share/man/man1/$prog.1.gz
        MANWIDTH=80 man --warnings -E UTF-8 -P cat -l "$page" >"$root/$prog.man" 2>"$root/$prog.manerr" ||
            fail "man -l $prog.1.gz failed: $(cat "$root/$prog.manerr")"
        [ ! -s "$root/$prog.manerr" ] || fail "man -l $prog.1.gz warns: $(cat "$root/$prog.manerr")"
        for section in NAME SYNOPSIS DESCRIPTION; do
            grep -q "^$section" "$root/$prog.man" || fail "$prog(1) has no $section"
        done
        # A usage line that goes on in a second line of --help leaves that
        # line, an option list in brackets, alone in the description.
        ! grep -q '^ *\[' "$root/$prog.man" || fail "$prog(1): a synopsis line outside SYNOPSIS"
    done
    for want in "fprun --port" "fprun --no-fiscal" "fprun Exit codes" "fprun bad command line" \
                "fprun dialout" "fprun FPDRIVER_COM" "fpemu --fault" "fpemu --link" "fpemu Exit status" \
                "fpconsole --connect" "fpconsole dialout"; do
        prog=${want%% *} text=${want#* }
        grep -q -e "$text" "$root/$prog.man" || fail "$prog(1) does not show '$text'"
    done

    # A C program built against the unpacked development package: only the
    # unpacked pkg-config file is seen, and its paths lead into the root.
    PKG_CONFIG_LIBDIR=$lib/pkgconfig
    PKG_CONFIG_PATH=
    export PKG_CONFIG_LIBDIR PKG_CONFIG_PATH
    unset PKG_CONFIG_SYSROOT_DIR
    [ "$(cd "$(pkg-config --variable=includedir fpdriver)" && pwd -P)" = "$(cd "$root/usr/include" && pwd -P)" ] ||
        fail "pkg-config's includedir is not the unpacked one"
    # shellcheck disable=SC2046  # the flags are meant to split
    "$cc" -std=c99 -pedantic -Wall -Wextra -Werror "$src/consumer.c" -o "$root/consumer" \
        $(pkg-config --cflags --libs fpdriver)
    [ "$(driver_dir "$root/consumer")" = "$real_lib" ] || fail "consumer does not load the unpacked driver"
    FPDRIVER_COM7="$root/no-such-port" "$root/consumer"
    ;;
lintian)
    out=$1
    # Errors fail; warnings are printed for the log.
    log=$(mktemp)
    trap 'rm -f "$log"' EXIT
    lintian --fail-on error --tag-display-limit 0 "$out"/*.deb >"$log" 2>&1 && status=0 || status=$?
    grep -v 'root privileges' "$log" || true
    [ "$status" -eq 0 ] || fail "lintian reports errors"
    echo "lintian: no errors"
    ;;
*)
    fail "unknown mode $mode"
    ;;
esac
