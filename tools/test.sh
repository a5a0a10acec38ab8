#!/usr/bin/env bash
# Installs what the build and the tests need and this machine lacks, builds everything in
# the given build tree and runs every test.
# Usage: tools/test.sh [BUILD_DIR [cmake options...]]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh test
dir=${1:-build}
shift || true
cmake -S . -B "$dir" -G Ninja "$@"
cmake --build "$dir"
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" --timeout 300
