#!/usr/bin/env bash
# The one list of Debian packages the build, the tests and the benchmarks need.
# Idempotent: does nothing when every package is already installed.
#
#   scripts/deps.sh          what the build and the tests need (the CI path)
#   scripts/deps.sh --bench  that plus the peers, tools and server of the benchmarks
#                            in bench/; their services are not started
#                            by the installation
#   scripts/deps.sh --fuzz   that plus clang and its libFuzzer runtime, for the
#                            fuzzing target's own tree (README.md, "Running tests")
set -euo pipefail

BENCH=0
FUZZ=0
case "${1:-}" in
  "") ;;
  --bench) BENCH=1 ;;
  --fuzz) FUZZ=1 ;;
  *) echo "usage: $0 [--bench | --fuzz]" >&2; exit 2 ;;
esac

PACKAGES=(
  cmake g++ make ninja-build pkg-config python3 openssl
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libcurl4-openssl-dev libxml2-dev libjsoncpp-dev libtinyxml2-dev
  libminizip-dev liblzma-dev libssl-dev uuid-dev libsystemd-dev libsecret-1-dev
  libjavascriptcoregtk-4.1-dev libwebkit2gtk-4.1-dev libgtk-3-dev libx11-dev
  # GLib's proxy resolver and its modules, which read the desktop's proxy settings
  libglib2.0-dev glib-networking gsettings-desktop-schemas
  # GNOME's settings as a session keeps them (gsettings into dconf), for the gui tests
  libglib2.0-bin dconf-gsettings-backend dconf-service
  xvfb xauth lld
  # the polkit action's DTD and the checkers of the helper daemon's policy and units
  libxml2-utils systemd polkitd
  # a session bus and a Secret Service for the keyring tests (dbus-run-session)
  dbus-daemon gnome-keyring
  # the ZIP writers whose archives the extraction tests make and unpack
  zip libarchive-tools p7zip-full
)
BENCH_PACKAGES=(nginx-light aria2 wget2 time curl unzip xz-utils)
if [ "$BENCH" -eq 1 ]; then PACKAGES+=("${BENCH_PACKAGES[@]}"); fi
FUZZ_PACKAGES=(clang libclang-rt-14-dev)
if [ "$FUZZ" -eq 1 ]; then PACKAGES+=("${FUZZ_PACKAGES[@]}"); fi

# One query for the whole list: every entry script runs this, several times a run.
declare -A installed=()
while read -r name status; do
  if [ "$status" = "install ok installed" ]; then installed[$name]=1; fi
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${PACKAGES[@]}" 2>/dev/null || true)
missing=()
for p in "${PACKAGES[@]}"; do
  if [ -z "${installed[$p]:-}" ]; then missing+=("$p"); fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
if [ "$BENCH" -eq 1 ] && [ ! -e /usr/sbin/policy-rc.d ]; then
  # The benchmark runs its own server on a private configuration: keep the
  # packaged service from starting (and from taking port 80) while installing.
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
  $SUDO chmod 755 /usr/sbin/policy-rc.d
  trap '$SUDO rm -f /usr/sbin/policy-rc.d' EXIT
fi
$SUDO apt-get update -qq
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
