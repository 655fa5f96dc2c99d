#!/usr/bin/env bash
# Checks the Debian package that scripts/package.sh builds: its file list and control fields,
# and, extracted into a temporary root, the VST3 and LV2 loaded by the host check from there and
# the render tool run from there.
#
# usage: scripts/check-package.sh --step=STEP [LINUX_BUILD (build)]
#   steps: contents, extract, vst3, lv2, render
# Environment: KETTLEBURN_VERSION (the expected package version; default the build's).
set -euo pipefail
cd "$(dirname "$0")/.."

step=""
if [[ "${1:-}" == --step=* ]]; then
    step="${1#--step=}"
    shift
fi
build="$(realpath -m "${1:-build}")"
version="${KETTLEBURN_VERSION:-$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")}"
arch="$(dpkg --print-architecture)"
deb="$build/packages/kettleburn_${version}_${arch}.deb"
out="$build/package-checks"
root="$out/root"
host_check="$build/tools/host-check/kettleburn-host-check_artefacts/Release/kettleburn-host-check"
param_dump="$build/tools/param-dump/kettleburn-param-dump"
drumloop="$build/tools/render/kettleburn-drumloop"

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

# Everything the package may hold; each pattern is a whole path.
allowed_paths=(
    '/usr/lib/vst3/Kettleburn\.vst3(/.*)?'
    '/usr/lib/lv2/Kettleburn\.lv2(/.*)?'
    '/usr/bin/kettleburn'
    '/usr/bin/kettleburn-render'
    '/usr/share/man/man1/kettleburn-render\.1\.gz'
    '/usr/share/doc/kettleburn/(copyright|README\.md)'
    '(/usr(/lib(/vst3|/lv2)?|/bin|/share(/man(/man1)?|/doc(/kettleburn)?)?)?)?'
)
required_files=(
    /usr/lib/vst3/Kettleburn.vst3/Contents/x86_64-linux/Kettleburn.so
    /usr/lib/lv2/Kettleburn.lv2/manifest.ttl
    /usr/lib/lv2/Kettleburn.lv2/dsp.ttl
    /usr/lib/lv2/Kettleburn.lv2/libKettleburn.so
    /usr/bin/kettleburn
    /usr/bin/kettleburn-render
    /usr/share/man/man1/kettleburn-render.1.gz
    /usr/share/doc/kettleburn/copyright
    /usr/share/doc/kettleburn/README.md
)

control_field() {
    dpkg-deb -f "$deb" "$1"
}

step_contents() {
    need_file "$deb" "run scripts/package.sh --debian"
    local listing paths pattern="^($(IFS='|'; echo "${allowed_paths[*]}"))/?$"
    listing="$(dpkg-deb -c "$deb")"
    paths="$(awk '{ sub(/^\./, "", $6); print $6 }' <<< "$listing")"
    local stray
    stray="$(grep -Ev "$pattern" <<< "$paths" || true)"
    [ -z "$stray" ] || fail "files outside the package's places: $(echo $stray)"
    local file
    for file in "${required_files[@]}"; do
        grep -qx "$file" <<< "$paths" || fail "the package lacks $file"
    done
    ok "$(wc -l <<< "$paths") paths, all in their places, none missing"

    local owners
    owners="$(awk '{ print $2 }' <<< "$listing" | sort -u)"
    [ "$owners" = "root/root" ] || fail "files must belong to root/root, not $(echo $owners)"
    grep -E ' \./usr/bin/kettleburn(-render)?$' <<< "$listing" | grep -qv '^-rwxr-xr-x' \
        && fail "the programs in /usr/bin must be executable"
    ok "owned by root, programs executable"

    [ "$(control_field Package)" = kettleburn ] || fail "Package is $(control_field Package)"
    [ "$(control_field Version)" = "$version" ] || fail "Version is $(control_field Version), not $version"
    [ "$(control_field Architecture)" = "$arch" ] || fail "Architecture is $(control_field Architecture)"
    ok "kettleburn $version for $arch"

    # Every library the binaries link must come from a package named in Depends.
    local depends needed lib path package
    depends="$(control_field Depends)"
    echo "Depends: $depends"
    rm -rf "$out/contents"
    mkdir -p "$out/contents"
    dpkg-deb -x "$deb" "$out/contents"
    needed="$(for file in /usr/lib/vst3/Kettleburn.vst3/Contents/x86_64-linux/Kettleburn.so \
                        /usr/lib/lv2/Kettleburn.lv2/libKettleburn.so /usr/bin/kettleburn /usr/bin/kettleburn-render; do
                  objdump -p "$out/contents$file" | awk '/NEEDED/ { print $2 }'
              done | sort -u)"
    for lib in $needed; do
        path="$(ldconfig -p | awk -v lib="$lib" '$1 == lib && /x86-64/ && ! found { print $NF; found = 1 }')"
        [ -n "$path" ] || fail "$lib is not installed here"
        # With merged /usr a library's path may be registered with or without the /usr.
        package="$({ dpkg -S "$path" || dpkg -S "/usr${path#/usr}" || dpkg -S "${path#/usr}"; } 2> /dev/null | head -n 1 | cut -d: -f1)"
        [ -n "$package" ] || fail "no installed package provides $lib"
        tr ',' '\n' <<< "$depends" | awk '{ print $1 }' | grep -qxF "$package" || fail "$lib comes from $package, which Depends does not name"
    done
    ok "Depends names the package of each of the $(wc -w <<< "$needed") linked libraries"
    grep -q 'GNU General Public License' "$out/contents/usr/share/doc/kettleburn/copyright" \
        || fail "the copyright file lacks the licence"
    zcat "$out/contents/usr/share/man/man1/kettleburn-render.1.gz" | grep -q "^\.TH KETTLEBURN-RENDER 1 .*Kettleburn $version" \
        || fail "the man page is not the kettleburn-render page of $version"
    ok "copyright with the licence, man page for kettleburn-render $version"
}

step_extract() {
    need_file "$deb" "run scripts/package.sh --debian"
    rm -rf "$root"
    mkdir -p "$root"
    dpkg-deb -x "$deb" "$root"
    need_file "$param_dump" "build kettleburn-param-dump"
    "$param_dump" "$out/expected-parameters.txt"
    ok "extracted into $root"
}

run_host_check() {
    need_file "$host_check" "build kettleburn-host-check"
    need_file "$1" "run the extract step first"
    "$host_check" "$1" --expect-params="$out/expected-parameters.txt"
}

step_vst3() {
    run_host_check "$root/usr/lib/vst3/Kettleburn.vst3"
}

step_lv2() {
    run_host_check "$root/usr/lib/lv2/Kettleburn.lv2"
}

step_render() {
    local render="$root/usr/bin/kettleburn-render"
    need_file "$render" "run the extract step first"
    need_file "$drumloop" "build kettleburn-drumloop"
    "$drumloop" -o "$out/drumloop.wav" --bars 1 --force > /dev/null
    "$render" --help | grep -q '^usage: kettleburn-render' || fail "the packaged render tool prints no usage"
    rm -f "$out/drumloop-bus-slam.wav"
    "$render" "$out/drumloop.wav" --preset "Bus Slam" -o "$out/drumloop-bus-slam.wav"
    need_file "$out/drumloop-bus-slam.wav" "the packaged render tool wrote nothing"
    [ "$(stat -c %s "$out/drumloop-bus-slam.wav")" -gt 10000 ] || fail "the render is too short"
    ok "the packaged render tool renders the drum loop"
}

case "$step" in
    contents) step_contents ;;
    extract) step_extract ;;
    vst3) step_vst3 ;;
    lv2) step_lv2 ;;
    render) step_render ;;
    *) fail "usage: scripts/check-package.sh --step=contents|extract|vst3|lv2|render [LINUX_BUILD]" ;;
esac
