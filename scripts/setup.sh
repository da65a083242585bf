#!/usr/bin/env bash
# Installs what the build and the demo need on a Debian 12 machine (the
# demo indexes the glosses of wordnet-base). Safe to run again:
# only missing packages are installed.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libzstd-dev liblz4-dev libstemmer-dev libicu-dev libre2-dev zlib1g-dev
  libexpected-dev libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  wordnet-base
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "korvane setup: missing packages. Run as root:" >&2
  echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi

echo "korvane setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
