#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, and only those
# that are missing. Needs root (apt-get).
set -euo pipefail

packages=(
    cmake g++ make pkg-config git
    juce-modules-source
    libasound2-dev libx11-dev libxext-dev libxrandr-dev libxinerama-dev
    libxcursor-dev libxcomposite-dev libfreetype-dev libfontconfig1-dev
    libjpeg-dev libpng-dev zlib1g-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth
    # Qtractor's plug-in scanner: an independent CLAP host for the module tests.
    qtractor
    # The sanitizer builds and the fuzz targets: clang, its sanitizer and
    # libFuzzer runtimes, and the symbolizer for readable reports.
    clang-14 libclang-rt-14-dev llvm-14
)
packages+=("$@")
# Only for regenerating the embedded fonts and artwork (scripts/make-fonts.sh,
# scripts/make-artwork.py); builds and tests never need them.
if [ "${VORLITH_RESOURCE_TOOLS:-0}" = 1 ]; then
    packages+=(woff2 libjpeg-turbo-progs)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if ((${#missing[@]} > 0)); then
    echo "Installing: ${missing[*]}"
    if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
