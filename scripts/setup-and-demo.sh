#!/usr/bin/env bash
# From a fresh Debian machine to rendered drums: installs the packages the build needs
# (apt-get, only those missing), configures and builds in ${BUILD_DIR:-build}, runs the demo.
set -euo pipefail

cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build}"
# What the demo needs; BUILD_TARGETS=all builds the plug-in, the tests and the benchmarks too.
targets="${BUILD_TARGETS:-kettleburn-render kettleburn-drumloop}"

run() {
    printf '+'
    printf ' %q' "$@"
    printf '\n'
    "$@"
}

run bash scripts/install-deps.sh

echo "== Configuring and building in $build_dir"
run cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release
if [[ "$targets" == all ]]; then
    run cmake --build "$build_dir"
else
    # shellcheck disable=SC2086 # a list of targets
    run cmake --build "$build_dir" --target $targets
fi

BUILD_DIR="$build_dir" run scripts/demo.sh
