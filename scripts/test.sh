#!/usr/bin/env bash
# Installs what is missing, builds the Linux plug-in, tests and tools and the Windows VST3
# (cross-built with MinGW-w64, checked under Wine), and runs every test with CTest.
# KETTLEBURN_WINDOWS=0 leaves the Windows build and its checks out.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build}"

bash scripts/install-deps.sh
if [ "${KETTLEBURN_WINDOWS:-1}" = 1 ]; then
    LINUX_BUILD_DIR="$build_dir" bash scripts/build-windows.sh build-win
    export KETTLEBURN_CMAKE_ARGS="${KETTLEBURN_CMAKE_ARGS:-} -DKETTLEBURN_WINDOWS_CHECKS=ON"
else
    export KETTLEBURN_CMAKE_ARGS="${KETTLEBURN_CMAKE_ARGS:-} -DKETTLEBURN_WINDOWS_CHECKS=OFF"
fi
BUILD_DIR="$build_dir" bash scripts/build.sh
echo "Running the tests"
ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)" "$@"
