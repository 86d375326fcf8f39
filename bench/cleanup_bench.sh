#!/usr/bin/env bash
# The clean-up's re-read of an exFAT card (every card file hashed again
# before it goes) against one plain read of the same files (`cat`), both
# after dropping the caches. Needs root, loop devices, FUSE and
# exfatprogs/exfat-fuse (scripts/setup.sh installs them).
#   bench/cleanup_bench.sh [build-dir] [photos] [MiB each]   (default: build 200 5)
set -euo pipefail
build=${1:-build}
count=${2:-200}
mib=${3:-5}
work=$(mktemp -d "${TMPDIR:-/tmp}/vandrel-cleanup-bench-XXXXXX")
device=
cleanup() {
  mountpoint -q "$work/card" && umount "$work/card"
  [ -n "$device" ] && losetup -d "$device"
  rm -rf "$work"
}
trap cleanup EXIT

truncate -s "$((count * mib + 256))M" "$work/card.img"
mkfs.exfat "$work/card.img" >/dev/null
device=$(losetup -f --show "$work/card.img")
mkdir "$work/card"
mount.exfat-fuse "$device" "$work/card" 2>/dev/null
mkdir -p "$work/card/DCIM/100CAM"
for i in $(seq "$count"); do
  head -c "$((mib << 20))" /dev/urandom >"$work/card/DCIM/100CAM/IMG_$(printf %04d "$i").JPG"
done
sync
echo 3 >/proc/sys/vm/drop_caches

start=$(date +%s%N)
cat "$work/card/DCIM/100CAM/"* >/dev/null
plain=$((($(date +%s%N) - start) / 1000000))

line=$("$build/bench/cleanup_bench" "$work/card/DCIM" "$work/album")
freed=$(awk '{ print $(NF - 1) * 1000 }' <<<"$line")
echo "== clean-up of $count photos of $mib MiB on an exFAT card (FUSE)"
echo "  plain read (cat): $plain ms; clean-up: $line"
awk -v c="$freed" -v p="$plain" 'BEGIN { printf "  clean-up / plain read: %.2f (aim: <= 1.1)\n", c / p }'
