/*
 * Shows one of two sets of controls in the same panel rows: the EQ bands or the input gate. The
 * constructor builds both sets and resized places both, so showGate only flips visibility and
 * paint picks the matching row decoration from gateShown. Knobs and on buttons are tied to
 * parameters in the tree, which must already hold the ids used here when the panel is built. The
 * type buttons have no attachment: a click writes the parameter, and updateTypeButtons brings the
 * text into line.
 */
#include "editor/SidePanel.h"

#include "editor/EditorFonts.h"
#include "editor/EditorLayout.h"
#include "editor/Palette.h"
#include "editor/ToggleStyle.h"

namespace brm
{
namespace
{
namespace layout = editor_layout;

// Bands count from 0 in code and from 1 in ids: band 0 with the suffix _freq gives eq1_freq.
juce::String bandId(int band, const char* suffix) { return "eq" + juce::String(band + 1) + suffix; }

void showOnOffText(juce::Button& button) { button.setButtonText(button.getToggleState() ? "ON" : "OFF"); }

/** Band 1 (LOW) sits in the bottom row, band 3 (HIGH) in the top one. */
int rowOfBand(int band) { return layout::kRows - 1 - band; }

void drawRowTitle(juce::Graphics& g, juce::Rectangle<int> area, const juce::String& title, juce::Colour colour)
{
    g.setFont(editorFont(12.0f, true));
    g.setColour(colour);
    g.drawText(title, area.getX() + 12, area.getY() + 6, 60, 18, juce::Justification::centredLeft, true);
}

void drawRowBar(juce::Graphics& g, juce::Rectangle<int> area)
{
    // Uses whatever colour is current on g, so callers set it first; drawRowTitle sets its own.
    g.fillRect(area.getX(), area.getY() + 6, 3, area.getHeight() - 12);
}

void drawSeparatorBelow(juce::Graphics& g, juce::Rectangle<int> area)
{
    g.setColour(Palette::outline);
    g.fillRect(area.getX(), area.getY() + area.getHeight(), area.getWidth(), 1);
}
} // namespace

SidePanel::SidePanel(juce::AudioProcessorValueTreeState& tree) : parameters(tree)
{
    for (int band = 0; band < kNumBands; ++band)
        setUpBandStrip(band);
    setUpGateControls();
}

void SidePanel::setUpBandStrip(int band)
{
    auto& strip = bandStrips[static_cast<size_t>(band)];
    const auto colour = Palette::bandColour(band);

    strip.freqCell = std::make_unique<KnobCell>(parameters, bandId(band, "_freq"), "FREQ");
    strip.gainCell = std::make_unique<KnobCell>(parameters, bandId(band, "_gain"), "GAIN");
    strip.qCell = std::make_unique<KnobCell>(parameters, bandId(band, "_q"), "Q");
    for (auto* cell : { strip.freqCell.get(), strip.gainCell.get(), strip.qCell.get() })
    {
        cell->setValueColour(colour);
        addAndMakeVisible(*cell);
    }

    markAsToggle(strip.onButton);
    setOnColours(strip.onButton, colour);
    strip.onAttachment = std::make_unique<juce::ButtonParameterAttachment>(
        *parameters.getParameter(bandId(band, "_on")), strip.onButton, parameters.undoManager);
    strip.onButton.onClick = [&button = strip.onButton] { showOnOffText(button); };
    // The attachment sets the toggle state as it is built, before onClick exists, so the text is
    // written once by hand. Later parameter changes reach the handler through the attachment.
    showOnOffText(strip.onButton);
    addAndMakeVisible(strip.onButton);

    // Band 2 is always a bell.
    if (band != 1)
    {
        strip.typeButton.setColour(juce::TextButton::textColourOffId, Palette::text);
        strip.typeButton.onClick = [this, band] {
            auto* type = parameters.getParameter(bandId(band, "_type"));
            type->beginChangeGesture();
            // Flips the normalised value, so 1 becomes 0 and 0 becomes 1, inside a gesture that
            // lets the host record it as one edit. The button's text is left for
            // updateTypeButtons.
            type->setValueNotifyingHost(type->getValue() > 0.5f ? 0.0f : 1.0f);
            type->endChangeGesture();
        };
        addAndMakeVisible(strip.typeButton);
    }
}

void SidePanel::setUpGateControls()
{
    // The order here is the order on screen: resized puts three cells in a row, so RATIO ends the
    // first row and CLOSE stands alone in the third.
    static const std::array<std::pair<const char*, const char*>, kNumGateCells> kGateCells { {
        { "gateThreshold", "THRESH" },
        { "gateRange", "RANGE" },
        { "gateRatio", "RATIO" },
        { "gateAttack", "ATTACK" },
        { "gateHold", "HOLD" },
        { "gateRelease", "RELEASE" },
        { "gateClose", "CLOSE" },
    } };
    for (const auto& [id, label] : kGateCells)
    {
        gateCells.push_back(std::make_unique<KnobCell>(parameters, id, label));
        gateCells.back()->setValueColour(Palette::accent);
        // Added without being shown, which matches gateShown starting as false.
        addChildComponent(*gateCells.back());
    }

    markAsToggle(gateOnButton);
    setOnColours(gateOnButton, Palette::accent);
    gateOnAttachment = std::make_unique<juce::ButtonParameterAttachment>(*parameters.getParameter("gateOn"),
                                                                         gateOnButton, parameters.undoManager);
    gateOnButton.onClick = [this] { showOnOffText(gateOnButton); };
    showOnOffText(gateOnButton);
    gateOnButton.setTooltip("Input gate before the engine: quiets noise, bleed and hum between notes");
    addChildComponent(gateOnButton);
}

// Columns other than 0 and 1 give the Q cell. The band counts from 0 and must be below kNumBands.
KnobCell& SidePanel::getBandCell(int band, int column)
{
    auto& strip = bandStrips[static_cast<size_t>(band)];
    return column == 0 ? *strip.freqCell : column == 1 ? *strip.gainCell : *strip.qCell;
}

void SidePanel::showGate(bool gate)
{
    gateShown = gate;
    for (size_t band = 0; band < bandStrips.size(); ++band)
    {
        auto& strip = bandStrips[band];
        for (auto* cell : { strip.freqCell.get(), strip.gainCell.get(), strip.qCell.get() })
            cell->setVisible(! gate);
        strip.onButton.setVisible(! gate);
        // The button at index 1 was never added as a child or given a handler, so it must stay
        // hidden in both modes.
        strip.typeButton.setVisible(! gate && band != 1);
    }
    for (auto& cell : gateCells)
        cell->setVisible(gate);
    gateOnButton.setVisible(gate);
    repaint();
}

// Calls nobody back. The EQ display keeps its own selected band, so code that changes the
// selection has to tell both.
void SidePanel::setSelectedBand(int band)
{
    selectedBand = band;
    repaint();
}

// Setup gives these buttons no text, so the first call labels them. Comparing before writing keeps
// repeated calls from repainting a button that has not changed.
void SidePanel::updateTypeButtons()
{
    for (int band : { 0, 2 })
    {
        auto& button = bandStrips[static_cast<size_t>(band)].typeButton;
        const auto* type = parameters.getRawParameterValue(bandId(band, "_type"));
        const juce::String text = type->load() > 0.5f ? "SHELF" : "BELL";
        if (button.getButtonText() != text)
        {
            button.setButtonText(text);
            button.repaint();
        }
    }
}

void SidePanel::resized()
{
    for (int b = 0; b < kNumBands; ++b)
    {
        auto& strip = bandStrips[static_cast<size_t>(b)];
        strip.area = layout::panelRow(rowOfBand(b));
        strip.onButton.setBounds(layout::onButton(strip.area));
        if (b != 1)
            strip.typeButton.setBounds(layout::typeButton(strip.area));
        int column = 0;
        for (auto* cell : { strip.freqCell.get(), strip.gainCell.get(), strip.qCell.get() })
            cell->setBounds(layout::rowCell(strip.area, column++));
    }

    for (int r = 0; r < layout::kRows; ++r)
        gateRowAreas[static_cast<size_t>(r)] = layout::panelRow(r);
    gateOnButton.setBounds(layout::onButton(gateRowAreas[0]));
    // Seven cells over three columns: index 5 lands in row 1, column 2, and index 6 in row 2,
    // column 0.
    for (size_t i = 0; i < gateCells.size(); ++i)
        gateCells[i]->setBounds(layout::rowCell(gateRowAreas[i / 3], static_cast<int>(i % 3)));
}

void SidePanel::paint(juce::Graphics& g)
{
    g.setColour(Palette::panel);
    g.fillRect(0, 0, layout::kSidePanelWidth, layout::kPanelHeight);
    g.setColour(Palette::outline);
    g.fillRect(layout::kSidePanelWidth - 1, 0, 1, layout::kPanelHeight);

    if (gateShown)
        paintGateRows(g);
    else
        paintBandRows(g);
}

void SidePanel::paintGateRows(juce::Graphics& g)
{
    static const char* const kTitles[] = { "GATE", "TIME", "" };
    for (int r = 0; r < layout::kRows; ++r)
    {
        const auto& area = gateRowAreas[static_cast<size_t>(r)];
        g.setColour(Palette::accent.withAlpha(juce::uint8(0x99)));
        drawRowBar(g, area);
        drawRowTitle(g, area, kTitles[r], Palette::accent);
        if (r < layout::kRows - 1)
            drawSeparatorBelow(g, area);
    }
}

void SidePanel::paintBandRows(juce::Graphics& g)
{
    static const char* const kBandTitles[] = { "LOW", "MID", "HIGH" };
    for (int b = 0; b < kNumBands; ++b)
    {
        const auto& area = bandStrips[static_cast<size_t>(b)].area;
        const auto colour = Palette::bandColour(b);
        const bool selected = b == selectedBand;
        if (selected)
        {
            // The byte overload of withAlpha runs to 255, so 0x12 is about 7 % opacity; the float
            // overload used for the bar runs to 1.
            g.setColour(colour.withAlpha(juce::uint8(0x12)));
            g.fillRect(area);
        }
        g.setColour(colour.withAlpha(selected ? 0.9f : 0.5f));
        drawRowBar(g, area);
        drawRowTitle(g, area, kBandTitles[b], colour);
        // Band 0 is the bottom row and has nothing beneath it to divide off.
        if (b > 0)
            drawSeparatorBelow(g, area);
    }
}
} // namespace brm
