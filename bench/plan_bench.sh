#!/usr/bin/env bash
# Whole-process cost of planning on top of the scan: `vandrel plan` with
# geocoding off against a process that only scans the same card.
#   bench/plan_bench.sh <build-dir> <card-dir> [runs]
set -euo pipefail
build=$1
card=$2
runs=${3:-5}

# Median wall time in milliseconds of a command run $runs times.
median_ms() {
  local times=()
  for _ in $(seq "$runs"); do
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    times+=($(((end - start) / 1000000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p"
}

"$build/bench/scan_bench" memory "$card" >/dev/null # warm the page cache
scan=$(median_ms "$build/bench/scan_bench" memory "$card")
plan=$(median_ms "$build/vandrel" plan --geocoder none --geocode-cache "" --source "$card" --target /nonexistent)
echo "scan alone: ${scan} ms, plan --geocoder none: ${plan} ms (median of $runs)"
awk -v s="$scan" -v p="$plan" 'BEGIN { printf "planning adds %.1f%% to the scan\n", (p - s) * 100 / s }'
