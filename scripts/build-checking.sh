#!/usr/bin/env bash
# The checking build: clang-22 with AddressSanitizer and UndefinedBehaviorSanitizer (no
# recovery) on JUCE 8, unpacked from ../shared/juce8 into the build folder. Builds the unit,
# processor and render tests and the fuzz targets, nothing else (no plug-in formats, no
# benchmarks); their CTest tests carry the label sanitize and the prefix "sanitize.".
# usage: scripts/build-checking.sh [BUILD_DIR (build-check)]
# Exits 0 with a message, building nothing, when the JUCE 8 archive is not there.
# Environment: JOBS (default nproc), JUCE8_ARCHIVE (default ../shared/juce8/JUCE-8.0.12.tar.xz).
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(realpath -m "${1:-build-check}")"
archive="${JUCE8_ARCHIVE:-../shared/juce8/JUCE-8.0.12.tar.xz}"
jobs="${JOBS:-$(nproc)}"

if [ ! -f "$archive" ]; then
    echo "Checking build skipped: no JUCE 8 archive at $archive"
    exit 0
fi
for tool in clang-22 clang++-22; do
    command -v "$tool" > /dev/null || { echo "$tool not found: run scripts/install-deps.sh" >&2; exit 1; }
done

juce="$build/$(basename "$archive" .tar.xz)"
if [ ! -f "$juce/CMakeLists.txt" ]; then
    echo "Unpacking $archive into $build"
    mkdir -p "$build"
    tar -xJf "$archive" -C "$build"
fi

echo "Configuring the checking build into $build (clang-22, ASan + UBSan, $(basename "$juce"))"
# -O1, as the sanitizers' authors advise: it compiles in far less time than -O3 and keeps
# the reports' stacks readable.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER=clang-22 -DCMAKE_CXX_COMPILER=clang++-22 \
    -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" \
    -DKETTLEBURN_JUCE8_SOURCE="$juce" \
    -DKETTLEBURN_CHECKING_BUILD=ON -DKETTLEBURN_SANITIZERS=address,undefined -DKETTLEBURN_FUZZ=ON \
    -DKETTLEBURN_WINDOWS_CHECKS=OFF ${KETTLEBURN_CHECKING_CMAKE_ARGS:-}
echo "Building with $jobs jobs"
cmake --build "$build" -j"$jobs"
