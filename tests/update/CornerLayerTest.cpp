/*
 * Checks the editor's corner layer: when its update badge shows, where it sits, which clicks it
 * takes, what a click opens and how the badge is drawn. Version text goes in through the rel
 * functions or a cached file, the layer picks it up when it re-evaluates, and the tests read the
 * result from the layer or from a rendered snapshot. The version data is shared by all editors,
 * while the dismissal flag belongs to one processor. The fixture therefore installs its own seams
 * before it builds an editor and puts the quiet ones back afterwards.
 */
#include "UpdateTestSupport.h"

#include "../editor/EditorTestSupport.h"
#include "editor/EditorFonts.h"
#include "editor/KettleburnEditor.h"
#include "editor/SiteAddress.h"
#include "plugin/KettleburnProcessor.h"

#include <gtest/gtest.h>

#include <memory>

namespace brm
{
namespace
{
// Works out to x 762, y 324, 104 by 20 pixels. The right edge is 762 + 104 = 866, 8 short of 250 +
// 624 = 874, and the bottom is 344, 8 short of 352.
const juce::Rectangle<int> kExpectedBadge { 250 + 624 - 112, 52 + 300 - 28, 104, 20 };

// With an empty url the "url" key is left out altogether, not written as an empty string.
juce::String offering(const juce::String& version, const juce::String& url = {})
{
    return "{\"kettleburn\": {\"version\": \"" + version + "\"" + (url.isEmpty() ? "" : ", \"url\": \"" + url + "\"")
           + "}}";
}

// Reads only the component's own flag; the one for its children is fetched because the call needs
// it, then ignored.
bool takesClicks(juce::Component& c)
{
    bool self = false, children = false;
    c.getInterceptsMouseClicks(self, children);
    return self;
}

/** Editors on a quiet per-user folder (no downloads); the browser launch is recorded. */
class BadgeFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        update_test::installQuietSeams();
        // A copy of the quiet seams with just the browser launch swapped, so a click adds its
        // address to `opened` and no browser starts.
        auto seams = update_test::quietSeams();
        seams.launchBrowser = [this](const juce::String& url) { opened.add(url); };
        rel::testing::reset(seams);
        editor = std::make_unique<KettleburnEditor>(processor);
    }

    void TearDown() override
    {
        // JUCE expects the processor to hear of an editor's end before the editor is destroyed, so
        // this comes ahead of the reset.
        processor.editorBeingDeleted(editor.get());
        editor.reset();
        // Replaces the launch lambda, which holds a pointer to this fixture and must not outlive
        // it.
        update_test::installQuietSeams();
    }

    CornerLayer& layer() { return editor->getCornerLayer(); }

    /** Lets the layer's next tick re-evaluate, as the 500 ms timer would. */
    static void tickAfterReevaluation(CornerLayer& l)
    {
        // Waits in real time, with 20 ms to spare past the re-evaluation interval, then calls the
        // timer callback directly because no message loop runs here.
        juce::Thread::sleep(static_cast<int>(CornerLayer::kReevaluateMs) + 20);
        l.timerCallback();
    }

    void showBadge(const juce::String& url = {})
    {
        // 1.3.0 counts as an update for the build under test; 1.2.0, used elsewhere, does not.
        rel::parseVersionsText(offering("1.3.0", url));
        tickAfterReevaluation(layer());
        ASSERT_TRUE(layer().isBadgeShown());
    }

    juce::Image render() { return editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f); }

    // Declared before the editor, which refers to it, so that it is destroyed after it.
    KettleburnProcessor processor;
    std::unique_ptr<KettleburnEditor> editor;
    juce::StringArray opened;
};
} // namespace

using UpdateBadge = BadgeFixture;

TEST_F(UpdateBadge, HiddenWhileNoUpdateAndTakesNoClicks)
{
    EXPECT_EQ(layer().getBounds(), editor->getLocalBounds());
    rel::parseVersionsText(offering("1.2.0"));
    tickAfterReevaluation(layer());
    EXPECT_FALSE(layer().isBadgeShown());
    EXPECT_TRUE(layer().getBadgeBounds().isEmpty());
    EXPECT_FALSE(takesClicks(layer()));
    // The layer covers the whole editor, so while hidden it has to refuse the mouse even where the
    // badge would be.
    EXPECT_FALSE(layer().hitTest(kExpectedBadge.getCentreX(), kExpectedBadge.getCentreY()));
    EXPECT_EQ(layer().getTimerInterval(), CornerLayer::kIdleTimerMs);
}

#if KETTLEBURN_UPDATE_CHECK // without the check the badge never shows
TEST_F(UpdateBadge, ShowsWithinOneReevaluationInTheDisplaysCorner)
{
    showBadge();
    EXPECT_EQ(layer().getBadgeBounds(), kExpectedBadge);
    EXPECT_EQ(layer().getBadgeBounds(), CornerLayer::badgeBoundsFor(editor->getEqDisplay().getBounds()));
    EXPECT_TRUE(takesClicks(layer()));
    EXPECT_EQ(layer().getTimerInterval(), CornerLayer::kPulseTimerMs);

    // Withdrawing the offer must also hide a badge already on show and bring the timer back to its
    // idle rate.
    rel::parseVersionsText(offering("1.2.0"));
    tickAfterReevaluation(layer());
    EXPECT_FALSE(layer().isBadgeShown());
    EXPECT_EQ(layer().getTimerInterval(), CornerLayer::kIdleTimerMs);
}
#endif

#if KETTLEBURN_UPDATE_CHECK // without the check the badge never shows
TEST_F(UpdateBadge, OpeningTheEditorShowsAnUpdateFoundInTheCache)
{
    processor.editorBeingDeleted(editor.get());
    editor.reset();
    // Written while no editor exists. Neither a parse call nor a tick follows, so the badge has to
    // be there as soon as the constructor returns.
    update_test::quietUserFolder().getChildFile("rv.dat").replaceWithText(offering("1.3.0"));
    editor = std::make_unique<KettleburnEditor>(processor);
    EXPECT_TRUE(layer().isBadgeShown());
    EXPECT_EQ(layer().getBadgeBounds(), kExpectedBadge);
}
#endif

#if KETTLEBURN_UPDATE_CHECK // without the check the badge never shows
TEST_F(UpdateBadge, OnlyTheBadgeTakesTheMouse)
{
    showBadge();
    editor->setVisible(true); // as in a host window, so the editor itself takes part in the hit test
    const auto b = kExpectedBadge;
    struct Case
    {
        const char* what;
        juce::Point<int> at;
        bool onBadge;
    };
    // JUCE's right and bottom edges lie just outside a rectangle: the last badge pixel is (865,
    // 343), while (866, 324) and (762, 344) already miss.
    const Case cases[] = {
        { "centre", b.getCentre(), true },
        { "top left", b.getTopLeft(), true },
        { "bottom right", b.getBottomRight() - juce::Point<int>(1, 1), true },
        { "left of it", b.getTopLeft() - juce::Point<int>(1, 0), false },
        { "below it", b.getBottomLeft(), false },
        { "right of it", b.getTopRight(), false },
        { "the display", editor->getEqDisplay().getBounds().getCentre(), false },
        { "the engine selector", editor->getEngineSelector().getBounds().getCentre(), false },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(layer().hitTest(c.at.x, c.at.y), c.onBadge) << c.what;
        // Asks the editor as a real click would: where the layer's hit test refuses, the search
        // must go on to the components below.
        auto* target = editor->getComponentAt(c.at);
        EXPECT_EQ(target == &layer(), c.onBadge) << c.what << ": the click reaches the component below";
    }

    layer().mouseMove(editor_test::mouseEventAt(layer(), b.getCentre()));
    EXPECT_TRUE(layer().getMouseCursor() == juce::MouseCursor::PointingHandCursor);
    layer().mouseExit(editor_test::mouseEventAt(layer(), b.getTopLeft() - juce::Point<int>(5, 5)));
    EXPECT_TRUE(layer().getMouseCursor() == juce::MouseCursor::NormalCursor);
}
#endif

#if KETTLEBURN_UPDATE_CHECK // without the check the badge never shows
TEST_F(UpdateBadge, ClickOpensThePageAndDismissesThisInstanceOnly)
{
    const auto root = brm::siteRoot();
    struct Case
    {
        juce::String url;
        juce::String page;
    };
    // An address under the site root opens as it stands; one on another host, or none, falls back
    // to the root.
    const Case cases[] = {
        { root + "download/kettleburn-1.3", root + "download/kettleburn-1.3" },
        { "https://elsewhere.example/download", root },
        { {}, root },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.url);
        // The previous case ended with a dismissal, which would keep the badge hidden in this one.
        processor.updateNoticeDismissed = false;
        opened.clear();
        showBadge(c.url);

        // Lands at (762, 314), 10 pixels above the badge's top edge.
        layer().mouseUp(editor_test::mouseEventAt(layer(), kExpectedBadge.getBottomLeft() - juce::Point<int>(0, 30)));
        EXPECT_TRUE(opened.isEmpty()) << "a click outside the badge opens nothing";
        layer().mouseUp(editor_test::mouseEventAt(layer(), kExpectedBadge.getCentre()));
        EXPECT_EQ(opened, juce::StringArray(c.page));
        EXPECT_TRUE(processor.updateNoticeDismissed);
        EXPECT_FALSE(layer().isBadgeShown());
        EXPECT_TRUE(layer().getBadgeBounds().isEmpty());
        EXPECT_FALSE(takesClicks(layer()));
        EXPECT_TRUE(layer().getMouseCursor() == juce::MouseCursor::NormalCursor);

        tickAfterReevaluation(layer());
        EXPECT_FALSE(layer().isBadgeShown()) << "stays hidden while the update is still there";
    }

    // A reopened editor of the same instance keeps it hidden; another instance still shows it.
    processor.editorBeingDeleted(editor.get());
    // The new editor is built before the assignment destroys the old one, so the two overlap
    // briefly.
    editor = std::make_unique<KettleburnEditor>(processor);
    tickAfterReevaluation(layer());
    EXPECT_FALSE(layer().isBadgeShown());

    // Gets no version text of its own: the offer parsed earlier reaches it too, but its dismissal
    // flag is still unset.
    KettleburnProcessor other;
    KettleburnEditor otherEditor(other);
    tickAfterReevaluation(otherEditor.getCornerLayer());
    EXPECT_TRUE(otherEditor.getCornerLayer().isBadgeShown());
    other.editorBeingDeleted(&otherEditor);
}
#endif

TEST_F(UpdateBadge, DismissalIsNotSavedWithTheState)
{
    processor.updateNoticeDismissed = true;
    juce::MemoryBlock state;
    processor.getStateInformation(state);
    const auto xml = KettleburnProcessor::getXmlFromBinary(state.getData(), static_cast<int>(state.getSize()));
    ASSERT_NE(xml, nullptr);
    // Looks for the word in the saved text; the round trip below would also catch the flag stored
    // under another name.
    EXPECT_FALSE(xml->toString().containsIgnoreCase("dismiss"));

    KettleburnProcessor restored;
    restored.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    EXPECT_FALSE(restored.updateNoticeDismissed);
}

#if KETTLEBURN_UPDATE_CHECK // without the check the badge never shows
TEST_F(UpdateBadge, DrawsTheBodyAndTheTextInTheBadge)
{
    const auto without = render();
    showBadge();
    const auto with = render();
    EXPECT_TRUE(editor_test::savePng(with, editor_test::testOutputFolder().getChildFile("update-badge.png")));

    // The body is the badge yellow mixed towards white by up to 0.45 with the pulse; every body
    // pixel of one frame carries the same mix, read back from its blue channel.
    const juce::Colour yellow(CornerLayer::kBadgeArgb);
    const auto b = kExpectedBadge;
    const auto reference = with.getPixelAt(b.getX() + 5, b.getCentreY());
    // Gives the mix as long as the yellow has no blue of its own: a mix of 0.45 towards white then
    // makes blue about 115, and 115 / 255 is 0.451. The 0.01 allowed below covers that rounding.
    const float mix = reference.getBlue() / 255.0f;
    EXPECT_LE(mix, 0.45f + 0.01f);
    const auto expectedBody = yellow.interpolatedWith(juce::Colours::white, mix);
    for (const auto at :
         { juce::Point<int>(b.getX() + 5, b.getCentreY()), juce::Point<int>(b.getRight() - 5, b.getCentreY()),
           juce::Point<int>(b.getCentreX(), b.getY() + 1), juce::Point<int>(b.getCentreX(), b.getBottom() - 1) })
    {
        const auto pixel = with.getPixelAt(at.x, at.y);
        EXPECT_NEAR(pixel.getRed(), expectedBody.getRed(), 2) << at.toString();
        EXPECT_NEAR(pixel.getGreen(), expectedBody.getGreen(), 2) << at.toString();
        EXPECT_NEAR(pixel.getBlue(), expectedBody.getBlue(), 2) << at.toString();
    }

    // The text: dark pixels of the text colour, centred, spanning about the text's width.
    const auto textWidth = textWidthCeil(editorFont(11.0f, true), "Update available");
    // The bounds start crossed over, so the first dark pixel sets both. If none is found, the
    // width comes to 762 - 866 + 1 = -103 and the check below fails.
    int darkest = 255, left = b.getRight(), right = b.getX();
    // Middle rows only, away from the rounded ends where the display shows through.
    for (int y = b.getY() + 5; y < b.getBottom() - 5; ++y)
        for (int x = b.getX() + 2; x < b.getRight() - 2; ++x)
        {
            const auto pixel = with.getPixelAt(x, y);
            darkest = std::min(darkest, static_cast<int>(pixel.getGreen()));
            // Green is high in yellow and white alike, so a low value marks text. Paler pixels at
            // the letters' smoothed edges are not counted, one reason the width check allows 4
            // pixels.
            if (pixel.getGreen() < 0x60)
            {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    EXPECT_LE(darkest, 0x0C + 12) << "text in 0xFF0A0C10";
    EXPECT_NEAR(right - left + 1, textWidth, 4);
    // Adding 1 turns the last dark column into an outer edge, as in JUCE's rectangles: columns 770
    // to 857 give 814, the badge's centre.
    EXPECT_NEAR((left + right + 1) / 2.0, b.getCentreX(), 2.0);

    // Outside the badge and its 3-pixel glow the editor is unchanged.
    for (const auto at : { b.getTopLeft() - juce::Point<int>(5, 5), b.getBottomRight() + juce::Point<int>(4, 4),
                           juce::Point<int>(100, 100), juce::Point<int>(600, 400) })
        EXPECT_EQ(with.getPixelAt(at.x, at.y), without.getPixelAt(at.x, at.y)) << at.toString();
}
#endif
} // namespace brm
