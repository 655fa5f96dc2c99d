#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace ParamLayout
{
/** How a parameter's value is shown (the label is not part of the text). */
enum class TextStyle
{
    signedInteger, // +25, 0, -30
    integer,
    oneDecimal,
    twoDecimals,
    offOrInteger, // "Off" below 0.05
    frequency,    // 3.00k, 60.0, 5.00, 150
    time,         // 0.10, 60.0, 123
    eqFrequency,  // 7.00k, 150
    eqGain,       // +3.0, 0.0, -3.0
};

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
