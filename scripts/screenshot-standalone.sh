#!/usr/bin/env bash
# Runs the Standalone app on a private X display (Xvfb), captures the screen into
# <build>/test-output/standalone.png and stops the app again.
# Usage: scripts/screenshot-standalone.sh [build-dir]   (default: $BUILD_DIR or build)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${1:-${BUILD_DIR:-build}}"
app="$build_dir/plugin/Kettleburn_artefacts/Release/Standalone/Kettleburn"
out_dir="$build_dir/test-output"
out="$out_dir/standalone.png"

if [ ! -x "$app" ]; then
    echo "No Standalone app at $app: build the Kettleburn_Standalone target first" >&2
    exit 1
fi
mkdir -p "$out_dir"

# The first display number nobody holds.
display=90
while [ -e "/tmp/.X${display}-lock" ] || [ -e "/tmp/.X11-unix/X${display}" ]; do
    display=$((display + 1))
done

xvfb_pid=""
app_pid=""
settings_home="$(mktemp -d)"
cleanup() {
    if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; wait "$app_pid" 2>/dev/null || true; fi
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
    rm -rf "$settings_home"
}
trap cleanup EXIT

echo "Starting Xvfb on :$display"
Xvfb ":$display" -screen 0 1000x640x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do
    xdpyinfo -display ":$display" >/dev/null 2>&1 && break
    sleep 0.1
done
xdpyinfo -display ":$display" >/dev/null 2>&1 || { echo "Xvfb did not start" >&2; exit 1; }

# A throw-away HOME keeps the app's audio settings file out of the user's. A fresh fetch
# stamp there keeps the update check from going to the network.
mkdir -p "$settings_home/.config/Brenmoor Studio"
date +%s000 > "$settings_home/.config/Brenmoor Studio/rs.dat"
echo "Starting $app"
DISPLAY=":$display" HOME="$settings_home" "$app" >"$out_dir/standalone.log" 2>&1 &
app_pid=$!

echo "Waiting for the window"
for _ in $(seq 100); do
    if xwininfo -display ":$display" -root -tree 2>/dev/null | grep -q '"Brenmoor Kettleburn"'; then break; fi
    kill -0 "$app_pid" 2>/dev/null || { echo "The app exited early; see $out_dir/standalone.log" >&2; exit 1; }
    sleep 0.2
done
xwininfo -display ":$display" -root -tree | grep -q '"Brenmoor Kettleburn"' || { echo "No Brenmoor Kettleburn window appeared" >&2; exit 1; }
sleep 2 # the editor's first timer ticks and paints

kill -0 "$app_pid" 2>/dev/null || { echo "The app died after opening; see $out_dir/standalone.log" >&2; exit 1; }
import -display ":$display" -window root "$out"
echo "Saved $out"
