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
# shellcheck source=lib/clang-juce8-build.sh
source scripts/lib/clang-juce8-build.sh
build="$(realpath -m "${1:-build-check}")"
jobs="${JOBS:-$(nproc)}"

if [ ! -f "$juce8_archive" ]; then
    echo "Checking build skipped: no JUCE 8 archive at $juce8_archive"
    exit 0
fi
require_clang22

echo "Configuring the checking build into $build (clang-22, ASan + UBSan, $(basename "$juce8_archive" .tar.xz))"
# shellcheck disable=SC2086 # extra cmake arguments
configure_clang_juce8_build "$build" address,undefined -DKETTLEBURN_FUZZ=ON ${KETTLEBURN_CHECKING_CMAKE_ARGS:-}
echo "Building with $jobs jobs"
cmake --build "$build" -j"$jobs"
