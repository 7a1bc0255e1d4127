#!/usr/bin/env bash
# Builds Nabrix and starts it; arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNABRIX_TESTS=OFF -DNABRIX_BENCH=OFF >/dev/null
cmake --build build --parallel "$(nproc)"
exec build/src/nabrix "$@"
