#!/usr/bin/env bash
# Cross-builds the two 64-bit Windows modules with MinGW-w64 and puts them in
# BUILD_DIR/deliverables:
#   "Ostrevan Esraj.vst3" (the VST3 bundle folder) and "Ostrevan Esraj.clap".
#
#   build-windows.sh [--build-dir DIR] [--jobs N] [--tests [--linux-build DIR]] [--no-install]
#
# --tests also builds the Windows test hosts (run under Wine by ctest in
# BUILD_DIR/tests) and the same VST3 host for Linux, which renders with the
# Linux VST3 module of --linux-build (default build/release) for comparison.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

build="$root/build/windows"
jobs=$(nproc)
tests=0
install=1
linux_build="$root/build/release"
while [ $# -gt 0 ]; do
    case "$1" in
        --build-dir) build=$2; shift 2 ;;
        --jobs) jobs=$2; shift 2 ;;
        --tests) tests=1; shift ;;
        --linux-build) linux_build=$2; shift 2 ;;
        --no-install) install=0; shift ;;
        *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
done
mkdir -p "$build"
build=$(cd "$build" && pwd)

[ "$install" -eq 1 ] && bash "$root/scripts/install-windows-deps.sh"
VORLITH_JOBS=$jobs bash "$root/scripts/build-windows-deps.sh" "$build/deps"

juce_dir=$(ls -d /usr/lib/*/cmake/JUCE-* /usr/lib/cmake/JUCE-* 2>/dev/null | sort -V | tail -n 1 || true)
[ -n "$juce_dir" ] || { echo "JUCE's CMake package is not installed" >&2; exit 1; }
toolchain="$root/cmake/mingw-w64-x86_64.cmake"

# The modules. JUCE's CMake package is the build machine's own (its juceaide
# runs here); everything else is found for the target.
project="$build/project"
cmake -S "$root" -B "$project" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DVORLITH_WINDOWS_DEPS="$build/deps/prefix" \
    -DJUCE_DIR="$juce_dir" \
    -DCMAKE_BUILD_TYPE=Release \
    -DVORLITH_BUILD_TESTS=OFF \
    -DVORLITH_BUILD_BENCH=OFF
cmake --build "$project" --parallel "$jobs" --target VorlithEsraj_VST3 VorlithEsraj_CLAP

artefacts="$project/plugin/VorlithEsraj_artefacts/Release"
deliverables="$build/deliverables"
rm -rf "$deliverables"
mkdir -p "$deliverables"
cp -r "$artefacts/VST3/Ostrevan Esraj.vst3" "$deliverables/"
cp "$artefacts/CLAP/Ostrevan Esraj.clap" "$deliverables/"
# Ship without the symbol tables (the build tree keeps them).
strip=x86_64-w64-mingw32-strip
"$strip" --strip-unneeded "$deliverables/Ostrevan Esraj.vst3/Contents/x86_64-win/Ostrevan Esraj.vst3"
"$strip" --strip-unneeded "$deliverables/Ostrevan Esraj.clap"
echo "Windows modules in $deliverables:"
ls -l "$deliverables/Ostrevan Esraj.vst3/Contents/x86_64-win/Ostrevan Esraj.vst3" "$deliverables/Ostrevan Esraj.clap"

[ "$tests" -eq 1 ] || exit 0

# The hosts for Linux, to render the same phrase with the Linux modules.
cmake -S "$root/tests/windows" -B "$build/native" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build/native" --parallel "$jobs"

linux_artefacts="$linux_build/plugin/VorlithEsraj_artefacts/Release"
if ! [ -d "$linux_artefacts/VST3/Ostrevan Esraj.vst3" ] || ! [ -f "$linux_artefacts/CLAP/Ostrevan Esraj.clap" ]; then
    echo "No Linux modules in $linux_artefacts: the comparison with Linux is left out"
    linux_artefacts=""
fi

cmake -S "$root/tests/windows" -B "$build/tests" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release \
    -DVORLITH_WINDOWS_MODULES="$deliverables" \
    -DVORLITH_LINUX_ARTEFACTS="$linux_artefacts" \
    -DVORLITH_NATIVE_TOOLS="$build/native"
cmake --build "$build/tests" --parallel "$jobs"
WINEPREFIX="$build/tests/wineprefix" bash "$root/tests/windows/run-in-wine.sh" --init
