/*
 * Checks how the gate scope maps levels to pixels, which line a mouse press picks, what a drag
 * writes to the parameters, when the timer runs and what the history paints. The fixture connects
 * a scope to a real processor, so mouse events sent to the scope change parameters that value()
 * reads back. The painting test takes another path: audio goes through processBlock() and the
 * result is read from a snapshot.
 */
#include "EditorTestSupport.h"

#include "editor/GateScope.h"
#include "editor/Palette.h"

#include "support/ProcessorHarness.h"
#include "support/Signals.h"

namespace brm
{
namespace
{
class GateScopeTest : public ::testing::Test
{
protected:
    void SetUp() override { scope.setSize(624, 300); }

    void set(const juce::String& id, float v) { setParameter(processor, id, v); }
    float value(const juce::String& id) { return parameterValue(processor, id); }

    /** Presses at one height and drags to another, as the user moves a line. */
    void drag(float fromY, float toY)
    {
        // The lines are horizontal and hitLine() takes only a height, so the x of 300 is
        // arbitrary.
        scope.mouseDown(editor_test::mouseEventAt(scope, juce::Point<float>(300.0f, fromY)));
        scope.mouseDrag(editor_test::mouseEventAt(scope, juce::Point<float>(300.0f, toY)));
        scope.mouseUp(editor_test::mouseEventAt(scope, juce::Point<float>(300.0f, toY)));
    }

    // Computes the expected height independently of levelToY(): 0 dB at y 22, -60 dB at y 296,
    // about 4.57 px per dB, with levels outside clamped to the ends.
    static float y(float db) { return 22.0f + 274.0f * (-juce::jlimit(-60.0f, 0.0f, db)) / 60.0f; }

    // The scope receives pointers into the processor, so the processor comes first and is
    // destroyed last.
    KettleburnProcessor processor;
    GateScope scope { &processor.getView(), &processor.parameters };
};

int colourDistance(juce::Colour a, juce::Colour b)
{
    return std::max({ std::abs(a.getRed() - b.getRed()), std::abs(a.getGreen() - b.getGreen()),
                      std::abs(a.getBlue() - b.getBlue()) });
}
} // namespace

TEST_F(GateScopeTest, LevelsMapFromTheTopMarginToTheBottomMargin)
{
    EXPECT_FLOAT_EQ(scope.levelToY(0.0f), 22.0f);
    EXPECT_FLOAT_EQ(scope.levelToY(-60.0f), 296.0f);
    EXPECT_FLOAT_EQ(scope.levelToY(-30.0f), 159.0f);
    EXPECT_FLOAT_EQ(scope.levelToY(-80.0f), 296.0f) << "below the scale draws at -60 dB";
    EXPECT_FLOAT_EQ(scope.levelToY(6.0f), 22.0f);
}

TEST_F(GateScopeTest, HitLineTakesTheNearerLineAndTheThresholdOnATie)
{
    set("gateThreshold", -30.0f);
    set("gateClose", -32.0f);
    struct Case
    {
        float y;
        // 0 means no line, 1 the threshold, 2 the close line.
        int line;
    };
    const Case cases[] = {
        { y(-30.0f) + 4.0f, 1 },                          // 4 px from the threshold, 5.1 from close
        { y(-30.0f) + 6.0f, 2 },                          // 6 px from the threshold, 3.1 from close: the nearer wins
        { y(-32.0f) + 1.9f, 2 }, { y(-30.0f) - 6.0f, 1 }, // exactly 6 px counts
        { y(-30.0f) - 6.5f, 0 }, { y(-32.0f) + 7.0f, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(scope.hitLine(c.y), c.line) << c.y;

    set("gateClose", -20.0f); // above the threshold: drawn on it
    EXPECT_FLOAT_EQ(scope.drawnCloseDb(), -30.0f);
    EXPECT_EQ(scope.hitLine(y(-30.0f) + 2.0f), 1) << "both lines at the same distance";
}

TEST_F(GateScopeTest, DraggingTheLinesSetsThresholdAndCloseWithinTheirLimits)
{
    set("gateThreshold", -30.0f);
    set("gateClose", -40.0f);

    drag(y(-30.0f), y(-24.0f));
    EXPECT_NEAR(value("gateThreshold"), -24.0f, 0.051f) << "snapped to the 0.1 dB step";
    EXPECT_EQ(scope.getDragTarget(), 0);

    drag(y(-40.0f), y(-10.0f));
    EXPECT_NEAR(value("gateClose"), -24.0f, 0.051f) << "the close line stops at the threshold";

    // Both lines now lie at -24 dB, and the tie gives the press to the threshold.
    drag(y(-24.0f), 600.0f);
    EXPECT_NEAR(value("gateThreshold"), -80.0f, 1e-4f) << "below the bottom edge reaches -80 dB";

    // The threshold is at -80 dB but drawn at the bottom of the scale, so it is grabbed at the
    // height of -60 dB.
    drag(y(-60.0f), -200.0f);
    EXPECT_NEAR(value("gateThreshold"), 0.0f, 1e-4f) << "above the top stops at 0 dB";

    drag(150.0f + 60.0f, 100.0f); // far from both lines
    EXPECT_NEAR(value("gateThreshold"), 0.0f, 1e-4f);
}

TEST_F(GateScopeTest, TimerRunsOnlyWhileVisible)
{
    // A juce::Component starts invisible, so this first call is a real change of visibility.
    scope.setVisible(true);
    EXPECT_TRUE(scope.isTimerRunning());
    EXPECT_EQ(scope.getTimerInterval(), 33);
    scope.setVisible(false);
    EXPECT_FALSE(scope.isTimerRunning());
}

TEST_F(GateScopeTest, WithTheGateOffTheHistoryShowsTheUngatedLevelAndAFlatGain)
{
    set("gateOn", 0.0f);
    processor.prepareToPlay(48000.0, 512);
    const auto input = test_signals::sine(100000, 200.0, 48000.0, 0.5f);
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    // processBlock() works in place, so the buffer is refilled for each block. 195 full blocks
    // run, about two seconds, and the last 160 samples are dropped.
    for (size_t start = 0; start + 512 <= input.size(); start += 512)
    {
        buffer.copyFrom(0, 0, input.left.data() + start, 512);
        buffer.copyFrom(1, 0, input.right.data() + start, 512);
        processor.processBlock(buffer, midi);
    }

    const auto image = scope.createComponentSnapshot(scope.getLocalBounds(), true, 1.0f);
    const auto bar = Palette::background.overlaidWith(Palette::textDim.withAlpha(juce::uint8(0x80)));
    const int x = 600;
    EXPECT_LE(colourDistance(image.getPixelAt(x, static_cast<int>(y(-20.0f))), bar), 3)
        << "a -6 dB sine fills from -6 dB down";
    EXPECT_LE(colourDistance(image.getPixelAt(x, static_cast<int>(y(-3.0f))), Palette::background), 3)
        << "above its level";
    const auto curveColour = image.getPixelAt(x, 22);
    EXPECT_GT(curveColour.getRed(), 150) << "the gain curve lies on the 0 dB line";
    EXPECT_GT(curveColour.getGreen(), 130);
}
} // namespace brm
