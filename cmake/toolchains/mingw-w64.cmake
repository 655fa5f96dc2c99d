# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64-posix).
# The posix thread model gives std::thread and std::mutex; the runtime libraries are linked
# statically so the plug-in and the tools need only DLLs that ship with Windows.
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64.cmake \
#         -DJUCE_DIR=/usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5 \
#         -DKETTLEBURN_WINDOWS_DEPS=<prefix with the MinGW builds of libpng and libjpeg>

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(KETTLEBURN_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KETTLEBURN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KETTLEBURN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KETTLEBURN_MINGW_TRIPLE}-windres)

# Libraries and headers come from the MinGW tree and the local prefix only; build tools
# (juceaide, ninja) are the build machine's own.
set(CMAKE_FIND_ROOT_PATH /usr/${KETTLEBURN_MINGW_TRIPLE})
if(KETTLEBURN_WINDOWS_DEPS)
    list(APPEND CMAKE_FIND_ROOT_PATH ${KETTLEBURN_WINDOWS_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -static also pulls in winpthread (which std::thread needs) as an archive instead of its DLL.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Release binaries ship without symbols (the static runtime alone carries megabytes of them).
foreach(kind EXE SHARED MODULE)
    set(CMAKE_${kind}_LINKER_FLAGS_RELEASE_INIT "-s")
endforeach()
