#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <vector>

class KettleburnProcessor;

/** The wet EQ's combined response over the live spectrum, with a draggable handle per band. */
class WetEQDisplay : public juce::Component, public juce::Timer
{
public:
    WetEQDisplay(KettleburnProcessor& processor, juce::AudioProcessorValueTreeState& parameters, int selectedBand,
                 float gainRangeDb);

    void setSelectedBand(int band);
    int getSelectedBand() const noexcept { return selectedBand; }

    /** Called with the band index 0..2 when the user grabs a handle. */
    std::function<void(int)> onBandSelected;

    void paint(juce::Graphics& g) override;
    void timerCallback() override;

private:
    KettleburnProcessor* processor;
    juce::AudioProcessorValueTreeState* parameters;
    int selectedBand;
    float gainRange;
};
