#!/usr/bin/env bash
# Whole-process cost of `vandrel apply` into an empty target, each way one
# run, in turns on the same card:
#   builtin  apply with the built-in copier
#   verify   the same with --verify: every copy read back from the disk
#   rclone   apply with --copier rclone
#   base     builtin with the vandrel of $APPLY_BENCH_BASE (another build dir)
#   backup   builtin with one --backup, a folder beside the target
#   twice    builtin twice, into the target and then into a second one: the
#            way to two copies without --backup
#   backup-verify, twice-verify   the same two with --verify
#   cp       cp -r --preserve=timestamps, then sync -f of the target (the
#            durability vandrel's own flush gives)
#   manual   the manual way to verify: cp + sync, the copies' cached pages
#            dropped (posix_fadvise DONTNEED), xxhsum -H2 of every source,
#            xxhsum -c of every copy
#   bench/apply_bench.sh [build-dir] [rounds]   (default: build 1)
# APPLY_BENCH_CARDS picks cards ("photo 300,photo 2000,video 1"), and
# APPLY_BENCH_WAYS the ways ("builtin verify manual rclone cp", and base when
# APPLY_BENCH_BASE is set): rclone takes minutes on 2000 photos. For the cost
# of a backup: APPLY_BENCH_WAYS="builtin backup twice verify backup-verify
# twice-verify" (the backup and the second target lie on the target's disk).
# Cards: 300 and 2000 photos of 1-5 MB (3 MB on average) of incompressible
# data behind a real EXIF header, and one 2 GiB video; kept in $BENCH_CARDS
# (default /tmp/vandrel-bench). APPLY_BENCH_CACHES ("warm cold") says how
# the card is found by each way:
#   warm  every copy reads a card that was just read
#   cold  the card is read from the disk: the kernel's caches dropped
#         (/proc/sys/vm/drop_caches, as root), else the card's cached pages
#         evicted (posix_fadvise DONTNEED); the programs are loaded again
#         before they are timed, so only the card is cold
# With rounds > 1 the summary gives medians.
set -euo pipefail
build=${1:-build}
rounds=${2:-1}
base=${APPLY_BENCH_BASE:-}
ways=${APPLY_BENCH_WAYS:-builtin verify manual rclone cp${base:+ base}}
read -r -a caches <<<"${APPLY_BENCH_CACHES:-warm cold}"
IFS=, read -r -a chosen_cards <<<"${APPLY_BENCH_CARDS:-photo 300,photo 2000,video 1}"
cards=${BENCH_CARDS:-/tmp/vandrel-bench}
work=$(mktemp -d "${TMPDIR:-/tmp}/vandrel-apply-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

source "$(dirname "$0")/cards.sh"
source "$(dirname "$0")/timing.sh"

apply() { # build-dir copier card [flag...]; into $APPLY_TARGET (default the target)
  "$1/vandrel" apply --copier "$2" --source "$3/DCIM" --target "${APPLY_TARGET:-$work/target}" \
    --geocoder none --geocode-cache "$work/geocode.json" --yes "${@:4}"
}
twice() { # card [flag...]: two copies by two runs
  apply "$build" builtin "$@" && APPLY_TARGET=$work/target2 apply "$build" builtin "$@"
}
cp_sync() { # card
  cp -r --preserve=timestamps "$1/DCIM" "$work/target" && sync -f "$work/target"
}
drop_cached() { # file...
  python3 -c 'import os, sys
for path in sys.argv[1:]:
    fd = os.open(path, os.O_RDONLY)
    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    os.close(fd)' "$@"
}
manual() { # card
  cp_sync "$1" &&
    find "$work/target" -type f -exec bash -c 'drop_cached "$@"' _ {} + &&
    (cd "$1/DCIM" && find . -type f -exec xxhsum -H2 {} + >"$work/sums") &&
    (cd "$work/target" && xxhsum -c --quiet "$work/sums")
}
export -f apply twice cp_sync drop_cached manual
export build work

# Whether this machine lets the benchmark drop the kernel's caches.
can_drop_caches() {
  sync && { echo 3 >/proc/sys/vm/drop_caches; } 2>/dev/null
}

# Makes the card's files come from the disk for the next way.
chill() { # card
  if [ "$drop_caches" = yes ]; then
    sync && echo 3 >/proc/sys/vm/drop_caches
  else
    find "$1/DCIM" -type f -exec bash -c 'drop_cached "$@"' _ {} +
  fi
  # The programs and their libraries back in memory, the card not.
  cp --version && sync --version && xxhsum -V && python3 -c '' && "$build/vandrel" --version
  if [ -n "$base" ]; then "$base/vandrel" --version; fi
  if [[ " $ways " == *" rclone "* ]]; then rclone version; fi
} >/dev/null 2>&1

# One round on a card: each way once, in turns, into an emptied target; each
# round starts one way further on, so no way always follows the same one.
round() { # card files round-number cache
  local card=$1 files=$2 way wall order k
  read -r -a order <<<"$ways"
  for ((k = 0; k < ${#order[@]}; k++)); do
    way=${order[(k + $3) % ${#order[@]}]}
    rm -rf "$work/target" "$work/target2" "$work/backup" "$work/geocode.json"
    mkdir "$work/backup"
    sync -f "$work"
    if [ "$4" = cold ]; then chill "$card"; else cat "$card"/DCIM/*/* >/dev/null; fi
    case $way in
      cp) wall=$(measure bash -c 'cp_sync "$@"' _ "$card") ;;
      manual) wall=$(measure bash -c 'manual "$@"' _ "$card") ;;
      verify) wall=$(measure bash -c 'apply "$@"' _ "$build" builtin "$card" --verify) ;;
      backup) wall=$(measure bash -c 'apply "$@"' _ "$build" builtin "$card" --backup "$work/backup") ;;
      backup-verify)
        wall=$(measure bash -c 'apply "$@"' _ "$build" builtin "$card" --verify --backup "$work/backup")
        ;;
      twice) wall=$(measure bash -c 'twice "$@"' _ "$card") ;;
      twice-verify) wall=$(measure bash -c 'twice "$@"' _ "$card" --verify) ;;
      base) wall=$(measure bash -c 'apply "$@"' _ "$base" builtin "$card") ;;
      *) wall=$(measure bash -c 'apply "$@"' _ "$build" "$way" "$card") ;;
    esac
    if [ "$way" != cp ] && [ "$way" != manual ]; then
      for into in "$work/target" "$work/target2" "$work/backup"; do
        case $into/$way in */target/* | */target2/twice* | */backup/backup*) ;; *) continue ;; esac
        copied=$(find "$into" -type f ! -name .vandrel.xxh128 ! -path '*/.vandrel/*' | wc -l)
        [ "$copied" -eq "$files" ] ||
          { echo "$way copied $copied of $files files into $into" >&2; exit 1; }
        # Every checksum list checks out with the standard tool.
        find "$into" -name .vandrel.xxh128 -execdir xxhsum -c --quiet {} + ||
          { echo "$way: a checksum list in $into does not check out" >&2; exit 1; }
      done
    fi
    if [[ $way == *verify ]] && ! grep -q "^Verified $files of $files copies" "$work/out"; then
      echo "verify: $(grep Verified "$work/out")" >&2
      exit 1
    fi
    echo "$way $wall" >>"$work/walls"
    printf '  %-8s %7.2f s\n' "$way" "$wall"
  done
}

# The median wall-clock time of each way, builtin against cp + sync and
# before (base), verify against the manual way.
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
      v = median(t["verify"]); m = median(t["manual"]); o = median(t["base"])
      printf "  median: builtin %.2f s, rclone %.2f s, cp + sync %.2f s\n", b, r, c
      if (v > 0 || m > 0 || o > 0)
        printf "  median: verify %.2f s, manual %.2f s, base %.2f s\n", v, m, o
      if (b > 0 && c > 0)
        printf "  builtin / (cp + sync): %.2f; builtin overhead per file: %.2f ms\n", b / c, 1000 * (b - c) / n
      if (v > 0 && c > 0) printf "  verify / (cp + sync): %.2f\n", v / c
      if (b > 0 && r > 0) printf "  rclone / builtin: %.1f\n", r / b
      if (b > 0 && o > 0) printf "  builtin / base: %.2f\n", b / o
      if (v > 0 && m > 0) printf "  verify / manual: %.2f\n", v / m
      k = median(t["backup"]); w = median(t["twice"])
      kv = median(t["backup-verify"]); wv = median(t["twice-verify"])
      if (k > 0 && b > 0 && w > 0)
        printf "  backup %.2f s: / builtin %.2f, / twice (%.2f s) %.2f\n", k, k / b, w, k / w
      if (kv > 0 && v > 0 && wv > 0)
        printf "  backup-verify %.2f s: / verify %.2f, / twice-verify (%.2f s) %.2f\n", kv, kv / v, wv, kv / wv
    }' "$work/walls"
}

echo "machine: $(nproc) cores, load average: $(cut -d' ' -f1-3 /proc/loadavg)"
if [[ " ${caches[*]} " == *" cold "* ]]; then
  if can_drop_caches; then drop_caches=yes; else drop_caches=no; fi
  if [ "$drop_caches" = yes ]; then
    echo "cold cards: the kernel's caches dropped before each way"
  else
    echo "cold cards: no dropping the kernel's caches here; the card's pages evicted (posix_fadvise DONTNEED)"
  fi
fi
for card_choice in "${chosen_cards[@]}"; do
  read -r kind count <<<"$card_choice"
  if [ "$kind" = photo ]; then card=$(photo_card "$count"); else card=$(video_card); fi
  bytes=$(du -sb "$card/DCIM" | cut -f1)
  for cache in "${caches[@]}"; do
    echo "== apply of $count $kind file(s), $((bytes >> 20)) MiB in all, $cache card, $rounds round(s)"
    : >"$work/walls"
    for r in $(seq "$rounds"); do round "$card" "$count" "$((r - 1))" "$cache"; done
    summary "$count"
  done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
