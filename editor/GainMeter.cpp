/*
 * Shows how far the engine currently raises or lowers the level, as two bars growing from a centre
 * line with peak marks and a number below. Each timer tick takes the extremes gathered since the
 * last one, updates levels and then peaks, and asks for a repaint; paint reads that state and
 * changes nothing. Bars, marks and ticks share the geometry from scaleFor, so they stay aligned at
 * any height.
 */
#include "editor/GainMeter.h"

#include "editor/EditorFonts.h"
#include "editor/Palette.h"
#include "plugin/ProcessorView.h"

#include <cmath>

namespace brm
{
namespace
{
constexpr int kTitleHeight = 18;
constexpr int kTitleGap = 6;
constexpr int kMaxReadoutHeight = 20;
// Includes the 6 pixels of kTitleGap that already moved the track down, so 6 remain between track
// and readout.
constexpr int kReadoutGap = 12;
constexpr float kShownDb = 0.05f; // smaller changes show no bar, mark or readout
constexpr float kPeakBrightness = 0.4f;
constexpr float kTickLevelsDb[] = { -24.0f, -12.0f, -6.0f, 0.0f, 6.0f, 12.0f, 24.0f };
} // namespace

GainMeter::GainMeter(const ProcessorView& processorView) : view(&processorView) {}

float GainMeter::Scale::y(float db) const noexcept
{
    // Screen y grows downwards, hence the subtraction. Changes beyond 24 dB stay at the end of the
    // track.
    return centre - juce::jlimit(-1.0f, 1.0f, db / kScaleDb) * halfSpan;
}

// A height of 200 gives a title of 18, a readout of 20 and a track from 24 to 174, so the centre
// is 99 and +6 dB lies at 99 - 0.25 * 75 = 80.25. If the height is too small, the track shrinks to
// zero length instead of turning negative.
GainMeter::Scale GainMeter::scaleFor(int height)
{
    const int titleH = std::min(height, kTitleHeight);
    const int rest = height - titleH;
    const int readoutH = std::min(rest, kMaxReadoutHeight);
    const float top = static_cast<float>(titleH + kTitleGap);
    const float bottom = top + static_cast<float>(std::max(rest - readoutH - kReadoutGap, 0));
    return { top, bottom, (top + bottom) / 2.0f, (bottom - top) / 2.0f, readoutH };
}

void GainMeter::timerCallback()
{
    const auto [mn, mx] = view->takeGainChange();

    // A stronger change is shown at once; otherwise the bar shrinks by 15 percent per tick, so -12
    // dB goes to -10.2 and then -8.67.
    cutLevel = mn < cutLevel ? mn : cutLevel * kDecayPerTick;
    boostLevel = mx > boostLevel ? mx : boostLevel * kDecayPerTick;

    // An equal value also renews the hold. After 30 ticks without one, the mark drops to the bar's
    // level, which is why the levels are updated first, and follows it from then on.
    if (mn <= cutPeak)
    {
        cutPeak = mn;
        cutHold = kPeakHoldTicks;
    }
    else if (--cutHold <= 0)
    {
        cutPeak = cutLevel;
    }

    if (mx >= boostPeak)
    {
        boostPeak = mx;
        boostHold = kPeakHoldTicks;
    }
    else if (--boostHold <= 0)
    {
        boostPeak = boostLevel;
    }

    repaint();
}

juce::String GainMeter::readoutText() const
{
    const float peak = boostPeak >= std::abs(cutPeak) ? boostPeak : cutPeak;
    // Without the limit, a tiny cut would be written as zero with a minus sign.
    return std::abs(peak) >= kShownDb ? juce::String(peak, 1) : juce::String("0.0");
}

void GainMeter::paint(juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    g.fillAll(Palette::panel);
    g.setColour(Palette::outline);
    g.fillRect(0, 0, 1, h);

    g.setColour(Palette::textFaint);
    g.setFont(editorFont(10.0f, true));
    g.drawText("GAIN", 0, 0, w, std::min(h, kTitleHeight), juce::Justification::centred, false);

    const auto scale = scaleFor(h);
    g.setColour(Palette::track);
    g.fillRoundedRectangle(10.0f, scale.top, 10.0f, scale.bottom - scale.top, 2.0f);

    g.setFont(editorFont(9.0f));
    for (float level : kTickLevelsDb)
    {
        const int y = static_cast<int>(std::floor(scale.y(level)));
        g.setColour(level == 0.0f ? Palette::grid : Palette::outline);
        g.fillRect(7, y, 16, 1);
        g.setColour(Palette::textFaint);
        g.drawText(juce::String(juce::roundToInt(std::abs(level))), 23, y - 6, 18, 12, juce::Justification::centredLeft,
                   false);
    }

    if (boostLevel > kShownDb)
    {
        g.setColour(Palette::positive);
        const float top = scale.y(boostLevel);
        g.fillRect(10.0f, top, 10.0f, scale.centre - top);
    }
    if (cutLevel < -kShownDb)
    {
        g.setColour(Palette::negative);
        g.fillRect(10.0f, scale.centre, 10.0f, scale.y(cutLevel) - scale.centre);
    }
    if (boostPeak > kShownDb)
    {
        g.setColour(Palette::positive.brighter(kPeakBrightness));
        g.fillRect(10.0f, scale.y(boostPeak) - 1.0f, 10.0f, 2.0f);
    }
    if (cutPeak < -kShownDb)
    {
        g.setColour(Palette::negative.brighter(kPeakBrightness));
        g.fillRect(10.0f, scale.y(cutPeak) - 1.0f, 10.0f, 2.0f);
    }

    // Same choice as in readoutText, where boost wins a tie; the two must agree or the colour
    // would contradict the sign.
    const float peak = boostPeak >= std::abs(cutPeak) ? boostPeak : cutPeak;
    const bool shown = std::abs(peak) >= kShownDb;
    g.setColour(! shown ? Palette::textFaint : peak < 0.0f ? Palette::negative : Palette::positive);
    g.setFont(editorFont(11.0f, true));
    g.drawText(readoutText(), 0, h - scale.readoutHeight, w, scale.readoutHeight, juce::Justification::centred, false);
}
} // namespace brm
