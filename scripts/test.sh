#!/usr/bin/env bash
# Installs what is missing, builds the Linux plug-in, tests and tools, the Windows VST3
# (cross-built with MinGW-w64, checked under Wine) and the checking build (clang-22 with
# sanitizers on JUCE 8), and runs every test of all three with one CTest run: the installers
# are built and checked there, and Ardour and jalv load the plug-ins.
# KETTLEBURN_WINDOWS=0 leaves the Windows build and its checks out, KETTLEBURN_CHECKING=0
# the checking build; KETTLEBURN_HOSTS=0 leaves Ardour and jalv uninstalled, so their checks
# skip. With ../shared beside the checkout, the validators come from ../shared/validators and
# JUCE 8 from ../shared/juce8; without it those tests are skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build}"
checking_dir="${CHECKING_BUILD_DIR:-build-check}"
validators=../shared/validators

bash scripts/install-deps.sh
if [ "${KETTLEBURN_HOSTS:-1}" = 1 ]; then
    bash scripts/install-host-deps.sh
fi
args="${KETTLEBURN_CMAKE_ARGS:-}"
if [ -d "$validators" ]; then
    args="$args -DKETTLEBURN_VALIDATORS_DIR=$(realpath "$validators")"
else
    echo "No $validators: the validate tests will report as skipped"
fi
if [ "${KETTLEBURN_WINDOWS:-1}" = 1 ]; then
    LINUX_BUILD_DIR="$build_dir" bash scripts/build-windows.sh build-win
    args="$args -DKETTLEBURN_WINDOWS_CHECKS=ON"
else
    args="$args -DKETTLEBURN_WINDOWS_CHECKS=OFF"
fi
if [ "${KETTLEBURN_CHECKING:-1}" = 1 ]; then
    bash scripts/build-checking.sh "$checking_dir"
    args="$args -DKETTLEBURN_CHECKING_BUILD_DIR=$(realpath -m "$checking_dir")"
fi
KETTLEBURN_CMAKE_ARGS="$args" BUILD_DIR="$build_dir" bash scripts/build.sh
echo "Running the tests"
ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)" "$@"
