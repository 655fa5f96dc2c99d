/*
 * Drives the gain meter by hand and checks its scale, its ballistics, its read-out text and its
 * pixels. A tick stores a cut and a boost extreme in two atomics, which the meter reaches through
 * the ProcessorView, and then calls timerCallback() directly, so no message loop or real time is
 * involved. One tick takes the extremes and updates levels and peaks; the getters, readoutText()
 * and a snapshot show the outcome.
 */
#include "EditorTestSupport.h"

#include "editor/GainMeter.h"
#include "editor/Palette.h"
#include "plugin/ProcessorView.h"
#include "plugin/SpectrumAnalyser.h"

namespace brm
{
namespace
{
class GainMeterTest : public ::testing::Test
{
protected:
    void SetUp() override { meter.setSize(46, 300); }

    void tick(float minDb, float maxDb)
    {
        minSource = minDb;
        maxSource = maxDb;
        meter.timerCallback();
    }

    juce::Image render() { return meter.createComponentSnapshot(meter.getLocalBounds(), true, 1.0f); }

    // The view is built from these two atomics, the gate and the analyser, and the meter from the
    // view, so this declaration order must stay: members are constructed top down and destroyed
    // bottom up.
    std::atomic<float> minSource { 0.0f };
    std::atomic<float> maxSource { 0.0f };
    InputGate gate;
    SpectrumAnalyser analyser;
    ProcessorView view { minSource, maxSource, gate, analyser };
    GainMeter meter { view };
};

// Returns the largest difference in a single channel and ignores alpha. The 8-bit channels promote
// to int before the subtraction, so a negative difference survives until std::abs.
int colourDistance(juce::Colour a, juce::Colour b)
{
    return std::max({ std::abs(a.getRed() - b.getRed()), std::abs(a.getGreen() - b.getGreen()),
                      std::abs(a.getBlue() - b.getBlue()) });
}
} // namespace

TEST_F(GainMeterTest, ScaleOfTheEditorBoundsSpans125PixelsPer24Db)
{
    const auto scale = GainMeter::scaleFor(300);
    EXPECT_FLOAT_EQ(scale.top, 24.0f);
    EXPECT_FLOAT_EQ(scale.bottom, 274.0f);
    EXPECT_FLOAT_EQ(scale.centre, 149.0f);
    EXPECT_FLOAT_EQ(scale.halfSpan, 125.0f);
    EXPECT_FLOAT_EQ(scale.y(24.0f), 24.0f);
    EXPECT_FLOAT_EQ(scale.y(-12.0f), 211.5f);
    EXPECT_FLOAT_EQ(scale.y(-40.0f), 274.0f) << "beyond the scale the bar pins at its end";
    EXPECT_FLOAT_EQ(GainMeter::scaleFor(10).bottom, GainMeter::scaleFor(10).top) << "no room: an empty track";
}

TEST_F(GainMeterTest, WithoutProcessingShowsNoBarsAndAFaintZero)
{
    for (int i = 0; i < 5; ++i)
        tick(0.0f, 0.0f);
    EXPECT_EQ(meter.getCutLevel(), 0.0f);
    EXPECT_EQ(meter.getBoostLevel(), 0.0f);
    EXPECT_EQ(meter.readoutText(), "0.0");
    const auto image = render();
    EXPECT_LE(colourDistance(image.getPixelAt(15, 100), Palette::track), 1);
    EXPECT_LE(colourDistance(image.getPixelAt(15, 200), Palette::track), 1);
}

TEST_F(GainMeterTest, EachTickConsumesTheGatheredExtremes)
{
    tick(-3.0f, 2.0f);
    EXPECT_EQ(minSource.load(), 0.0f);
    EXPECT_EQ(maxSource.load(), 0.0f);
    EXPECT_EQ(meter.getCutLevel(), -3.0f);
    EXPECT_EQ(meter.getBoostLevel(), 2.0f);
}

TEST_F(GainMeterTest, APeakHoldsForThirtyTicksThenFollowsTheDecayingBar)
{
    tick(-6.0f, 0.0f);
    float expectedLevel = -6.0f;
    // The first tick set the peak, so ticks 2 to 30 complete the thirty. The bar meanwhile shrinks
    // by the factor 0.85 a tick: -6, -5.1, -4.335 and so on.
    for (int t = 2; t <= 30; ++t)
    {
        tick(0.0f, 0.0f);
        expectedLevel *= 0.85f;
        ASSERT_FLOAT_EQ(meter.getCutLevel(), expectedLevel) << "tick " << t;
        ASSERT_EQ(meter.getCutPeak(), -6.0f) << "tick " << t;
    }
    tick(0.0f, 0.0f);
    expectedLevel *= 0.85f;
    EXPECT_FLOAT_EQ(meter.getCutPeak(), expectedLevel) << "after 30 ticks the mark jumps to the bar";
    tick(0.0f, 0.0f);
    EXPECT_FLOAT_EQ(meter.getCutPeak(), expectedLevel * 0.85f);
}

TEST_F(GainMeterTest, BoostPeakRefreshesOnEqualValues)
{
    tick(0.0f, 4.0f);
    for (int t = 0; t < 40; ++t)
        tick(0.0f, 4.0f); // a steady boost keeps the mark where it is
    EXPECT_EQ(meter.getBoostPeak(), 4.0f);
    EXPECT_EQ(meter.getBoostLevel(), 4.0f);
}

TEST_F(GainMeterTest, ReadoutShowsTheLargerPeakWithItsSign)
{
    struct Case
    {
        float cut;
        float boost;
        const char* text;
    };
    const Case cases[] = {
        { -6.0f, 3.0f, "-6.0" },   { -3.0f, 6.0f, "6.0" }, // no plus sign for boosts
        { -4.0f, 4.0f, "4.0" },                            // the boost wins a tie
        { -30.0f, 0.0f, "-30.0" },                         // the true value beyond the scale
        { -0.04f, 0.03f, "0.0" },
    };
    for (const auto& c : cases)
    {
        // Peaks hold across ticks, so a shared meter would carry the -30 dB of one case into the
        // next, which expects 0.0.
        GainMeter fresh(view);
        minSource = c.cut;
        maxSource = c.boost;
        fresh.timerCallback();
        EXPECT_EQ(fresh.readoutText(), c.text) << c.cut << " / " << c.boost;
    }
}

TEST_F(GainMeterTest, CutDrawsRedDownFromTheCentreAndBoostGreenUp)
{
    tick(-12.0f, 6.0f);
    const auto image = render();
    const auto scale = GainMeter::scaleFor(300);
    // With 125 px per 24 dB, -6 dB lies at y 180, inside the cut bar that ends at 211.5, and 3 dB
    // at y 133, inside the boost bar that ends at 117.75.
    EXPECT_LE(colourDistance(image.getPixelAt(15, static_cast<int>(scale.y(-6.0f))), Palette::negative), 1);
    EXPECT_LE(colourDistance(image.getPixelAt(15, static_cast<int>(scale.y(3.0f))), Palette::positive), 1);
    EXPECT_LE(colourDistance(image.getPixelAt(15, static_cast<int>(scale.y(9.0f))), Palette::track), 1)
        << "above the boost the track shows";
    EXPECT_LE(colourDistance(image.getPixelAt(15, static_cast<int>(scale.y(-12.0f))), Palette::negative.brighter(0.4f)),
              2)
        << "peak mark";
}
} // namespace brm
