#!/usr/bin/env bash
# Builds everything (warnings are errors) and runs every test with CTest.
# Usage: scripts/test.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
jobs="$(nproc)"
cmake -S . -B "$build" -DCORVESSA_WERROR=ON
cmake --build "$build" -j "$jobs"
# A test that fails is run once more: a few real-process tests follow a live
# sensor clock and can lose a race on an overloaded machine; one that fails
# twice in a row fails the run.
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300 --repeat until-pass:2
