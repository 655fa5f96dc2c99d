#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need (only what is missing);
# clang-22 and its runtimes are for the checking build (sanitizers, fuzzing).
set -euo pipefail
# shellcheck source=lib/install-packages.sh
source "$(dirname "$0")/lib/install-packages.sh"

packages=(
    cmake ninja-build g++ pkg-config dpkg-dev
    juce-modules-source
    libfreetype-dev libfontconfig1-dev fonts-dejavu-core libasound2-dev libcurl4-openssl-dev
    libflac-dev libvorbis-dev libogg-dev
    libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev libxrender-dev libxcomposite-dev libgl-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    liblilv-dev
    xvfb xauth x11-utils imagemagick hydrogen-drumkits
    clang-22 libclang-rt-22-dev xz-utils
)
install_missing_packages build "${packages[@]}"
