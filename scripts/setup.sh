#!/usr/bin/env bash
# Installs the Debian packages vandrel needs to build, test and run. Safe to run again.
set -euo pipefail

packages=(
  cmake ninja-build g++ make pkg-config
  libcli11-dev libexiv2-dev libcurl4-openssl-dev nlohmann-json3-dev
  libutf8proc-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev libvterm-dev libcpp-httplib-dev
  clang libclang-rt-14-dev
  rclone ca-certificates tzdata
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
apt_opts=(-y -q -o DPkg::Lock::Timeout=300)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get "${apt_opts[@]}" update
"${sudo[@]}" apt-get "${apt_opts[@]}" install --no-install-recommends "${missing[@]}"
