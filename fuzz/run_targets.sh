#!/bin/sh
# SPDX-License-Identifier: MIT
# Fuzzes each target in turn for an equal share of SECONDS, with new inputs and findings kept
# under BUILD_DIR, and prints the rate of each; any finding fails the run.
# Usage: run_targets.sh BUILD_DIR SECONDS TARGET...
set -eu
build_dir=$1
seconds=$2
shift 2
share=$((seconds / $#))
[ "$share" -ge 1 ] || share=1
for target in "$@"; do
  corpus=$build_dir/fresh-corpus/$target
  findings=$build_dir/findings/$target
  log=$build_dir/fuzz-$target.log
  rm -rf "$corpus" "$findings"
  mkdir -p "$corpus" "$findings"
  status=0
  "$build_dir/fuzz/s3norm_fuzz_$target" -max_total_time="$share" -timeout=10 -print_final_stats=1 \
    -dict=fuzz/s3norm.dict -artifact_prefix="$findings/" "$corpus" fuzz/corpus >"$log" 2>&1 ||
    status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  echo "fuzz $target: ${rate:-?} inputs/s, ${runs:-?} inputs in ${share} s"
  if [ "$status" -ne 0 ]; then
    tail -n 40 "$log"
    echo "fuzz $target: finding in $findings (log: $log)" >&2
    exit "$status"
  fi
done
