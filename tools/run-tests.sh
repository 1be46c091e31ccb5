#!/bin/bash
# Every test, in three builds:
#   BUILD        unit tests on the simulated desktop, the executables through
#                pipes, and the X11 end-to-end tests on private X servers;
#                then the Debian package, built, checked by lintian and
#                installed into a fresh Debian root;
#   BUILD-asan   the unit and process tests again under AddressSanitizer and
#                UndefinedBehaviorSanitizer: any report fails the run;
#   BUILD-fuzz   the request and MCP fuzzers for FUZZ_TIME seconds each (default 60).
set -euo pipefail
build="$1"
jobs="$(nproc)"
root="$(pwd)"

# ctest's counts of one run: "passed failed".
counts() {
    sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\1 \2/p' "$1" | tail -1 |
        awk '{ print $2 - $1, $1 }'
}
passed=0
failed=0
tally() {
    set -- $(counts "$1")
    passed=$((passed + ${1:-0}))
    failed=$((failed + ${2:-0}))
}
summary() {
    echo "== all runs"
    echo "tests: $passed passed, $failed failed"
}
out="$(mktemp)"
trap 'rm -f "$out"' EXIT

echo "== tests ($build)"
status=0
# A test that fails is run once more, and fails the run only if it fails
# again: the desktops under test (headless shells, Wine) start slowly and
# now and then not at all on a loaded machine. Both runs show in the log.
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 600 --repeat until-pass:2) | tee "$out" || status=1
tally "$out"
[ "$status" -eq 0 ] || { summary; exit 1; }

echo "== Debian package ($build/packages), installed into a fresh Debian root"
if tools/make-package.sh "$build"; then
    passed=$((passed + 1))
    tests/package/deb_test.sh "$build" | tee "$out" || status=1
    passed=$((passed + $(grep -c '^ok - ' "$out" || true)))
    failed=$((failed + $(grep -c '^not ok - ' "$out" || true)))
    # A run that stopped before its checks still counts as a failure.
    if [ "$status" -ne 0 ] && ! grep -q '^not ok - ' "$out"; then failed=$((failed + 1)); fi
else
    failed=$((failed + 1))
    status=1
fi
[ "$status" -eq 0 ] || { summary; exit 1; }

echo "== tests under AddressSanitizer + UndefinedBehaviorSanitizer ($build-asan)"
cmake -S . -B "$build-asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDESKHAND_SANITIZE=ON -DDESKHAND_BENCH=OFF >/dev/null
cmake --build "$build-asan" -j "$jobs" >/dev/null
# The agent sends its standard error to /dev/null, so every report goes to
# files instead, from the tests and every agent they start.
logs="$root/$build-asan/sanitizer-logs"
rm -rf "$logs" && mkdir -p "$logs"
export ASAN_OPTIONS="log_path=$logs/asan:detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="log_path=$logs/ubsan:print_stacktrace=1:halt_on_error=1"
(cd "$build-asan" && ctest --output-on-failure -j "$jobs" --timeout 900 -L 'unit|process') | tee "$out" || status=1
tally "$out"
if [ -n "$(ls -A "$logs")" ]; then
    echo "sanitizer reports:"
    for f in "$logs"/*; do echo "--- $f"; cat "$f"; done
    status=1
fi
unset ASAN_OPTIONS UBSAN_OPTIONS
[ "$status" -eq 0 ] || { summary; exit 1; }

echo "== fuzzers ($build-fuzz)"
if tools/run-fuzz.sh "$build-fuzz" "${FUZZ_TIME:-60}"; then
    passed=$((passed + 1))
else
    failed=$((failed + 1))
    status=1
fi
summary
exit "$status"
