#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# Ends with a line "N passed, M failed".
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

bash "$root/scripts/install-deps.sh" || exit 1

build="$root/build/release"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release || exit 1
cmake --build "$build" --parallel "$jobs" || exit 1

# Editor tests need a display: start a private X server when there is none.
xvfb_pid=""
if [ -z "${DISPLAY:-}" ]; then
    for n in $(seq 90 120); do
        if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
            Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
            xvfb_pid=$!
            export DISPLAY=":$n"
            sleep 1
            break
        fi
    done
fi
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null; }
trap cleanup EXIT

total_passed=0
total_failed=0

# Runs ctest in a build folder and adds its counts to the totals.
run_ctest() {
    local dir=$1; shift
    local log
    log=$(mktemp)
    ctest --test-dir "$dir" --output-on-failure --parallel "$jobs" --timeout 900 "$@" 2>&1 | tee "$log"
    local line
    line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
    if [ -z "$line" ]; then
        echo "ctest in $dir gave no summary"
        total_failed=$((total_failed + 1))
    else
        local failed total
        failed=$(echo "$line" | sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/')
        total=$(echo "$line" | sed -E 's/.* failed out of ([0-9]+).*/\1/')
        total_passed=$((total_passed + total - failed))
        total_failed=$((total_failed + failed))
    fi
    rm -f "$log"
}

run_ctest "$build"

# ---- Windows stage ------------------------------------------------------------
# Cross-builds the two Windows modules with MinGW-w64 and runs their tests under
# Wine (headless: the X server above serves Wine's windows). Its ctest folder
# adds to the totals; a failed build counts as one failure. VORLITH_WINDOWS=0
# leaves the stage out.
run_windows_stage() {
    local win="$root/build/windows"
    local started=$SECONDS
    echo "== Windows: build"
    if ! bash "$root/scripts/build-windows.sh" --build-dir "$win" --jobs "$jobs" --tests --linux-build "$build"; then
        echo "Windows build failed"
        total_failed=$((total_failed + 1))
        return
    fi
    echo "== Windows: tests under Wine"
    local wine_run="$root/tests/windows/run-in-wine.sh"
    WINEPREFIX="$win/tests/wineprefix" bash "$wine_run" --start
    run_ctest "$win/tests"
    WINEPREFIX="$win/tests/wineprefix" bash "$wine_run" --stop
    echo "== Windows stage took $((SECONDS - started)) s"
}
if [ "${VORLITH_WINDOWS:-1}" != "0" ]; then
    run_windows_stage
fi

echo "${total_passed} passed, ${total_failed} failed"
[ "$total_failed" -eq 0 ] && [ "$total_passed" -gt 0 ]
