# CTest: a screenshot of the Standalone app under Xvfb, saved as <build>/test-output/standalone.png.
# Needs Debian's xvfb, x11-utils and imagemagick; skipped at configure time when they are missing.
find_program(KETTLEBURN_XVFB Xvfb)
find_program(KETTLEBURN_IMAGEMAGICK_IMPORT import)
find_program(KETTLEBURN_XWININFO xwininfo)
if(TARGET Kettleburn_Standalone AND KETTLEBURN_XVFB AND KETTLEBURN_IMAGEMAGICK_IMPORT AND KETTLEBURN_XWININFO)
    add_test(NAME editor.StandaloneScreenshot
             COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/screenshot-standalone.sh ${CMAKE_BINARY_DIR})
    set_tests_properties(editor.StandaloneScreenshot PROPERTIES LABELS editor TIMEOUT 120)
else()
    message(STATUS "Kettleburn: no Standalone screenshot test (needs Xvfb, xwininfo and ImageMagick's import)")
endif()
