#!/usr/bin/env bash
# Whole-process cost of `vandrel apply` into an album on an rclone remote,
# against rclone itself, each way in turns on the same card, every time into
# a fresh folder of a server rclone runs on 127.0.0.1:
#   apply      vandrel apply --yes into bench:<folder>
#   apply-tN   the same with --transfers N (when this vandrel has the option)
#   verify     apply --verify: every copy read back from the server
#   verify-tN  the same with --transfers N
#   hash-tN    verify-tN by the server's own MD5 (--verify-by remote-hash),
#              where this vandrel has the option; WebDAV has no hash and is
#              read back
#   rclone     one `rclone copy` of the card, with its default 4 transfers:
#              the reference
#   perfile    one `rclone copyto` process per file, one after another: what
#              a copier that starts rclone for every file costs (photos only)
#   bench/remote_bench.sh [build-dir] [rounds]   (default: build 3)
# REMOTE_BENCH_SERVERS picks the servers ("webdav sftp"), REMOTE_BENCH_CARDS
# the cards ("photo 200,video 1": 200 photos of 3 MiB, one video of 1 GiB),
# REMOTE_BENCH_WAYS the ways (default all of them), REMOTE_BENCH_TRANSFERS
# the N (4). Cards are kept in $BENCH_CARDS (default /tmp/vandrel-bench), as
# apply_bench.sh keeps them. The remote `bench` is defined in the environment
# only, over an empty rclone config, so nothing of the user's config counts.
# With rounds > 1 the table gives medians.
set -euo pipefail
build=${1:-build}
rounds=${2:-3}
transfers=${REMOTE_BENCH_TRANSFERS:-4}
read -r -a servers <<<"${REMOTE_BENCH_SERVERS:-webdav sftp}"
IFS=, read -r -a chosen_cards <<<"${REMOTE_BENCH_CARDS:-photo 200,video 1}"
cards=${BENCH_CARDS:-/tmp/vandrel-bench}

command -v rclone >/dev/null || { echo "remote_bench: rclone is not on the PATH" >&2; exit 1; }
[ -x "$build/vandrel" ] || { echo "remote_bench: no $build/vandrel; build it first" >&2; exit 1; }
command -v xxhsum >/dev/null || { echo "remote_bench: xxhsum (xxhash) is needed to check the copies" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vandrel-remote-bench-XXXXXX")
server_pid=
stop_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=
  fi
}
trap 'stop_server; rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# A copy, so that a rebuild of the build dir meanwhile measures no mix.
cp "$build/vandrel" "$work/"

source "$(dirname "$0")/cards.sh"
source "$(dirname "$0")/timing.sh"

# The --transfers variants only where this vandrel has the option.
if "$work/vandrel" apply --help | grep -q -- '--transfers'; then
  ways=${REMOTE_BENCH_WAYS:-apply apply-t$transfers verify verify-t$transfers rclone perfile}
else
  ways=${REMOTE_BENCH_WAYS:-apply verify rclone perfile}
  no_transfers="(this vandrel has no --transfers: no apply-tN, verify-tN)"
fi

# The remote exists only in the environment: vandrel's own rclone inherits it.
: >"$work/rclone.conf"
export RCLONE_CONFIG=$work/rclone.conf
RCLONE_CONFIG_BENCH_PASS=$(rclone obscure p)
export RCLONE_CONFIG_BENCH_USER=u RCLONE_CONFIG_BENCH_PASS

free_port() {
  python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])'
}

# Serves $work/served as the remote bench: and waits until it answers.
start_server() { # webdav|sftp
  local port
  port=$(free_port)
  rm -rf "$work/served" && mkdir "$work/served"
  unset RCLONE_CONFIG_BENCH_URL RCLONE_CONFIG_BENCH_HOST RCLONE_CONFIG_BENCH_PORT
  export RCLONE_CONFIG_BENCH_TYPE=$1
  case $1 in
    webdav)
      rclone serve webdav "$work/served" --addr "127.0.0.1:$port" --user u --pass p \
        >"$work/server.log" 2>&1 &
      export RCLONE_CONFIG_BENCH_URL=http://127.0.0.1:$port/
      ;;
    sftp)
      [ -e "$work/hostkey" ] || ssh-keygen -q -t ed25519 -N '' -f "$work/hostkey"
      rclone serve sftp "$work/served" --addr "127.0.0.1:$port" --user u --pass p \
        --key "$work/hostkey" --authorized-keys /dev/null >"$work/server.log" 2>&1 &
      export RCLONE_CONFIG_BENCH_HOST=127.0.0.1 RCLONE_CONFIG_BENCH_PORT=$port
      ;;
    *) echo "remote_bench: no server $1 (webdav or sftp)" >&2; exit 1 ;;
  esac
  server_pid=$!
  for _ in $(seq 100); do
    if rclone lsf bench: >/dev/null 2>&1; then return 0; fi
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "remote_bench: the $1 server does not answer on 127.0.0.1:$port" >&2
  cat "$work/server.log" >&2
  exit 1
}

apply() { # folder [flag...]
  "$work/vandrel" apply --yes --source "$card/DCIM" --target "bench:$1" \
    --geocoder none --geocode-cache "$work/geocode.json" "${@:2}"
}
per_file() { # folder
  local f
  while IFS= read -r f; do
    rclone copyto "$f" "bench:$1/${f#"$card/DCIM/"}"
  done < <(find "$card/DCIM" -type f | sort)
}
export -f apply per_file
export work card

# The bytes of the files below the folder, vandrel's own left out.
file_bytes() { # folder
  find "$1" -type f ! -name .vandrel.xxh128 ! -path '*/.vandrel/*' -printf '%s\n' |
    awk '{ n += $1 } END { print n + 0 }'
}

# The folder holds every file of the card, whole: counted and summed on the
# server's side, and vandrel's checksum lists checked with the standard tool.
check() { # way folder
  local dir=$work/served/$2 files bytes
  files=$(find "$dir" -type f ! -name .vandrel.xxh128 ! -path '*/.vandrel/*' | wc -l)
  bytes=$(file_bytes "$dir")
  if [ "$files" -ne "$card_files" ] || [ "$bytes" -ne "$card_bytes" ]; then
    echo "$1 left $files files, $bytes bytes of $card_files, $card_bytes" >&2
    exit 1
  fi
  if [[ $1 == apply* || $1 == verify* || $1 == hash* ]]; then
    find "$dir" -name .vandrel.xxh128 -execdir xxhsum -c --quiet {} + ||
      { echo "$1: a checksum list does not check out" >&2; exit 1; }
  fi
  if [[ $1 == verify* || $1 == hash* ]] && ! grep -q "^Verified $card_files of $card_files copies" "$work/out"; then
    echo "$1: $(grep Verified "$work/out")" >&2
    exit 1
  fi
}

# One round: each way once, in turns, each into its own new folder; each
# round starts one way further on, so no way always follows the same one.
round() { # round-number
  local way wall order k folder
  read -r -a order <<<"$card_ways"
  for ((k = 0; k < ${#order[@]}; k++)); do
    way=${order[(k + $1 - 1) % ${#order[@]}]}
    folder=r$1-$way
    rm -f "$work/geocode.json"
    cat "$card"/DCIM/*/* >/dev/null # every way reads a warm card
    case $way in
      apply) wall=$(measure bash -c 'apply "$@"' _ "$folder") ;;
      verify) wall=$(measure bash -c 'apply "$@"' _ "$folder" --verify) ;;
      apply-t*) wall=$(measure bash -c 'apply "$@"' _ "$folder" --transfers "${way#apply-t}") ;;
      verify-t*) wall=$(measure bash -c 'apply "$@"' _ "$folder" --verify --transfers "${way#verify-t}") ;;
      hash-t*) wall=$(measure bash -c 'apply "$@"' _ "$folder" --verify --verify-by remote-hash \
        --transfers "${way#hash-t}") ;;
      rclone) wall=$(measure rclone copy "$card/DCIM" "bench:$folder") ;;
      perfile) wall=$(measure bash -c 'per_file "$@"' _ "$folder") ;;
      *) echo "remote_bench: no way $way" >&2; exit 1 ;;
    esac
    check "$way" "$folder"
    rm -rf "${work:?}/served/$folder"
    echo "$way $wall" >>"$work/walls"
    printf '  %-10s %7.2f s\n' "$way" "$wall"
  done
}

# Median seconds and throughput of each way, and how it compares with one
# rclone copy; then what one rclone process per file costs against apply.
summary() {
  local way t ref perfile apply_t
  ref=$(awk '$1 == "rclone" { print $2 }' "$work/walls" | median)
  perfile=$(awk '$1 == "perfile" { print $2 }' "$work/walls" | median)
  apply_t=$(awk '$1 == "apply" { print $2 }' "$work/walls" | median)
  printf '  %-10s %9s %8s %10s\n' way "median s" "MiB/s" "/ rclone"
  for way in $card_ways; do
    t=$(awk -v w="$way" '$1 == w { print $2 }' "$work/walls" | median)
    awk -v w="$way" -v t="$t" -v r="$ref" -v b="$card_bytes" 'BEGIN {
      printf "  %-10s %9.2f %8.1f %10s\n", w, t, (t > 0 ? b / 1048576 / t : 0),
        (r > 0 ? sprintf("%.2f", t / r) : "-") }'
  done
  if [ -n "$apply_t" ] && [ -n "$ref" ]; then
    awk -v a="$apply_t" -v r="$ref" 'BEGIN { printf "  apply / rclone copy: %.2f\n", a / r }'
  fi
  if [ -n "$apply_t" ] && [ -n "$perfile" ]; then
    awk -v a="$apply_t" -v p="$perfile" 'BEGIN { printf "  per-file rclone / apply: %.2f\n", p / a }'
  fi
}

echo "machine: $(nproc) cores, load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "$(rclone version | head -1), ways: $ways"
if [ -n "${no_transfers:-}" ]; then echo "$no_transfers"; fi
for card_choice in "${chosen_cards[@]}"; do
  read -r kind count <<<"$card_choice"
  if [ "$kind" = photo ]; then card=$(photo_card "$count" $((3 << 20))); else card=$(video_card "$count"); fi
  card_files=$(find "$card/DCIM" -type f | wc -l)
  card_bytes=$(file_bytes "$card/DCIM")
  card_ways=$ways
  # One file is one rclone process either way.
  if [ "$kind" != photo ]; then card_ways=$(tr ' ' '\n' <<<"$ways" | grep -vx perfile | tr '\n' ' '); fi
  for server in "${servers[@]}"; do
    start_server "$server"
    echo "== $server: $card_files file(s), $((card_bytes >> 20)) MiB in all, $rounds round(s)"
    : >"$work/walls"
    for r in $(seq "$rounds"); do round "$r"; done
    summary
    stop_server
  done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
