#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what the build, the tests and the window need, when it is missing.
# Idempotent and quiet: with everything in place it only looks.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  clang libclang-rt-14-dev          # the fuzz targets
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libxcb1-dev          # the window (and its display check)
  qt6-qpa-plugins                   #   its platform plugins (fpconsole's package needs them)
  qt6-base-private-dev              #   its tests: the platform's focus changes
  qt6-translations-l10n             #   Qt's own dialogs and buttons in Russian
  xvfb xauth imagemagick            # looking at the window
  openbox wmctrl x11-utils xdotool  #   under a window manager, driven as a user would
  fonts-dejavu-core                 # the emulator's pictures of its paper tape
  libxml2-utils                     # xmllint: fprun's JUnit report against its schema
  python3-junitparser               #   and the report as an independent reader takes it
  locales                           # the comma-locale tests
  g++-mingw-w64-x86-64 wine64       # the Windows build, run under Wine
  g++-mingw-w64-i686-posix          # the 32-bit Windows build (POSIX threads, as above)
  llvm lld python3-pefile           # the Windows archives: MSVC import libraries, an MSVC-style
                                    #   link, their version resources read back
  dpkg-dev debhelper                # the Debian packages (dpkg-buildpackage, dh)
  file help2man                     #   their manual pages
  lintian desktop-file-utils man-db #   and their checks
  autopkgtest debootstrap           #   their autopkgtest, in a clean bookworm root
  ser2net                           # a real network serial server for the network tests
  tmux                              # a terminal as a person sees it: fprun.exe's progress line under Wine
  python3-pytest                    # the Python package: its tests,
  dh-python python3-setuptools      #   and its Debian package, built by pybuild
  pybuild-plugin-pyproject          #   from its pyproject.toml
  python3-mypy                      #   its type hints checked
  libcpp-httplib-dev nlohmann-json3-dev libsqlite3-dev   # fpserve, the printer gateway
  python3-requests                  #   its tests (with python3-pytest)
  python3-jsonschema                #   its answers against its OpenAPI document
  python3-selenium chromium chromium-driver              #   its admin page, in a headless browser
  prometheus                        #   promtool, for its metrics
  wrk                               #   its benchmark
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: need root to install packages" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# A locale that writes a decimal comma, for the tests of locale-proof amounts.
if ! locale -a 2>/dev/null | grep -qi '^ru_RU\.utf-\?8$'; then
  localedef -i ru_RU -f UTF-8 ru_RU.UTF-8 >/dev/null 2>&1 || true
fi
