#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

/** Vertical meter of the engine's gain change: boost up from the centre, cut down, on +-24 dB. */
class GainMeter : public juce::Component, public juce::Timer
{
public:
    GainMeter(std::atomic<float>* minSource, std::atomic<float>* maxSource);

    void paint(juce::Graphics& g) override;
    void timerCallback() override;

private:
    std::atomic<float>* minSource;
    std::atomic<float>* maxSource;
};
