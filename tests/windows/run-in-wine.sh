#!/usr/bin/env bash
# Runs a Windows program under Wine for the tests, quietly and without any
# dialog: WINEPREFIX comes from the caller (a folder inside the build folder).
#
#   run-in-wine.sh --init          creates or updates the prefix
#   run-in-wine.sh --start         keeps a Wine server and its services running
#                                  (until --stop, or two minutes without a program)
#   run-in-wine.sh --stop          ends them
#   run-in-wine.sh PROGRAM ARGS    runs PROGRAM, exits with its exit code
#
# Without --start every program starts the server and Wine's services anew
# (seconds each), and those services hold on to the program's output until
# the server ends.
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

wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)

case "${1:-}" in
    --init)
        mkdir -p "$WINEPREFIX"
        "$wine" wineboot --init </dev/null >/dev/null 2>&1
        status=$?
        "$wineserver" -w 2>/dev/null || true
        [ -f "$WINEPREFIX/system.reg" ] || { echo "wineboot made no prefix (exit $status)" >&2; exit 1; }
        echo "Wine prefix ready: $WINEPREFIX"
        exit 0 ;;
    --start)
        # Detached from the caller's output, so that a test runner waiting
        # for a test's output to end is not kept waiting by the services.
        "$wineserver" -p120 </dev/null >/dev/null 2>&1
        "$wine" wineboot </dev/null >/dev/null 2>&1
        exit 0 ;;
    --stop)
        "$wineserver" -k </dev/null >/dev/null 2>&1
        "$wineserver" -w </dev/null >/dev/null 2>&1
        exit 0 ;;
esac

exec "$wine" "$@"
