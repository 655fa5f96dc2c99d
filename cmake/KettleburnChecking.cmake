# Sanitizers and fuzzing. They apply to every target, JUCE's modules included: ASan and the
# fuzzer's coverage only see what was compiled with them.
if(KETTLEBURN_SANITIZERS)
    add_compile_options(-fsanitize=${KETTLEBURN_SANITIZERS} -fno-sanitize-recover=all -fno-omit-frame-pointer -g1)
    add_link_options(-fsanitize=${KETTLEBURN_SANITIZERS})
endif()
if(KETTLEBURN_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "KETTLEBURN_FUZZ needs Clang's libFuzzer")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Every test of the checking build carries the label sanitize and the name prefix
# "sanitize.", so that a normal build's CTest can run them beside its own.
set(KETTLEBURN_CHECKING_LABEL "")
set(KETTLEBURN_TEST_PREFIX "")
if(KETTLEBURN_CHECKING_BUILD)
    set(KETTLEBURN_CHECKING_LABEL sanitize)
    set(KETTLEBURN_TEST_PREFIX sanitize.)
endif()

# A normal build's CTest also runs the tests of a checking build in this folder, once built.
set(KETTLEBURN_CHECKING_BUILD_DIR "" CACHE PATH "A checking build whose tests this build's CTest runs too")
if(KETTLEBURN_CHECKING_BUILD_DIR AND NOT KETTLEBURN_CHECKING_BUILD)
    set(include_file ${CMAKE_BINARY_DIR}/checking-build-tests.cmake)
    file(WRITE ${include_file}
        "if(EXISTS \"${KETTLEBURN_CHECKING_BUILD_DIR}/CTestTestfile.cmake\")\n"
        "    subdirs(\"${KETTLEBURN_CHECKING_BUILD_DIR}\")\n"
        "endif()\n")
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endif()

# Runs gtest_discover_tests for a test binary with its label, plus the checking label in the
# checking build. (CMake 3.25's discovery keeps only the first of several labels, so a CTest
# script that runs after the discovered tests are defined sets both.)
# Further arguments are more test properties.
function(kettleburn_discover_tests target label discovery_timeout)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT ${discovery_timeout} TEST_PREFIX "${KETTLEBURN_TEST_PREFIX}"
        PROPERTIES LABELS ${label} ${ARGN})
    if(KETTLEBURN_CHECKING_LABEL)
        set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
        file(WRITE ${script}
            "if(${target}_TESTS)\n"
            "    set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${label};${KETTLEBURN_CHECKING_LABEL}\")\n"
            "endif()\n")
        set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
    endif()
endfunction()
