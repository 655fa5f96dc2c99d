#pragma once

#include "plugin/ProcessorView.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <complex>
#include <functional>
#include <vector>

namespace brm
{
/** The wet EQ's combined response over the live wet spectrum, on a 20 Hz .. 20 kHz by
    +-gainRange grid, with one handle per band: drag for frequency and gain (Shift for fine),
    wheel for Q, double-click for 0 dB. */
class WetEQDisplay : public juce::Component, public juce::Timer
{
public:
    static constexpr int kFrequencyLabelHeight = 14;
    static constexpr float kCurveSampleRate = 48000.0f;
    static constexpr float kHandleReach = 14.0f;

    WetEQDisplay(const ProcessorView& view, juce::AudioProcessorValueTreeState& parameters, int selectedBand,
                 float gainRangeDb);
    ~WetEQDisplay() override;

    void setSelectedBand(int band);
    int getSelectedBand() const noexcept { return selectedBand; }

    /** Called with the band index 0..2 when the user grabs a handle. */
    std::function<void(int)> onBandSelected;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    /** Refreshes only while the display is on screen, and keeps the analyser working only then. */
    void timerCallback() override;

    /** Has the analyser work for this display (or stop); starting drops any spectrum shown before. */
    void watchSpectrum(bool shouldWatch);
    bool isWatchingSpectrum() const noexcept { return watchingSpectrum; }

    /** Copies the analyser's spectrum, recomputes the curve and repaints. */
    void refresh();

    // Scales of the current size.
    float frequencyToX(float hz) const noexcept;
    float xToFrequency(float x) const noexcept;
    float gainToY(float db) const noexcept;
    float yToGain(float y) const noexcept;
    juce::Point<float> handlePosition(int band) const noexcept;
    /** The band whose handle lies within 14 pixels, the later band on equal distances; -1 for none. */
    int findBand(juce::Point<float> p) const noexcept;
    int getDragBand() const noexcept { return dragBand; }
    const std::vector<float>& getCurve() const noexcept { return curve; }
    const std::vector<float>& getSpectrum() const noexcept { return spectrum; }

    /** Response of one cookbook section at evalFreq; exactly 1 for gains within 1e-4 dB of 0. */
    static std::complex<double> bandResponse(int type, double freq, double gainDb, double q, double sampleRate,
                                             double evalFreq) noexcept;
    /** The text shown beside a dragged handle. */
    static juce::String dragText(float freqHz, float gainDb, float q);

private:
    float rawValue(const juce::String& id) const noexcept;
    void setParameter(const juce::String& id, float value);
    void updateCurve();
    juce::String bandParameterId(int band, const char* suffix) const;
    float graphHeight() const noexcept;

    const ProcessorView* view;
    juce::AudioProcessorValueTreeState* parameters;
    std::vector<float> spectrum;
    std::vector<float> curve;
    int selectedBand;
    int dragBand = -1;
    bool watchingSpectrum = false;
    juce::Point<float> dragStart;
    float gainRange;
};
} // namespace brm
