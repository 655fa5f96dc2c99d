# Renames the C symbols of JUCE's bundled lilv, serd, sord, sratom and zix in the shared code's
# archive, definitions and references alike, by putting a prefix in front of them. Our own LV2
# host and its tests link Debian's lilv next to the shared code; without the prefix the linker
# would bind them to JUCE's copy, a different version, and drop Debian's.
#
#   cmake -DNM=<nm> -DOBJCOPY=<objcopy> -DARCHIVE=<archive> -DPREFIX=<prefix> -P RenameLv2HostLibraries.cmake
foreach(variable IN ITEMS NM OBJCOPY ARCHIVE PREFIX)
    if(NOT ${variable})
        message(FATAL_ERROR "RenameLv2HostLibraries: ${variable} is not set")
    endif()
endforeach()

execute_process(COMMAND ${NM} --defined-only --extern-only --portability ${ARCHIVE}
    OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "RenameLv2HostLibraries: ${NM} failed on ${ARCHIVE}")
endif()

string(REGEX MATCHALL "(^|\n)(lilv|serd|sord|sratom|zix)_[A-Za-z0-9_]+ " names "${symbols}")
set(map "")
foreach(name IN LISTS names)
    string(STRIP "${name}" name)
    string(APPEND map "${name} ${PREFIX}${name}\n")
endforeach()
if(map STREQUAL "")
    return()
endif()

set(map_file ${ARCHIVE}.lv2-host-symbols)
file(WRITE ${map_file} "${map}")
execute_process(COMMAND ${OBJCOPY} --redefine-syms=${map_file} ${ARCHIVE} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "RenameLv2HostLibraries: ${OBJCOPY} failed on ${ARCHIVE}")
endif()
