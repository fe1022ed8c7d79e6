#!/usr/bin/env bash
# Installs what the Windows cross build and its tests need on top of the
# Linux build's packages: Debian's MinGW-w64 (POSIX threads), MinGW's zlib,
# the tools that unpack Debian source packages (libpng and libjpeg-turbo are
# cross-built from them) and Wine (64-bit) with Xvfb to run the tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exec bash "$root/scripts/install-deps.sh" \
    g++-mingw-w64-x86-64-posix libz-mingw-w64-dev \
    dpkg-dev debian-archive-keyring xz-utils \
    wine wine64 xvfb xauth
