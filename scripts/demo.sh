#!/usr/bin/env bash
# Writes the sample card, shows the plan vandrel makes of it (from the bundled
# cache, then with the offline geocoder), imports it into a fresh album folder
# under the build directory, reading every copy back, lists the result and
# checks the albums' checksum lists with xxhsum.
set -euo pipefail
build=${1:-build}
demo=$build/demo
rm -rf "$demo"
mkdir -p "$demo"
"$build/make_sample_card" "$demo/card"
# The bundled cache names every place on the card, so nothing goes to the
# network; work on a copy, since vandrel writes its cache back.
cp sample/geocode-cache.json "$demo/geocode.json"
args=(--source "$demo/card/DCIM" --target "$demo/albums" --geocode-cache "$demo/geocode.json")
"$build/vandrel" plan --geocoder nominatim "${args[@]}"
echo
# The offline provider (the default) names the same places from the
# GeoNames data built next to the binary, without network or cache.
"$build/vandrel" plan "${args[@]}"
echo
# --verify reads every copy back from the disk and compares it with the card.
"$build/vandrel" apply --yes --verify "${args[@]}"
echo
(cd "$demo/albums" && find . -type f | sort)
echo
# Each day folder's checksum list, checked with the standard tool.
for day in "$demo"/albums/*/; do (cd "$day" && xxhsum -c --quiet .vandrel.xxh128 && echo "$(basename "$day"): all copies OK"); done
