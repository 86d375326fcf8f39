#!/usr/bin/env bash
# Whole-process cost of planning on top of the scan: `vandrel plan` with
# geocoding off against a process that only scans the same card, and the
# offline geocoder against geocoding off. The three are run in turns, so a
# change in the machine's load hits all alike.
#   bench/plan_bench.sh <build-dir> <card-dir> [runs]
set -euo pipefail
build=$1
card=$2
runs=${3:-15}

scan_cmd=("$build/bench/scan_bench" memory "$card")
plan_cmd=("$build/vandrel" plan --geocoder none --geocode-cache "" --source "$card" --target /nonexistent)
offline_cmd=("$build/vandrel" plan --geocoder offline --geocode-cache "" --source "$card" --target /nonexistent)

source "$(dirname "$0")/timing.sh"

"${scan_cmd[@]}" >/dev/null # warm the page cache
scans=() plans=() offlines=()
for _ in $(seq "$runs"); do
  scans+=("$(elapsed_ms "${scan_cmd[@]}")")
  plans+=("$(elapsed_ms "${plan_cmd[@]}")")
  offlines+=("$(elapsed_ms "${offline_cmd[@]}")")
done
scan=$(printf '%s\n' "${scans[@]}" | median)
plan=$(printf '%s\n' "${plans[@]}" | median)
offline=$(printf '%s\n' "${offlines[@]}" | median)
echo "scan alone: ${scan} ms, plan --geocoder none: ${plan} ms (medians of $runs, taken in turns)"
awk -v s="$scan" -v p="$plan" 'BEGIN { printf "planning adds %.1f%% to the scan\n", (p - s) * 100 / s }'
echo "plan --geocoder offline: ${offline} ms (median of $runs, taken in turns)"
awk -v p="$plan" -v o="$offline" 'BEGIN { printf "the offline geocoder adds %.1f%% to --geocoder none\n", (o - p) * 100 / p }'
