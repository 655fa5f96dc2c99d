#include "editor/EnginePages.h"

#include "editor/EditorFonts.h"
#include "editor/Palette.h"

#include <cmath>

const std::array<EnginePage, 16>& enginePages()
{
    static const std::array<EnginePage, 16> pages { {
        // Classic
        { { { "SHAPE", { { "clAttack", "ATTACK" }, { "clSustain", "SUSTAIN" } } } },
          { { "DETECTOR", { { "clSpeed", "SPEED" }, { "clLength", "LENGTH" } } },
            { "OUTPUT STAGE", { { "clClip", "CLIP" } } } } },
        // Multiband
        { { { "LOW", { { "mbLowAttack", "ATTACK" }, { "mbLowSustain", "SUSTAIN" } } },
            { "MID", { { "mbMidAttack", "ATTACK" }, { "mbMidSustain", "SUSTAIN" } } },
            { "HIGH", { { "mbHighAttack", "ATTACK" }, { "mbHighSustain", "SUSTAIN" } } } },
          { { "BANDS", { { "mbLowX", "LOW X-OVER" }, { "mbHighX", "HIGH X-OVER" }, { "mbSpeed", "SPEED" },
                         { "mbSolo", "SOLO" } } } } },
        // Drum Shaper
        { { { "ATTACK", { { "dsAttack", "ATTACK" }, { "dsAttackTime", "ATTACK TIME" }, { "dsAttackCurve", "ATTACK CURVE" } } },
            { "SUSTAIN", { { "dsSustain", "SUSTAIN" }, { "dsSustainTime", "SUSTAIN TIME" },
                           { "dsSustainCurve", "SUSTAIN CURVE" } } } },
          { { "DETECTION", { { "dsSensitivity", "SENSITIVITY" }, { "dsGuard", "GUARD" }, { "dsMsMode", "STEREO" } } } } },
        // Smooth
        { { { "SHAPE", { { "smAttack", "ATTACK" }, { "smSustain", "SUSTAIN" }, { "smSmoothing", "SMOOTHING" } } } },
          { { "DETECTOR FOCUS", { { "smFocus", "FOCUS" }, { "smFocusWidth", "FOCUS WIDTH" } } } } },
        // VCA Punch
        { { { "COMPRESSOR", { { "vcMode", "MODE" }, { "vcThreshold", "THRESHOLD" }, { "vcRatio", "RATIO" },
                              { "vcAttack", "ATTACK" }, { "vcRelease", "RELEASE" } } } },
          { { "SIDECHAIN", { { "vcScHpf", "SC HPF" } } }, { "GAIN", { { "vcMakeup", "OUTPUT" } } } } },
        // FET Snap
        { { { "FET", { { "feInput", "INPUT" }, { "feAttack", "ATTACK" }, { "feRelease", "RELEASE" }, { "feRatio", "RATIO" } } } },
          { { "CHARACTER", { { "feMakeup", "OUTPUT" }, { "feColour", "COLOUR" } } } } },
        // Opto Sustain
        { { { "OPTO", { { "opReduction", "PEAK REDUCTION" }, { "opGain", "GAIN" }, { "opMode", "MODE" } } } },
          { { "CHARACTER", { { "opEmphasis", "EMPHASIS" }, { "opColour", "COLOUR" } } } } },
        // Clipper
        { { { "CLIPPER", { { "cpDrive", "DRIVE" }, { "cpCeiling", "CEILING" }, { "cpShape", "SHAPE" }, { "cpKnee", "KNEE" } } } },
          { { "QUALITY", { { "cpOversample", "OVERSAMPLE" }, { "cpAutoGain", "AUTO GAIN" } } } } },
        // Restorer
        { { { "EXPANDER", { { "rsThreshold", "THRESHOLD" }, { "rsAmount", "AMOUNT" }, { "rsAttack", "ATTACK" },
                            { "rsRelease", "RELEASE" } } } },
          { { "LIMITS", { { "rsRange", "RANGE" }, { "rsDetector", "DETECTOR" } } } } },
        // Gate Shaper
        { { { "GATE", { { "gtThreshold", "THRESHOLD" }, { "gtRange", "RANGE" }, { "gtAttack", "ATTACK" },
                        { "gtHold", "HOLD" }, { "gtRelease", "RELEASE" } } } },
          { { "KEY", { { "gtHysteresis", "HYSTERESIS" }, { "gtScHpf", "SC HPF" }, { "gtScLpf", "SC LPF" } } } } },
        // Drum Bus
        { { { "BUS", { { "buDrive", "DRIVE" }, { "buCrunch", "CRUNCH" }, { "buTransients", "TRANSIENTS" },
                       { "buCompress", "COMPRESS" }, { "buDamp", "DAMP" } } } },
          { { "BOOM", { { "buBoom", "BOOM" }, { "buBoomFreq", "BOOM FREQ" }, { "buBoomDecay", "BOOM DECAY" } } } } },
        // Spectral
        { { { "SHAPE", { { "spAmount", "AMOUNT" }, { "spSustain", "SUSTAIN" }, { "spSelectivity", "SELECTIVITY" } } } },
          { { "FOCUS", { { "spFocusLow", "FOCUS LOW" }, { "spFocusHigh", "FOCUS HIGH" }, { "spSpeed", "SPEED" } } } } },
        // Tape Round
        { { { "TAPE", { { "tpDrive", "DRIVE" }, { "tpRound", "ROUND" }, { "tpSpeed", "SPEED" } } } },
          { { "CHARACTER", { { "tpBump", "HEAD BUMP" }, { "tpTone", "TONE" } } } } },
        // Sustainer
        { { { "SUSTAINER", { { "suAmount", "AMOUNT" }, { "suThreshold", "THRESHOLD" }, { "suAttack", "ATTACK" },
                             { "suRelease", "RELEASE" } } } },
          { { "LIMITS", { { "suMaxGain", "MAX GAIN" }, { "suFloor", "NOISE FLOOR" } } } } },
        // FET Feedback
        { { { "FET", { { "fbInput", "INPUT" }, { "fbAttack", "ATTACK" }, { "fbRelease", "RELEASE" }, { "fbRatio", "RATIO" } } } },
          { { "OUTPUT STAGE", { { "fbOutput", "OUTPUT" } } } } },
        // Drum Slam
        { { { "SLAM", { { "slPound", "POUND" }, { "slCrush", "CRUSH" }, { "slThump", "THUMP" }, { "slFizz", "FIZZ" } } } },
          { { "CHOP", { { "slLowAttack", "LOW ATK" }, { "slLowSustain", "LOW SUS" }, { "slMidAttack", "MID ATK" },
                        { "slMidSustain", "MID SUS" }, { "slHighAttack", "HIGH ATK" }, { "slHighSustain", "HIGH SUS" } } } } },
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

int widestValueText(KnobCell& cell)
{
    auto& slider = cell.slider;
    auto* textBox = textBoxOf(slider);
    if (textBox == nullptr || slider.textFromValueFunction == nullptr)
        return 0;
    const auto font = textBox->getLookAndFeel().getLabelFont(*textBox);
    int widest = 0;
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

void fitCaption(const EngineGroup& group, std::vector<int>& widths)
{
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
    while (excess > 0)
    {
        int* widest = nullptr;
        for (auto& group : widths)
            for (auto& w : group)
                if (widest == nullptr || w > *widest)
                    widest = &w;
        if (widest == nullptr || *widest <= 1)
            return;
        --*widest;
        --excess;
    }
}

/** Widens the narrowest cell below the cap one pixel at a time; the first one wins ties. */
void distributeSlack(std::vector<std::vector<int>>& widths, int slack)
{
    if (slack < 0)
        removeExcess(widths, -slack);
    while (slack >= 1)
    {
        int* narrowest = nullptr;
        for (auto& group : widths)
            for (auto& w : group)
                if (w < kMaxSlackWidth && (narrowest == nullptr || w < *narrowest))
                    narrowest = &w;
        if (narrowest == nullptr)
            return;
        ++*narrowest;
        --slack;
    }
}
} // namespace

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
        fitCaption(*group, cellWidths);
        total += sumOfWidths(cellWidths);
        widths.push_back(std::move(cellWidths));
    }
    distributeSlack(widths, kUsableWidth - (total + kGroupGap * (n - 1)));

    int knob = kMaxKnobSize;
    for (const auto& group : widths)
        for (int w : group)
            knob = std::min(knob, w - kKnobMargin);
    knob = juce::jlimit(kMinKnobSize, kMaxKnobSize, knob);

    int stripWidth = kGroupSpacing * (n - 1);
    for (const auto& group : widths)
        stripWidth += sumOfWidths(group) + 2 * kGroupPadding;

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
            cell.resized();
            cx += widths[g][c];
        }
        x += groupWidth + kGroupSpacing;
    }
}

void paintGroup(juce::Graphics& g, const EngineGroup& group, juce::Colour engineAccent)
{
    const auto& a = group.area;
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
    g.drawFittedText(group.caption, a.getX() + 22, a.getY() + 10, a.getWidth() - 30, 18,
                     juce::Justification::centredLeft, 1, 0.8f);
}
} // namespace EngineStrip
