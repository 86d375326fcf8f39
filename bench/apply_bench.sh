#!/usr/bin/env bash
# Whole-process cost of `vandrel apply` into an empty target, with the
# built-in copier and with `--copier rclone`, against `cp -r
# --preserve=timestamps` followed by `sync -f` of the target (the durability
# vandrel's own flush gives), each one run, in turns on the same card.
#   bench/apply_bench.sh [build-dir] [rounds]   (default: build 1)
# APPLY_BENCH_CARDS picks cards ("photo 300,photo 2000,video 1"), and
# APPLY_BENCH_WAYS the ways ("builtin rclone cp"): rclone takes minutes on
# 2000 photos.
# Cards: 300 and 2000 photos of 1-5 MB (3 MB on average) of incompressible
# data behind a real EXIF header, and one 2 GiB video; kept in $BENCH_CARDS
# (default /tmp/vandrel-bench). Caches are warm: every copy reads a card
# that was just read.
set -euo pipefail
build=${1:-build}
rounds=${2:-1}
ways=${APPLY_BENCH_WAYS:-builtin rclone cp}
IFS=, read -r -a chosen_cards <<<"${APPLY_BENCH_CARDS:-photo 300,photo 2000,video 1}"
cards=${BENCH_CARDS:-/tmp/vandrel-bench}
work=$(mktemp -d "${TMPDIR:-/tmp}/vandrel-apply-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# The photos of scan_bench's card, filled with random data to their size.
photo_card() {
  local card=$cards/apply-card-$1 i=0 f size
  if [ ! -e "$card/.complete" ]; then
    rm -rf "$card"
    "$build/bench/scan_bench" make "$card" "$1" >/dev/null
    while IFS= read -r f; do
      size=$(((1 << 20) + (i % 33) * 131072))
      truncate -s "$size" "$f"
      dd if=/dev/urandom of="$f" bs=65536 seek=1 count=$((size / 65536 - 1)) conv=notrunc status=none
      i=$((i + 1))
    done < <(find "$card/DCIM" -type f | sort)
    touch "$card/.complete"
  fi
  echo "$card"
}

video_card() {
  local card=$cards/apply-video
  if [ ! -e "$card/.complete" ]; then
    rm -rf "$card"
    mkdir -p "$card/DCIM/100CANON"
    head -c $((2 << 30)) /dev/urandom >"$card/DCIM/100CANON/MVI_0001.MP4"
    touch "$card/.complete"
  fi
  echo "$card"
}

# Prints the wall-clock seconds of the command; its output goes to $work/out.
measure() {
  /usr/bin/time -f "%e" -o "$work/time" "$@" >"$work/out" 2>&1 || {
    cat "$work/out" >&2
    return 1
  }
  cat "$work/time"
}

apply() { # copier card
  "$build/vandrel" apply --copier "$1" --source "$2/DCIM" --target "$work/target" \
    --geocoder none --geocode-cache "$work/geocode.json" --yes
}
cp_sync() { # card
  cp -r --preserve=timestamps "$1/DCIM" "$work/target" && sync -f "$work/target"
}
export -f apply cp_sync
export build work

# One round on a card: each way once, in turns, into an emptied target.
round() { # card files
  local card=$1 files=$2 way wall
  for way in $ways; do
    rm -rf "$work/target" "$work/geocode.json"
    sync -f "$work"
    cat "$card"/DCIM/*/* >/dev/null
    if [ "$way" = cp ]; then
      wall=$(measure bash -c 'cp_sync "$@"' _ "$card")
    else
      wall=$(measure bash -c 'apply "$@"' _ "$way" "$card")
      copied=$(find "$work/target" -type f | wc -l)
      [ "$copied" -eq "$files" ] || { echo "$way copied $copied of $files files" >&2; exit 1; }
    fi
    echo "$way $wall" >>"$work/walls"
    printf '  %-8s %7.2f s\n' "$way" "$wall"
  done
}

# The median wall-clock time of each way, and builtin against cp + sync.
summary() { # files
  awk -v n="$1" '
    { t[$1] = t[$1] " " $2 }
    function median(list,   a, k, i, j, x) {
      k = split(list, a, " ")
      for (i = 2; i <= k; i++) for (j = i; j > 1 && a[j] < a[j - 1]; j--) { x = a[j]; a[j] = a[j - 1]; a[j - 1] = x }
      return k % 2 ? a[(k + 1) / 2] : (a[k / 2] + a[k / 2 + 1]) / 2
    }
    END {
      b = median(t["builtin"]); r = median(t["rclone"]); c = median(t["cp"])
      printf "  median: builtin %.2f s, rclone %.2f s, cp + sync %.2f s\n", b, r, c
      if (b > 0 && c > 0)
        printf "  builtin / (cp + sync): %.2f; builtin overhead per file: %.2f ms\n", b / c, 1000 * (b - c) / n
      if (b > 0 && r > 0) printf "  rclone / builtin: %.1f\n", r / b
    }' "$work/walls"
}

echo "machine: $(nproc) cores, load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for card_choice in "${chosen_cards[@]}"; do
  read -r kind count <<<"$card_choice"
  if [ "$kind" = photo ]; then card=$(photo_card "$count"); else card=$(video_card); fi
  bytes=$(du -sb "$card/DCIM" | cut -f1)
  echo "== apply of $count $kind file(s), $((bytes >> 20)) MiB in all, $rounds round(s)"
  : >"$work/walls"
  for _ in $(seq "$rounds"); do round "$card" "$count"; done
  summary "$count"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
