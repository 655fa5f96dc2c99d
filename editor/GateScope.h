#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class InputGate;

/** Scrolling history of the input gate: output level bars, the gain curve and the two
    draggable threshold lines. Its timer runs only while it is visible. */
class GateScope : public juce::Component, public juce::Timer
{
public:
    GateScope(InputGate* gate, juce::AudioProcessorValueTreeState* parameters);

    void setScopeColour(juce::Colour newColour) { colour = newColour; }

    void paint(juce::Graphics& g) override;
    void visibilityChanged() override;
    void timerCallback() override;

private:
    InputGate* gate;
    juce::AudioProcessorValueTreeState* parameters;
    juce::Colour colour;
};
