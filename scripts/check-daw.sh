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

# A preset that moves many controls away from their defaults, Pound among them.
preset="Drum Slam / Drums / Bus / Full Slam"
preset_name="Full Slam"
# Ardour's headless export now and then aborts (heap corruption in its export channels, at the
# start or at exit), also with no plug-in on the track; more often on a loaded machine.
export_attempts=8
# A 4 s session exports in about 10 s, 25 s on two busy cores.
export_timeout=90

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
        timeout "$export_timeout" ardour7-export -b float -o "$wav" "$dir" "$name" > "$dir/../export-$attempt.log" 2>&1 || status=$?
        if [ "$status" -eq 0 ] && [ -s "$wav" ]; then
            echo "Exported $wav (attempt $attempt)"
            return 0
        fi
        # 134: SIGABRT, Ardour's own abort at exit. 124: the timeout; Ardour's export now and
        # then deadlocks between its main and butler threads at the start of the export, with
        # the plug-in's threads idle. Anything else is a crash or an error.
        if [ "$status" -ne 134 ] && [ "$status" -ne 124 ]; then
            tail -n 20 "$dir/../export-$attempt.log"
            fail "ardour7-export exited with $status"
        fi
        echo "ardour7-export $( [ "$status" -eq 124 ] && echo "hung" || echo "aborted") (attempt $attempt of $export_attempts); retrying"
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
    timeout 300 ardour7-lua "$repo/tests/daw/ardour-session.lua" "$session" "$name" "$format" "$preset" "$loop" \
        "$loop_frames" "$loop_rate" "$lookahead" 2>&1 | tee "$out/$work/session.log" | grep -E '^(ok|FAIL|Preset|Program|Controls|Session)'
    grep -q '^ok    session' "$out/$work/session.log" || fail "ardour7-lua built no session (see $out/$work/session.log)"
    if [ "$format" = LV2 ]; then
        # Its parameters are patch properties, which Ardour 7 neither shows nor automates.
        grep -q '^Controls Ardour offers: 0$' "$out/$work/session.log" \
            || echo "note  Ardour now offers controls for the LV2: the README's LV2 hosts section is out of date"
    fi

    export_session "$session" "$name" "$out/$work/ardour.wav"
    "$compare" "$loop" "$out/$work/expected.wav" "$out/$work/ardour.wav" --expect-offset=0
}

# --- jalv ---------------------------------------------------------------------------------
lv2_uri() {
    sed -n 's/^<\(.*\)>$/\1/p;/a lv2:Plugin/q' "$lv2_dir/Kettleburn.lv2/manifest.ttl" | head -n 1
}

# The URI of the factory preset with this label, from the bundle's manifest.
lv2_preset_uri() {
    awk -v label="rdfs:label \"$1\" ;" '/^<.*>$/ { uri = substr($0, 2, length($0) - 2) } index($0, label) { print uri; exit }' \
        "$lv2_dir/Kettleburn.lv2/manifest.ttl"
}

free_display() {
    local display=90
    while [ -e "/tmp/.X${display}-lock" ] || [ -e "/tmp/.X11-unix/X${display}" ]; do
        display=$((display + 1))
    done
    echo "$display"
}

xvfb_pid=""
jack_pid=""
jalv_pid=""
stop_servers() {
    local pid
    for pid in "$jalv_pid" "$jack_pid" "$xvfb_pid"; do
        if [ -n "$pid" ]; then kill "$pid" 2> /dev/null || true; wait "$pid" 2> /dev/null || true; fi
    done
}

start_servers() {
    local display
    display="$(free_display)"
    Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp > "$work_dir/xvfb.log" 2>&1 &
    xvfb_pid=$!
    export DISPLAY=":$display"
    local _
    for _ in $(seq 50); do
        xdpyinfo > /dev/null 2>&1 && break
        sleep 0.1
    done
    xdpyinfo > /dev/null 2>&1 || fail "Xvfb did not start"

    # A private JACK server: its name keeps it apart from any other on the machine.
    export JACK_DEFAULT_SERVER="kettleburn-check-$$" JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1
    jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 512 > "$work_dir/jackd.log" 2>&1 &
    jack_pid=$!
    jack_wait -w -t 10 > /dev/null 2>&1 || { cat "$work_dir/jackd.log"; fail "the dummy JACK server did not start"; }
    echo "Xvfb on $DISPLAY, JACK server $JACK_DEFAULT_SERVER (dummy driver)"
}

# Runs jalv.gtk3 with the LV2's own UI in the background, dumping what passes between the
# plug-in and the UI, and waits for the editor's window.
start_jalv() {
    local log="$1"
    shift
    LV2_PATH="$lv2_dir" jalv.gtk3 -d "$@" "$(lv2_uri)" > "$log" 2>&1 &
    jalv_pid=$!
    local _
    for _ in $(seq 100); do
        xwininfo -root -tree 2> /dev/null | grep -q ' 920x520+' && break
        kill -0 "$jalv_pid" 2> /dev/null || { cat "$log"; fail "jalv exited before showing the editor"; }
        sleep 0.1
    done
    xwininfo -root -tree | grep -q ' 920x520+' || fail "jalv shows no 920 x 520 editor"
    # The editor's first timer ticks and paints.
    sleep 1.5
}

# The editor's absolute position: the innermost 920 x 520 window.
editor_origin() {
    xwininfo -root -tree | awk '/ 920x520\+/ { origin = $NF } END { print origin }' | sed 's/^+//; s/+/ /'
}

capture_editor() {
    local x y
    read -r x y < <(editor_origin)
    import -window root "$work_dir/screen.png"
    convert "$work_dir/screen.png" -crop "920x520+$x+$y" +repage "$1"
}

# How many of the image's pixels have exactly this colour.
colour_pixels() {
    convert "$1" -fill black +opaque "$2" -fill white -opaque "$2" -format '%[fx:round(mean*w*h)]' info:
}

# 920 x 520 = 478400 pixels. Measured on the Drum Slam page: panel 190000, background 41000,
# accent 1100 (logo, engine name, knob arcs).
check_editor_pixels() {
    local shot="$1" colours panel background accent
    colours="$(convert "$shot" -format '%k' info:)"
    panel="$(colour_pixels "$shot" '#13161F')"
    background="$(colour_pixels "$shot" '#0B0D14')"
    accent="$(colour_pixels "$shot" '#FFDF5E')"
    echo "Editor capture: $colours colours; pixels of panel $panel, background $background, accent $accent"
    [ "$colours" -gt 300 ] || fail "the editor capture has only $colours colours: nothing drawn"
    [ "$panel" -gt 120000 ] || fail "the editor's panel colour covers too little of the capture"
    [ "$background" -gt 20000 ] || fail "the editor's background colour covers too little of the capture"
    [ "$accent" -gt 400 ] || fail "too little accent colour (logo, engine name, knob arcs) in the capture"
}

# Pixels that differ between two captures within a region (WxH+X+Y of the editor).
changed_pixels() {
    convert "$1" -crop "$3" +repage "$work_dir/region-a.png"
    convert "$2" -crop "$3" +repage "$work_dir/region-b.png"
    compare -metric AE "$work_dir/region-a.png" "$work_dir/region-b.png" null: 2>&1 || true
}

step_jalv() {
    need_tool jalv.gtk3
    need_tool jackd
    need_tool Xvfb
    need_tool xdotool
    need_tool import
    need_file "$lv2_dir/Kettleburn.lv2" "build Kettleburn_LV2"
    private_home jalv
    work_dir="$out/jalv"
    trap stop_servers EXIT
    start_servers

    # The SLAM group's Pound knob, in editor coordinates: its region and a point to drag from.
    local pound_region="64x64+12+410" pound_x=44 pound_y=442 x y
    start_jalv "$work_dir/jalv-default.log"
    capture_editor "$work_dir/editor-default.png"
    check_editor_pixels "$work_dir/editor-default.png"
    kill -INT "$jalv_pid"
    wait "$jalv_pid" || fail "jalv did not end cleanly"
    jalv_pid=""

    # The host applies a preset; the editor must show its settings.
    local preset_uri
    preset_uri="$(lv2_preset_uri "$preset")"
    [ -n "$preset_uri" ] || fail "no preset \"$preset\" in the manifest"
    start_jalv "$work_dir/jalv-preset.log" -p "$preset_uri"
    jack_lsp | grep -q '^Brenmoor Kettleburn:' || fail "jalv has no JACK ports: no audio runs"
    capture_editor "$work_dir/editor-preset.png"
    check_editor_pixels "$work_dir/editor-preset.png"
    local changed
    changed="$(changed_pixels "$work_dir/editor-default.png" "$work_dir/editor-preset.png" "$pound_region")"
    echo "Pound knob after the host's preset: $changed pixels changed"
    [ "$changed" -gt 50 ] || fail "the host's preset does not show on the editor's Pound knob"
    ok "the preset the host applied shows in the editor"

    # A drag on the editor's knob must reach the host: jalv's dump shows the plug-in's patch:Set
    # messages, the first for the preset's value, later ones for the dragged values.
    read -r x y < <(editor_origin)
    xdotool mousemove $((x + pound_x)) $((y + pound_y)) sleep 0.2 mousedown 1 sleep 0.2 \
        mousemove $((x + pound_x)) $((y + pound_y - 20)) sleep 0.2 mousemove $((x + pound_x)) $((y + pound_y - 50)) sleep 0.3 \
        mouseup 1 sleep 0.8
    capture_editor "$work_dir/editor-dragged.png"
    changed="$(changed_pixels "$work_dir/editor-preset.png" "$work_dir/editor-dragged.png" "$pound_region")"
    echo "Pound knob after the drag: $changed pixels changed"
    [ "$changed" -gt 50 ] || fail "the drag did not move the editor's Pound knob"

    # Closing while JACK keeps running audio: jalv closes the UI, then deactivates the plug-in.
    kill -INT "$jalv_pid"
    local status=0
    wait "$jalv_pid" || status=$?
    jalv_pid=""
    [ "$status" -eq 0 ] || { tail -n 20 "$work_dir/jalv-preset.log"; fail "jalv exited with $status on closing"; }
    kill -0 "$jack_pid" 2> /dev/null || fail "the JACK server died with the plug-in"
    grep -Eiq 'segmentation|assert|double free|corrupt' "$work_dir/jalv-preset.log" && fail "jalv reported a crash on closing"
    ok "closing the editor while audio runs is clean"

    # jalv writes its dump buffered, so it is complete only now.
    local values
    values="$(grep -A1 'kettleburn:slPound>' "$work_dir/jalv-preset.log" | sed -n 's/.*patch:value "\([^"]*\)".*/\1/p' | tr '\n' ' ')"
    echo "Pound values the host saw: $values"
    read -r -a seen <<< "$values"
    [ "${#seen[@]}" -ge 2 ] || fail "the host saw no Pound change from the editor"
    awk -v first="${seen[0]}" -v last="${seen[-1]}" 'BEGIN { exit !(last > first + 5) }' \
        || fail "the host saw Pound go from ${seen[0]} to ${seen[-1]}, not up with the drag"
    ok "the editor's change reaches the host"
}

case "$step" in
    ardour-vst3) step_ardour VST3 ;;
    ardour-lv2) step_ardour LV2 ;;
    jalv) step_jalv ;;
    *) fail "usage: scripts/check-daw.sh --step=ardour-vst3|ardour-lv2|jalv [LINUX_BUILD]" ;;
esac
