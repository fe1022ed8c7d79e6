#!/usr/bin/env bash
# Rebuilds the four Inter faces embedded in the editor (resources/Inter-*.ttf)
# and the font's licence from the npm package inter-ui 4.0.0, which carries the
# Inter 4.000 release as WOFF2 files. woff2_decompress (Debian package woff2)
# turns each one back into the TrueType file it was made from.
#
# The build never runs this: the .ttf files are kept in the repository, so a
# build needs no network. Run it only to check or renew them.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/resources"
version=4.0.0

command -v npm >/dev/null || { echo "npm is needed" >&2; exit 1; }
command -v woff2_decompress >/dev/null || { echo "woff2_decompress is needed: VORLITH_RESOURCE_TOOLS=1 bash scripts/install-deps.sh" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$work" && npm pack --silent "inter-ui@$version" >/dev/null && tar xzf "inter-ui-$version.tgz")

for weight in Light Regular SemiBold Bold; do
    cp "$work/package/web/Inter-$weight.woff2" "$work/"
    woff2_decompress "$work/Inter-$weight.woff2"
    cp "$work/Inter-$weight.ttf" "$out/Inter-$weight.ttf"
done
cp "$work/package/LICENSE.txt" "$out/Inter-LICENSE.txt"

(cd "$out" && sha256sum Inter-Light.ttf Inter-Regular.ttf Inter-SemiBold.ttf Inter-Bold.ttf)
