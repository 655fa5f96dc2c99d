#!/usr/bin/env bash
# RealtimeSanitizer: builds the processor with clang-22 -fsanitize=realtime on JUCE 8 (from
# ../shared/juce8) into ${1:-build-rtsan} and runs processBlock, declared nonblocking there,
# for every engine with the fixed stages on, odd block sizes, engine switches and lookahead
# changes between blocks. Exits non-zero on any report. It does not combine with ASan, so it
# is a configuration of its own, outside CI.
# Environment: JOBS (default nproc), JUCE8_ARCHIVE (default ../shared/juce8/JUCE-8.0.12.tar.xz).
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(realpath -m "${1:-build-rtsan}")"
archive="${JUCE8_ARCHIVE:-../shared/juce8/JUCE-8.0.12.tar.xz}"
jobs="${JOBS:-$(nproc)}"
[ -f "$archive" ] || { echo "no JUCE 8 archive at $archive" >&2; exit 1; }

juce="$build/$(basename "$archive" .tar.xz)"
if [ ! -f "$juce/CMakeLists.txt" ]; then
    mkdir -p "$build"
    tar -xJf "$archive" -C "$build"
fi
# -Wno-function-effects: the compile-time effect analysis flags every call into JUCE and the
# engines, none of which carry the attribute; the run-time check is what counts here.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER=clang-22 -DCMAKE_CXX_COMPILER=clang++-22 \
    -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" -DCMAKE_CXX_FLAGS=-Wno-function-effects \
    -DKETTLEBURN_JUCE8_SOURCE="$juce" -DKETTLEBURN_CHECKING_BUILD=ON -DKETTLEBURN_SANITIZERS=realtime \
    -DKETTLEBURN_BUILD_TESTS=ON -DKETTLEBURN_WINDOWS_CHECKS=OFF
cmake --build "$build" -j"$jobs" --target kettleburn_realtime_check
ctest --test-dir "$build" -L realtime --output-on-failure
