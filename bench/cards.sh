# Cards the whole-process benchmarks import; source it with $build (the
# build dir, for scan_bench) and $cards (where cards are kept) set. Each card
# is written once, marked complete, and reused by later runs.

# The photos of scan_bench's card (a real EXIF header with capture time and
# position), filled with random data to their size so that nothing
# compresses on the way: of 1-5 MB (3 MB on average), or all of size bytes.
photo_card() { # count [size] -> directory
  local card=$cards/apply-card-$1${2:+-$2} i=0 f size
  if [ ! -e "$card/.complete" ]; then
    rm -rf "$card"
    "$build/bench/scan_bench" make "$card" "$1" >/dev/null
    while IFS= read -r f; do
      size=${2:-$(((1 << 20) + (i % 33) * 131072))}
      truncate -s "$size" "$f"
      # The header lies in the first 64 KiB.
      dd if=/dev/urandom of="$f" bs=65536 seek=1 count=$((size / 65536 - 1)) conv=notrunc status=none
      i=$((i + 1))
    done < <(find "$card/DCIM" -type f | sort)
    touch "$card/.complete"
  fi
  echo "$card"
}

# One video of random data, of 2 GiB or the given GiB.
video_card() { # [gib] -> directory
  local card=$cards/apply-video${1:+-${1}G}
  if [ ! -e "$card/.complete" ]; then
    rm -rf "$card"
    mkdir -p "$card/DCIM/100CANON"
    head -c $((${1:-2} << 30)) /dev/urandom >"$card/DCIM/100CANON/MVI_0001.MP4"
    touch "$card/.complete"
  fi
  echo "$card"
}
