#!/usr/bin/env bash
# Builds a release of Nabrix and packs it as a Debian package in build-release/ (after the install script).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DNABRIX_TESTS=OFF -DNABRIX_BENCH=OFF >/dev/null
cmake --build build-release --parallel "$(nproc)"
(cd build-release && cpack -G DEB)
