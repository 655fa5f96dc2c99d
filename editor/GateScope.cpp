/*
 * Draws the recent past of the input gate and lets the user set its two thresholds by dragging
 * lines. Painting reads frames from the processor view and thresholds from the parameter tree,
 * while dragging writes to the parameters and not to any copy kept here. levelToY places
 * everything drawn on the dB scale and mouseDrag applies its inverse, so both must change
 * together. The one piece of drag state, dragTarget, is set on mouse down and cleared on mouse up.
 */
#include "editor/GateScope.h"

#include "editor/EditorFonts.h"
#include "editor/Palette.h"
#include "plugin/ProcessorView.h"

#include <cmath>

namespace brm
{
namespace
{
constexpr float kGridLevelsDb[] = { -6.0f, -12.0f, -24.0f, -36.0f, -48.0f, -60.0f };
constexpr float kMinDragDb = -80.0f;
// Keeps the logarithm away from zero; 1e-6 corresponds to -120 dB, which the floor below then
// raises to -100.
constexpr float kSilentLevel = 1e-6f;
constexpr float kLevelFloorDb = -100.0f;
constexpr int kLabelColumnWidth = 38; // right margin the threshold lines leave for the grid labels
// With one column per frame, the greatest age asked for is kScopeFrames - 2.
constexpr int kMaxColumns = InputGate::kScopeFrames - 1;
} // namespace

// Both pointers are borrowed and must outlive the scope. The view may be null, which leaves out
// the history; the tree is used without a check and must not be null.
GateScope::GateScope(const ProcessorView* processorView, juce::AudioProcessorValueTreeState* tree)
    : view(processorView), parameters(tree), colour(Palette::accent)
{}

float GateScope::rawValue(const char* id) const noexcept
{
    const auto* source = parameters->getRawParameterValue(id);
    return source != nullptr ? source->load() : 0.0f;
}

float GateScope::levelToY(float db) const noexcept
{
    const float span = static_cast<float>(getHeight()) - kTopMargin - kBottomMargin;
    // In a height of 200 the span is 174, so -30 dB lies at 22 + 87 = 109. Levels below -60 dB are
    // held at the bottom margin.
    return kTopMargin + span * (-juce::jlimit(-kRangeDb, 0.0f, db)) / kRangeDb;
}

float GateScope::drawnCloseDb() const noexcept { return std::min(rawValue("gateClose"), rawValue("gateThreshold")); }

// With the lines at 100 and 108, a pointer at 104 is 4 from both and takes the threshold, while
// 105 takes the close line.
int GateScope::hitLine(float y) const noexcept
{
    const float toThreshold = std::abs(y - levelToY(rawValue("gateThreshold")));
    const float toClose = std::abs(y - levelToY(drawnCloseDb()));
    if (toThreshold <= kHitDistance && toThreshold <= toClose)
        return 1;
    if (toClose <= kHitDistance)
        return 2;
    return 0;
}

juce::RangedAudioParameter* GateScope::targetParameter() const noexcept
{
    if (dragTarget == 1)
        return parameters->getParameter("gateThreshold");
    if (dragTarget == 2)
        return parameters->getParameter("gateClose");
    return nullptr;
}

void GateScope::mouseMove(const juce::MouseEvent& e)
{
    setMouseCursor(hitLine(e.position.y) != 0 ? juce::MouseCursor::UpDownResizeCursor
                                              : juce::MouseCursor::NormalCursor);
}

void GateScope::mouseDown(const juce::MouseEvent& e)
{
    // The target is fixed here for the whole drag, so passing over the other line does not switch
    // parameters, and the gesture ends on the parameter it began on.
    dragTarget = hitLine(e.position.y);
    if (auto* parameter = targetParameter())
        parameter->beginChangeGesture();
}

void GateScope::mouseDrag(const juce::MouseEvent& e)
{
    auto* parameter = targetParameter();
    if (parameter == nullptr)
        return;
    const float span = static_cast<float>(getHeight()) - kTopMargin - kBottomMargin;
    // Inverse of levelToY but without its limit at -60 dB, so dragging below the bottom margin can
    // reach -80.
    const float db = -(e.position.y - kTopMargin) * kRangeDb / span;
    // The close line stops at the open threshold. Lowering the threshold past the close value
    // leaves that parameter alone; drawnCloseDb merely draws it lower.
    const float ceilingDb = dragTarget == 1 ? 0.0f : rawValue("gateThreshold");
    const float value = std::max(kMinDragDb, std::min(db, ceilingDb));
    const auto& range = parameter->getNormalisableRange();
    // The host expects a value from 0 to 1. Snapping comes first, so the value sent matches a
    // legal step within the parameter's range.
    parameter->setValueNotifyingHost(range.convertTo0to1(range.snapToLegalValue(value)));
    repaint();
}

void GateScope::mouseUp(const juce::MouseEvent&)
{
    // The gesture must end before dragTarget is cleared, because targetParameter depends on it.
    if (auto* parameter = targetParameter())
        parameter->endChangeGesture();
    dragTarget = 0;
}

void GateScope::visibilityChanged()
{
    if (isVisible())
        startTimer(kRefreshMs);
    else
        stopTimer();
}

void GateScope::timerCallback() { repaint(); }

void GateScope::paint(juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    const auto wf = static_cast<float>(w);
    const auto bottom = static_cast<float>(h) - kBottomMargin;
    g.fillAll(Palette::background);

    g.setFont(editorFont(10.0f));
    for (float level : kGridLevelsDb)
    {
        const float y = levelToY(level);
        g.setColour(Palette::outline.withAlpha(juce::uint8(0x40)));
        g.fillRect(0, static_cast<int>(std::floor(y)), w, 1);
        g.setColour(Palette::textDim.withAlpha(juce::uint8(0x8C)));
        g.drawText(juce::String(juce::roundToInt(level)), juce::Rectangle<float>(wf - 34.0f, y - 12.0f, 30.0f, 12.0f),
                   juce::Justification::centredRight, false);
    }

    if (view != nullptr)
    {
        const int columns = std::min(w, kMaxColumns);
        // Read once, so that all columns count their age from the same frame even if new ones
        // arrive during painting.
        const int newest = view->gateScopeWriteIndex();
        auto frameAt = [&](int age) -> const GateScopeFrame& { return view->gateScopeFrame(newest, age); };

        g.setColour(Palette::textDim.withAlpha(juce::uint8(0x80)));
        for (int i = 0; i < columns; ++i)
        {
            const auto& frame = frameAt(i);
            // The larger magnitude of the frame's two extremes counts: -0.5 and 0.3 give 0.5,
            // about -6 dB.
            const float a = std::max({ std::abs(frame.outputMin), std::abs(frame.outputMax), kSilentLevel });
            const float levelDb = std::max(20.0f * std::log10(a), kLevelFloorDb);
            const float y = levelToY(levelDb);
            // Silence maps exactly to the bottom margin and draws no bar.
            if (y < bottom)
                g.fillRect(static_cast<float>(w - 1 - i), y, 1.0f, bottom - y);
        }

        if (columns > 0)
        {
            juce::Path area;
            juce::Path curve;
            // The filled area runs along the 0 dB line and the gain curve, so its depth shows the
            // gain reduction. The curve is a path of its own because stroking the area would also
            // outline its top and sides.
            area.startNewSubPath(wf - 1.0f, kTopMargin);
            for (int i = 0; i < columns; ++i)
            {
                const juce::Point<float> p(static_cast<float>(w - 1 - i), levelToY(frameAt(i).gainDb));
                area.lineTo(p);
                if (i == 0)
                    curve.startNewSubPath(p);
                else
                    curve.lineTo(p);
            }
            area.lineTo(static_cast<float>(w - columns), kTopMargin);
            area.closeSubPath();
            g.setColour(colour.withAlpha(juce::uint8(0x24)));
            g.fillPath(area);
            g.setColour(colour);
            g.strokePath(curve, juce::PathStrokeType(1.8f));
        }
    }

    const float thresholdDb = rawValue("gateThreshold");
    const float closeDb = drawnCloseDb();
    const float thresholdY = levelToY(thresholdDb);
    const float closeY = levelToY(closeDb);
    if (w > kLabelColumnWidth)
    {
        g.setColour(Palette::text.withAlpha(juce::uint8(0x73)));
        g.fillRect(0, static_cast<int>(std::floor(thresholdY)), w - kLabelColumnWidth, 1);
        g.setColour(Palette::text.withAlpha(juce::uint8(0x38)));
        g.fillRect(0, static_cast<int>(std::floor(closeY)), w - kLabelColumnWidth, 1);
    }

    // The open label sits above its line and the close label below, so they stay apart when the
    // lines coincide. At 0 dB the open label covers y = 3 to 20, inside the top margin.
    g.setFont(editorFont(15.0f, true));
    g.setColour(Palette::text.withAlpha(juce::uint8(0xE6)));
    g.drawText("OPEN " + juce::String(thresholdDb, 1) + " dB",
               juce::Rectangle<float>(8.0f, thresholdY - 19.0f, 200.0f, 17.0f), juce::Justification::centredLeft,
               false);
    g.setColour(Palette::text.withAlpha(juce::uint8(0xA6)));
    g.drawText("CLOSE " + juce::String(closeDb, 1) + " dB", juce::Rectangle<float>(8.0f, closeY + 3.0f, 200.0f, 17.0f),
               juce::Justification::centredLeft, false);

    // The raw value of a switch is a float, so half way separates off from on.
    if (rawValue("gateOn") < 0.5f)
    {
        g.setFont(editorFont(14.0f, true));
        g.setColour(Palette::textDim.withAlpha(juce::uint8(0xCC)));
        g.drawText("GATE OFF", getLocalBounds(), juce::Justification::centred, false);
    }
}
} // namespace brm
