#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <utility>
#include <vector>

namespace brm
{
enum class OutputFormat
{
    floatWav, // 32-bit float WAV
    wav24,    // 24-bit integer WAV
    flac,     // 24-bit FLAC
};

/** Everything the command line asks for, before any file is looked at. */
struct RenderOptions
{
    juce::StringArray inputs;
    juce::String output;                                         // -o: a file for one input, else a folder
    juce::String engine;                                         // name or index
    juce::String preset;                                         // name, "engine / category / name" or index
    std::vector<std::pair<juce::String, juce::String>> settings; // --set ID=VALUE, in order
    juce::String stateFile;
    juce::String saveStateFile;
    juce::String plot; // a PNG for one input, else a folder
    int blockSize = 512;
    bool randomBlocks = false;
    bool tail = false;
    bool compensateLatency = false;
    bool force = false;
    bool quiet = false;
    std::optional<OutputFormat> format;
    int jobs = 0; // 0: one per core

    bool help = false;
    bool listPresets = false; // --preset list
    bool listEngines = false; // --engine list
    bool listParameters = false;
};

/** Parses argv[1..]; throws a usage ToolError naming the offending option. */
RenderOptions parseRenderOptions(const std::vector<juce::String>& arguments);

juce::String renderUsage();

const char* formatDescription(OutputFormat format);
const char* formatExtension(OutputFormat format);
} // namespace brm
