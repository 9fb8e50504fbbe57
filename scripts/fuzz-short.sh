#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A short run of every fuzz target in <build dir>: a few seconds each.
set -euo pipefail
dir=${1:?build dir}
shopt -s nullglob
for f in "$dir"/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  log="$dir/$name.log"
  if "$f" -max_total_time="${FUZZ_SECONDS:-5}" -print_final_stats=1 >"$log" 2>&1; then
    echo "fuzz: $name: $(grep -m1 number_of_executed_units "$log" | awk '{print $2}') inputs, no fault"
  else
    tail -n 40 "$log" >&2
    echo "fuzz: $name found a fault (log: $log)" >&2
    exit 1
  fi
done
