#!/usr/bin/env bash
# What planning reads of a card of videos: 2000 MP4 clips, half with their
# movie box at the start and half at the end, each with a track whose
# sample tables take 256 KiB (as a long clip's do) and 4 MiB of media
# (sparse); the bytes `vandrel plan` reads of the card, counted with strace,
# per video.
#   bench/video_scan_bench.sh [build-dir] [videos]   (default: build 2000)
set -euo pipefail
build=${1:-build}
count=${2:-2000}
work=$(mktemp -d "${TMPDIR:-/tmp}/vandrel-video-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/card/DCIM/100MEDIA"

python3 - "$work/card/DCIM/100MEDIA" "$count" <<'PY'
import struct, sys
folder, count = sys.argv[1], int(sys.argv[2])
def box(kind, content): return struct.pack('>I', len(content) + 8) + kind + content
created = 2082844800 + 1718000000
mvhd = box(b'mvhd', b'\0' * 4 + struct.pack('>II', created, created) + b'\0' * 80)
trak = box(b'trak', box(b'stbl', b'\1' * (256 << 10)))
udta = box(b'udta', box(b'\xa9xyz', struct.pack('>HH', 18, 0x15c7) + b'+47.3769+008.5417/'))
moov = box(b'moov', mvhd + trak + udta)
ftyp = box(b'ftyp', b'mp42\0\0\0\0mp42isom')
media = 4 << 20
for i in range(count):
    with open(f"{folder}/CLIP{i:04d}.MP4", "wb") as out:
        out.write(ftyp)
        if i % 2 == 0:
            out.write(moov)
        out.write(struct.pack('>I', media + 8) + b'mdat')
        out.seek(media, 1)
        if i % 2 == 1:
            out.write(moov)
PY

strace -f -qq -y -e trace=read,pread64 -o "$work/trace" \
  "$build/vandrel" plan --geocoder none --geocode-cache "" \
  --source "$work/card/DCIM" --target "$work/albums" >/dev/null
bytes=$(awk -v card="<$work/card/" '/(read|pread64)\(/ && index($0, card) { n += $NF } END { print n + 0 }' "$work/trace")
echo "== plan of $count videos (movie box at the start or the end, 256 KiB of sample tables each)"
awk -v b="$bytes" -v n="$count" 'BEGIN { printf "  read of the card: %d bytes, %.1f KiB a video (aim: <= 256)\n", b, b / n / 1024 }'
