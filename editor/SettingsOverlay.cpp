/*
 * Builds and draws the settings card that covers the editor. init fills rows from the caller's
 * entries, binding each box either to a plug-in parameter or to a callback, and leaves the layer
 * hidden. resized computes card and logoArea and places the child components; paint and mouseDown
 * then read those same rectangles, so layout has to run before either. A click outside the card or
 * on the close button hides the layer again.
 */
#include "editor/SettingsOverlay.h"

#include "editor/EditorFonts.h"
#include "editor/Logo.h"
#include "editor/Palette.h"
#include "editor/SiteAddress.h"

namespace brm
{
namespace
{
constexpr int kCardBaseHeight = 210;
constexpr int kCloseSize = 24;
constexpr int kComboX = 130;
constexpr int kComboWidth = 210;
constexpr int kComboHeight = 26;
constexpr int kRowsGap = 22; // from the site link to the first row
} // namespace

SettingsOverlay::SettingsOverlay() : siteLink(brm::siteDisplayText(), juce::URL(brm::siteRoot())) {}

void SettingsOverlay::init(juce::AudioProcessorValueTreeState& parameters, const std::vector<Row>& rowEntries,
                           const juce::String& version)
{
    logo = createLogo();
    versionText = version;

    for (const auto& entry : rowEntries)
    {
        auto row = std::make_unique<RowComponent>();
        row->label = entry.label;
        // Item ids start at 1 because a combo box reserves 0 for no selection. The items must be
        // in place before the attachment below, which turns the parameter value into an index
        // using the item count.
        row->box.addItemList(entry.choices, 1);
        row->box.setTooltip(entry.tooltip);
        row->box.setColour(juce::ComboBox::textColourId, Palette::text);
        row->box.setColour(juce::ComboBox::backgroundColourId, Palette::control);
        row->box.setColour(juce::ComboBox::outlineColourId, Palette::outline);
        addAndMakeVisible(row->box);
        if (auto* parameter = parameters.getParameter(entry.paramId))
            row->attachment = std::make_unique<juce::ComboBoxParameterAttachment>(*parameter, row->box,
                                                                                  parameters.undoManager);
        if (row->attachment == nullptr && entry.selectedIndex >= 0)
            row->box.setSelectedItemIndex(entry.selectedIndex, juce::dontSendNotification);
        if (row->attachment == nullptr && entry.onSelect != nullptr)
        {
            // The box lives on the heap behind its unique_ptr, so this pointer stays valid while
            // rows grows. onSelect is copied because entry belongs to the caller's list. The index
            // is -1 when nothing is selected, and that is not reported.
            auto* box = &row->box;
            box->onChange = [box, onSelect = entry.onSelect] {
                if (box->getSelectedItemIndex() >= 0)
                    onSelect(box->getSelectedItemIndex());
            };
        }
        rows.push_back(std::move(row));
    }

    closeButton.setButtonText("X");
    closeButton.setColour(juce::TextButton::textColourOffId, Palette::textDim);
    closeButton.setColour(juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    closeButton.onClick = [this] { setVisible(false); };
    addAndMakeVisible(closeButton);

    siteLink.setColour(juce::HyperlinkButton::textColourId, Palette::accent);
    addAndMakeVisible(siteLink);

    setInterceptsMouseClicks(true, true);
    setVisible(false);
}

void SettingsOverlay::resized()
{
    const int n = static_cast<int>(rows.size());
    // With three rows this is 3 * 34 + 210 = 312. The last box then ends 248 below the card's top
    // and the version text starts at 272; that gap of 24 stays the same for any larger number of
    // rows.
    const int cardHeight = n * kRowHeight + kCardBaseHeight;
    card = { (getWidth() - kCardWidth) / 2, (getHeight() - cardHeight) / 2, kCardWidth, cardHeight };
    closeButton.setBounds(card.getX() + 328, card.getY() + 8, kCloseSize, kCloseSize);
    logoArea = { card.getX() + 40, card.getY() + 16, 280, 92 };
    siteLink.setBounds(card.getX(), card.getY() + 112, kCardWidth, 20);

    int y = siteLink.getBottom() + kRowsGap;
    for (auto& row : rows)
    {
        row->box.setBounds(card.getX() + kComboX, y, kComboWidth, kComboHeight);
        y += kRowHeight;
    }
}

void SettingsOverlay::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xCC000000));

    const auto cardF = card.toFloat();
    g.setColour(Palette::panel);
    g.fillRoundedRectangle(cardF, 10.0f);
    g.setColour(Palette::grid);
    g.drawRoundedRectangle(cardF.getX() + 0.5f, cardF.getY() + 0.5f, cardF.getWidth() - 1.0f, cardF.getHeight() - 1.0f,
                           10.0f, 1.5f);

    if (logo != nullptr)
        logo->drawWithin(g, logoArea.toFloat(), juce::RectanglePlacement::centred, 1.0f);

    g.setColour(Palette::outline);
    g.fillRect(card.getX() + 16, siteLink.getBottom() + 6, card.getWidth() - 32, 1);

    g.setFont(editorFont(12.0f));
    g.setColour(Palette::textDim);
    for (const auto& row : rows)
        g.drawText(row->label, card.getX() + 20, row->box.getY(), 106, row->box.getHeight(),
                   juce::Justification::centredLeft, true);

    g.setFont(editorFont(11.0f));
    g.setColour(Palette::textFaint);
    g.drawText("version " + versionText, card.getX() + 220, card.getBottom() - 40, 120, 26,
               juce::Justification::centredRight, true);
}

void SettingsOverlay::mouseDown(const juce::MouseEvent& e)
{
    if (! card.contains(e.getEventRelativeTo(this).getPosition()))
        setVisible(false);
}

void SettingsOverlay::visibilityChanged()
{
    if (isVisible())
    {
        // JUCE calls resized only when the size changes, so bounds set before init would leave the
        // new rows unplaced. Laying out at each showing covers that.
        resized();
        toFront(false);
    }
}
} // namespace brm
