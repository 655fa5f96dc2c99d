/*
 * Draws a pulsing badge over the editor and opens the update page when it is clicked. The timer
 * drives it: each tick repaints the badge while it shows, and from time to time reevaluate() asks
 * the update state and the dismissed flag again. The badge rectangle is the shared state, empty
 * while hidden, so painting, hit testing and the cursor all follow from it.
 */
#include "update/CornerLayer.h"

#include "editor/EditorFonts.h"
#include "update/UpdateCheck.h"

#include <cmath>

namespace brm
{
namespace
{
constexpr int kGlowRings = 3;
constexpr float kGlowAlpha = 0.18f;
constexpr float kPulseWhiteMix = 0.45f;
constexpr float kBadgeCorner = 10.0f;
constexpr float kTextHeight = 11.0f;
// Must stay at least kGlowRings, since the outermost ring reaches 3 pixels beyond the badge and
// would otherwise leave stale pixels.
constexpr int kRepaintMargin = 4;

/** 0..1, one cycle per second of system time. */
float pulsePhase()
{
    const auto ms = static_cast<double>(juce::Time::currentTimeMillis() % 1000);
    // Gives 0.5 at 0 ms, 1 at 250 ms and 0 at 750 ms; a full turn per 1000 ms keeps the wrap
    // seamless.
    return static_cast<float>(0.5 + 0.5 * std::sin(juce::MathConstants<double>::twoPi * ms / 1000.0));
}
} // namespace

CornerLayer::CornerLayer(bool* dismissedFlag) : dismissed(dismissedFlag)
{
    setOpaque(false);
    setInterceptsMouseClicks(false, false);
}

juce::Rectangle<int> CornerLayer::badgeBoundsFor(juce::Rectangle<int> a)
{
    // The insets run to the badge's top left corner, so 112 - 104 and 28 - 20 both leave a gap of
    // 8 pixels.
    return { a.getRight() - kBadgeRightInset, a.getBottom() - kBadgeBottomInset, kBadgeWidth, kBadgeHeight };
}

void CornerLayer::setAnchor(juce::Rectangle<int> anchorBounds)
{
    if (anchorBounds == anchor)
        return;
    anchor = anchorBounds;
    placeBadge();
    repaint();
}

void CornerLayer::resized() { placeBadge(); }

bool CornerLayer::badgeWanted() const
{
    return brm::rel::isUpdateAvailable() && ! (dismissed != nullptr && *dismissed);
}

void CornerLayer::placeBadge()
{
    // Until an anchor is set, the layer's own corner stands in for it.
    badge = shown ? badgeBoundsFor(anchor.isEmpty() ? getLocalBounds() : anchor) : juce::Rectangle<int>();
}

// Neither repaints nor updates mouse handling; the caller does both, as timerCallback() shows.
void CornerLayer::reevaluate()
{
    lastEvaluationMs = juce::Time::getMillisecondCounter();
    shown = badgeWanted();
    placeBadge();
}

void CornerLayer::refreshMouseHandling() { setInterceptsMouseClicks(shown, false); }

void CornerLayer::paint(juce::Graphics& g)
{
    if (! shown || badge.isEmpty())
        return;
    const float p = pulsePhase();
    const auto colour = juce::Colour(kBadgeArgb);
    const auto body = badge.toFloat();
    // Outermost first: peak alpha is 0.06 for ring 3 and 0.18 for ring 1, and the overlap
    // brightens the glow towards the badge.
    for (int n = kGlowRings; n >= 1; --n)
    {
        g.setColour(colour.withAlpha(kGlowAlpha * p / static_cast<float>(n)));
        g.fillRoundedRectangle(body.expanded(static_cast<float>(n)), kBadgeCorner + static_cast<float>(n));
    }
    g.setColour(colour.interpolatedWith(juce::Colours::white, kPulseWhiteMix * p));
    g.fillRoundedRectangle(body, kBadgeCorner);
    g.setColour(juce::Colour(kTextArgb));
    g.setFont(editorFont(kTextHeight, true));
    g.drawText("Update available", badge, juce::Justification::centred, false);
}

bool CornerLayer::hitTest(int x, int y) { return badge.contains(x, y); }

void CornerLayer::trackPointer(juce::Point<int> position) { pointerOnBadge = badge.contains(position); }

void CornerLayer::mouseMove(const juce::MouseEvent& e) { trackPointer(e.getPosition()); }
void CornerLayer::mouseEnter(const juce::MouseEvent& e) { trackPointer(e.getPosition()); }
void CornerLayer::mouseExit(const juce::MouseEvent&) { pointerOnBadge = false; }

juce::MouseCursor CornerLayer::getMouseCursor()
{
    return pointerOnBadge && ! badge.isEmpty() ? juce::MouseCursor::PointingHandCursor
                                               : juce::MouseCursor::NormalCursor;
}

void CornerLayer::mouseUp(const juce::MouseEvent& e)
{
    if (! shown || ! badge.contains(e.getPosition()))
        return;
    brm::rel::openUpdatePage(brm::rel::updatePageUrl());
    // Hides the badge at once; the flag keeps the next reevaluate() from bringing it back.
    if (dismissed != nullptr)
        *dismissed = true;
    shown = false;
    pointerOnBadge = false;
    badge = {};
    refreshMouseHandling();
    repaint();
}

void CornerLayer::timerCallback()
{
    if (shown && ! badge.isEmpty())
        repaint(badge.expanded(kRepaintMargin));

    // Unsigned subtraction stays correct when the counter wraps. Idle ticks of 500 ms all pass
    // this test, 40 ms ticks about every twelfth.
    if (juce::Time::getMillisecondCounter() - lastEvaluationMs >= kReevaluateMs)
    {
        const bool wasShown = shown;
        reevaluate();
        refreshMouseHandling();
        if (shown != wasShown)
            repaint();
    }
    const int interval = shown ? kPulseTimerMs : kIdleTimerMs;
    // Restarted only on a change, as startTimer() resets the countdown.
    if (getTimerInterval() != interval)
        startTimer(interval);
}
} // namespace brm
