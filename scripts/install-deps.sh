#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian machine, when it is
# missing. Works as root without a prompt; otherwise goes through sudo.
set -euo pipefail

# One package a line, in order, so additions do not collide.
PACKAGES=(
  arj
  binkd
  bsdutils
  clang
  cmake
  coreutils
  e2fsprogs
  g++
  lhasa
  libbenchmark-dev
  libclang-rt-14-dev
  libgmock-dev
  libgtest-dev
  libssl-dev
  ninja-build
  openssl
  python3
  python3-pyftpdlib
  tmux
  unzip
  zip
  zlib1g-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
