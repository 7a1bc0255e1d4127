#!/usr/bin/env bash
# Builds the benchmarks optimised and runs them; arguments go to the benchmark binary.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DNABRIX_TESTS=OFF -DNABRIX_BENCH=ON >/dev/null
cmake --build build-bench --parallel "$(nproc)" --target nabrix_bench
exec build-bench/bench/nabrix_bench "$@"
