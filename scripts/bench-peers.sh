#!/usr/bin/env bash
# Installs the peer plug-ins from Debian, builds, makes the drum loop and runs the side-by-side
# benchmark pinned to one core. Extra arguments go to the benchmark (e.g. --rounds 5, --cpu 2).
# Numbers are only comparable within one run; run it on a quiet machine.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=lib/install-packages.sh
source scripts/lib/install-packages.sh
build_dir="${BUILD_DIR:-build}"

install_missing_packages peer calf-plugins lsp-plugins-lv2 x42-plugins zam-plugins mda-lv2 swh-lv2

bash scripts/install-deps.sh
BUILD_DIR="$build_dir" bash scripts/build.sh

loop="$build_dir/bench/peers/bench-loop.wav"
echo "Making the drum loop $loop"
"$build_dir/tools/render/kettleburn-drumloop" -o "$loop" --force

cpu="$(($(nproc) - 1))"
echo "Running the side-by-side benchmark on core $cpu"
taskset -c "$cpu" "$build_dir/bench/peers/kettleburn_bench_peers" --loop "$loop" --cpu "$cpu" "$@"
