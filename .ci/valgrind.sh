#!/usr/bin/env bash
# Both whole gtest binaries, the module's (lifecycle: load, configure twice,
# cloak, unload, reload; loader refusals; known answers; host services; ...)
# and the tool's (workers, batch pool, searches, address scanner, ...), under
# valgrind memcheck: no error and no definite leak, in the normal build. Whole
# binaries, so that no renamed or new suite can drop out unnoticed.
# Uses build/ when it is a normal build with tests, else its own build-vg/.
# VALGRIND_FILTER, when set, picks tests with a gtest filter instead.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
filter=${VALGRIND_FILTER:-'*'}

cache=build/CMakeCache.txt
if [[ -f $cache ]] && grep -q '^CLOAK_BUILD_TESTS:BOOL=ON' "$cache" &&
    ! grep -q '^CLOAK_SANITIZE:BOOL=ON' "$cache" && ! grep -q '^CLOAK_BUILD_FUZZ:BOOL=ON' "$cache"; then
    build=build
else
    build="build-vg"
    cmake -S . -B "$build" -DCLOAK_BUILD_BENCH=OFF
fi
cmake --build "$build" -j"$jobs" --target cloak_md5_tests cloakctl_tests

# --keep-debuginfo: the tests close the module before the leak check at
# exit, and its frames would otherwise print as "???".
# --child-silent-after-fork: death tests and worker tests fork hundreds of
# children, each of which would print its own summary; what is checked is
# the test process itself, whose errors and leaks are reported as before.
status=0
ran=0
for binary in cloak_md5_tests cloakctl_tests; do
    log="$build/valgrind-$binary.log"
    valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite \
        --show-leak-kinds=definite --keep-debuginfo=yes --track-origins=yes --num-callers=30 \
        --child-silent-after-fork=yes \
        "$build/tests/$binary" --gtest_filter="$filter" 2>&1 | tee "$log" || status=$?
    if [[ $status -ne 0 ]]; then
        echo "valgrind: FAILED: a test of $binary failed or memcheck reported an error or a definite leak (log: $log)"
        exit 1
    fi
    count=$(sed -n 's/^\[==========\] \([0-9]*\) tests\{0,1\} from .* ran\..*/\1/p' "$log" | tail -1)
    ran=$((ran + ${count:-0}))
done
if [[ $ran -eq 0 ]]; then
    echo "valgrind: FAILED: the filter '$filter' selected no test"
    exit 1
fi
echo "valgrind: ${ran} passed, 0 failed (memcheck: no errors, no definite leaks)"
