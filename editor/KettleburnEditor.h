#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class KettleburnProcessor;

// Placeholder editor: the fixed-size window the full editor will fill.
class KettleburnEditor : public juce::AudioProcessorEditor
{
public:
    static constexpr int kWidth = 920;
    static constexpr int kHeight = 520;

    explicit KettleburnEditor(KettleburnProcessor& processor);
    void paint(juce::Graphics& g) override;

private:
    KettleburnProcessor& processor;
};
