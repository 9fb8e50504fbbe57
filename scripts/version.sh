#!/bin/sh
# SPDX-License-Identifier: MIT
# The project version lives in CMakeLists.txt's project() call; the Debian
# changelog follows it as X.Y.Z-N (the Debian revision N), and the Python
# package's pyproject.toml as it is.
#   scripts/version.sh                    print the version
#   scripts/version.sh debian             print the packages' version X.Y.Z-N
#   scripts/version.sh check              fail unless debian/changelog's newest
#                                         entry and python/pyproject.toml are
#                                         of that version
#   scripts/version.sh set X.Y.Z [TEXT]   set the version and open a changelog
#                                         entry X.Y.Z-1 for it (TEXT, or a stub)
set -eu
cd "$(dirname "$0")/.."

fail() { echo "version: $*" >&2; exit 1; }

project_version() {
    v=$(sed -n 's/^project(fpconsole VERSION \([0-9][0-9.]*\)[ )].*/\1/p' CMakeLists.txt)
    [ -n "$v" ] || fail "no 'project(fpconsole VERSION X.Y.Z ...)' in CMakeLists.txt"
    echo "$v"
}

python_version() {
    sed -n 's/^version = "\([0-9][0-9.]*\)"$/\1/p' python/pyproject.toml
}

debian_version() {
    dpkg-parsechangelog -l debian/changelog -S Version
}

# The upstream part: without the epoch and the Debian revision.
changelog_version() {
    debian_version | sed -e 's/^[0-9]*://' -e 's/-[^-]*$//'
}

case "${1:-}" in
"")
    project_version
    ;;
debian)
    debian_version
    ;;
check)
    p=$(project_version)
    c=$(changelog_version)
    [ "$p" = "$c" ] ||
        fail "CMakeLists.txt says $p, debian/changelog says $c: run scripts/version.sh set $p"
    y=$(python_version)
    [ "$p" = "$y" ] ||
        fail "CMakeLists.txt says $p, python/pyproject.toml says '$y': run scripts/version.sh set $p"
    ;;
set)
    new=${2:-}
    echo "$new" | grep -Eqx '[0-9]+\.[0-9]+\.[0-9]+' || fail "set needs a version X.Y.Z, not '$new'"
    text=${3:-"New version $new."}
    sed -i "s/^project(fpconsole VERSION [0-9][0-9.]*\([ )]\)/project(fpconsole VERSION $new\1/" CMakeLists.txt
    [ "$(project_version)" = "$new" ] || fail "could not set the version in CMakeLists.txt"
    sed -i "s/^version = \"[0-9][0-9.]*\"$/version = \"$new\"/" python/pyproject.toml
    [ "$(python_version)" = "$new" ] || fail "could not set the version in python/pyproject.toml"
    if [ "$(changelog_version)" != "$new" ]; then
        source=$(dpkg-parsechangelog -l debian/changelog -S Source)
        maintainer=$(sed -n 's/^Maintainer: //p' debian/control)
        tmp=$(mktemp)
        {
            echo "$source ($new-1) unstable; urgency=medium"
            echo
            echo "$text" | fold -s -w 74 | sed -e 's/ *$//' -e '1s/^/  * /' -e '2,$s/^/    /'
            echo
            echo " -- $maintainer  $(LC_ALL=C date -u -R)"
            echo
            cat debian/changelog
        } >"$tmp"
        cat "$tmp" >debian/changelog
        rm -f "$tmp"
    fi
    ;;
*)
    fail "unknown command '$1'"
    ;;
esac
