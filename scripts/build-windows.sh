#!/usr/bin/env bash
# Cross-builds the 64-bit Windows VST3 and the Windows host check with MinGW-w64, into
# ${1:-build-win}: <build>/plugin/Kettleburn_artefacts/Release/VST3/Kettleburn.vst3.
# Installs the Debian packages it needs when missing; builds libpng and libjpeg-turbo for
# MinGW from Debian's source packages into <build>/deps. Nothing is kept outside <build>.
# Then configures and builds the checks (tests/windows) into <build>/checks; run them with
#   ctest --test-dir <build>/checks -L windows      (or scripts/check-windows.sh)
# Environment: JOBS (default nproc), LINUX_BUILD_DIR (the Linux build the checks compare
# with, default build).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=lib/install-packages.sh
source scripts/lib/install-packages.sh
repo="$PWD"
build="$(realpath -m "${1:-build-win}")"
linux_build="$(realpath -m "${LINUX_BUILD_DIR:-build}")"
jobs="${JOBS:-$(nproc)}"
deps="$build/deps"
prefix="$deps/prefix"
toolchain="$repo/cmake/toolchains/mingw-w64.cmake"

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

cross_build_packages=(
    cmake ninja-build g++ dpkg-dev
    juce-modules-source
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev
    wine64 nsis
)

# apt-get source needs deb-src entries: the same Debian archive the machine installs from.
enable_debian_sources() {
    if [ "$(apt-cache showsrc libpng1.6 2>/dev/null | grep -c '^Package:')" -gt 0 ]; then
        return
    fi
    local list=/etc/apt/sources.list.d/kettleburn-deb-src.sources
    echo "Adding deb-src entries for the Debian archive: $list"
    {
        local f
        for f in /etc/apt/sources.list.d/*.sources; do
            [ -e "$f" ] && [ "$f" != "$list" ] || continue
            awk 'BEGIN { RS = ""; ORS = "\n\n" }
                 /(^|\n)Types:[^\n]*deb-src/ { next }
                 /(^|\n)Types:[ \t]*deb/ && /(^|\n)URIs:[^\n]*debian/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f"
        done
    } | $sudo tee "$list" > /dev/null
    # One-line entries (sources.list) get a one-line deb-src twin.
    local oneline=/etc/apt/sources.list.d/kettleburn-deb-src.list
    { cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null || true; } \
        | sed -n 's/^[ \t]*deb[ \t]\+\(.*debian.*\)$/deb-src \1/p' | $sudo tee "$oneline" > /dev/null
    [ -s "$oneline" ] || $sudo rm -f "$oneline"
    [ -s "$list" ] || $sudo rm -f "$list"
    $sudo apt-get update
}

# The newest source first; if the mirror lacks it (security updates are not always
# mirrored), the release's own version.
fetch_source() {
    local package="$1" codename
    codename="$(. /etc/os-release && echo "$VERSION_CODENAME")"
    (cd "$deps/src" && { apt-get source "$package" || apt-get source "$package/$codename"; })
}

source_dir() {
    local dir
    dir="$(find "$deps/src" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | sort | tail -n 1)"
    [ -n "$dir" ] || { echo "no unpacked source for $1 in $deps/src" >&2; exit 1; }
    echo "$dir"
}

cross_cmake_build() {
    local name="$1" source="$2"
    shift 2
    cmake -S "$source" -B "$deps/build/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" "$@" > "$deps/$name.log"
    cmake --build "$deps/build/$name" -j"$jobs" >> "$deps/$name.log"
    cmake --install "$deps/build/$name" >> "$deps/$name.log"
}

build_codecs() {
    if [ -f "$prefix/.complete" ]; then
        echo "Codecs already built in $prefix"
        return
    fi
    echo "Building libpng and libjpeg-turbo for MinGW into $prefix"
    rm -rf "$deps"
    mkdir -p "$deps/src"
    enable_debian_sources
    fetch_source libpng1.6
    fetch_source libjpeg-turbo

    cross_cmake_build libpng "$(source_dir libpng1.6)" \
        -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_EXECUTABLES=OFF -DPNG_TESTS=OFF
    local jpeg_source
    jpeg_source="$(source_dir libjpeg-turbo)"
    # No SIMD: it needs an assembler the build does not otherwise use, and the plug-in only
    # decodes the odd embedded image.
    cross_cmake_build libjpeg "$jpeg_source" \
        -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF
    # As in Debian's libjpeg62-turbo-dev: JUCE includes jpeglib.h with JPEG_INTERNALS.
    cp "$jpeg_source/jpegint.h" "$prefix/include/"
    # JUCE includes jpeglib.h inside a namespace after windows.h and expects 'boolean' there;
    # libjpeg's Windows config skips the typedef once rpcndr.h has one. Both are unsigned
    # char, so declaring it unconditionally is the same type everywhere.
    sed -i '/^#ifndef __RPCNDR_H__/{N;N;s/^#ifndef __RPCNDR_H__[^\n]*\n\(typedef unsigned char boolean;\)\n#endif/\1/}' \
        "$prefix/include/jconfig.h"
    grep -q '^typedef unsigned char boolean;' "$prefix/include/jconfig.h" \
        || { echo "jconfig.h does not have the expected boolean typedef" >&2; exit 1; }
    touch "$prefix/.complete"
}

juce_cmake_dir() {
    dpkg -L juce-modules-source | grep -m 1 '/cmake/JUCE-[^/]*$'
}

start=$(date +%s)
install_missing_packages "Windows cross build" "${cross_build_packages[@]}"
build_codecs
codecs_done=$(date +%s)

echo "Configuring the Windows build into $build"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DJUCE_DIR="$(juce_cmake_dir)" \
    -DKETTLEBURN_WINDOWS_DEPS="$prefix" \
    -DKETTLEBURN_BUILD_TESTS=OFF -DKETTLEBURN_BUILD_BENCH=OFF
echo "Building with $jobs jobs"
cmake --build "$build" -j"$jobs" --target Kettleburn_VST3 kettleburn-host-check

echo "Configuring the Windows checks into $build/checks"
cmake -S "$repo/tests/windows" -B "$build/checks" -G Ninja \
    -DKETTLEBURN_WINDOWS_BUILD_DIR="$build" -DKETTLEBURN_LINUX_BUILD_DIR="$linux_build"
cmake --build "$build/checks" -j"$jobs"

end=$(date +%s)
echo "Windows VST3: $build/plugin/Kettleburn_artefacts/Release/VST3/Kettleburn.vst3"
echo "Built in $((end - start)) s (codecs $((codecs_done - start)) s, plug-in and host check $((end - codecs_done)) s)"
