#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test with CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build}"

bash scripts/install-deps.sh
bash scripts/build.sh
echo "Running the tests"
ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)" "$@"
