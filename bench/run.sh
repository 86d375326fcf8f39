#!/usr/bin/env bash
# Runs the benchmarks and prints their figures.
#   bench/run.sh [build-dir]     (default: build)
# The generated cards (sparse files) are kept in $BENCH_CARDS (default
# /tmp/vandrel-bench) and reused by later runs.
set -euo pipefail
build=${1:-build}
cards=${BENCH_CARDS:-/tmp/vandrel-bench}
bench=$build/bench/scan_bench

card() { # count -> directory, written once
  local dir=$cards/card-$1
  if [ ! -e "$dir/.complete" ]; then
    rm -rf "$dir"
    "$bench" make "$dir" "$1"
    touch "$dir/.complete"
  fi
  echo "$dir"
}

echo "machine: $(nproc) cores, load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== scan rate, 20000 photos, warm cache (items_per_second = files/s)"
"$bench" rate "$(card 20000)" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
echo "== planning on top of the scan, 20000 photos, whole process"
bash "$(dirname "$0")/plan_bench.sh" "$build" "$(card 20000)"
echo "== offline geocoder: lookups on one core (items_per_second), index load, resident memory"
"$build/bench/place_index_bench" rate "$build/vandrel-places.bin" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
"$build/bench/place_index_bench" memory "$build/vandrel-places.bin"
echo "== peak memory, 100000 photos"
"$bench" memory "$(card 100000)"
echo "== source picker answering keys while it counts 100000 files in the background"
"$build/bench/picker_bench" "$build/tests/screens/picker_driver" "$cards/picker"
bash "$(dirname "$0")/apply_bench.sh" "$build" "${APPLY_BENCH_ROUNDS:-1}"
bash "$(dirname "$0")/journal_bench.sh" "$build"
if command -v strace >/dev/null; then bash "$(dirname "$0")/video_scan_bench.sh" "$build"; fi
if [ "$(id -u)" -eq 0 ] && command -v mount.exfat-fuse >/dev/null && [ -e /dev/fuse ]; then
  bash "$(dirname "$0")/cleanup_bench.sh" "$build"
else
  echo "== clean-up of an exFAT card: skipped (needs root, /dev/fuse and exfat-fuse)"
fi
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
