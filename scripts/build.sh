#!/usr/bin/env bash
# Configures and builds everything (plug-in formats, tests, tools, benchmarks) into ${BUILD_DIR:-build}.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build}"

echo "Configuring into $build_dir"
# shellcheck disable=SC2086 # extra cmake arguments
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release ${KETTLEBURN_CMAKE_ARGS:-}
echo "Building with $(nproc) jobs"
cmake --build "$build_dir" -j"$(nproc)"
