#!/usr/bin/env bash
# Builds the EXIF and the video container fuzz targets (QuickTime,
# Matroska, AVI, AVCHD) with clang and libFuzzer (outside the main GCC build) and
# runs each on a copy of its seed corpus, the EXIF one for the given time,
# each video one for a third of it.
#   fuzz/run.sh [seconds]       default 180
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$here/../src
out=${FUZZ_OUT:-$here/../build-fuzz}
seconds=${1:-180}
mkdir -p "$out/corpus"
cp -n "$here"/corpus/* "$out/corpus/" 2>/dev/null || true
# The scan places video times by the time zone grid the build makes.
tar xzf "$here/../.deps/places/tz-lookup.tgz" -C "$out" package/tz.js
cmake -DTZ_JS="$out/package/tz.js" -DOUTPUT="$out/zone_grid.cpp" -P "$here/../cmake/make_zone_grid.cmake"

clang++ -std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer \
  -isystem "$here/compat" -I"$src" \
  "$here/exif_fuzz.cpp" "$src/planning/exif_reader.cpp" "$src/planning/scan.cpp" \
  "$src/planning/card_walk.cpp" "$src/planning/sidecars.cpp" "$src/planning/quicktime_reader.cpp" \
  "$src/planning/capture_time.cpp" "$src/location/time_zone_at.cpp" "$out/zone_grid.cpp" \
  "$src/planning/matroska_reader.cpp" "$src/planning/avi_reader.cpp" \
  "$src/planning/avchd_reader.cpp" "$src/planning/byte_source.cpp" \
  "$src/base/zone_offset.cpp" "$src/base/error.cpp" "$src/base/cancel.cpp" "$src/base/local_time.cpp" \
  "$src/base/path.cpp" "$src/base/sys_error.cpp" "$src/base/file_kind.cpp" \
  "$src/base/dir_entries.cpp" "$src/base/text.cpp" "$src/base/quote.cpp" \
  -lexiv2 -lfmt -lxxhash -lutf8proc -o "$out/exif_fuzz"

cd "$out"
TZ=Europe/Zurich ./exif_fuzz -max_total_time="$seconds" -max_len=65536 -timeout=10 \
  -rss_limit_mb=2048 corpus

# A video container's target: its reader alone, run on its own corpus.
fuzz_video() {
  local name=$1
  shift
  clang++ -std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer \
    -isystem "$here/compat" -I"$src" "$here/${name}_fuzz.cpp" "$@" "$src/base/local_time.cpp" \
    -lfmt -o "$out/${name}_fuzz"
  mkdir -p "$out/$name-corpus"
  cp -n "$here/$name-corpus"/* "$out/$name-corpus/" 2>/dev/null || true
  "./${name}_fuzz" -max_total_time="$((seconds / 3 + 1))" -max_len=65536 -timeout=10 \
    -rss_limit_mb=2048 "$name-corpus"
}
fuzz_video quicktime "$src/planning/quicktime_reader.cpp"
fuzz_video matroska "$src/planning/matroska_reader.cpp" "$src/planning/byte_source.cpp"
fuzz_video avi "$src/planning/avi_reader.cpp" "$src/planning/byte_source.cpp"
fuzz_video avchd "$src/planning/avchd_reader.cpp" "$src/planning/byte_source.cpp"
