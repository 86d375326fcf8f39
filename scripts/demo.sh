#!/usr/bin/env bash
# Builds the sample card and shows what vandrel makes of it.
set -euo pipefail
build=${1:-build}
"$build/vandrel" --help
