#!/usr/bin/env bash
# Whole-process cost of `vandrel apply` into an empty target, against
# `cp -r --preserve=timestamps` of the same card in the same run, and the
# cost of one `rclone copyto` process.
#   bench/apply_bench.sh [build-dir] [photos]   (default: build 2000)
# Photos are 1-5 MB of incompressible data (3 MB on average) behind a real
# EXIF header; the card is kept in $BENCH_CARDS (default /tmp/vandrel-bench).
# Caches are warm: both copies read a card that was just written or read.
set -euo pipefail
build=${1:-build}
count=${2:-2000}
cards=${BENCH_CARDS:-/tmp/vandrel-bench}
card=$cards/apply-card-$count
work=$(mktemp -d "${TMPDIR:-/tmp}/vandrel-apply-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# The photos of scan_bench's card, filled with random data to their size.
make_card() {
  rm -rf "$card"
  "$build/bench/scan_bench" make "$card" "$count" >/dev/null
  local i=0 f size
  while IFS= read -r f; do
    size=$(((1 << 20) + (i % 33) * 131072))
    truncate -s "$size" "$f"
    dd if=/dev/urandom of="$f" bs=65536 seek=1 count=$((size / 65536 - 1)) conv=notrunc status=none
    i=$((i + 1))
  done < <(find "$card/DCIM" -type f | sort)
  touch "$card/.complete"
}
[ -e "$card/.complete" ] || make_card

bytes=$(du -sb "$card/DCIM" | cut -f1)
echo "== apply of $count photos, $((bytes / count / 1024)) KiB on average, $((bytes >> 20)) MiB in all"

# Prints "wall user sys" in seconds for the command.
measure() {
  /usr/bin/time -f "%e %U %S" -o "$work/time" "$@" >"$work/out" 2>&1 || {
    cat "$work/out" >&2
    return 1
  }
  cat "$work/time"
}

cat "$card/DCIM"/*/* >/dev/null # warm the cache for both
read -r cp_wall cp_user cp_sys < <(measure cp -r --preserve=timestamps "$card/DCIM" "$work/cp")
read -r ap_wall ap_user ap_sys < <(measure "$build/vandrel" apply --source "$card/DCIM" \
  --target "$work/albums" --geocoder none --geocode-cache "$work/geocode.json" --yes)
tail -n 2 "$work/out"
copied=$(find "$work/albums" -type f | wc -l)
[ "$copied" -eq "$count" ] || { echo "apply copied $copied of $count files" >&2; exit 1; }

echo "cp -r:         wall ${cp_wall}s  user ${cp_user}s  sys ${cp_sys}s"
echo "vandrel apply: wall ${ap_wall}s  user ${ap_user}s  sys ${ap_sys}s"
awk -v a="$ap_wall" -v c="$cp_wall" -v n="$count" -v au="$ap_user" -v as="$ap_sys" \
  'BEGIN { printf "apply / cp wall-clock ratio: %.1f; apply per file: %.1f ms wall, %.1f ms CPU\n",
           a / c, 1000 * a / n, 1000 * (au + as) / n }'

# One rclone process per file: its cost alone, on a one-byte file.
runs=40
printf x >"$work/tiny"
rclone_loop() { for i in $(seq "$runs"); do rclone copyto "$work/tiny" "$work/r$i"; done; }
cp_loop() { for i in $(seq "$runs"); do cp "$work/tiny" "$work/c$i"; done; }
export -f rclone_loop cp_loop
export work runs
read -r r_wall r_user r_sys < <(measure bash -c rclone_loop)
read -r c_wall c_user c_sys < <(measure bash -c cp_loop)
awk -v rw="$r_wall" -v ru="$r_user" -v rs="$r_sys" -v cw="$c_wall" -v cu="$c_user" -v cs="$c_sys" \
  -v n="$runs" -v aw="$ap_wall" -v count="$count" \
  'BEGIN {
     per_wall = (rw - cw) / n; per_cpu = (ru + rs - cu - cs) / n
     printf "rclone process overhead (vs cp, %d one-byte copies): %.1f ms wall, %.1f ms CPU per file\n",
            n, 1000 * per_wall, 1000 * per_cpu
     printf "share of apply wall-clock spent starting rclone: %.0f%%\n", 100 * per_wall * count / aw
   }'
