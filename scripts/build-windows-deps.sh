#!/usr/bin/env bash
# Cross-builds the image codecs that JUCE needs on Windows as static MinGW-w64
# libraries: libjpeg-turbo and libpng, from Debian's own source packages.
# Debian's JUCE package leaves its bundled copies of both out, and Debian ships
# no MinGW build of them (zlib comes from libz-mingw-w64-dev).
#
#   build-windows-deps.sh DEPS_DIR
#
# Installs the headers and libraries into DEPS_DIR/prefix. The result is kept:
# a second run with the same source versions does nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
deps=${1:?usage: build-windows-deps.sh DEPS_DIR}
mkdir -p "$deps"
deps=$(cd "$deps" && pwd)
prefix="$deps/prefix"
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
jobs=${VORLITH_JOBS:-$(nproc)}

# A private APT configuration that only knows Debian's source packages: the
# system's own sources, lists and caches are neither read nor changed.
apt_dir="$deps/apt"
setup_apt() {
    local codename
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d" \
             "$apt_dir/preferences.d" "$apt_dir/apt.conf.d"
    local key="signed-by=/usr/share/keyrings/debian-archive-keyring.gpg"
    cat > "$apt_dir/sources.list" <<EOF
deb-src [$key] http://deb.debian.org/debian $codename main
deb-src [$key] http://deb.debian.org/debian $codename-updates main
deb-src [$key] http://deb.debian.org/debian-security $codename-security main
EOF
    cat > "$apt_dir/apt.conf" <<EOF
Dir::Etc::sourcelist "$apt_dir/sources.list";
Dir::Etc::sourceparts "$apt_dir/sources.list.d";
Dir::Etc::preferencesparts "$apt_dir/preferences.d";
Dir::Etc::parts "$apt_dir/apt.conf.d";
Dir::State "$apt_dir";
Dir::State::lists "$apt_dir/lists";
Dir::Cache "$apt_dir/cache";
Dir::Cache::archives "$apt_dir/cache/archives";
APT::Sandbox::User "root";
EOF
}
apt_private() { APT_CONFIG="$apt_dir/apt.conf" apt-get -q "$@"; }

# The versions of a source package that the index knows, newest first.
source_versions() {
    APT_CONFIG="$apt_dir/apt.conf" apt-cache showsrc --only-source "$1" 2>/dev/null \
        | awk '/^Version:/ {print $2}' | sort -u -V -r
}

# Fetches and unpacks a source package into src/, prints the unpacked folder.
# Tries the newest version first; a mirror may lack the files of one suite.
fetch_source() {
    local pkg=$1 version
    local src="$deps/src/$pkg"
    for version in $(source_versions "$pkg"); do
        rm -rf "$src"
        mkdir -p "$src"
        if (cd "$src" && apt_private source --only-source "$pkg=$version" >"$src/fetch.log" 2>&1); then
            find "$src" -mindepth 1 -maxdepth 1 -type d -name "$pkg-*" | sort | tail -n 1
            return 0
        fi
    done
    echo "could not fetch the source of $pkg" >&2
    [ -f "$src/fetch.log" ] && cat "$src/fetch.log" >&2
    return 1
}

if ! [ -f /usr/share/keyrings/debian-archive-keyring.gpg ]; then
    echo "debian-archive-keyring is missing" >&2
    exit 1
fi
setup_apt

want=""
if ! apt_private update >"$deps/apt-update.log" 2>&1; then
    if [ -f "$deps/stamp" ]; then
        # Offline, but a finished build exists: keep it.
        echo "Windows dependencies: no package index, keeping $(cat "$deps/stamp")"
        exit 0
    fi
    cat "$deps/apt-update.log" >&2
    exit 1
fi
# What the build depends on: the sources the index offers, this script and the
# toolchain file.
recipe=$(cat "$0" "$toolchain" | md5sum | cut -c1-12)
want=$(echo libjpeg-turbo $(source_versions libjpeg-turbo) libpng1.6 $(source_versions libpng1.6) recipe "$recipe")
if [ -f "$deps/stamp" ] && [ "$(cat "$deps/stamp")" = "$want" ]; then
    echo "Windows dependencies up to date: $want"
    exit 0
fi
echo "Building Windows dependencies: $want"
rm -rf "$deps/src" "$deps/work" "$prefix"
mkdir -p "$deps/work" "$prefix"

common=(
    -G "Unix Makefiles"
    -DCMAKE_TOOLCHAIN_FILE="$toolchain"
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_INSTALL_PREFIX="$prefix"
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON
)

# libjpeg-turbo: static, without the TurboJPEG API and without the SIMD code
# (that needs nasm; one background image decodes once per editor).
jpeg_src=$(fetch_source libjpeg-turbo)
cmake -S "$jpeg_src" -B "$deps/work/jpeg" "${common[@]}" \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF \
    -DWITH_JPEG8=OFF >"$deps/work/jpeg.log" 2>&1 || { cat "$deps/work/jpeg.log" >&2; exit 1; }
cmake --build "$deps/work/jpeg" --parallel "$jobs" --target jpeg-static >>"$deps/work/jpeg.log" 2>&1 \
    || { tail -n 50 "$deps/work/jpeg.log" >&2; exit 1; }
mkdir -p "$prefix/lib" "$prefix/include"
cp "$deps/work/jpeg/libjpeg.a" "$prefix/lib/libjpeg.a"
cp "$deps/work/jpeg/jconfig.h" "$jpeg_src/jpeglib.h" "$jpeg_src/jmorecfg.h" "$jpeg_src/jerror.h" \
   "$jpeg_src/jpegint.h" "$prefix/include/"
# JUCE includes these headers inside a namespace of its own and then names
# `boolean` from it. When <windows.h> came first, <rpcndr.h> has declared
# `boolean` in the global namespace and jmorecfg.h skips its own typedef, so the
# name is missing inside JUCE's namespace. Both typedefs are `unsigned char`:
# declaring it always is the same type, and legal again at global scope.
sed -i 's|^#ifndef __RPCNDR_H__ .*$|#if 1 /* always: see build-windows-deps.sh */|' "$prefix/include/jconfig.h"
grep -q 'always: see build-windows-deps.sh' "$prefix/include/jconfig.h" || {
    echo "jconfig.h: the boolean typedef guard was not found" >&2
    exit 1
}

# libpng: static, against MinGW's zlib.
png_src=$(fetch_source libpng1.6)
cmake -S "$png_src" -B "$deps/work/png" "${common[@]}" \
    -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
    -DPNG_BUILD_ZLIB=OFF -DSKIP_INSTALL_PROGRAMS=ON -DSKIP_INSTALL_EXECUTABLES=ON \
    -DSKIP_INSTALL_FILES=ON >"$deps/work/png.log" 2>&1 || { cat "$deps/work/png.log" >&2; exit 1; }
cmake --build "$deps/work/png" --parallel "$jobs" >>"$deps/work/png.log" 2>&1 \
    || { tail -n 50 "$deps/work/png.log" >&2; exit 1; }
cmake --install "$deps/work/png" >>"$deps/work/png.log" 2>&1 || { tail -n 50 "$deps/work/png.log" >&2; exit 1; }
# One stable name for the linker, whatever the version suffix.
png_lib=$(find "$prefix/lib" -maxdepth 1 -name 'libpng*.a' ! -name '*.dll.a' | sort | head -n 1)
[ -n "$png_lib" ] || { echo "libpng: no static library installed" >&2; exit 1; }
[ "$png_lib" = "$prefix/lib/libpng.a" ] || cp "$png_lib" "$prefix/lib/libpng.a"

rm -rf "$deps/work"
echo "$want" > "$deps/stamp"
echo "Windows dependencies built into $prefix"
