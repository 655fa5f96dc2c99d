#pragma once

#include "editor/KnobCell.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>
#include <vector>

namespace brm
{
/**
    The side panel beside the display: either the wet EQ's three band rows (HIGH at the top,
    LOW at the bottom) or the input gate's controls, as the editor's tabs choose.
*/
class SidePanel : public juce::Component
{
public:
    static constexpr int kNumBands = 3;
    static constexpr int kNumGateCells = 7;

    explicit SidePanel(juce::AudioProcessorValueTreeState& parameters);

    /** Shows the gate's controls (true) or the EQ bands (false). */
    void showGate(bool gate);
    bool isGateShown() const noexcept { return gateShown; }

    /** The band highlighted here and in the EQ display. */
    void setSelectedBand(int band);
    int getSelectedBand() const noexcept { return selectedBand; }

    /** Follows host changes of the band types: "SHELF" above 0.5, else "BELL" (bands 1 and 3). */
    void updateTypeButtons();

    void paint(juce::Graphics& g) override;
    void resized() override;

    juce::TextButton& getBandOnButton(int band) noexcept { return bandStrips[static_cast<size_t>(band)].onButton; }
    juce::TextButton& getBandTypeButton(int band) noexcept { return bandStrips[static_cast<size_t>(band)].typeButton; }
    /** Column 0 FREQ, 1 GAIN, 2 Q. */
    KnobCell& getBandCell(int band, int column);
    juce::TextButton& getGateOnButton() noexcept { return gateOnButton; }
    KnobCell& getGateCell(int index) { return *gateCells[static_cast<size_t>(index)]; }

private:
    struct EqBandStrip
    {
        juce::TextButton onButton;
        juce::TextButton typeButton;
        std::unique_ptr<KnobCell> freqCell;
        std::unique_ptr<KnobCell> gainCell;
        std::unique_ptr<KnobCell> qCell;
        std::unique_ptr<juce::ButtonParameterAttachment> onAttachment;
        juce::Rectangle<int> area;
    };

    void setUpBandStrip(int band);
    void setUpGateControls();
    void paintGateRows(juce::Graphics& g);
    void paintBandRows(juce::Graphics& g);

    juce::AudioProcessorValueTreeState& parameters;
    std::array<EqBandStrip, kNumBands> bandStrips;
    int selectedBand = 1;
    juce::TextButton gateOnButton;
    std::unique_ptr<juce::ButtonParameterAttachment> gateOnAttachment;
    std::vector<std::unique_ptr<KnobCell>> gateCells;
    std::array<juce::Rectangle<int>, 3> gateRowAreas;
    bool gateShown = false;

    JUCE_DECLARE_NON_COPYABLE(SidePanel)
};
} // namespace brm
