#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace brm
{
/** The full-window layer above the editor that draws the pulsing "Update available" badge in the
    wet EQ display's lower right corner. It takes clicks only on the badge, and only while the
    badge is shown; everywhere else the editor below gets them. */
class CornerLayer : public juce::Component, public juce::Timer
{
public:
    static constexpr int kIdleTimerMs = 500;
    static constexpr int kPulseTimerMs = 40;
    static constexpr juce::uint32 kReevaluateMs = 480;
    static constexpr int kBadgeWidth = 104;
    static constexpr int kBadgeHeight = 20;
    static constexpr int kBadgeRightInset = 112; // from the anchor's right edge to the badge's left
    static constexpr int kBadgeBottomInset = 28;
    static constexpr juce::uint32 kBadgeArgb = 0xFFFFD000;
    static constexpr juce::uint32 kTextArgb = 0xFF0A0C10;

    /** dismissed: the processor's flag for this instance; it outlives the layer. */
    explicit CornerLayer(bool* dismissed);

    /** The wet EQ display's bounds, in the layer's coordinates; the badge sits in its corner. */
    void setAnchor(juce::Rectangle<int> anchorBounds);

    void paint(juce::Graphics& g) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseMove(const juce::MouseEvent& e) override;
    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    juce::MouseCursor getMouseCursor() override;
    bool hitTest(int x, int y) override;
    void timerCallback() override;
    void resized() override;

    /** Clicks reach the layer only while the badge is shown. */
    void refreshMouseHandling();
    /** Decides again whether the badge is shown (the timer does this every 480 ms). */
    void reevaluate();

    bool isBadgeShown() const noexcept { return shown; }
    /** Empty while the badge is not shown. */
    juce::Rectangle<int> getBadgeBounds() const noexcept { return badge; }
    /** The badge rectangle for an anchor, as drawn while shown. */
    static juce::Rectangle<int> badgeBoundsFor(juce::Rectangle<int> anchorBounds);

private:
    bool badgeWanted() const;
    void placeBadge();
    void trackPointer(juce::Point<int> position);

    bool* dismissed;
    juce::Rectangle<int> anchor;
    juce::Rectangle<int> badge;
    bool shown = false;
    bool pointerOnBadge = false;
    juce::uint32 lastEvaluationMs = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CornerLayer)
};
} // namespace brm
