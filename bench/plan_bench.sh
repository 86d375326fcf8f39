#!/usr/bin/env bash
# Whole-process cost of planning on top of the scan: `vandrel plan` with
# geocoding off against a process that only scans the same card. The two are
# run in turns, so a change in the machine's load hits both alike.
#   bench/plan_bench.sh <build-dir> <card-dir> [runs]
set -euo pipefail
build=$1
card=$2
runs=${3:-15}

scan_cmd=("$build/bench/scan_bench" memory "$card")
plan_cmd=("$build/vandrel" plan --geocoder none --geocode-cache "" --source "$card" --target /nonexistent)

elapsed_ms() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}

median() { sort -n | sed -n "$(((runs + 1) / 2))p"; }

"${scan_cmd[@]}" >/dev/null # warm the page cache
scans=() plans=()
for _ in $(seq "$runs"); do
  scans+=("$(elapsed_ms "${scan_cmd[@]}")")
  plans+=("$(elapsed_ms "${plan_cmd[@]}")")
done
scan=$(printf '%s\n' "${scans[@]}" | median)
plan=$(printf '%s\n' "${plans[@]}" | median)
echo "scan alone: ${scan} ms, plan --geocoder none: ${plan} ms (medians of $runs, taken in turns)"
awk -v s="$scan" -v p="$plan" 'BEGIN { printf "planning adds %.1f%% to the scan\n", (p - s) * 100 / s }'
