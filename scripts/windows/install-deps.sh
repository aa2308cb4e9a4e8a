#!/usr/bin/env bash
# Installs what the Windows build and its tests need: the Linux set (the sandbox portal and the
# Linux tools run natively), the MinGW-w64 cross compiler, wine64, zlib for MinGW and Debian's
# GoogleTest sources. Only missing packages are installed.
set -euo pipefail
cd "$(dirname "$0")/../.."
./scripts/install-deps.sh
packages=(g++-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64-x86-64 wine64
  libz-mingw-w64-dev googletest dpkg-dev xz-utils bsdutils)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
