#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a program on a private X server (Xvfb) with a window manager
# (openbox, when installed), as a technician's desktop would have them, and
# ends both afterwards. Exit 77 (skipped) without Xvfb.
#   under_xvfb.sh PROGRAM [ARGS...]
set -uo pipefail

if ! command -v Xvfb >/dev/null; then
  echo "under_xvfb: Xvfb is not installed" >&2
  exit 77
fi

source "$(dirname "$0")/../../support/processes.sh"

work=$(mktemp -d)
# SIGTERM, and SIGKILL to whatever has not ended 5 s later: the end never hangs.
cleanup() {
  fp_stop "${fp_desktop_pids[@]}"
  rm -rf "$work"
}
trap cleanup EXIT

fp_start_desktop "$work" || { echo "under_xvfb: no desktop" >&2; exit 1; }

QT_QPA_PLATFORM=xcb timeout -k 10 120 "$@"
