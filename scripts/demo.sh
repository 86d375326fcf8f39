#!/usr/bin/env bash
# Writes the sample card, shows the plan vandrel makes of it (from the bundled
# cache, then with the offline geocoder), imports it into a fresh album folder
# under the build directory and lists the result.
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
"$build/vandrel" plan "${args[@]}"
echo
# The offline provider names the same places from the GeoNames data built
# next to the binary, without network or cache.
"$build/vandrel" plan --geocoder offline "${args[@]}"
echo
"$build/vandrel" apply --yes "${args[@]}"
echo
(cd "$demo/albums" && find . -type f | sort)
