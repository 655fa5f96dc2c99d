#!/usr/bin/env bash
# Installs the real hosts the daw tests run (only what is missing): Ardour 7 (headless
# ardour7-lua and ardour7-export), jalv, a JACK server for it and xdotool to drag a knob.
set -euo pipefail

packages=(ardour jalv jackd2 xdotool)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "All host packages are installed."
    exit 0
fi

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
start=$(date +%s)
$sudo apt-get update
# jackd2 asks about realtime priority; the default (no) is right for a test machine.
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
echo "Host packages installed in $(($(date +%s) - start)) s"
