/*
 * Supplies the fixed table of knob groups for the sixteen engines and turns a list of groups into
 * pixel positions. The table is built once from the engine parameter tables; the editor makes knob
 * cells from it and passes the groups on screen to layout. There the cells are first measured from
 * their texts, then widened or narrowed together to suit the strip, and after that one knob size
 * and the group boxes are derived. paintGroup draws the box that layout stored in the group, so
 * layout has to run first.
 */
#include "editor/EnginePages.h"

#include "editor/EditorFonts.h"
#include "editor/Palette.h"
#include "engines/EngineParamTables.h"

#include <cassert>
#include <cmath>

namespace brm
{
namespace
{
/** A knob captioned as its engine's parameter table says. */
CellEntry cell(const char* parameterId)
{
    // An unknown id stops a debug build at the assert; with asserts compiled out, the id itself
    // becomes the caption.
    const ParamInfo* info = findEngineParam(parameterId);
    assert(info != nullptr && "every page cell names a parameter of its engine's table");
    return { parameterId, info != nullptr ? info->cellLabel : parameterId };
}
} // namespace

// The position in the array is the engine number: the editor reads enginePages()[engine], so
// moving an entry would show one engine's knobs under another engine's name.
const std::array<EnginePage, 16>& enginePages()
{
    // Built on the first call, which is when the parameter lookups run. Fewer than sixteen entries
    // would still compile; the remaining pages would have two empty lists and add no groups to the
    // strip.
    static const std::array<EnginePage, 16> pages { {
        // Classic
        { { { "SHAPE", { cell("clAttack"), cell("clSustain") } } },
          { { "DETECTOR", { cell("clSpeed"), cell("clLength") } }, { "OUTPUT STAGE", { cell("clClip") } } } },
        // Multiband
        { { { "LOW", { cell("mbLowAttack"), cell("mbLowSustain") } },
            { "MID", { cell("mbMidAttack"), cell("mbMidSustain") } },
            { "HIGH", { cell("mbHighAttack"), cell("mbHighSustain") } } },
          { { "BANDS", { cell("mbLowX"), cell("mbHighX"), cell("mbSpeed"), cell("mbSolo") } } } },
        // Drum Shaper
        { { { "ATTACK", { cell("dsAttack"), cell("dsAttackTime"), cell("dsAttackCurve") } },
            { "SUSTAIN", { cell("dsSustain"), cell("dsSustainTime"), cell("dsSustainCurve") } } },
          { { "DETECTION", { cell("dsSensitivity"), cell("dsGuard"), cell("dsMsMode") } } } },
        // Smooth
        { { { "SHAPE", { cell("smAttack"), cell("smSustain"), cell("smSmoothing") } } },
          { { "DETECTOR FOCUS", { cell("smFocus"), cell("smFocusWidth") } } } },
        // VCA Punch
        { { { "COMPRESSOR",
              { cell("vcMode"), cell("vcThreshold"), cell("vcRatio"), cell("vcAttack"), cell("vcRelease") } } },
          { { "SIDECHAIN", { cell("vcScHpf") } }, { "GAIN", { cell("vcMakeup") } } } },
        // FET Snap
        { { { "FET", { cell("feInput"), cell("feAttack"), cell("feRelease"), cell("feRatio") } } },
          { { "CHARACTER", { cell("feMakeup"), cell("feColour") } } } },
        // Opto Sustain
        { { { "OPTO", { cell("opReduction"), cell("opGain"), cell("opMode") } } },
          { { "CHARACTER", { cell("opEmphasis"), cell("opColour") } } } },
        // Clipper
        { { { "CLIPPER", { cell("cpDrive"), cell("cpCeiling"), cell("cpShape"), cell("cpKnee") } } },
          { { "QUALITY", { cell("cpOversample"), cell("cpAutoGain") } } } },
        // Restorer
        { { { "EXPANDER", { cell("rsThreshold"), cell("rsAmount"), cell("rsAttack"), cell("rsRelease") } } },
          { { "LIMITS", { cell("rsRange"), cell("rsDetector") } } } },
        // Gate Shaper
        { { { "GATE", { cell("gtThreshold"), cell("gtRange"), cell("gtAttack"), cell("gtHold"), cell("gtRelease") } } },
          { { "KEY", { cell("gtHysteresis"), cell("gtScHpf"), cell("gtScLpf") } } } },
        // Drum Bus
        { { { "BUS",
              { cell("buDrive"), cell("buCrunch"), cell("buTransients"), cell("buCompress"), cell("buDamp") } } },
          { { "BOOM", { cell("buBoom"), cell("buBoomFreq"), cell("buBoomDecay") } } } },
        // Spectral
        { { { "SHAPE", { cell("spAmount"), cell("spSustain"), cell("spSelectivity") } } },
          { { "FOCUS", { cell("spFocusLow"), cell("spFocusHigh"), cell("spSpeed") } } } },
        // Tape Round
        { { { "TAPE", { cell("tpDrive"), cell("tpRound"), cell("tpSpeed") } } },
          { { "CHARACTER", { cell("tpBump"), cell("tpTone") } } } },
        // Sustainer
        { { { "SUSTAINER", { cell("suAmount"), cell("suThreshold"), cell("suAttack"), cell("suRelease") } } },
          { { "LIMITS", { cell("suMaxGain"), cell("suFloor") } } } },
        // FET Feedback
        { { { "FET", { cell("fbInput"), cell("fbAttack"), cell("fbRelease"), cell("fbRatio") } } },
          { { "OUTPUT STAGE", { cell("fbOutput") } } } },
        // Drum Slam
        { { { "SLAM", { cell("slPound"), cell("slCrush"), cell("slThump"), cell("slFizz") } } },
          { { "CHOP",
              { cell("slLowAttack"), cell("slLowSustain"), cell("slMidAttack"), cell("slMidSustain"),
                cell("slHighAttack"), cell("slHighSustain") } } } },
    } };
    return pages;
}

namespace EngineStrip
{
namespace
{
constexpr int kValueSamples = 40; // value texts measured at positions i / 40, i = 0..40
constexpr int kCellPadding = 8;
constexpr int kCaptionPadding = 10;
constexpr int kKnobMargin = 10;

juce::Font measuringFont() { return editorFont(12.0f, true); }

/** The slider's read-out label, a child the slider creates for its text box. */
juce::Label* textBoxOf(juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*>(child))
            return label;
    return nullptr;
}

// Measures with the font that the look and feel gives the text box. A component without its own
// look and feel takes its parent's, so the cell should already sit in its editor. Without a text
// box or a text function the result is 0, which leaves the width to the label and the minimum.
int widestValueText(KnobCell& cell)
{
    auto& slider = cell.slider;
    auto* textBox = textBoxOf(slider);
    if (textBox == nullptr || slider.textFromValueFunction == nullptr)
        return 0;
    const auto font = textBox->getLookAndFeel().getLabelFont(*textBox);
    int widest = 0;
    // The positions are shares of the slider's travel, 0, 0.025, 0.05 and so on up to 1, so a
    // skewed range is sampled evenly along the knob and both end values are included.
    for (int i = 0; i <= kValueSamples; ++i)
    {
        const double value = slider.proportionOfLengthToValue(static_cast<double>(i) / kValueSamples);
        widest = std::max(widest, textWidthCeil(font, slider.getTextFromValue(value)));
    }
    return widest;
}

int sumOfWidths(const std::vector<int>& widths)
{
    int sum = 0;
    for (int w : widths)
        sum += w;
    return sum;
}

// Widens the cells in turn, one pixel each, until together they are as wide as the caption plus
// its padding. Cells of 40 and 40 under a caption needing 85 become 43 and 42.
void fitCaption(const EngineGroup& group, std::vector<int>& widths)
{
    // Without a cell to widen, the loop below would take a remainder by zero.
    if (widths.empty())
        return;
    const int captionWidth = textWidthCeil(measuringFont(), group.caption) + kCaptionPadding;
    for (size_t i = 0; sumOfWidths(widths) < captionWidth; i = (i + 1) % widths.size())
        ++widths[i];
}

/** Narrows the widest cell one pixel at a time until the strip fits; the first one wins ties.
    Long labels (Drum Shaper, Multiband) would otherwise push the outer groups off the window. */
void removeExcess(std::vector<std::vector<int>>& widths, int excess)
{
    // Widths 100, 100, 90 with an excess of 3 become 98, 99, 90: the first cell gives a pixel,
    // then the second, then the first again. Narrow cells are untouched until the wider ones have
    // come down to them.
    while (excess > 0)
    {
        int* widest = nullptr;
        for (auto& group : widths)
            for (auto& w : group)
                if (widest == nullptr || w > *widest)
                    widest = &w;
        // Keeps every cell at least one pixel wide, even if the strip then stays too wide.
        if (widest == nullptr || *widest <= 1)
            return;
        --*widest;
        --excess;
    }
}

/** Widens the narrowest cell below the cap one pixel at a time; the first one wins ties. */
void distributeSlack(std::vector<std::vector<int>>& widths, int slack)
{
    // A negative slack is an overflow. The loop below does not run in that case, so a call either
    // narrows or widens, not both.
    if (slack < 0)
        removeExcess(widths, -slack);
    // Widths 70 and 80 with 12 pixels to spend become 81 and 81: the first catches up with 10,
    // then each gets one.
    while (slack >= 1)
    {
        int* narrowest = nullptr;
        for (auto& group : widths)
            for (auto& w : group)
                if (w < kMaxSlackWidth && (narrowest == nullptr || w < *narrowest))
                    narrowest = &w;
        // Every cell has reached the cap. The unspent pixels become equal side margins when layout
        // centres the strip.
        if (narrowest == nullptr)
            return;
        ++*narrowest;
        --slack;
    }
}
} // namespace

// The widest text decides, not the sum: a minimum of 60, a label of 70 and values up to 48 give 70
// + 8 = 78.
int measureCellWidth(KnobCell& cell)
{
    const int labelWidth = textWidthCeil(measuringFont(), cell.label.getText());
    return std::max({ cell.minWidth, labelWidth, widestValueText(cell) }) + kCellPadding;
}

void layout(const std::vector<EngineGroup*>& groups)
{
    const int n = static_cast<int>(groups.size());
    if (n == 0)
        return;

    std::vector<std::vector<int>> widths;
    int total = 0;
    for (auto* group : groups)
    {
        std::vector<int> cellWidths;
        for (auto& cell : group->cells)
            cellWidths.push_back(measureCellWidth(*cell));
        // Captions are fitted before the total is taken, so the pixels they add count against the
        // usable width.
        fitCaption(*group, cellWidths);
        total += sumOfWidths(cellWidths);
        widths.push_back(std::move(cellWidths));
    }
    // Four groups whose cells total 850 need 850 + 3 * 22 = 916 pixels, so the slack is -20 and
    // the widest cells shrink. With a total of 800 it is +30 and the narrowest grow.
    distributeSlack(widths, kUsableWidth - (total + kGroupGap * (n - 1)));

    // One size serves the whole strip, set by its narrowest cell: 70 pixels give a knob of 60, 94
    // or more give 84, and below 62 it stays at 52.
    int knob = kMaxKnobSize;
    for (const auto& group : widths)
        for (int w : group)
            knob = std::min(knob, w - kKnobMargin);
    knob = juce::jlimit(kMinKnobSize, kMaxKnobSize, knob);

    int stripWidth = kGroupSpacing * (n - 1);
    for (const auto& group : widths)
        stripWidth += sumOfWidths(group) + 2 * kGroupPadding;

    // A strip that uses all 896 pixels is 912 wide with its two outer paddings and starts at x =
    // 4. Five cells at the cap in two groups take 550 + 32 + 6 = 588 and start at 166.
    int x = (kWindowWidth - stripWidth) / 2;
    for (size_t g = 0; g < groups.size(); ++g)
    {
        auto& group = *groups[g];
        const int groupWidth = sumOfWidths(widths[g]) + 2 * kGroupPadding;
        group.area = { x, kGroupY, groupWidth, kGroupHeight };
        int cx = x + kGroupPadding;
        for (size_t c = 0; c < group.cells.size(); ++c)
        {
            auto& cell = *group.cells[c];
            cell.knobSize = knob;
            cell.setBounds(cx, kCellY, widths[g][c], kCellHeight);
            // setBounds calls resized only when the size changes, so a new knob size in an
            // unchanged cell needs this explicit call.
            cell.resized();
            cx += widths[g][c];
        }
        x += groupWidth + kGroupSpacing;
    }
}

void paintGroup(juce::Graphics& g, const EngineGroup& group, juce::Colour engineAccent)
{
    const auto& a = group.area;
    // The box is inset by 4 pixels on each side; the lower limit of 0 keeps a group with an empty
    // area from getting a negative size.
    const juce::Rectangle<float> box(static_cast<float>(a.getX() + 4), static_cast<float>(a.getY() + 4),
                                     static_cast<float>(std::max(a.getWidth() - 8, 0)),
                                     static_cast<float>(std::max(a.getHeight() - 8, 0)));
    g.setColour(Palette::panel);
    g.fillRoundedRectangle(box, 6.0f);
    g.setColour(Palette::outline);
    g.drawRoundedRectangle(box, 6.0f, 0.6f);

    g.setColour(engineAccent.withAlpha(juce::uint8(0xB2)));
    g.fillRoundedRectangle(static_cast<float>(a.getX() + 14), static_cast<float>(a.getY() + 13), 3.0f, 12.0f, 1.0f);

    g.setColour(engineAccent);
    g.setFont(measuringFont());
    // Uses the font that fitCaption measured with. The text may be squeezed to 80 percent of its
    // width, which helps when removeExcess has narrowed the group.
    g.drawFittedText(group.caption, a.getX() + 22, a.getY() + 10, a.getWidth() - 30, 18,
                     juce::Justification::centredLeft, 1, 0.8f);
}
} // namespace EngineStrip
} // namespace brm
