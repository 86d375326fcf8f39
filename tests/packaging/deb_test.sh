#!/usr/bin/env bash
# Builds the Debian package from the build tree $1, unpacks it with dpkg-deb
# into a scratch root and checks it: its control fields, its files and their
# places, the unpacked program finding the unpacked place index, the unpacked
# bash completion in a real bash, the manual page, and lintian's verdict.
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The package, made in the scratch folder so that a `make deb` alongside is
# not disturbed.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack"; }
version=$("$build/vandrel" --version)
version=${version#vandrel version }
deb=$scratch/out/vandrel_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $deb among: $(ls "$scratch/out")"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"
[ "$(dpkg-deb -f "$deb" Recommends)" = "rclone, xxhash" ] || fail "Recommends"
dpkg-deb -f "$deb" Depends | grep -q 'libexiv2-27' || fail "Depends lacks the shared libraries"

root=$scratch/root
dpkg-deb -x "$deb" "$root"
expected='./usr/bin/vandrel
./usr/share/bash-completion/completions/vandrel
./usr/share/doc/vandrel/changelog.gz
./usr/share/doc/vandrel/copyright
./usr/share/fish/vendor_completions.d/vandrel.fish
./usr/share/man/man1/vandrel.1.gz
./usr/share/vandrel/vandrel-places.bin
./usr/share/zsh/vendor-completions/_vandrel'
diff <(echo "$expected") <(cd "$root" && find . -type f | sort) || fail "files of the package"
copyright=$root/usr/share/doc/vandrel/copyright
for licence in CC-BY-4.0 MIT ISC ODbL-1.0 GeoNames OurAirports; do
  grep -q "$licence" "$copyright" || fail "copyright lacks $licence"
done
grep -Pzq '\nFiles: \*\nCopyright: 2026 The vandrel authors\nLicense: MIT\n' "$copyright" ||
  fail "copyright does not put vandrel's own files under the MIT licence"
zcat "$root/usr/share/doc/vandrel/changelog.gz" >"$scratch/changelog"
newest=$(dpkg-parsechangelog -l "$scratch/changelog" -S Version)
[ "$newest" = "$version" ] || fail "the changelog's newest entry is $newest, not $version"

# The unpacked program finds the unpacked index in ../share/vandrel: it names
# the sample card's places, and a damaged copy of that index is what it reports.
"$build/make_sample_card" "$scratch/card" >/dev/null
plan() {
  "$root/usr/bin/vandrel" plan --geocoder offline --source "$scratch/card/DCIM" \
    --target "$scratch/albums"
}
plan >"$scratch/plan.txt" || fail "plan with the unpacked index"
grep -q '_zermatt_schweiz' "$scratch/plan.txt" || fail "no Zermatt in: $(cat "$scratch/plan.txt")"
index=$root/usr/share/vandrel/vandrel-places.bin
echo damaged >"$index"
! plan >/dev/null 2>"$scratch/error.txt" || fail "plan with a damaged index"
grep -qF "place index $index is damaged" "$scratch/error.txt" || fail "$(cat "$scratch/error.txt")"

# bash-completion's own loader finds the unpacked script by its place, and
# the function completes a command.
completion=$(XDG_DATA_DIRS=$root/usr/share bash --norc --noprofile -c '
  source /usr/share/bash-completion/bash_completion
  __load_completion vandrel
  complete -p vandrel
  COMP_WORDS=(vandrel ap) COMP_CWORD=1
  _vandrel vandrel ap vandrel
  echo "${COMPREPLY[*]}"')
[ "$completion" = $'complete -F _vandrel vandrel\napply' ] || fail "bash completion: $completion"

# The manual page renders without a warning and names every option of the
# help and every default the help states.
page=$root/usr/share/man/man1/vandrel.1.gz
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "manual page warnings: $warnings"
text=$(MANWIDTH=80 LC_ALL=C.UTF-8 man -l "$page")
help=$("$build/vandrel" --help && "$build/vandrel" apply --help)
while read -r word; do
  grep -qF -- "$word" <<<"$text" || fail "manual page lacks $word"
done < <(grep -o -- '--[a-z-]*' <<<"$help" && grep -oP '\(default "?\K[^")]*' <<<"$help")

lintian --fail-on error "$deb" || fail "lintian"
