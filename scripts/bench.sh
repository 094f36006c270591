#!/usr/bin/env bash
# Builds the benchmarks with optimisation and runs every one of them.
# Usage: scripts/bench.sh [BUILD_DIR] [extra Google Benchmark flags...]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-bench}"
shift || true
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCORVESSA_BUILD_TESTS=OFF
cmake --build "$build" -j "$(nproc)"
for bench in "$build"/bin/*_bench; do
  echo "== $(basename "$bench")"
  "$bench" "$@"
done
