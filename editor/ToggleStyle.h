#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace brm
{
/** The editor's toggle buttons: clicking toggles, and the look and feel draws no border when on. */
inline void markAsToggle(juce::Button& button)
{
    button.setClickingTogglesState(true);
    button.getProperties().set("suppressOnBorder", true);
}

inline void setOnColours(juce::Button& button, juce::Colour colour)
{
    button.setColour(juce::TextButton::buttonOnColourId, colour);
    button.setColour(juce::TextButton::textColourOnId, colour);
}
} // namespace brm
