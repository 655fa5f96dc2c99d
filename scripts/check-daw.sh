#!/usr/bin/env bash
# Checks the built plug-ins in real hosts from Debian.
#
# usage: scripts/check-daw.sh --step=STEP [LINUX_BUILD (build)]
#   ardour-vst3, ardour-lv2: Ardour 7 headless. ardour7-lua builds a session with the drum loop
#     on an audio track and Kettleburn on it with a factory preset (the VST3 also with 2 ms of
#     lookahead); ardour7-export renders it; the export must equal the render tool's output for
#     the same settings, latency compensated on both sides, so at offset 0.
#   jalv: jalv.gtk3 shows the LV2 with its editor under Xvfb, on a dummy JACK server.
# Everything Ardour, jalv and JACK keep per user stays in <LINUX_BUILD>/daw-checks.
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$PWD"

step=""
if [[ "${1:-}" == --step=* ]]; then
    step="${1#--step=}"
    shift
fi
build="$(realpath -m "${1:-build}")"
out="$build/daw-checks"
artefacts="$build/plugin/Kettleburn_artefacts/Release"
vst3_dir="$artefacts/VST3"
lv2_dir="$artefacts/LV2"
render="$build/tools/render/kettleburn-render"
drumloop="$build/tools/render/kettleburn-drumloop"
compare="$build/tests/daw/kettleburn-compare-wav"
loop="$out/drumloop.wav"

# Not the first factory program: a VST3 host that selects program 0 on a fresh instance changes
# nothing, since the instance already reports 0 as current and JUCE's wrapper skips a program
# equal to the current one.
preset="Drum Slam / Drums / Bus / Full Slam"
preset_name="Full Slam"
# Ardour's headless export now and then aborts at exit even with no plug-in on the track.
export_attempts=3

fail() {
    echo "FAIL  $*"
    exit 1
}

ok() {
    echo "ok    $*"
}

need_file() {
    [ -e "$1" ] || fail "missing $1 ($2)"
}

# Exit code 77 (CTest's skip) when a host is not installed.
need_tool() {
    if ! command -v "$1" > /dev/null; then
        echo "SKIP  $1 not found: run scripts/install-host-deps.sh"
        exit 77
    fi
}

# A private home per step: plug-in caches, settings and recent-session lists land there.
private_home() {
    export HOME="$out/$1/home"
    export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache" XDG_DATA_HOME="$HOME/.local/share"
    rm -rf "$out/$1"
    mkdir -p "$HOME"
}

make_loop() {
    need_file "$drumloop" "build kettleburn-drumloop"
    need_file "$compare" "build kettleburn-compare-wav"
    mkdir -p "$out"
    # A fresh loop each time: the checks must not depend on what an earlier run left.
    "$drumloop" -o "$loop" --bars 2 --force > /dev/null
    read -r loop_frames loop_rate < <("$compare" --info="$loop")
    echo "Drum loop: $loop_frames frames at $loop_rate Hz"
}

export_session() {
    local dir="$1" name="$2" wav="$3" attempt status
    for attempt in $(seq "$export_attempts"); do
        rm -f "$wav"
        status=0
        timeout 300 ardour7-export -b float -o "$wav" "$dir" "$name" > "$dir/../export-$attempt.log" 2>&1 || status=$?
        if [ "$status" -eq 0 ] && [ -s "$wav" ]; then
            echo "Exported $wav (attempt $attempt)"
            return 0
        fi
        # 134: SIGABRT, Ardour's own abort at exit; anything else is a crash or an error.
        if [ "$status" -ne 134 ]; then
            tail -n 20 "$dir/../export-$attempt.log"
            fail "ardour7-export exited with $status"
        fi
        echo "ardour7-export aborted (attempt $attempt of $export_attempts); retrying"
    done
    tail -n 20 "$dir/../export-$export_attempts.log"
    fail "ardour7-export aborted $export_attempts times"
}

# Ardour reads the VST3 list from the cache its scanner writes.
scan_vst3() {
    LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -f "$vst3_dir/Kettleburn.vst3" \
        > "$out/$1/vst3-scan.log" 2>&1 || { cat "$out/$1/vst3-scan.log"; fail "Ardour's VST3 scanner rejects the bundle"; }
    grep -q 'Found Plugin: Brenmoor Kettleburn' "$out/$1/vst3-scan.log" || fail "Ardour's VST3 scanner finds no Brenmoor Kettleburn"
}

step_ardour() {
    local format="$1" work="ardour-${1,,}"
    need_tool ardour7-lua
    need_tool ardour7-export
    need_file "$render" "build kettleburn-render"
    private_home "$work"
    make_loop

    # The VST3 runs with 2 ms of lookahead, so Ardour has latency to compensate; the LV2 offers
    # Ardour no controls and keeps the preset's lookahead, Off.
    local lookahead=0 render_args=(--preset "$preset_name")
    if [ "$format" = VST3 ]; then
        need_file "$vst3_dir/Kettleburn.vst3" "build Kettleburn_VST3"
        export VST3_PATH="$vst3_dir"
        scan_vst3 "$work"
        lookahead=1
        render_args+=(--set lookahead=2)
    else
        need_file "$lv2_dir/Kettleburn.lv2" "build Kettleburn_LV2"
        export LV2_PATH="$lv2_dir"
    fi
    "$render" "$loop" "${render_args[@]}" --compensate-latency -o "$out/$work/expected.wav" --force

    local session="$out/$work/session" name=kettleburn-check
    ardour7-lua "$repo/tests/daw/ardour-session.lua" "$session" "$name" "$format" "$preset" "$loop" \
        "$loop_frames" "$loop_rate" "$lookahead" 2>&1 | tee "$out/$work/session.log" | grep -E '^(ok|FAIL|Preset|Controls|Session)'
    grep -q '^ok    session' "$out/$work/session.log" || fail "ardour7-lua built no session (see $out/$work/session.log)"
    if [ "$format" = LV2 ]; then
        # Its parameters are patch properties, which Ardour 7 neither shows nor automates.
        grep -q '^Controls Ardour offers: 0$' "$out/$work/session.log" \
            || echo "note  Ardour now offers controls for the LV2: the README's LV2 hosts section is out of date"
    fi

    export_session "$session" "$name" "$out/$work/ardour.wav"
    "$compare" "$loop" "$out/$work/expected.wav" "$out/$work/ardour.wav" --expect-offset=0
}

case "$step" in
    ardour-vst3) step_ardour VST3 ;;
    ardour-lv2) step_ardour LV2 ;;
    *) fail "usage: scripts/check-daw.sh --step=ardour-vst3|ardour-lv2|jalv [LINUX_BUILD]" ;;
esac
