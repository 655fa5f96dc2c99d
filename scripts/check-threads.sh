#!/usr/bin/env bash
# ThreadSanitizer: builds the processor with clang-22 -fsanitize=thread on JUCE 8 (from
# ../shared/juce8) into ${1:-build-tsan} and runs a host-like stress: audio on one thread,
# the editor opened and closed, programs switched and state saved and restored on the message
# thread, parameters automated from a third. Exits non-zero on any report. Outside CI.
# Environment: JOBS (default nproc), STRESS_SECONDS (default 60),
#   JUCE8_ARCHIVE (default ../shared/juce8/JUCE-8.0.12.tar.xz).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=lib/clang-juce8-build.sh
source scripts/lib/clang-juce8-build.sh
build="$(realpath -m "${1:-build-tsan}")"
jobs="${JOBS:-$(nproc)}"
[ -f "$juce8_archive" ] || { echo "no JUCE 8 archive at $juce8_archive" >&2; exit 1; }
require_clang22

configure_clang_juce8_build "$build" thread
cmake --build "$build" -j"$jobs" --target kettleburn_thread_stress
echo "Stress: ${STRESS_SECONDS:-60} s"
TSAN_OPTIONS="halt_on_error=0 exitcode=66 ${TSAN_OPTIONS:-}" \
    "$build/tests/threads/kettleburn_thread_stress" "${STRESS_SECONDS:-60}"
