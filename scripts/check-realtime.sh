#!/usr/bin/env bash
# RealtimeSanitizer: builds the processor with clang-22 -fsanitize=realtime on JUCE 8 (from
# ../shared/juce8) into ${1:-build-rtsan} and runs processBlock, declared nonblocking there,
# for every engine with the fixed stages on, odd block sizes, engine switches and lookahead
# changes between blocks. Exits non-zero on any report. It does not combine with ASan, so it
# is a configuration of its own, outside CI.
# Environment: JOBS (default nproc), JUCE8_ARCHIVE (default ../shared/juce8/JUCE-8.0.12.tar.xz).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=lib/clang-juce8-build.sh
source scripts/lib/clang-juce8-build.sh
build="$(realpath -m "${1:-build-rtsan}")"
jobs="${JOBS:-$(nproc)}"
[ -f "$juce8_archive" ] || { echo "no JUCE 8 archive at $juce8_archive" >&2; exit 1; }
require_clang22

# -Wno-function-effects: the compile-time effect analysis flags every call into JUCE and the
# engines, none of which carry the attribute; the run-time check is what counts here.
configure_clang_juce8_build "$build" realtime -DCMAKE_CXX_FLAGS=-Wno-function-effects -DKETTLEBURN_BUILD_TESTS=ON
cmake --build "$build" -j"$jobs" --target kettleburn_realtime_check
ctest --test-dir "$build" -L realtime --output-on-failure
