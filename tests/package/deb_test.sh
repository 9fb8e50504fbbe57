#!/bin/sh
# SPDX-License-Identifier: MIT
# The Debian packages as a Debian maintainer, a technician and a developer get
# them.
#   deb_test.sh build    <source-dir> <work-dir>
#   deb_test.sh contents <work-dir>
#   deb_test.sh lintian  <work-dir>
#   deb_test.sh install  <work-dir> <source-dir>
#   deb_test.sh symbols  <work-dir>
#   deb_test.sh upgrade  <work-dir>
# "build" copies the source tree to <work-dir>/src and builds the packages of
# its version there with dpkg-buildpackage into <work-dir>/new, then those of
# the next patch version into <work-dir>/next (the same tree, built on).
set -eu

fail() { echo "deb_test: $*" >&2; exit 1; }

packages="libfpdriver1 libfpdriver-dev fpconsole fprun fpemu fpemu-pictures"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

# deb <dir> <package>: the one .deb file of that package.
deb() {
    set -- "$1"/"$2"_*.deb
    [ $# -eq 1 ] && [ -f "$1" ] || fail "not exactly one .deb for $2 in $(dirname "$1")"
    echo "$1"
}

# version <dir>: the project's version the packages in <dir> were built
# from; debversion <dir>: the packages' own, with the Debian revision.
version() { cat "$1/version"; }
debversion() { cat "$1/debversion"; }

# dpkg-buildpackage in the copied tree, quietly unless it fails (the source
# package too, unless "$@" says -b); the results go to <out>.
package() {
    src=$1 out=$2
    shift 2
    mkdir -p "$out"
    start=$(date +%s)
    (cd "$src" && DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)" DH_VERBOSE=1 \
        dpkg-buildpackage -us -uc -Pnocheck "$@") >"$out/build.log" 2>&1 ||
        { tail -n 60 "$out/build.log" >&2; fail "dpkg-buildpackage failed; see $out/build.log"; }
    # dpkg-buildpackage leaves its results beside the tree.
    for f in "$src"/../*.deb "$src"/../*.ddeb "$src"/../*.changes "$src"/../*.buildinfo "$src"/../*.dsc \
             "$src"/../*.debian.tar.*; do
        [ -e "$f" ] && mv "$f" "$out/"
    done
    for f in "$src"/../*.orig.tar.*; do
        [ -e "$f" ] && cp "$f" "$out/"
    done
    (cd "$src" && scripts/version.sh) >"$out/version"
    (cd "$src" && scripts/version.sh debian) >"$out/debversion"
    echo "built $(version "$out") in $(($(date +%s) - start)) s:" $(cd "$out" && ls ./*.deb ./*.ddeb 2>/dev/null)
    # Every build compares the exports with the symbols file.
    grep -q 'dpkg-gensymbols.*-c4' "$out/build.log" || fail "dpkg-gensymbols did not check the symbols"
}

# A throwaway root to install into: the packages' files go to <dir>/root,
# dpkg's database is <dir>/admin. The database starts as a copy of this
# machine's list of installed packages (without their files), so that the
# packages' dependencies are checked as on this machine.
make_root() {
    dir=$1
    rm -rf "$dir"
    mkdir -p "$dir/root" "$dir/admin/info" "$dir/admin/updates" "$dir/admin/triggers"
    cp /var/lib/dpkg/status "$dir/admin/status"
    : >"$dir/admin/available"
    for p in $(dpkg-query -W -f '${binary:Package}\n'); do : >"$dir/admin/info/$p.list"; done
}

# dpkg on the throwaway root <dir>.
rdpkg() {
    dir=$1
    shift
    dpkg --admindir="$dir/admin" --instdir="$dir/root" --force-not-root "$@"
}

# status <dir> <package>: the package's version and state in that root.
status() { dpkg-query --admindir="$1/admin" -W -f '${Version} ${db:Status-Abbrev}' "$2" 2>/dev/null || true; }

# Everything in the root (dpkg's database is beside it), for comparison.
root_files() { (cd "$1/root" && find . -mindepth 1 | LC_ALL=C sort); }

mode=$1
shift
case "$mode" in
build)
    source=$1 work=$2
    rm -rf "$work"
    mkdir -p "$work/src/fpconsole"
    # The tree without its build folders and git's data.
    tar -C "$source" --exclude=./build --exclude=./.git --exclude='./obj-*' --exclude=./debian/.debhelper \
        -cf - . | tar -C "$work/src/fpconsole" -xf -
    # The upstream tarball a quilt source package is built against: the tree
    # without debian/.
    v=$(cd "$work/src/fpconsole" && scripts/version.sh)
    tar -C "$work/src" --exclude=fpconsole/debian -cJf "$work/src/fpconsole_$v.orig.tar.xz" fpconsole
    package "$work/src/fpconsole" "$work/new"
    # The next version, built on in the same tree (no clean: the objects
    # that the version does not reach are kept).
    v=$(version "$work/new")
    next=$(echo "$v" | awk -F. '{ printf "%d.%d.%d", $1, $2, $3 + 1 }')
    (cd "$work/src/fpconsole" && scripts/version.sh set "$next" "Next version, for the upgrade test.")
    rm -f "$work/src/fpconsole/debian/debhelper-build-stamp"
    # With an Architecture: all package among them the build's architecture is
    # "all amd64", and dpkg-genbuildinfo would keep the last version's
    # .buildinfo listed (and gone): the list of results starts afresh.
    rm -f "$work/src/fpconsole/debian/files"
    package "$work/src/fpconsole" "$work/next" -b -nc
    [ "$(version "$work/next")" = "$next" ] || fail "the next build is not $next"
    ;;
contents)
    work=$1
    out=$work/new
    v=$(version "$out") dv=$(debversion "$out")
    echo "$dv" | grep -qx "$v-[0-9][0-9a-z.+~]*" || fail "the packages' version $dv is not $v with a Debian revision"
    [ -e "$out/fpconsole_$dv.dsc" ] || fail "no source package fpconsole_$dv.dsc"
    grep -qx 'Format: 3.0 (quilt)' "$out/fpconsole_$dv.dsc" || fail "the source package is not 3.0 (quilt)"
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' EXIT
    for p in $packages; do
        d=$(deb "$out" "$p")
        dpkg-deb -f "$d" Version | grep -qx "$dv" || fail "$p: version is not $dv"
        dpkg-deb -e "$d" "$tmp/$p"
        # Nothing to run on installing or removing: no maintainer scripts.
        for s in preinst postinst prerm postrm; do
            [ ! -e "$tmp/$p/$s" ] || fail "$p has a $s: $(cat "$tmp/$p/$s")"
        done
        ls "$out/${p}-dbgsym_${dv}_"*.*deb >/dev/null 2>&1 || [ "$p" = libfpdriver-dev ] ||
            fail "no $p-dbgsym"
    done
    for p in libfpdriver1 libfpdriver-dev; do
        dpkg-deb -f "$(deb "$out" "$p")" Multi-Arch | grep -qx same || fail "$p is not Multi-Arch: same"
    done
    grep -qx "libfpdriver 1 libfpdriver1 (>= $v)" "$tmp/libfpdriver1/shlibs" ||
        fail "libfpdriver1's shlibs: $(cat "$tmp/libfpdriver1/shlibs")"
    [ -s "$tmp/libfpdriver1/symbols" ] || fail "libfpdriver1 has no symbols file"
    grep -qx 'activate-noawait ldconfig' "$tmp/libfpdriver1/triggers" || fail "libfpdriver1: no ldconfig trigger"

    # fpconsole's dependencies: the driver at least at this version (not
    # pinned to it), the Qt platform plugins it cannot start without, and
    # only libraries its programs link.
    depends=$(dpkg-deb -f "$(deb "$out" fpconsole)" Depends)
    echo "fpconsole Depends: $depends"
    echo "$depends" | grep -q "libfpdriver1 (>= $dv)" || fail "fpconsole: no libfpdriver1 (>= $dv)"
    ! echo "$depends" | grep -q "libfpdriver1 (= " || fail "fpconsole is pinned to one version of the driver"
    echo "$depends" | grep -q "qt6-qpa-plugins" || fail "fpconsole: no qt6-qpa-plugins"
    for d in $(echo "$depends" | tr ',|' '\n\n' | sed 's/(.*)//; s/ //g'); do
        echo "$d" | grep -Eqx 'libc6|libgcc-s1|libstdc\+\+6|libqt6(core|gui|widgets)6[a-z0-9]*|libxcb1|libfpdriver1|qt6-qpa-plugins' ||
            fail "fpconsole depends on $d, which its programs do not need"
    done

    # A headless machine: fprun and fpemu pull in no graphical library; the
    # pictures, which need Qt, are a package of their own.
    for p in fprun fpemu; do
        depends=$(dpkg-deb -f "$(deb "$out" "$p")" Depends)
        echo "$p Depends: $depends"
        for d in $(echo "$depends" | tr ',|' '\n\n' | sed 's/(.*)//; s/ //g'); do
            echo "$d" | grep -Eqx 'libc6|libgcc-s1|libstdc\+\+6|libfpdriver1' ||
                fail "$p depends on $d: a headless machine would need it"
        done
    done
    dpkg-deb -f "$(deb "$out" fpemu-pictures)" Depends | grep -q 'libqt6gui6' ||
        fail "fpemu-pictures does not depend on Qt's GUI library"

    # The programs and the library as built: hardened, no RPATH, no .comment.
    for p in fpconsole fprun fpemu fpemu-pictures libfpdriver1; do dpkg-deb -x "$(deb "$out" "$p")" "$tmp/root"; done
    for f in "$tmp"/root/usr/bin/* "$tmp/root/usr/lib/$multiarch/libfpdriver.so.1" \
             "$tmp/root/usr/lib/$multiarch/fpemu/fpemu-tape-png.so"; do
        name=${f##*/}
        dyn=$(readelf -d "$f")
        ! echo "$dyn" | grep -Eq 'RPATH|RUNPATH' || fail "$name has an RPATH: $(echo "$dyn" | grep -E 'RPATH|RUNPATH')"
        echo "$dyn" | grep -q 'BIND_NOW' || fail "$name is not linked with -z now"
        readelf -lW "$f" | grep -q GNU_RELRO || fail "$name has no RELRO"
        ! readelf -SW "$f" | grep -q '\.comment' || fail "$name keeps its .comment section"
        readelf -sW --dyn-syms "$f" | grep -q '__[a-z]*_chk' || fail "$name calls no fortified function"
    done

    # The menu entry starts a program of the package and shows its icon.
    desktop=$tmp/root/usr/share/applications/fpconsole.desktop
    desktop-file-validate "$desktop" || fail "fpconsole.desktop is not valid"
    exec_=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
    [ -x "$tmp/root/usr/bin/$exec_" ] || fail "the menu entry starts '$exec_', not in /usr/bin"
    icon=$(sed -n 's/^Icon=//p' "$desktop")
    ls "$tmp/root/usr/share/icons/hicolor/"*/apps/"$icon".* >/dev/null 2>&1 ||
        fail "no icon '$icon' under usr/share/icons/hicolor"

    # Manual pages: format without warnings, with the options, and for fprun
    # the exit codes.
    for prog in fprun fpemu fpconsole; do
        page=$tmp/root/usr/share/man/man1/$prog.1.gz
        MANWIDTH=80 man --warnings -E UTF-8 -P cat -l "$page" >"$tmp/$prog.man" 2>"$tmp/$prog.manerr" ||
            fail "man -l $prog.1.gz failed: $(cat "$tmp/$prog.manerr")"
        [ ! -s "$tmp/$prog.manerr" ] || fail "man -l $prog.1.gz warns: $(cat "$tmp/$prog.manerr")"
        for section in NAME SYNOPSIS DESCRIPTION COPYRIGHT; do
            grep -q "^$section" "$tmp/$prog.man" || fail "$prog(1) has no $section"
        done
        # A usage line that goes on in a second line of --help leaves that
        # line, an option list in brackets, alone in the description.
        ! grep -q '^ *\[' "$tmp/$prog.man" || fail "$prog(1): a synopsis line outside SYNOPSIS"
    done
    for want in "fprun --port" "fprun --no-fiscal" "fprun Exit codes" "fprun bad command line" \
                "fprun dialout" "fprun FPDRIVER_COM" "fpemu --fault" "fpemu --link" "fpemu Exit status" \
                "fpconsole --connect" "fpconsole dialout" "fpconsole License  *MIT" "fprun Copyright"; do
        prog=${want%% *} text=${want#* }
        grep -q -e "$text" "$tmp/$prog.man" || fail "$prog(1) does not show '$text'"
    done
    echo "contents: as expected"
    ;;
fpserve)
    # The gateway's package: no Qt, a sandboxed unit with its own user, the
    # configuration as a conffile, a manual page.
    work=$1
    out=$work/new
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' EXIT
    d=$(deb "$out" fpserve)
    depends=$(dpkg-deb -f "$d" Depends)
    echo "fpserve Depends: $depends"
    ! echo "$depends" | grep -qi 'qt' || fail "fpserve depends on Qt"
    echo "$depends" | grep -q 'libfpdriver1' || fail "fpserve: no libfpdriver1"
    dpkg-deb -x "$d" "$tmp/root"
    dpkg-deb -e "$d" "$tmp/ctl"
    grep -qx /etc/fpserve/fpserve.conf "$tmp/ctl/conffiles" || fail "fpserve.conf is no conffile"
    unit=$(ls "$tmp"/root/lib/systemd/system/fpserve.service "$tmp"/root/usr/lib/systemd/system/fpserve.service 2>/dev/null | head -n 1)
    [ -n "$unit" ] || fail "no fpserve.service"
    for want in 'DynamicUser=yes' 'SupplementaryGroups=dialout' 'StateDirectory=fpserve' 'NoNewPrivileges=yes' \
                'ProtectSystem=strict' 'ExecStart=/usr/bin/fpserve --config /etc/fpserve/fpserve.conf'; do
        grep -qx "$want" "$unit" || fail "fpserve.service has no $want"
    done
    if command -v systemd-analyze >/dev/null; then
        systemd-analyze security --offline=yes --no-pager "$unit" | tail -n 1
    fi
    dyn=$(readelf -d "$tmp/root/usr/bin/fpserve")
    ! echo "$dyn" | grep -Eq 'RPATH|RUNPATH' || fail "fpserve has an RPATH"
    echo "$dyn" | grep -q 'BIND_NOW' || fail "fpserve is not linked with -z now"
    readelf -lW "$tmp/root/usr/bin/fpserve" | grep -q GNU_RELRO || fail "fpserve has no RELRO"
    page=$tmp/root/usr/share/man/man1/fpserve.1.gz
    MANWIDTH=80 man --warnings -E UTF-8 -P cat -l "$page" >"$tmp/fpserve.man" 2>"$tmp/fpserve.manerr" ||
        fail "man -l fpserve.1.gz failed"
    [ ! -s "$tmp/fpserve.manerr" ] || fail "fpserve(1) warns: $(cat "$tmp/fpserve.manerr")"
    for text in "--printer" "--token-file" "Exit status" "Idempotency-Key"; do
        grep -q -e "$text" "$tmp/fpserve.man" || fail "fpserve(1) does not show '$text'"
    done
    echo "fpserve: as expected"
    ;;
lintian)
    work=$1
    set -- "$work"/new/*.changes
    [ $# -eq 1 ] || fail "not exactly one .changes in $work/new"
    # Every tag that remains is overridden with its reason in debian/; the
    # overridden ones are shown for the log.
    # lintian counts a shown override as a tag for --fail-on, so the
    # overrides are listed by a run of their own.
    log=$work/lintian.log
    lintian --pedantic --display-info --show-overrides --tag-display-limit 0 "$1" >"$log" 2>&1 || true
    grep -v 'root privileges' "$log" || true
    lintian --pedantic --display-info --tag-display-limit 0 \
        --fail-on error,warning,info,pedantic "$1" >/dev/null 2>&1 && status=0 || status=$?
    [ "$status" -eq 0 ] || fail "lintian reports tags that are not overridden"
    echo "lintian: clean"
    ;;
install)
    work=$1 src=$2
    out=$work/new
    v=$(version "$out") dv=$(debversion "$out")
    dir=$work/root-install
    make_root "$dir"
    root=$dir/root
    before=$(root_files "$dir")
    # shellcheck disable=SC2046
    rdpkg "$dir" -i $(for p in $packages; do deb "$out" "$p"; done) >"$dir/dpkg.log" 2>&1 ||
        { cat "$dir/dpkg.log" >&2; fail "dpkg -i failed"; }
    for p in $packages; do
        [ "$(status "$dir" "$p")" = "$dv ii " ] || fail "$p is not installed: $(status "$dir" "$p")"
    done

    # The library, its pkg-config file and CMake package in the multiarch
    # directory; nothing else under /usr/lib.
    lib=usr/lib/$multiarch
    for f in "$lib/libfpdriver.so.1" "$lib/libfpdriver.so.$v" "$lib/libfpdriver.so" \
             "$lib/pkgconfig/fpdriver.pc" "$lib/cmake/fpdriver/fpdriverConfig.cmake" \
             "$lib/cmake/fpdriver/fpdriverTargets.cmake" usr/include/fpdriver.h \
             usr/bin/fpconsole usr/bin/fprun usr/bin/fpemu "$lib/fpemu/fpemu-tape-png.so" \
             usr/share/doc/libfpdriver1/copyright; do
        [ -e "$root/$f" ] || fail "not installed: /$f"
    done
    stray=$(cd "$root" && find usr/lib -mindepth 1 -maxdepth 1 ! -name "$multiarch")
    [ -z "$stray" ] || fail "outside the multiarch directory: $stray"

    # pkg-config reads the installed file as on the system it was made for:
    # plain paths, system directories left out.
    flags=$(PKG_CONFIG_LIBDIR=$root/$lib/pkgconfig pkg-config --cflags --libs fpdriver)
    echo "pkg-config --cflags --libs fpdriver: $flags"
    for w in $flags; do
        case $w in -lfpdriver | -I/usr/include) ;; *) fail "pkg-config gives '$w' in: $flags" ;; esac
    done
    [ "$(PKG_CONFIG_LIBDIR=$root/$lib/pkgconfig pkg-config --modversion fpdriver)" = "$v" ] ||
        fail "pkg-config's version is not $v"

    # A C program through pkg-config, and a CMake project through
    # find_package(fpdriver), built against the root and run with its library.
    build=$dir/consumer
    mkdir -p "$build"
    # shellcheck disable=SC2046  # the flags are meant to split
    cc -std=c99 -pedantic -Wall -Wextra -Werror "$src/consumer.c" -o "$build/consumer_pc" \
        $(PKG_CONFIG_LIBDIR=$root/$lib/pkgconfig PKG_CONFIG_SYSROOT_DIR=$root pkg-config --cflags --libs fpdriver)
    cmake -S "$src/consumer" -B "$build/cmake" -DCMAKE_PREFIX_PATH="$root/usr" >"$build/cmake.log" 2>&1 &&
        cmake --build "$build/cmake" >>"$build/cmake.log" 2>&1 ||
        { cat "$build/cmake.log" >&2; fail "the find_package(fpdriver) project did not build"; }
    grep -q "$root/$lib/cmake/fpdriver" "$build/cmake/CMakeCache.txt" || fail "find_package found another fpdriver"
    for prog in "$build/consumer_pc" "$build/cmake/consumer_c" "$build/cmake/consumer_cxx"; do
        loaded=$(LD_LIBRARY_PATH=$root/$lib ldd "$prog" | sed -n 's/.*libfpdriver\.so\.1 => \([^ ]*\) .*/\1/p')
        [ "$loaded" = "$root/$lib/libfpdriver.so.1" ] || fail "${prog##*/} loads '$loaded'"
        LD_LIBRARY_PATH=$root/$lib FPDRIVER_COM7="$build/no-such-port" "$prog" || fail "${prog##*/} failed"
    done

    # The three programs tell the one version.
    for prog in fprun fpemu fpconsole; do
        text=$(LD_LIBRARY_PATH=$root/$lib "$root/usr/bin/$prog" --version) || fail "$prog --version failed"
        echo "$text" | head -n 1 | grep -qx "$prog $v" || fail "$prog --version: $(echo "$text" | head -n 1)"
        echo "$text" | grep -q '^License MIT' || fail "$prog --version names no licence"
        zcat "$root/usr/share/man/man1/$prog.1.gz" | grep -q "^\.TH .*\"$prog $v\"" ||
            fail "the manual page of $prog is not of $v"
    done
    echo "$(LD_LIBRARY_PATH=$root/$lib "$root/usr/bin/fprun" --version | head -n 1), fpemu and fpconsole alike"

    # fpemu without its pictures' module (not on this machine's /usr): the
    # option that needs them says which package brings them.
    if [ ! -e "/usr/lib/$multiarch/fpemu/fpemu-tape-png.so" ]; then
        code=0
        "$root/usr/bin/fpemu" --paper-png "$dir/png" >"$dir/png.txt" 2>&1 || code=$?
        [ "$code" -eq 2 ] && grep -q 'fpemu-pictures' "$dir/png.txt" ||
            fail "fpemu --paper-png without the module (exit $code): $(cat "$dir/png.txt")"
    fi

    # Removed, the packages leave no state behind (nothing for a purge to
    # do); purged, nothing of them is left.
    # shellcheck disable=SC2086
    rdpkg "$dir" --remove $packages >>"$dir/dpkg.log" 2>&1 || { cat "$dir/dpkg.log" >&2; fail "dpkg --remove failed"; }
    for p in $packages; do
        [ -z "$(status "$dir" "$p")" ] || [ "$(status "$dir" "$p")" = " un " ] ||
            fail "$p is left as '$(status "$dir" "$p")' after its removal"
    done
    # shellcheck disable=SC2086
    rdpkg "$dir" --purge $packages >>"$dir/dpkg.log" 2>&1 || { cat "$dir/dpkg.log" >&2; fail "dpkg --purge failed"; }
    after=$(root_files "$dir")
    [ "$before" = "$after" ] || fail "left after purge: $(echo "$after" | grep -vxF "$before" | head -n 20)"
    echo "install: in the multiarch directory, used by C and CMake programs, purged without a trace"
    ;;
symbols)
    # An export of the previous version gone from the library (here: one
    # that the symbols file names from then, which the library never had)
    # fails the package build. Built on in the tree of the next version, so
    # that only the packaging steps run again.
    work=$1
    src=$work/src/fpconsole
    sym=$src/debian/libfpdriver1.symbols
    log=$work/symbols.log
    cp "$sym" "$work/symbols.orig"
    trap 'cp "$work/symbols.orig" "$sym"' EXIT
    echo " FPNoSuchExport@Base $(version "$work/new")" >>"$sym"
    if (cd "$src" && DEB_BUILD_OPTIONS=nocheck dpkg-buildpackage -b -us -uc -Pnocheck -nc) >"$log" 2>&1; then
        rm -f "$src"/../*.deb "$src"/../*.changes "$src"/../*.buildinfo
        fail "the package was built with an export missing from the library"
    fi
    grep -q 'dpkg-gensymbols: error: some symbols or patterns disappeared' "$log" ||
        { tail -n 30 "$log" >&2; fail "the build failed, but not on the symbols"; }
    grep -F "#MISSING: $(debversion "$work/next")# FPNoSuchExport@Base" "$log" ||
        fail "dpkg-gensymbols did not name the missing export"
    echo "symbols: a missing export fails the build"
    ;;
upgrade)
    work=$1
    v=$(debversion "$work/new") next=$(debversion "$work/next")
    upstream=$(version "$work/new") nextup=$(version "$work/next")
    dir=$work/root-upgrade
    make_root "$dir"
    log=$dir/dpkg.log
    # shellcheck disable=SC2046
    rdpkg "$dir" -i $(for p in $packages; do deb "$work/new" "$p"; done) >"$log" 2>&1 ||
        { cat "$log" >&2; fail "dpkg -i of $v failed"; }
    # The driver first (the development files are pinned to it): the console
    # built against the older driver stays installed and configured.
    rdpkg "$dir" -i "$(deb "$work/next" libfpdriver1)" "$(deb "$work/next" libfpdriver-dev)" >>"$log" 2>&1 ||
        { cat "$log" >&2; fail "the upgrade of the driver to $next failed"; }
    for p in libfpdriver1 libfpdriver-dev; do
        [ "$(status "$dir" "$p")" = "$next ii " ] || fail "$p: $(status "$dir" "$p")"
    done
    [ "$(status "$dir" fpconsole)" = "$v ii " ] ||
        fail "fpconsole $v did not stay installed beside libfpdriver1 $next: $(status "$dir" fpconsole)"
    # Then everything.
    # shellcheck disable=SC2046
    rdpkg "$dir" -i $(for p in $packages; do deb "$work/next" "$p"; done) >>"$log" 2>&1 ||
        { cat "$log" >&2; fail "the upgrade to $next failed"; }
    for p in $packages; do
        [ "$(status "$dir" "$p")" = "$next ii " ] || fail "$p after the upgrade: $(status "$dir" "$p")"
    done
    root=$dir/root
    lib=$root/usr/lib/$multiarch
    [ ! -e "$lib/libfpdriver.so.$upstream" ] || fail "libfpdriver.so.$upstream is left after the upgrade"
    LD_LIBRARY_PATH=$lib "$root/usr/bin/fprun" --version | head -n 1 | grep -qx "fprun $nextup" ||
        fail "fprun after the upgrade is not $nextup"
    echo "upgrade: $v to $next, fpconsole installed throughout"
    ;;
*)
    fail "unknown mode $mode"
    ;;
esac
