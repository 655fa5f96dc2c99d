#!/usr/bin/env bash
# Renders a short drum loop, assembled from recorded drums, through a fresh Kettleburn
# instance (the Drum Slam engine at its defaults) and through the factory preset "Bus Slam".
# Expects the build in ${BUILD_DIR:-build}; writes audio and plots into ${DEMO_DIR:-demo-output}.
set -euo pipefail

cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build}"
demo_dir="${DEMO_DIR:-demo-output}"
render="$build_dir/tools/render/kettleburn-render"
drumloop="$build_dir/tools/render/kettleburn-drumloop"

for tool in "$render" "$drumloop"; do
    if [[ ! -x "$tool" ]]; then
        echo "demo: $tool is missing; build first (scripts/setup-and-demo.sh does everything)" >&2
        exit 1
    fi
done

run() {
    printf '+'
    printf ' %q' "$@"
    printf '\n'
    "$@"
}

echo "== Assembling an 8-second drum loop from the hydrogen-drumkits recordings"
run mkdir -p "$demo_dir"
run "$drumloop" -o "$demo_dir/drumloop.wav" --force

echo
echo "== A fresh instance: the Drum Slam engine with every control at its default"
run "$render" "$demo_dir/drumloop.wav" -o "$demo_dir/drumloop-default.wav" \
    --plot "$demo_dir/drumloop-default.png" --force

echo
echo "== The factory preset \"Bus Slam\""
run "$render" "$demo_dir/drumloop.wav" --preset "Bus Slam" -o "$demo_dir/drumloop-bus-slam.wav" \
    --plot "$demo_dir/drumloop-bus-slam.png" --force

echo
echo "== Done: listen to and look at the files in $demo_dir/"
ls -l "$demo_dir"
