#!/usr/bin/env bash
# Builds Nabrix with AddressSanitizer and UBSan and runs every test, headless.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DNABRIX_SANITIZE=ON -DNABRIX_TESTS=ON -DNABRIX_BENCH=ON -DNABRIX_WERROR=ON >/dev/null
cmake --build build-test --parallel "$(nproc)"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build-test --output-on-failure --timeout 600
