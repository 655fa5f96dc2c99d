#!/usr/bin/env bash
# Configures and builds everything (plug-in formats, tests, tools, benchmarks) into ${BUILD_DIR:-build}.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build}"

echo "Configuring into $build_dir"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release
echo "Building with $(nproc) jobs"
cmake --build "$build_dir" -j"$(nproc)"
