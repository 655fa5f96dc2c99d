#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace brm
{
/** Full-window layer that darkens the editor and shows a card with the logo, the site link,
    one combo box per setting, a close button and the version. Hidden until the logo is clicked. */
class SettingsOverlay : public juce::Component
{
public:
    /** One setting: a label and a combo box attached to a choice parameter, or, for a setting kept
        outside the plug-in state, a box that starts at selectedIndex and reports each choice to onSelect. */
    struct Row
    {
        Row(juce::String labelText, juce::String parameterId, juce::StringArray choiceTexts, juce::String tooltipText,
            int initialIndex = -1, std::function<void(int index)> selectHandler = {})
            : label(std::move(labelText)), paramId(std::move(parameterId)), choices(std::move(choiceTexts)),
              tooltip(std::move(tooltipText)), selectedIndex(initialIndex), onSelect(std::move(selectHandler))
        {}

        juce::String label;
        juce::String paramId;
        juce::StringArray choices;
        juce::String tooltip;
        int selectedIndex = -1;
        std::function<void(int index)> onSelect;
    };

    static constexpr int kCardWidth = 360;
    static constexpr int kRowHeight = 34;

    SettingsOverlay();

    void init(juce::AudioProcessorValueTreeState& parameters, const std::vector<Row>& rowEntries,
              const juce::String& version);

    void paint(juce::Graphics& g) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent& e) override;
    void visibilityChanged() override;

    juce::Rectangle<int> getCard() const noexcept { return card; }
    juce::Rectangle<int> getLogoArea() const noexcept { return logoArea; }
    int getNumRows() const noexcept { return static_cast<int>(rows.size()); }
    juce::ComboBox& getRowBox(int index) { return rows[static_cast<size_t>(index)]->box; }
    bool isRowAttached(int index) const { return rows[static_cast<size_t>(index)]->attachment != nullptr; }
    juce::TextButton& getCloseButton() noexcept { return closeButton; }
    juce::HyperlinkButton& getSiteLink() noexcept { return siteLink; }

private:
    struct RowComponent
    {
        juce::String label;
        juce::ComboBox box;
        std::unique_ptr<juce::ComboBoxParameterAttachment> attachment;
    };

    std::vector<std::unique_ptr<RowComponent>> rows;
    std::unique_ptr<juce::Drawable> logo;
    juce::String versionText;
    juce::TextButton closeButton;
    juce::HyperlinkButton siteLink;
    juce::Rectangle<int> card;
    juce::Rectangle<int> logoArea;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SettingsOverlay)
};
} // namespace brm
