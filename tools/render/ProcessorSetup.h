#pragma once

#include "plugin/KettleburnProcessor.h"

#include <optional>
#include <ostream>

namespace brm
{
/** Looks up engines, presets and parameters by what a user types, and applies them. */
namespace ProcessorSetup
{
/** Engine by index (0..15) or display name, case and spaces ignored; throws a usage ToolError. */
int findEngine(const juce::String& text);

/** Preset by index, "engine / category / name" or a name; an engine narrows a shared name. */
int findPreset(KettleburnProcessor& processor, const juce::String& text, std::optional<int> engine);

/** Sets a parameter from its plain value text; throws a usage ToolError naming the valid values. */
void applySetting(KettleburnProcessor& processor, const juce::String& id, const juce::String& valueText);

/** The range or the choices a parameter takes, as shown in messages and --list-params. */
juce::String describeValues(const juce::RangedAudioParameter& parameter);

/** Reads a state blob written by --save-state or a host; throws an I/O ToolError when it is not one. */
juce::MemoryBlock readStateFile(const juce::File& file);

/** Engine name, preset name (when the state says one was applied) and what was set by hand. */
juce::String describeSettings(KettleburnProcessor& processor, int numSettings);

void printPresets(KettleburnProcessor& processor, std::ostream& out);
void printEngines(std::ostream& out);
void printParameters(KettleburnProcessor& processor, std::ostream& out);
} // namespace ProcessorSetup
} // namespace brm
