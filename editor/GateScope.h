#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace brm
{
class ProcessorView;

/** Scrolling history of the input gate, newest at the right: output level bars, the gain
    curve hanging from 0 dB, and the open and close thresholds as lines the user drags.
    Its timer runs only while it is visible. */
class GateScope : public juce::Component, public juce::Timer
{
public:
    static constexpr int kRefreshMs = 33;
    static constexpr float kTopMargin = 22.0f;
    static constexpr float kBottomMargin = 4.0f;
    static constexpr float kRangeDb = 60.0f;
    static constexpr float kHitDistance = 6.0f;

    GateScope(const ProcessorView* view, juce::AudioProcessorValueTreeState* parameters);

    void setScopeColour(juce::Colour newColour) { colour = newColour; }

    void paint(juce::Graphics& g) override;
    void mouseMove(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void visibilityChanged() override;
    void timerCallback() override;

    /** y of a level in dB: 0 dB at the top margin, -60 dB at the bottom margin. */
    float levelToY(float db) const noexcept;
    /** 0 none, 1 the threshold line, 2 the close line; the nearer wins, the threshold on a tie. */
    int hitLine(float y) const noexcept;
    /** The close threshold as drawn: never above the open threshold. */
    float drawnCloseDb() const noexcept;
    int getDragTarget() const noexcept { return dragTarget; }

private:
    float rawValue(const char* id) const noexcept;
    juce::RangedAudioParameter* targetParameter() const noexcept;

    const ProcessorView* view;
    juce::AudioProcessorValueTreeState* parameters;
    juce::Colour colour;
    int dragTarget = 0;
};
} // namespace brm
