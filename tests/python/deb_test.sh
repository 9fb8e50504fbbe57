#!/bin/sh
# SPDX-License-Identifier: MIT
# The Debian package python3-fpdriver as an integrator gets it: its fields
# and files, then the package's own tests run from it, unpacked into a
# fresh folder with the driver library of the same build.
#   deb_test.sh <debs-dir> <python> <tests-dir>
# The environment names fpemu (FPEMU), the header and the README.
set -eu

fail() { echo "python deb_test: $*" >&2; exit 1; }

debs=$1 python=$2 tests=$3
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

one() {
    set -- "$debs"/"$1"_*.deb
    [ $# -eq 1 ] && [ -f "$1" ] || fail "not exactly one .deb for $1 in $debs"
    echo "$1"
}

pydeb=$(one python3-fpdriver)
libdeb=$(one libfpdriver1)
v=$(dpkg-deb -f "$libdeb" Version)
upstream=${v%-*}  # the Python package's own version has no Debian revision

[ "$(dpkg-deb -f "$pydeb" Architecture)" = all ] || fail "python3-fpdriver is not Architecture: all"
[ "$(dpkg-deb -f "$pydeb" Version)" = "$v" ] || fail "python3-fpdriver is not version $v"
depends=$(dpkg-deb -f "$pydeb" Depends)
echo "python3-fpdriver Depends: $depends"
echo "$depends" | grep -q "libfpdriver1 (>= $v)" || fail "no libfpdriver1 (>= $v) among its dependencies"
echo "$depends" | grep -q "python3" || fail "no python3 among its dependencies"

root=$(mktemp -d "${TMPDIR:-/tmp}/fpdriver-deb.XXXXXX")
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$pydeb" "$root"
dpkg-deb -x "$libdeb" "$root"
site=$root/usr/lib/python3/dist-packages
for f in fpdriver/__init__.py fpdriver/_lib.py fpdriver/emulator.py fpdriver/pytest_plugin.py fpdriver/py.typed; do
    [ -f "$site/$f" ] || fail "not in the package: /usr/lib/python3/dist-packages/$f"
done
set -- "$site"/fpdriver-"$upstream".dist-info/entry_points.txt
[ -f "$1" ] || fail "no fpdriver-$upstream.dist-info/entry_points.txt"
grep -qx 'fpdriver = fpdriver.pytest_plugin' "$1" || fail "no pytest11 entry point: $(cat "$1")"
! find "$root" -name __pycache__ | grep -q . || fail "the package ships __pycache__"

# The installed code, found through the entry point and the library's own
# name (no FPDRIVER_LIBRARY): the folder of the tests is not the package's.
where=$(cd "$root" && PYTHONPATH=$site "$python" -c 'import fpdriver; print(fpdriver.__file__)')
[ "$where" = "$site/fpdriver/__init__.py" ] || fail "fpdriver imported from $where"
unset FPDRIVER_LIBRARY
export PYTHONPATH="$site" LD_LIBRARY_PATH="$root/usr/lib/$multiarch" FPDRIVER_INSTALLED=1
sh "$(dirname "$0")/run_pytest.sh" "$python" "$tests"
