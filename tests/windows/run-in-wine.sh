#!/usr/bin/env bash
# Runs a Windows program under Wine for the tests, quietly and without any
# dialog: WINEPREFIX comes from the caller (a folder inside the build folder).
#
#   run-in-wine.sh --init          creates or updates the prefix
#   run-in-wine.sh PROGRAM ARGS    runs PROGRAM, exits with its exit code
set -uo pipefail
: "${WINEPREFIX:?WINEPREFIX must name the test prefix}"
export WINEPREFIX
export WINEDEBUG=-all
export WINEARCH=win64
# No Mono or Gecko: nothing here needs .NET or HTML, and their installers
# would ask for a download.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

wine=$(command -v wine || command -v wine64 || true)
if [ -z "$wine" ] && [ -x /usr/lib/wine/wine64 ]; then wine=/usr/lib/wine/wine64; fi
[ -n "$wine" ] || { echo "wine is not installed" >&2; exit 1; }

if [ "${1:-}" = "--init" ]; then
    mkdir -p "$WINEPREFIX"
    "$wine" wineboot --init >/dev/null 2>&1
    status=$?
    wineserver_bin=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
    "$wineserver_bin" -w 2>/dev/null || true
    [ -f "$WINEPREFIX/system.reg" ] || { echo "wineboot made no prefix (exit $status)" >&2; exit 1; }
    echo "Wine prefix ready: $WINEPREFIX"
    exit 0
fi

exec "$wine" "$@"
