#!/usr/bin/env bash
# Builds the installers users run:
#   <LINUX_BUILD_DIR>/packages/kettleburn_<version>_<arch>.deb        (VST3, LV2, Standalone, render tool)
#   <WINDOWS_BUILD_DIR>/packages/Kettleburn-<version>-win64-setup.exe  (NSIS, the Windows VST3)
# usage: scripts/package.sh [--debian] [--windows]   (both when neither is given)
# The builds must be configured (scripts/build.sh, scripts/build-windows.sh); the targets the
# packages need are brought up to date here. The version is the CMake project version.
# Environment: LINUX_BUILD_DIR (default build), WINDOWS_BUILD_DIR (default build-win).
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$PWD"
linux_build="$(realpath -m "${LINUX_BUILD_DIR:-build}")"
win_build="$(realpath -m "${WINDOWS_BUILD_DIR:-build-win}")"
installer_src="$repo/tools/installer"

make_debian=0
make_windows=0
for arg in "$@"; do
    case "$arg" in
        --debian) make_debian=1 ;;
        --windows) make_windows=1 ;;
        *) echo "usage: scripts/package.sh [--debian] [--windows]" >&2; exit 1 ;;
    esac
done
if [ "$make_debian" = 0 ] && [ "$make_windows" = 0 ]; then
    make_debian=1
    make_windows=1
fi

fail() {
    echo "package: $*" >&2
    exit 1
}

cache_value() {
    local build="$1" name="$2"
    [ -f "$build/CMakeCache.txt" ] || fail "$build is not configured (run scripts/build.sh or scripts/build-windows.sh)"
    sed -n "s/^$name:[A-Z]*=//p" "$build/CMakeCache.txt"
}

need_tool() {
    command -v "$1" > /dev/null || fail "$1 not found: install $2"
}

# Debian's control fields want one space before continuation lines and " ." for blank ones.
as_control_text() {
    sed -e 's/^[ \t]*$/./' -e 's/^/ /'
}

# The binaries' shared-library needs as a Depends value, from the packages that provide them.
shlib_depends() {
    local work="$1"
    shift
    mkdir -p "$work/debian"
    printf 'Source: kettleburn\n\nPackage: kettleburn\nArchitecture: any\n' > "$work/debian/control"
    (cd "$work" && dpkg-shlibdeps -O -e"$@" 2> "$work/shlibdeps.log") | sed -n 's/^shlibs:Depends=//p'
}

package_debian() {
    need_tool dpkg-deb dpkg
    need_tool dpkg-shlibdeps dpkg-dev
    local version arch site host out root artefacts
    version="$(cache_value "$linux_build" CMAKE_PROJECT_VERSION)"
    site="$(cache_value "$linux_build" KETTLEBURN_SITE_URL)"
    host="$(printf '%s' "$site" | sed -E 's#^[a-z]+://(www\.)?([^/:]+).*#\2#')"
    arch="$(dpkg --print-architecture)"
    out="$linux_build/packages"
    root="$out/deb-root"
    artefacts="$linux_build/plugin/Kettleburn_artefacts/Release"

    echo "Building the Linux targets the package needs in $linux_build"
    cmake --build "$linux_build" --target Kettleburn_VST3 Kettleburn_LV2 Kettleburn_Standalone kettleburn-render

    echo "Staging the package in $root"
    rm -rf "$root"
    mkdir -p "$root/DEBIAN" "$root/usr/lib/vst3" "$root/usr/lib/lv2" "$root/usr/bin" \
        "$root/usr/share/man/man1" "$root/usr/share/doc/kettleburn"
    cp -r "$artefacts/VST3/Kettleburn.vst3" "$root/usr/lib/vst3/"
    cp -r "$artefacts/LV2/Kettleburn.lv2" "$root/usr/lib/lv2/"
    install -m 755 "$artefacts/Standalone/Kettleburn" "$root/usr/bin/kettleburn"
    install -m 755 "$linux_build/tools/render/kettleburn-render" "$root/usr/bin/kettleburn-render"

    local binaries=(
        "$root/usr/lib/vst3/Kettleburn.vst3/Contents/x86_64-linux/Kettleburn.so"
        "$root/usr/lib/lv2/Kettleburn.lv2/libKettleburn.so"
        "$root/usr/bin/kettleburn"
        "$root/usr/bin/kettleburn-render"
    )
    local binary
    for binary in "${binaries[@]}"; do
        [ -f "$binary" ] || fail "missing $binary"
        strip --strip-unneeded --remove-section=.comment --remove-section=.note "$binary"
        chmod 644 "$binary"
    done
    chmod 755 "$root/usr/bin/kettleburn" "$root/usr/bin/kettleburn-render"
    find "$root/usr" -type d -exec chmod 755 {} +
    find "$root/usr" -type f ! -perm -u+x -exec chmod 644 {} +

    sed "s/@VERSION@/$version/" "$installer_src/kettleburn-render.1" | gzip -9n > "$root/usr/share/man/man1/kettleburn-render.1.gz"
    install -m 644 "$repo/README.md" "$root/usr/share/doc/kettleburn/README.md"
    {
        sed "s#@HOMEPAGE@#$site#" "$installer_src/debian-copyright.in"
        as_control_text < "$repo/LICENSE"
    } > "$root/usr/share/doc/kettleburn/copyright"
    chmod 644 "$root/usr/share/doc/kettleburn/copyright"

    local depends
    depends="$(shlib_depends "$out/shlibdeps" "${binaries[@]}")"
    [ -n "$depends" ] || { cat "$out/shlibdeps/shlibdeps.log" >&2; fail "dpkg-shlibdeps computed no Depends"; }
    # JUCE opens the X11 libraries at run time, so no linker entry names them: the editor
    # needs libX11 and libXext; the others (Recommends) it uses when present.
    depends="$depends, libx11-6, libxext6"
    echo "Depends: $depends"

    sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s#@HOMEPAGE@#$site#" \
        -e "s/@MAINTAINER_EMAIL@/packages@$host/" \
        -e "s/@INSTALLED_SIZE@/$(du -sk --exclude=DEBIAN "$root" | cut -f1)/" \
        -e "s/@DEPENDS@/$depends/" \
        "$installer_src/debian-control.in" > "$root/DEBIAN/control"

    local deb="$out/kettleburn_${version}_${arch}.deb"
    rm -f "$deb"
    dpkg-deb --root-owner-group -Zxz --build "$root" "$deb"
    echo "Debian package: $deb ($(stat -c %s "$deb") bytes)"
}

package_windows() {
    need_tool makensis nsis
    local version site out bundle setup
    version="$(cache_value "$win_build" CMAKE_PROJECT_VERSION)"
    site="$(cache_value "$win_build" KETTLEBURN_SITE_URL)"
    out="$win_build/packages"
    bundle="$win_build/plugin/Kettleburn_artefacts/Release/VST3/Kettleburn.vst3"

    echo "Building the Windows VST3 in $win_build"
    cmake --build "$win_build" --target Kettleburn_VST3
    [ -d "$bundle" ] || fail "missing $bundle"

    mkdir -p "$out"
    setup="$out/Kettleburn-${version}-win64-setup.exe"
    rm -f "$setup"
    makensis -V2 -DVERSION="$version" -DBUNDLE="$bundle" -DLICENSE="$repo/LICENSE" -DSITE="$site" \
        -DOUTFILE="$setup" "$installer_src/Kettleburn.nsi"
    echo "Windows installer: $setup ($(stat -c %s "$setup") bytes)"
}

[ "$make_debian" = 1 ] && package_debian
[ "$make_windows" = 1 ] && package_windows
exit 0
