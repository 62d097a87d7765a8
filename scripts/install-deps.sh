#!/usr/bin/env bash
# Installs everything the builds, tests and tools need on Debian 12, as root or through sudo.
set -euo pipefail

packages=(cmake make g++ clang libclang-rt-14-dev clang-format googletest libgtest-dev
          libcli11-dev g++-mingw-w64-i686 wine wine32:i386 fakeroot git tmux qemu-user
          pandoc)

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi
echo "Installing: ${missing[*]}"
as_root dpkg --add-architecture i386
as_root apt-get update -q
as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
