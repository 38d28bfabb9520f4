#!/usr/bin/env bash
# The one list of Debian packages the build, the tests and the benchmarks need.
# Idempotent: does nothing when every package is already installed.
set -euo pipefail

PACKAGES=(
  cmake g++ make pkg-config python3 openssl
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libcurl4-openssl-dev libxml2-dev libjsoncpp-dev libtinyxml2-dev
  libminizip-dev liblzma-dev libssl-dev uuid-dev libsystemd-dev
  libjavascriptcoregtk-4.1-dev libwebkit2gtk-4.1-dev libgtk-3-dev
  xvfb xauth
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
