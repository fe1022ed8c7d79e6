# Counting a ctest run's results; sourced by scripts/test.sh.
#
# ctest's own summary line counts a skipped test as passed. A skipped test
# (GoogleTest's GTEST_SKIP, or a SKIP_RETURN_CODE) is listed under "The
# following tests did not run:" with "(Skipped)", a disabled one with
# "(Disabled)" (and left out of ctest's total). GoogleTest writes the reason
# of a skip after a "file:line: Skipped" line of the test's output, which
# ctest keeps in Testing/Temporary/LastTest.log, passing tests included.

total_passed=${total_passed:-0}
total_failed=${total_failed:-0}
total_skipped=${total_skipped:-0}
skipped_tests=${skipped_tests:-}

# The reason each skipped test of the last ctest run in a build folder gave,
# as lines "name<TAB>reason".
skip_reasons() {
    awk '
        /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); grab = 0; next }
        grab && /^\[  SKIPPED \]/ { grab = 0; next }
        grab {
            line = $0
            gsub(/^[ \t]+|[ \t]+$/, "", line)
            if (line != "")
                reason[name] = reason[name] == "" ? line : reason[name] " " line
            next
        }
        /:[0-9]+: Skipped$/ { grab = 1; if (!(name in reason)) reason[name] = ""; next }
        END { for (n in reason) print n "\t" reason[n] }
    ' "$1/Testing/Temporary/LastTest.log" 2>/dev/null
}

# tally_ctest CONSOLE_LOG BUILD_DIR: adds the counts of the ctest run whose
# console output is CONSOLE_LOG to total_passed, total_failed and
# total_skipped, and its skipped tests, with their reasons, to skipped_tests
# (one "  [BUILD_DIR] name: reason" line each). A run without a summary
# counts as one failure.
tally_ctest() {
    local log=$1 dir=$2
    local at
    at=$(grep -n -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 | cut -d: -f1)
    if [ -z "$at" ]; then
        echo "ctest in $dir gave no summary"
        total_failed=$((total_failed + 1))
        return
    fi
    local summary failed total
    summary=$(sed -n "${at}p" "$log")
    failed=$(echo "$summary" | sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/')
    total=$(echo "$summary" | sed -E 's/.* failed out of ([0-9]+).*/\1/')

    # The list after the summary: "<number> - <name> (Skipped)".
    local not_run
    not_run=$(tail -n "+$at" "$log" \
        | sed -n '/^The following tests did not run:/,/^[[:space:]]*$/p' \
        | sed -n -E 's/^[[:space:]]*[0-9]+ - (.*) \((Skipped|Disabled)\)[[:space:]]*$/\2\t\1/p')
    local skipped=0 disabled=0
    if [ -n "$not_run" ]; then
        skipped=$(printf '%s\n' "$not_run" | grep -c '^Skipped')
        disabled=$(printf '%s\n' "$not_run" | grep -c '^Disabled')
        local reasons kind name reason
        reasons=$(skip_reasons "$dir")
        while IFS=$'\t' read -r kind name; do
            if [ "$kind" = Disabled ]; then
                reason="disabled"
            else
                reason=$(printf '%s\n' "$reasons" | awk -F '\t' -v n="$name" '$1 == n { print $2; exit }')
                [ -n "$reason" ] || reason="no reason given"
            fi
            skipped_tests+="  [${dir#"${root:-}/"}] $name: $reason"$'\n'
        done <<<"$not_run"
    fi
    total_passed=$((total_passed + total - failed - skipped))
    total_failed=$((total_failed + failed))
    total_skipped=$((total_skipped + skipped + disabled))
}

# The skipped tests, then the final line, alone: "N passed, M failed, K skipped".
print_tally() {
    if [ -n "$skipped_tests" ]; then
        echo "Skipped tests:"
        printf '%s' "$skipped_tests"
    fi
    echo "${total_passed} passed, ${total_failed} failed, ${total_skipped} skipped"
}
