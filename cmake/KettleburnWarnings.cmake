# Warnings for our own code only; dependencies keep their own flags.
#
# The flags are JUCE's recommended warning flags (juce::juce_recommended_warning_flags): MSVC
# /W4 and JUCE's lists for GCC and Clang. The JUCE-free DSP build has no JUCE to ask, so it
# falls back to the part of those lists that holds for both compilers.
function(kettleburn_warning_flags out)
    if(TARGET juce::juce_recommended_warning_flags)
        get_target_property(flags juce::juce_recommended_warning_flags INTERFACE_COMPILE_OPTIONS)
    elseif(MSVC)
        set(flags /W4)
    elseif(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        set(flags -Wall -Wextra -Wpedantic -Wshadow -Wsign-conversion -Wswitch-enum -Wcast-align
            -Wunreachable-code -Wzero-as-null-pointer-constant -Woverloaded-virtual)
    else()
        set(flags "")
    endif()
    set(${out} "${flags}" PARENT_SCOPE)
endfunction()

function(kettleburn_warnings target)
    kettleburn_warning_flags(flags)
    target_compile_options(${target} PRIVATE ${flags})
endfunction()

# For targets that also compile JUCE's module sources: the same flags on the listed files only.
function(kettleburn_source_warnings)
    kettleburn_warning_flags(flags)
    set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS ${flags})
endfunction()
