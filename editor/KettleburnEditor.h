#pragma once

#include "editor/BrenmoorLookAndFeel.h"
#include "editor/EditorLayout.h"
#include "editor/EnginePages.h"
#include "editor/GainMeter.h"
#include "editor/GateScope.h"
#include "editor/KnobCell.h"
#include "editor/SettingsOverlay.h"
#include "editor/SidePanel.h"
#include "editor/WetEQDisplay.h"
#include "update/CornerLayer.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>
#include <vector>

namespace brm
{
class KettleburnProcessor;

/** The plug-in window: header with logo, engine selector and preset browser; the wet EQ or
    input gate side panel with its display; the gain meter; and the current engine's knob strip.
    It reads the processor only through the parameter tree and what the processor publishes. */
class KettleburnEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    static constexpr int kWidth = editor_layout::kWidth;
    static constexpr int kHeight = editor_layout::kHeight;
    static constexpr int kTimerMs = 66;

    explicit KettleburnEditor(KettleburnProcessor& processor);
    ~KettleburnEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void mouseMove(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void timerCallback() override;
    /** The host's display scale: the first size when the user has chosen none (it replaces JUCE's
        own transform of the editor, so nothing is scaled twice). */
    void setScaleFactor(float newScale) override;

    /** Shows the editor at one of the offered sizes (percent of 920 x 520); the window follows. */
    void applySizePercent(int percent);
    /** What the "Size" row does: applies the size and remembers it for this user. */
    void chooseSizePercent(int percent);
    int getSizePercent() const noexcept { return sizePercent; }
    /** The scale every component is drawn at: the window width over 920. */
    float getContentScale() const noexcept { return contentScale; }
    /** Everything the editor shows lies in this 920 x 520 component, scaled to the window. */
    juce::Component& getContent() noexcept { return content; }

    /** Moves the engine selector by delta items in its visual order, wrapping. */
    void stepEngine(int delta);
    /** Applies the current engine's next (delta > 0) or previous factory preset. */
    void stepPreset(int delta);

    /** Head of the preset's category, two spaces, the preset's name. */
    static juce::String presetDisplayText(int presetIndex);

    // Read access for tests and for the host check's inspection.
    juce::ComboBox& getEngineSelector() noexcept { return engineSelector; }
    juce::ComboBox& getPresetSelector() noexcept { return presetSelector; }
    juce::TextButton& getBandOnButton(int band) noexcept { return sidePanel.getBandOnButton(band); }
    juce::TextButton& getBandTypeButton(int band) noexcept { return sidePanel.getBandTypeButton(band); }
    juce::TextButton& getEqTabButton() noexcept { return eqTabButton; }
    juce::TextButton& getGateTabButton() noexcept { return gateTabButton; }
    juce::TextButton& getGateOnButton() noexcept { return sidePanel.getGateOnButton(); }
    KnobCell& getBandCell(int band, int column) { return sidePanel.getBandCell(band, column); }
    KnobCell& getGateCell(int index) { return sidePanel.getGateCell(index); }
    SidePanel& getSidePanel() noexcept { return sidePanel; }
    const std::vector<std::unique_ptr<EngineGroup>>& getGroups() const noexcept { return groups; }
    const std::vector<int>& getGroupsForEngine(int engine) const { return groupsByEngine[static_cast<size_t>(engine)]; }
    SettingsOverlay& getSettingsOverlay() noexcept { return settingsOverlay; }
    CornerLayer& getCornerLayer() noexcept { return cornerLayer; }
    WetEQDisplay& getEqDisplay() noexcept { return eqDisplay; }
    GainMeter& getGainMeter() noexcept { return gainMeter; }
    GateScope& getGateScope() noexcept { return gateScope; }
    juce::Colour getEngineAccent() const noexcept { return engineAccent; }
    bool isGatePanelShown() const noexcept { return sidePanel.isGateShown(); }

private:
    void setUpEngineSelector();
    void setUpPresetBrowser();
    void buildEngineStrip();
    void setUpSyncButton();
    void setUpSidePanel();
    void setUpTabs();
    void startUpdateBadge();
    void rebuildPresetMenu();
    void updateSyncDimming();
    void showPanel(bool gate);
    void applyEngine(int engine);
    void showCurrentProgram(int engine);
    std::vector<EngineGroup*> currentGroups();

    void setUpSizing();
    /** A mouse position on the editor in the content's 920 x 520 coordinates. */
    juce::Point<int> contentPosition(const juce::MouseEvent& e);

    KettleburnProcessor& processorRef;
    juce::Component content;
    int sizePercent = 0;
    float contentScale = 1.0f;
    bool sizeChosenByUser = false;
    BrenmoorLookAndFeel lookAndFeel;
    BrenmoorLookAndFeel presetLookAndFeel;
    BrenmoorLookAndFeel engineLookAndFeel;
    std::unique_ptr<juce::Drawable> logo;
    juce::ComboBox engineSelector;
    juce::ComboBox presetSelector;
    juce::TextButton presetPrevButton { "<" };
    juce::TextButton presetNextButton { ">" };
    juce::TextButton enginePrevButton { "<" };
    juce::TextButton engineNextButton { ">" };
    int lastProgram = -2;
    int presetMenuEngine = -1;
    std::unique_ptr<juce::ParameterAttachment> engineAttachment;
    WetEQDisplay eqDisplay;
    GainMeter gainMeter;
    juce::TextButton syncButton { "SYNC" };
    std::unique_ptr<juce::ButtonParameterAttachment> syncAttachment;
    bool syncShown = false;
    std::vector<KnobCell*> rateCells;
    std::vector<KnobCell*> syncNoteCells;
    std::array<std::vector<int>, 16> groupsByEngine;
    std::array<int, 16> syncGroupByEngine {};
    std::vector<std::unique_ptr<EngineGroup>> groups;
    SidePanel sidePanel;
    GateScope gateScope;
    juce::TextButton eqTabButton { "EQ" };
    juce::TextButton gateTabButton { "GATE" };
    int lastEngine = -1;
    juce::Colour engineAccent;
    SettingsOverlay settingsOverlay;
    CornerLayer cornerLayer;
    juce::Rectangle<int> titleHotSpot = editor_layout::titleHotSpot();
    bool titleHovered = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KettleburnEditor)
};
} // namespace brm
