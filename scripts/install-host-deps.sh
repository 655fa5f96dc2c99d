#!/usr/bin/env bash
# Installs the real hosts the daw tests run (only what is missing): Ardour 7 (headless
# ardour7-lua and ardour7-export), jalv, a JACK server for it and xdotool to drag a knob.
set -euo pipefail
# shellcheck source=lib/install-packages.sh
source "$(dirname "$0")/lib/install-packages.sh"

install_missing_packages host ardour jalv jackd2 xdotool
