#!/usr/bin/env bash
# ThreadSanitizer: builds the processor with clang-22 -fsanitize=thread on JUCE 8 (from
# ../shared/juce8) into ${1:-build-tsan} and runs a host-like stress: audio on one thread,
# the editor opened and closed, programs switched and state saved and restored on the message
# thread, parameters automated from a third. Exits non-zero on any report. Outside CI.
# Environment: JOBS (default nproc), STRESS_SECONDS (default 60),
#   JUCE8_ARCHIVE (default ../shared/juce8/JUCE-8.0.12.tar.xz).
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(realpath -m "${1:-build-tsan}")"
archive="${JUCE8_ARCHIVE:-../shared/juce8/JUCE-8.0.12.tar.xz}"
jobs="${JOBS:-$(nproc)}"
[ -f "$archive" ] || { echo "no JUCE 8 archive at $archive" >&2; exit 1; }

juce="$build/$(basename "$archive" .tar.xz)"
if [ ! -f "$juce/CMakeLists.txt" ]; then
    mkdir -p "$build"
    tar -xJf "$archive" -C "$build"
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER=clang-22 -DCMAKE_CXX_COMPILER=clang++-22 \
    -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" \
    -DKETTLEBURN_JUCE8_SOURCE="$juce" -DKETTLEBURN_CHECKING_BUILD=ON -DKETTLEBURN_SANITIZERS=thread \
    -DKETTLEBURN_WINDOWS_CHECKS=OFF
cmake --build "$build" -j"$jobs" --target kettleburn_thread_stress
echo "Stress: ${STRESS_SECONDS:-60} s"
TSAN_OPTIONS="halt_on_error=0 exitcode=66 ${TSAN_OPTIONS:-}" \
    "$build/tests/threads/kettleburn_thread_stress" "${STRESS_SECONDS:-60}"
