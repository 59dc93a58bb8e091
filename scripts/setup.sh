#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with, when any is missing.
# As root it runs apt-get itself; otherwise it prints the one line to run with sudo.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config dpkg-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libboost-dev
  clang clang-format libclang-rt-14-dev
  libhdf5-dev libsndfile1-dev libcli11-dev nlohmann-json3-dev
  libfftw3-dev libcairo2-dev libncurses-dev tmux
  valgrind
  locales
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good sox
  pybind11-dev python3-dev python3-numpy python3-pytest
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

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Run: sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
