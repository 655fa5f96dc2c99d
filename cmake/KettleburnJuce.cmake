# JUCE: Debian's packaged 7.0.5 by default, or a JUCE 8 source tree.
if(KETTLEBURN_JUCE8_SOURCE)
    add_subdirectory(${KETTLEBURN_JUCE8_SOURCE} ${CMAKE_BINARY_DIR}/juce EXCLUDE_FROM_ALL)
    get_directory_property(KETTLEBURN_JUCE_VERSION DIRECTORY ${KETTLEBURN_JUCE8_SOURCE} DEFINITION JUCE_VERSION)
    set(KETTLEBURN_SYSTEM_JUCE OFF)
else()
    find_package(JUCE CONFIG REQUIRED)
    set(KETTLEBURN_JUCE_VERSION ${JUCE_VERSION})
    set(KETTLEBURN_SYSTEM_JUCE ON)
endif()
message(STATUS "Kettleburn: JUCE ${KETTLEBURN_JUCE_VERSION}")

# Debian's module tree uses the system codecs and curl but does not link them itself.
add_library(kettleburn_juce_system_libs INTERFACE)
if(KETTLEBURN_SYSTEM_JUCE AND NOT WIN32)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(KETTLEBURN_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg)
    target_link_libraries(kettleburn_juce_system_libs INTERFACE PkgConfig::KETTLEBURN_CODECS)
    if(KETTLEBURN_UPDATE_CHECK)
        pkg_check_modules(KETTLEBURN_CURL REQUIRED IMPORTED_TARGET libcurl)
        target_link_libraries(kettleburn_juce_system_libs INTERFACE PkgConfig::KETTLEBURN_CURL)
    endif()
elseif(KETTLEBURN_SYSTEM_JUCE AND WIN32)
    # MinGW: zlib from Debian, libpng and libjpeg built for the cross build; no FLAC or Ogg.
    set(ZLIB_USE_STATIC_LIBS ON)
    find_package(ZLIB REQUIRED)
    find_package(PNG REQUIRED)
    find_package(JPEG REQUIRED)
    target_link_libraries(kettleburn_juce_system_libs INTERFACE PNG::PNG JPEG::JPEG ZLIB::ZLIB)
    target_compile_definitions(kettleburn_juce_system_libs INTERFACE JUCE_USE_FLAC=0 JUCE_USE_OGGVORBIS=0)
endif()

# Without the update check the plug-in has no reason to reach the network, so curl stays out.
if(KETTLEBURN_UPDATE_CHECK)
    set(KETTLEBURN_UPDATE_CHECK_VALUE 1)
else()
    set(KETTLEBURN_UPDATE_CHECK_VALUE 0)
endif()

# The host check (tools/host-check) loads the built plug-ins; the checking build makes none.
if(KETTLEBURN_CHECKING_BUILD)
    set(KETTLEBURN_HOST_CHECK OFF)
else()
    set(KETTLEBURN_HOST_CHECK ON)
endif()

# JUCE settings of the plug-in's shared code, and through kettleburn_use_core of every test
# and tool that links it, the host check included.
set(KETTLEBURN_JUCE_DEFINITIONS
    JUCE_WEB_BROWSER=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_USE_CURL=${KETTLEBURN_UPDATE_CHECK_VALUE}
    KETTLEBURN_UPDATE_CHECK=${KETTLEBURN_UPDATE_CHECK_VALUE}
    JUCE_VST3_CAN_REPLACE_VST2=0
    KETTLEBURN_VERSION_STRING="${PROJECT_VERSION}"
    KETTLEBURN_SITE_URL="${KETTLEBURN_SITE_URL}")
# JUCE 8 has no splash screen and warns that the setting is ignored.
if(KETTLEBURN_JUCE_VERSION VERSION_LESS 8)
    list(APPEND KETTLEBURN_JUCE_DEFINITIONS JUCE_DISPLAY_SPLASH_SCREEN=0)
endif()
# The host check links the shared code's JUCE instead of compiling the modules a second time,
# so the shared code carries JUCE's plug-in hosting too. The plug-in never creates a plug-in
# format and never runs a modal loop: the hosting code lies unused in it, and JUCE's VST3 client
# then takes the SDK's implementation from the hosting code instead of compiling its own copy.
# The Windows build ships the VST3 only and hosts nothing else.
if(KETTLEBURN_HOST_CHECK)
    if(WIN32)
        set(KETTLEBURN_HOST_LV2 0)
    else()
        set(KETTLEBURN_HOST_LV2 1)
    endif()
    list(APPEND KETTLEBURN_JUCE_DEFINITIONS
        JUCE_PLUGINHOST_VST3=1
        JUCE_PLUGINHOST_LV2=${KETTLEBURN_HOST_LV2})
endif()
# The host check and the thread stress pump the message loop themselves so that the editor's
# timers run.
if(KETTLEBURN_HOST_CHECK OR KETTLEBURN_SANITIZERS MATCHES "thread")
    list(APPEND KETTLEBURN_JUCE_DEFINITIONS JUCE_MODAL_LOOPS_PERMITTED=1)
endif()

# Links a test or tool against the plug-in's shared code, with the same JUCE headers and
# definitions the shared code was compiled with (the modules themselves are not rebuilt).
function(kettleburn_use_core target)
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:Kettleburn,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:Kettleburn,COMPILE_DEFINITIONS>)
    target_link_libraries(${target} PRIVATE Kettleburn)
endfunction()
