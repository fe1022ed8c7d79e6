#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# Lists the skipped tests with their reasons and ends with a line
# "N passed, M failed, K skipped".
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

bash "$root/scripts/install-deps.sh" || exit 1

# VORLITH_RELEASE_BUILD and VORLITH_PLAIN_BUILD (like VORLITH_ASAN_BUILD and
# VORLITH_TSAN_BUILD below) put a stage's build in another folder.
build="${VORLITH_RELEASE_BUILD:-$root/build/release}"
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
total_skipped=0
skipped_tests=""
source "$root/scripts/ctest-tally.sh"

# Runs ctest in a build folder and adds its counts to the totals.
run_ctest() {
    local dir=$1; shift
    local log
    log=$(mktemp)
    ctest --test-dir "$dir" --output-on-failure --parallel "$jobs" --timeout 900 "$@" 2>&1 | tee "$log"
    tally_ctest "$log" "$dir"
    rm -f "$log"
}

run_ctest "$build"

# ---- Plain engine path ---------------------------------------------------------
# Every x86 build runs the engine's SSE2 loops; their plain C++ twins are
# what a build for any other processor runs. This stage builds the engine
# alone with the twins forced (VORLITH_ENGINE_PLAIN), with its tests and the
# render tool, and runs those tests on them. (The main build's EnginePlainPath
# tests compare the two paths' samples bit for bit.) VORLITH_PLAIN=0 leaves
# the stage out.
run_plain_stage() {
    local dir="${VORLITH_PLAIN_BUILD:-$root/build/plain}"
    local started=$SECONDS
    echo "== Plain engine path: build"
    if ! { cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release \
               -DVORLITH_BUILD_PLUGINS=OFF -DVORLITH_BUILD_BENCH=OFF -DVORLITH_ENGINE_PLAIN=ON \
           && cmake --build "$dir" --parallel "$jobs"; }; then
        echo "Plain engine build failed"
        total_failed=$((total_failed + 1))
        return 1
    fi
    run_ctest "$dir"
    echo "== Plain engine path took $((SECONDS - started)) s"
}
if [ "${VORLITH_PLAIN:-1}" != "0" ]; then
    run_plain_stage
fi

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

# ---- Figures ---------------------------------------------------------------------
# ctest keeps a passing test's output in its log only; the soak and
# concurrency tests print their figures there.
show_figures() {
    grep -h '\[ figures' "$1/Testing/Temporary/LastTest.log" 2>/dev/null
}
show_figures "$build"

# ---- Sanitizer stages ----------------------------------------------------------
# ASan+UBSan: the whole test suite once more, built with clang in a folder of
# its own (-O1; every report halts its test). Everything there is also
# compiled with -fsanitize=fuzzer-no-link, so the libFuzzer targets share that
# build and the framework is compiled once for both; ctest runs their seed
# corpora and kept reproducers. Fuzzing: each target then fuzzes for
# VORLITH_FUZZ_SECONDS (default 60), as many at once as there are cores; a
# crash, leak, hang, NaN or output beyond +-1 fails it and its reproducer is
# written to tests/fuzz/regressions/<target>/. TSan: only the concurrency
# test, in a third folder. VORLITH_SANITIZERS=0 leaves all of this out.
sanitizers="$root/tests/sanitizers"
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$sanitizers/lsan.supp:print_suppressions=0"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$sanitizers/tsan.supp"
sanitizer_config=(
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g -DNDEBUG"
    -DVORLITH_BUILD_BENCH=OFF
)

run_asan_stage() {
    local dir="${VORLITH_ASAN_BUILD:-$root/build/asan}"
    local started=$SECONDS
    echo "== ASan+UBSan: build"
    if ! { cmake -S "$root" -B "$dir" "${sanitizer_config[@]}" -DVORLITH_SANITIZE=address -DVORLITH_FUZZ=ON \
           && cmake --build "$dir" --parallel "$jobs"; }; then
        echo "ASan+UBSan build failed"
        total_failed=$((total_failed + 1))
        return 1
    fi
    echo "== ASan+UBSan: build took $((SECONDS - started)) s"
    started=$SECONDS
    run_ctest "$dir"
    echo "== ASan+UBSan: tests took $((SECONDS - started)) s"
}

run_fuzz_stage() {
    local dir="${VORLITH_ASAN_BUILD:-$root/build/asan}"
    local seconds="${VORLITH_FUZZ_SECONDS:-60}"
    local started=$SECONDS
    local targets=(state preset midi clap_state)
    local work="$dir/fuzz-work"
    rm -rf "$work"
    mkdir -p "$work"
    echo "== Fuzzing: ${#targets[@]} targets, $seconds s each, $jobs at a time"
    # In batches of $jobs; waits only for its own fuzzers (the X server is a
    # background job of this shell too).
    local pids=() t
    for t in "${targets[@]}"; do
        mkdir -p "$work/$t" "$root/tests/fuzz/regressions/$t"
        local dict="$root/tests/fuzz/dict/$t.dict"
        [ "$t" = clap_state ] && dict="$root/tests/fuzz/dict/state.dict"
        local args=(-max_total_time="$seconds" -timeout=30 -max_len=4096 -print_final_stats=1
                    -artifact_prefix="$root/tests/fuzz/regressions/$t/new-")
        [ -f "$dict" ] && args+=(-dict="$dict")
        ( "$dir/tests/fuzz/fuzz_$t" "$work/$t" "$root/tests/fuzz/corpus/$t" "${args[@]}" >"$work/$t.log" 2>&1
          echo $? >"$work/$t.rc" ) &
        pids+=($!)
        if [ "${#pids[@]}" -ge "$jobs" ]; then
            wait "${pids[@]}"
            pids=()
        fi
    done
    [ "${#pids[@]}" -gt 0 ] && wait "${pids[@]}"
    for t in "${targets[@]}"; do
        local rc execs
        rc=$(cat "$work/$t.rc" 2>/dev/null || echo 1)
        execs=$(grep -a 'stat::number_of_executed_units' "$work/$t.log" | awk '{print $2}')
        if [ "$rc" = 0 ]; then
            echo "fuzz_$t: passed, ${execs:-?} inputs"
            total_passed=$((total_passed + 1))
        else
            echo "fuzz_$t: FAILED (exit $rc); reproducer in tests/fuzz/regressions/$t/"
            grep -a -E 'ERROR|SUMMARY|fuzz check failed|runtime error' "$work/$t.log" | head -n 5
            total_failed=$((total_failed + 1))
        fi
    done
    echo "== Fuzzing took $((SECONDS - started)) s"
}

run_tsan_stage() {
    local dir="${VORLITH_TSAN_BUILD:-$root/build/tsan}"
    local started=$SECONDS
    echo "== TSan: build (concurrency test only)"
    if ! { cmake -S "$root" -B "$dir" "${sanitizer_config[@]}" -DVORLITH_SANITIZE=thread \
           && cmake --build "$dir" --parallel "$jobs" --target concurrency_tests; }; then
        echo "TSan build failed"
        total_failed=$((total_failed + 1))
        return 1
    fi
    echo "== TSan: build took $((SECONDS - started)) s"
    started=$SECONDS
    # A longer run than elsewhere: races show with time.
    VORLITH_CONCURRENCY_SECONDS=10 run_ctest "$dir" -L concurrency
    show_figures "$dir"
    echo "== TSan: tests took $((SECONDS - started)) s"
}

if [ "${VORLITH_SANITIZERS:-1}" != "0" ]; then
    run_asan_stage && run_fuzz_stage
    run_tsan_stage
fi

print_tally
[ "$total_failed" -eq 0 ] && [ "$total_passed" -gt 0 ]
