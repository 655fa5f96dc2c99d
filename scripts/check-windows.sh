#!/usr/bin/env bash
# Checks the Windows cross build on this machine: the bundle's entry points and imports, the
# host check under Wine, and the Windows render against the Linux build's on the same input.
#
# usage: scripts/check-windows.sh [--step=STEP] [WINDOWS_BUILD (build-win)] [LINUX_BUILD (build)]
#   steps: prefix, reference, exports, host-check, compare, all (the default: these five),
#   editor (optional: opens the editor under Wine on a private Xvfb display, via xvfb-run),
#   install, installed-host-check, uninstall (the installer from scripts/package.sh --windows).
#   The Linux build must have built Kettleburn_VST3, kettleburn-host-check and
#   kettleburn-param-dump; nothing else of it is used.
# Environment: KETTLEBURN_COMPARE_TOOL (default <WINDOWS_BUILD>/checks/kettleburn-compare-float32),
#   KETTLEBURN_COMPARE_TOLERANCE and KETTLEBURN_COMPARE_RMS_TOLERANCE (absolute; default the tool's).
set -euo pipefail
cd "$(dirname "$0")/.."

step=all
if [[ "${1:-}" == --step=* ]]; then
    step="${1#--step=}"
    shift
fi
win_build="$(realpath -m "${1:-build-win}")"
linux_build="$(realpath -m "${2:-build}")"

wine64=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
out="$win_build/windows-checks"
bundle_dll="$win_build/plugin/Kettleburn_artefacts/Release/VST3/Kettleburn.vst3/Contents/x86_64-win/Kettleburn.vst3"
host_check_exe="$win_build/tools/host-check/kettleburn-host-check_artefacts/Release/kettleburn-host-check.exe"
linux_bundle="$linux_build/plugin/Kettleburn_artefacts/Release/VST3/Kettleburn.vst3"
linux_host_check="$linux_build/tools/host-check/kettleburn-host-check_artefacts/Release/kettleburn-host-check"
linux_param_dump="$linux_build/tools/param-dump/kettleburn-param-dump"
compare_tool="${KETTLEBURN_COMPARE_TOOL:-$win_build/checks/kettleburn-compare-float32}"

# A private prefix in the build folder; Wine's own debug chatter off.
export WINEPREFIX="$win_build/wine"
export WINEDEBUG=-all
export WINEARCH=win64
export WINESERVER="$wineserver"
# No Mono or Gecko installer prompts (the checks need neither), and no menu entries.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# Whatever Wine and its OpenGL driver keep per user stays in the build folder too.
export XDG_CACHE_HOME="$win_build/wine-home/cache"
export XDG_CONFIG_HOME="$win_build/wine-home/config"
export XDG_DATA_HOME="$win_build/wine-home/data"

mkdir -p "$out"

fail() {
    echo "FAIL  $*"
    exit 1
}

need_file() {
    [ -e "$1" ] || fail "missing $1 ($2)"
}

# Wine's Z: drive is the Unix root.
windows_path() {
    printf 'Z:%s' "${1//\//\\}"
}

run_wine() {
    local status=0
    "$wine64" "$@" || status=$?
    # Waits for the server to go so no process outlives the check.
    "$wineserver" -w || true
    return "$status"
}

step_prefix() {
    echo "Wine prefix: $WINEPREFIX"
    [ -x "$wine64" ] || fail "$wine64 not found: install wine64"
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        run_wine wineboot --init
    fi
    [ -f "$WINEPREFIX/system.reg" ] || fail "wineboot did not create the prefix"
    echo "ok    Wine prefix ready ($("$wine64" --version))"
    "$wineserver" -w || true
}

step_reference() {
    need_file "$linux_param_dump" "build kettleburn-param-dump in the Linux build"
    need_file "$linux_host_check" "build kettleburn-host-check in the Linux build"
    need_file "$linux_bundle" "build Kettleburn_VST3 in the Linux build"
    "$linux_param_dump" "$out/expected-parameters.txt"
    echo "Expected parameters: $(grep -c . "$out/expected-parameters.txt")"
    "$linux_host_check" "$linux_bundle" --expect-params="$out/expected-parameters.txt" \
        --write-output="$out/linux-render.f32" > "$out/linux-host-check.log"
    need_file "$out/linux-render.f32" "the Linux host check wrote no render"
    echo "ok    Linux reference render: $(stat -c %s "$out/linux-render.f32") bytes"
}

# Only DLLs that come with Windows; a MinGW runtime DLL (libstdc++, libgcc_s, libwinpthread)
# or a codec DLL would have to ship beside the plug-in.
system_dll_pattern='^(advapi32|comctl32|comdlg32|crypt32|d2d1|d3d11|dwrite|dxgi|gdi32|imm32|kernel32|msvcrt|ole32|oleaut32|opengl32|rpcrt4|setupapi|shell32|shlwapi|user32|uxtheme|version|winhttp|wininet|winmm|ws2_32|wsock32|dwmapi|dbghelp|bcrypt)\.dll$'

check_imports() {
    local file="$1" imports foreign
    imports="$(x86_64-w64-mingw32-objdump -p "$file" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)"
    echo "$(basename "$file") imports: $(echo $imports)"
    foreign="$(echo "$imports" | grep -Ev "$system_dll_pattern" || true)"
    [ -z "$foreign" ] || fail "$(basename "$file") needs DLLs that do not come with Windows: $(echo $foreign)"
}

step_exports() {
    need_file "$bundle_dll" "run scripts/build-windows.sh"
    need_file "$host_check_exe" "run scripts/build-windows.sh"
    echo "Bundle: ${bundle_dll#$win_build/}, $(stat -c %s "$bundle_dll") bytes"
    x86_64-w64-mingw32-objdump -f "$bundle_dll" | grep -q 'file format pei-x86-64' \
        || fail "the bundle's binary is not a 64-bit Windows DLL"
    local exports
    exports="$(x86_64-w64-mingw32-objdump -p "$bundle_dll" \
        | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\s*\[ *[0-9]*\] //p' | sort | tr '\n' ' ')"
    echo "Exports: $exports"
    [ "$exports" = "ExitDll GetPluginFactory InitDll " ] || fail "the DLL must export exactly ExitDll, GetPluginFactory and InitDll"
    check_imports "$bundle_dll"
    check_imports "$host_check_exe"
    echo "ok    entry points and imports"
}

step_host_check() {
    need_file "$host_check_exe" "run scripts/build-windows.sh"
    need_file "$bundle_dll" "run scripts/build-windows.sh"
    need_file "$out/expected-parameters.txt" "run the reference step first"
    rm -f "$out/windows-render.f32"
    # JUCE 7 on Windows loads a VST3 from the DLL inside the bundle, not from the bundle folder.
    local status=0
    run_wine "$host_check_exe" "$(windows_path "$bundle_dll")" \
        --expect-params="$(windows_path "$out/expected-parameters.txt")" \
        --write-output="$(windows_path "$out/windows-render.f32")" > "$out/windows-host-check.raw" || status=$?
    tr -d '\r' < "$out/windows-host-check.raw" | tee "$out/windows-host-check.log"
    [ "$status" -eq 0 ] || fail "the host check under Wine exited with $status"
    need_file "$out/windows-render.f32" "the Windows host check wrote no render"
}

step_compare() {
    need_file "$compare_tool" "run scripts/build-windows.sh"
    need_file "$out/linux-render.f32" "run the reference step first"
    need_file "$out/windows-render.f32" "run the host-check step first"
    local tolerance=()
    [ -n "${KETTLEBURN_COMPARE_TOLERANCE:-}" ] && tolerance+=(--tolerance="$KETTLEBURN_COMPARE_TOLERANCE")
    [ -n "${KETTLEBURN_COMPARE_RMS_TOLERANCE:-}" ] && tolerance+=(--rms-tolerance="$KETTLEBURN_COMPARE_RMS_TOLERANCE")
    "$compare_tool" "$out/linux-render.f32" "$out/windows-render.f32" "${tolerance[@]}"
}

# The installer, as users run it: silent install, the host check on the installed bundle, and
# the uninstaller registered with Add/Remove Programs, silent too.
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\BrenmoorKettleburn'
installed_bundle="$WINEPREFIX/drive_c/Program Files/Common Files/VST3/Kettleburn.vst3"
uninstaller_dir="$WINEPREFIX/drive_c/Program Files/Brenmoor Studio"

registry_value() {
    "$wine64" reg query "$uninstall_key" /v "$1" 2> /dev/null | tr -d '\r' \
        | sed -n "s/^ *$1 *REG_[A-Z_]* *//p"
}

step_install() {
    local setup
    setup="$(find "$win_build/packages" -maxdepth 1 -name 'Kettleburn-*-win64-setup.exe' 2> /dev/null | sort | tail -n 1)"
    [ -n "$setup" ] || fail "no installer in $win_build/packages: run scripts/package.sh --windows"
    need_file "$bundle_dll" "run scripts/build-windows.sh"
    echo "Installer: ${setup#$win_build/}, $(stat -c %s "$setup") bytes"
    run_wine "$setup" /S || fail "the silent install exited with $?"
    [ -d "$installed_bundle" ] || fail "no bundle in C:\Program Files\Common Files\VST3 after the install"
    diff -r "$win_build/plugin/Kettleburn_artefacts/Release/VST3/Kettleburn.vst3" "$installed_bundle" \
        || fail "the installed bundle differs from the built one"
    echo "ok    silent install: Kettleburn.vst3 in C:\Program Files\Common Files\VST3, as built"
    local name version quiet
    name="$(registry_value DisplayName)"
    version="$(registry_value DisplayVersion)"
    quiet="$(registry_value QuietUninstallString)"
    echo "Add/Remove Programs: $name $version, quiet uninstall: $quiet"
    [ "$name" = "Brenmoor Kettleburn" ] || fail "the Add/Remove Programs entry is missing or misnamed"
    [ "$version" = "$(basename "$setup" | sed 's/^Kettleburn-\(.*\)-win64-setup\.exe$/\1/')" ] \
        || fail "the entry's version does not match the installer's"
    [[ "$quiet" == *'" /S' ]] || fail "the entry has no silent uninstall command"
    echo "ok    Add/Remove Programs entry with its uninstaller"
}

step_installed_host_check() {
    need_file "$host_check_exe" "run scripts/build-windows.sh"
    need_file "$out/expected-parameters.txt" "run the reference step first"
    local dll="$installed_bundle/Contents/x86_64-win/Kettleburn.vst3"
    need_file "$dll" "run the install step first"
    local status=0
    run_wine "$host_check_exe" 'C:\Program Files\Common Files\VST3\Kettleburn.vst3\Contents\x86_64-win\Kettleburn.vst3' \
        --expect-params="$(windows_path "$out/expected-parameters.txt")" > "$out/installed-host-check.raw" || status=$?
    tr -d '\r' < "$out/installed-host-check.raw" | tee "$out/installed-host-check.log"
    [ "$status" -eq 0 ] || fail "the host check of the installed bundle exited with $status"
}

step_uninstall() {
    local quiet uninstaller
    quiet="$(registry_value QuietUninstallString)"
    [ -n "$quiet" ] || fail "no Add/Remove Programs entry: run the install step first"
    # What Add/Remove Programs runs: the quoted uninstaller, then its arguments.
    uninstaller="$(sed -n 's/^"\([^"]*\)" \/S$/\1/p' <<< "$quiet")"
    [ -n "$uninstaller" ] || fail "cannot read the uninstaller from: $quiet"
    run_wine "$uninstaller" /S || fail "the silent uninstall exited with $?"
    [ ! -e "$installed_bundle" ] || fail "the bundle is still there: $(find "$installed_bundle" | head -n 5)"
    [ ! -e "$uninstaller_dir" ] || fail "files left behind: $(find "$uninstaller_dir" | head -n 5)"
    "$wine64" reg query "$uninstall_key" > /dev/null 2>&1 && fail "the Add/Remove Programs entry is still there"
    "$wineserver" -w || true
    echo "ok    silent uninstall removed the bundle, the uninstaller and the entry"
}

# Without a display JUCE 7 crashes in its display code under Wine, so the editor gets Xvfb.
step_editor() {
    need_file "$host_check_exe" "run scripts/build-windows.sh"
    need_file "$bundle_dll" "run scripts/build-windows.sh"
    command -v xvfb-run > /dev/null || fail "xvfb-run not found: install xvfb and xauth"
    local status=0
    # The prefix is the build's own, so its application-data folder can take the cached versions list.
    xvfb-run -a -s "-screen 0 1280x800x24" "$wine64" "$host_check_exe" "$(windows_path "$bundle_dll")" --editor \
        --update-badge="$(windows_path "$out/update-home")" > "$out/windows-editor.raw" 2>&1 || status=$?
    "$wineserver" -w || true
    tr -d '\r' < "$out/windows-editor.raw" | tee "$out/windows-editor.log"
    [ "$status" -eq 0 ] || fail "the editor check under Wine exited with $status"
    grep -q '^Editor: ' "$out/windows-editor.log" || fail "the host check opened no editor"
}

case "$step" in
    prefix) step_prefix ;;
    reference) step_reference ;;
    exports) step_exports ;;
    host-check) step_host_check ;;
    compare) step_compare ;;
    editor) step_editor ;;
    install) step_install ;;
    installed-host-check) step_installed_host_check ;;
    uninstall) step_uninstall ;;
    all)
        step_prefix
        step_reference
        step_exports
        step_host_check
        step_compare
        ;;
    *) fail "unknown step $step" ;;
esac
