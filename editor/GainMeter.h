#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace brm
{
class ProcessorView;

/** Vertical meter of the engine's gain change: boost grows up from the centre line, cut grows
    down, each with a peak mark that holds for 30 ticks, on a +-24 dB scale, with the larger
    peak written underneath. Each tick consumes the extremes the audio thread gathered. */
class GainMeter : public juce::Component, public juce::Timer
{
public:
    static constexpr int kPeakHoldTicks = 30;
    static constexpr float kDecayPerTick = 0.85f;
    static constexpr float kScaleDb = 24.0f;

    explicit GainMeter(const ProcessorView& view);

    void paint(juce::Graphics& g) override;
    void timerCallback() override;

    float getCutLevel() const noexcept { return cutLevel; }
    float getBoostLevel() const noexcept { return boostLevel; }
    float getCutPeak() const noexcept { return cutPeak; }
    float getBoostPeak() const noexcept { return boostPeak; }

    /** The scale's geometry for a height: top and bottom of the track, centre line and half-span. */
    struct Scale
    {
        float top;
        float bottom;
        float centre;
        float halfSpan;
        int readoutHeight;
        float y(float db) const noexcept;
    };
    static Scale scaleFor(int height);

    /** The readout: the larger of the two peaks, signed, with one decimal; "0.0" below 0.05 dB. */
    juce::String readoutText() const;

private:
    const ProcessorView* view;
    float cutLevel = 0.0f;
    float boostLevel = 0.0f;
    float cutPeak = 0.0f;
    float boostPeak = 0.0f;
    int cutHold = 0;
    int boostHold = 0;
};
} // namespace brm
