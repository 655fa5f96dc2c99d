#!/usr/bin/env bash
# From a fresh Debian machine to rendered drums: installs the packages the build needs
# (apt-get, only those missing), configures and builds in ${BUILD_DIR:-build}, runs the demo.
set -euo pipefail

cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build}"
# What the demo needs; BUILD_TARGETS=all builds the plug-in, the tests and the benchmarks too.
targets="${BUILD_TARGETS:-kettleburn-render kettleburn-drumloop}"

packages=(
    cmake ninja-build g++ pkg-config
    juce-modules-source
    libfreetype-dev libfontconfig1-dev fonts-dejavu-core
    libasound2-dev libcurl4-openssl-dev
    libflac-dev libvorbis-dev libogg-dev
    libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev libxrender-dev libxcomposite-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    hydrogen-drumkits
)

run() {
    printf '+'
    printf ' %q' "$@"
    printf '\n'
    "$@"
}

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if (( ${#missing[@]} > 0 )); then
    echo "== Installing ${missing[*]}"
    sudo=()
    if [[ "$(id -u)" -ne 0 ]]; then
        sudo=(sudo)
    fi
    run "${sudo[@]}" apt-get update
    run "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
else
    echo "== Every package the build needs is installed"
fi

echo "== Configuring and building in $build_dir"
run cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release
if [[ "$targets" == all ]]; then
    run cmake --build "$build_dir"
else
    # shellcheck disable=SC2086 # a list of targets
    run cmake --build "$build_dir" --target $targets
fi

BUILD_DIR="$build_dir" run scripts/demo.sh
