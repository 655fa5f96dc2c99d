#!/usr/bin/env bash
# Installs what is missing, builds the Linux plug-in, tests and tools and the Windows VST3
# (cross-built with MinGW-w64, checked under Wine), and runs every test with CTest: the
# installers are built and checked there, and Ardour and jalv load the plug-ins.
# KETTLEBURN_WINDOWS=0 leaves the Windows build and its checks out; KETTLEBURN_HOSTS=0 leaves
# Ardour and jalv uninstalled, so their checks skip.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build}"

bash scripts/install-deps.sh
if [ "${KETTLEBURN_HOSTS:-1}" = 1 ]; then
    bash scripts/install-host-deps.sh
fi
if [ "${KETTLEBURN_WINDOWS:-1}" = 1 ]; then
    LINUX_BUILD_DIR="$build_dir" bash scripts/build-windows.sh build-win
    export KETTLEBURN_CMAKE_ARGS="${KETTLEBURN_CMAKE_ARGS:-} -DKETTLEBURN_WINDOWS_CHECKS=ON"
else
    export KETTLEBURN_CMAKE_ARGS="${KETTLEBURN_CMAKE_ARGS:-} -DKETTLEBURN_WINDOWS_CHECKS=OFF"
fi
BUILD_DIR="$build_dir" bash scripts/build.sh
echo "Running the tests"
ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)" "$@"
