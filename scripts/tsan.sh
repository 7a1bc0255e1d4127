#!/usr/bin/env bash
# Builds the tests of the ban files, the server ban files and the window's ban folder with ThreadSanitizer and runs
# them: a data race there fails the run. Reports from Qt's own code are listed in tests/tsan.supp; none of ours is ever
# listed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
tests=(tst_inifile tst_banstore tst_bantime tst_listip tst_banlist tst_filtertable)
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DNABRIX_TSAN=ON -DNABRIX_TESTS=ON -DNABRIX_BENCH=OFF \
    -DNABRIX_WERROR=ON >/dev/null
cmake --build build-tsan --parallel "$(nproc)" --target "${tests[@]}"
export QT_QPA_PLATFORM=offscreen
export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp halt_on_error=1 die_after_fork=0 second_deadlock_stack=1"
# A test whose forked child starts a thread cannot run under ThreadSanitizer, which does not follow a thread into a
# fork; the AddressSanitizer run has it. Each one is named in tests/tsan-skip.txt with the reason.
mapfile -t skipped < <(grep -v '^#' tests/tsan-skip.txt | cut -d' ' -f1 | sed '/^$/d')
failed=0
for test in "${tests[@]}"; do
    functions=()
    while read -r name; do
        name=${name%()}
        if [[ " ${skipped[*]} " != *" $test::$name "* ]]; then
            functions+=("$name")
        fi
    done < <("build-tsan/tests/$test" -functions)
    if ! "build-tsan/tests/$test" -silent "${functions[@]}"; then
        failed=1
    fi
done
exit $failed
