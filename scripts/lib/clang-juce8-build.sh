# shellcheck shell=bash
# Sourced by the clang-22 builds on JUCE 8 (the checking build, RealtimeSanitizer,
# ThreadSanitizer), from the checkout's root.
# Environment: JUCE8_ARCHIVE (default ../shared/juce8/JUCE-8.0.12.tar.xz).

juce8_archive="${JUCE8_ARCHIVE:-../shared/juce8/JUCE-8.0.12.tar.xz}"

require_clang22() {
    local tool
    for tool in clang-22 clang++-22; do
        command -v "$tool" > /dev/null || { echo "$tool not found: run scripts/install-deps.sh" >&2; exit 1; }
    done
}

# unpack_juce8 BUILD: unpacks the archive into BUILD once; prints the JUCE source folder.
unpack_juce8() {
    local build="$1" juce
    juce="$build/$(basename "$juce8_archive" .tar.xz)"
    if [ ! -f "$juce/CMakeLists.txt" ]; then
        echo "Unpacking $juce8_archive into $build" >&2
        mkdir -p "$build"
        tar -xJf "$juce8_archive" -C "$build"
    fi
    echo "$juce"
}

# configure_clang_juce8_build BUILD SANITIZERS [CMAKE ARGUMENT...]: a checking build (tests and
# processor only) with clang-22 and the sanitizers on every target, JUCE included.
# -O1, as the sanitizers' authors advise: it compiles in far less time than -O3 and keeps the
# reports' stacks readable.
configure_clang_juce8_build() {
    local build="$1" sanitizers="$2" juce
    shift 2
    juce="$(unpack_juce8 "$build")"
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_C_COMPILER=clang-22 -DCMAKE_CXX_COMPILER=clang++-22 \
        -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" \
        -DKETTLEBURN_JUCE8_SOURCE="$juce" \
        -DKETTLEBURN_CHECKING_BUILD=ON -DKETTLEBURN_SANITIZERS="$sanitizers" \
        -DKETTLEBURN_WINDOWS_CHECKS=OFF "$@"
}
