#!/usr/bin/env bash
# Whole-process cost of the import journal, medians of runs taken in turns:
#   journal  `vandrel plan` of 20000 photos into a target whose journal holds
#            100000 imports of other files, against plan into an empty target
#   million  the same with 1000000 imports, and the peak memory of that plan
#   rerun    `vandrel apply` of 20000 photos imported before (nothing to copy)
#            against plan of the same card into the same target, and what each
#            reads of the card (strace): a rerun should read no more than plan
#   bench/journal_bench.sh [build-dir] [runs]   (default: build 11)
# scan_bench's 20000-photo card is 93 GB of sparse files, too much to import
# (copies are dense); the rerun imports the same photos cut to 64 KiB each
# (1.3 GB; the EXIF header lies in the first 4 KiB). Cards are kept in
# $BENCH_CARDS (default /tmp/vandrel-bench), as bench/run.sh keeps them.
set -euo pipefail
build=${1:-build}
runs=${2:-11}
# Absolute and without links, as strace names the card's files below.
cards=$(realpath -m "${BENCH_CARDS:-/tmp/vandrel-bench}")
work=$(mktemp -d "${TMPDIR:-/tmp}/vandrel-journal-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
# Copies, so that a rebuild of the build dir meanwhile measures no mix.
cp "$build/vandrel" "$build/bench/scan_bench" "$work/"

card() { # count [size] -> directory, written once; size cuts every file to it
  local dir=$cards/card-$1${2:+-$2}
  if [ ! -e "$dir/.complete" ]; then
    rm -rf "$dir"
    "$work/scan_bench" make "$dir" "$1"
    if [ -n "${2:-}" ]; then find "$dir/DCIM" -type f -exec truncate -s "$2" {} +; fi
    touch "$dir/.complete"
  fi
  echo "$dir"
}

wrap=() # a command to run vandrel under
vandrel() { # command card target [flag...]
  "${wrap[@]}" "$work/vandrel" "$1" --geocoder none --geocode-cache "" --source "$2" --target "$3" "${@:4}"
}

source "$(dirname "$0")/timing.sh"

# Medians of the two commands (given as bash functions), run in turns after
# one warm-up each, as "a b".
in_turns() {
  local as=() bs=()
  "$1" >/dev/null && "$2" >/dev/null
  for _ in $(seq "$runs"); do
    as+=("$(elapsed_ms "$1")")
    bs+=("$(elapsed_ms "$2")")
  done
  echo "$(printf '%s\n' "${as[@]}" | median) $(printf '%s\n' "${bs[@]}" | median)"
}

# `count` imports as the program writes them (see formatImport in
# src/album/journal.cpp), of other names, sizes and years than the card's,
# over 10 runs; each run ends flushed, so none is checked on disk.
fake_journal() { # target count
  mkdir -p "$1/.vandrel/journal"
  python3 - "$1/.vandrel/journal" "$2" <<'EOF'
import datetime, json, sys
start = datetime.datetime(2016, 1, 1, tzinfo=datetime.timezone.utc)
per_run = int(sys.argv[2]) // 10
for run in range(10):
    with open(f"{sys.argv[1]}/2023{run + 1:02d}01T120000Z-{run + 100}-bench{run}.jsonl", "w") as out:
        for i in range(run * per_run, (run + 1) * per_run):
            t = start + datetime.timedelta(minutes=20 * i)
            day, name = t.strftime("%Y-%m-%d"), f"DSC_{i % 9999 + 1:04d}.JPG"
            segment = f"{day}_{t:%H}00-{t:%H}59_unknown_location"
            ns = int(t.timestamp()) * 10**9
            size = 3_000_000 + i * 37 % 2_000_000
            out.write(json.dumps({
                "captured": ns, "hash": f"{i:032x}", "kind": "copied", "modified": ns,
                "name": name, "path": f"{day}_unknown_location/{segment}/{name}", "size": size,
                "source": f"/media/camera/DCIM/{100 + i // 9999 % 900}NIKON/{name}",
                "source_id": {"changed": ns, "device": 2049, "inode": 100000 + i,
                              "modified": ns, "size": size}},
                separators=(",", ":")) + "\n")
        out.write('{"kind":"flushed"}\n')
EOF
}

# Bytes of the card read, and its files and folders opened, by the command
# (a bash function): strace, -y naming each fd's file, -ff one log per
# thread, so that no call is split across lines.
card_reads() { # card command
  rm -rf "$work/strace" && mkdir "$work/strace"
  wrap=(strace -ff -qq -y -e "trace=openat,read,pread64" -o "$work/strace/t")
  "$2" >/dev/null
  cat "$work/strace"/t.* | awk -v card="<$1/" '
    /^(read|pread64)\(/ && index($1, card) { bytes += $NF }
    /^openat\(/ && $NF ~ /^[0-9]+</ && index($NF, card) { opened++ }
    END { printf "%d bytes, %d files and folders opened", bytes, opened }'
}

echo "machine: $(nproc) cores, load average: $(cut -d' ' -f1-3 /proc/loadavg)"

big=$(card 20000)
mkdir "$work/empty" "$work/journaled"
fake_journal "$work/journaled" 100000
plan_empty() { vandrel plan "$big" "$work/empty"; }
plan_journaled() { vandrel plan "$big" "$work/journaled"; }
read -r empty journaled <<<"$(in_turns plan_empty plan_journaled)"
echo "== plan of 20000 photos: empty target ${empty} ms, journal of 100000 imports ${journaled} ms (medians of $runs, in turns)"
awk -v e="$empty" -v j="$journaled" 'BEGIN { printf "  journal / empty: %.2f (aim: <= 1.2)\n", j / e }'

mkdir "$work/million"
fake_journal "$work/million" 1000000
plan_million() { vandrel plan "$big" "$work/million"; }
read -r empty million <<<"$(in_turns plan_empty plan_million)"
echo "== plan of 20000 photos: empty target ${empty} ms, journal of 1000000 imports ${million} ms (medians of $runs, in turns)"
awk -v e="$empty" -v m="$million" 'BEGIN { printf "  journal / empty: %.2f (aim: <= 1.3)\n", m / e }'
wrap=(/usr/bin/time -f "%M" -o "$work/peak")
plan_million >/dev/null
wrap=()
echo "  peak memory of that plan: $(($(cat "$work/peak") / 1024)) MiB (aim: <= 200)"

small=$(card 20000 64K)
vandrel apply "$small" "$work/imported" --yes >"$work/out"
copied=$(find "$work/imported" -name '*.JPG' | wc -l)
[ "$copied" -eq 20000 ] || { cat "$work/out" >&2; echo "imported $copied of 20000" >&2; exit 1; }
rerun() { vandrel apply "$small" "$work/imported" --yes; }
plan_imported() { vandrel plan "$small" "$work/imported"; }
rerun | grep -q "^Imported before: 20000 files" || { echo "the rerun did not see the import" >&2; exit 1; }
read -r again planned <<<"$(in_turns rerun plan_imported)"
echo "== 20000 photos imported before: apply rerun ${again} ms, plan ${planned} ms (medians of $runs, in turns)"
awk -v a="$again" -v p="$planned" 'BEGIN { printf "  rerun / plan: %.2f (aim: <= 2)\n", a / p }'
if command -v strace >/dev/null; then
  echo "  read of the card: rerun $(card_reads "$small" rerun), plan $(card_reads "$small" plan_imported)"
else
  echo "  strace is not installed: reads of the card not counted"
fi
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
