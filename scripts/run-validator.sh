#!/usr/bin/env bash
# Runs one prebuilt plug-in validator for CTest; exits 77 (reported as skipped) when the
# validator or what it needs is not on this machine.
# usage: scripts/run-validator.sh [--wine=PREFIX] [--xvfb] VALIDATOR ARGS...
set -euo pipefail

wine_prefix=""
xvfb=0
while [[ "${1:-}" == --* ]]; do
    case "$1" in
        --wine=*) wine_prefix="${1#--wine=}" ;;
        --xvfb) xvfb=1 ;;
        *) echo "unknown option $1" >&2; exit 2 ;;
    esac
    shift
done
validator="$1"
shift

skip() {
    echo "SKIPPED: $*"
    exit 77
}

[ -e "$validator" ] || skip "no validator at $validator (configure with -DKETTLEBURN_VALIDATORS_DIR=<folder with the prebuilt validators>, e.g. ../shared/validators)"

command=("$validator" "$@")
if [ -n "$wine_prefix" ]; then
    [ -x /usr/lib/wine/wine64 ] || skip "wine64 is not installed"
    [ -f "$wine_prefix/system.reg" ] || skip "no Wine prefix at $wine_prefix (the windows.wine_prefix test makes it)"
    export WINEPREFIX="$wine_prefix" WINEDEBUG=-all WINEARCH=win64 WINESERVER=/usr/lib/wine/wineserver64
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
    command=(/usr/lib/wine/wine64 "${command[@]}")
fi
if [ "$xvfb" = 1 ]; then
    command -v xvfb-run > /dev/null || skip "xvfb-run is not installed (Debian packages xvfb and xauth)"
    command=(xvfb-run -a -s "-screen 0 1280x800x24" "${command[@]}")
fi

echo "+ ${command[*]}"
status=0
"${command[@]}" || status=$?
if [ -n "$wine_prefix" ]; then
    /usr/lib/wine/wineserver64 -w || true
fi
exit "$status"
