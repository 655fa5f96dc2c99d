#pragma once

#include "engines/ParamTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace brm
{
namespace ParamLayout
{
/** Text styles are shared with the engines' parameter tables. */
using brm::TextStyle;

juce::String formatValue(TextStyle style, float value);

/** v = min * (max / min)^p, snapped by clamping; no interval. */
juce::NormalisableRange<float> logRange(float min, float max);

juce::AudioProcessorValueTreeState::ParameterLayout create(const juce::StringArray& engineNames, int defaultEngine);

void addEngineParams(juce::AudioProcessorValueTreeState::ParameterLayout& layout);

/** The sixteen engine display names in EngineId order. */
juce::StringArray engineNames();

/** Length of each syncNote choice in quarter notes. */
float syncNoteBeats(int index);
} // namespace ParamLayout
} // namespace brm
