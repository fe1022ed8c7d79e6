#!/usr/bin/env bash
# Installs what is missing, builds both plug-in modules in Release and installs
# them where Linux hosts look: ~/.vst3 and ~/.clap.
#
# With --windows: cross-builds the two 64-bit Windows modules instead (MinGW-w64)
# into build/windows/deliverables/, to be copied to a Windows machine
# ("Ostrevan Esraj.vst3" into C:\Program Files\Common Files\VST3,
# "Ostrevan Esraj.clap" into C:\Program Files\Common Files\CLAP).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ "${1:-}" = "--windows" ]; then
    exec bash "$root/scripts/build-windows.sh" --build-dir "$root/build/windows"
fi
bash "$root/scripts/install-deps.sh"

build="$root/build/release"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --parallel "$(nproc)"

artefacts="$build/plugin/VorlithEsraj_artefacts/Release"
installed=0
if [ -d "$artefacts/VST3/Ostrevan Esraj.vst3" ]; then
    mkdir -p "$HOME/.vst3"
    rm -rf "$HOME/.vst3/Ostrevan Esraj.vst3"
    cp -r "$artefacts/VST3/Ostrevan Esraj.vst3" "$HOME/.vst3/"
    echo "Installed $HOME/.vst3/Ostrevan Esraj.vst3"
    installed=$((installed + 1))
fi
if [ -f "$artefacts/CLAP/Ostrevan Esraj.clap" ]; then
    mkdir -p "$HOME/.clap"
    cp "$artefacts/CLAP/Ostrevan Esraj.clap" "$HOME/.clap/"
    echo "Installed $HOME/.clap/Ostrevan Esraj.clap"
    installed=$((installed + 1))
fi
if [ "$installed" -lt 2 ]; then
    echo "Note: $installed of the 2 plug-in modules exist yet; built everything that does."
fi
