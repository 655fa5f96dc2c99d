#!/usr/bin/env bash
# The long runs at full length: every engine with one of its factory presets renders two hours
# of recorded drums with long silent gaps at 48 kHz (CI runs ten minutes of the same test).
# The checking build registers its own copies (prefix "sanitize."): those are left to CI.
# usage: scripts/long-run.sh [BUILD_DIR (build)]   Environment: LONG_RUN_SECONDS (7200), JOBS.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
binary="$build/tests/kettleburn_tests"
seconds="${LONG_RUN_SECONDS:-7200}"
[ -x "$binary" ] || { echo "no $binary: build the kettleburn_tests target first" >&2; exit 1; }

echo "Long runs: $seconds s of audio per engine, $(nproc) engines at a time"
KETTLEBURN_LONG_RUN_SECONDS="$seconds" ctest --test-dir "$build" -R '^EveryEngine/LongRun\.' \
    -j"${JOBS:-$(nproc)}" --timeout $((seconds * 2)) --output-on-failure
