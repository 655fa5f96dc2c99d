/*
 * Checks the equaliser display: its scales, the response curve, handle picking and dragging, the
 * drag text and the spectrum line. Parameters set on a real processor reach the curve through
 * refresh(), which also copies the analyser's spectrum, so tests call it after a change. Mouse
 * events go the other way, from handle positions to parameters that value() reads back. The
 * analyser works only while a display watches it; there is no window here, so watchSpectrum(true)
 * stands in for coming on screen, and timerCallback() ends the watching.
 */
#include "EditorTestSupport.h"

#include "dsp/SmoothedBiquad.h"
#include "editor/WetEQDisplay.h"

#include "support/ProcessorHarness.h"
#include "support/Signals.h"

namespace brm
{
namespace
{
class WetEQDisplayTest : public ::testing::Test
{
protected:
    void SetUp() override { display.setSize(624, 300); }

    void set(const juce::String& id, float v) { setParameter(processor, id, v); }
    float value(const juce::String& id) { return parameterValue(processor, id); }

    /** The curve's pixel whose evaluation frequency is nearest to hz. */
    float curveAt(float hz)
    {
        // The curve has one value per pixel column, 624 in all. A frequency that rounds to column
        // 624, such as 20 kHz, lies past the end, so hz must stay below that.
        const auto& curve = display.getCurve();
        return curve[static_cast<size_t>(juce::roundToInt(display.frequencyToX(hz)))];
    }

    // The display is built from the processor's view and parameters, so the processor comes first.
    // Band 1, counted from 0, is selected at the start, and 18 dB is the gain at the top edge.
    KettleburnProcessor processor;
    WetEQDisplay display { processor.getView(), processor.parameters, 1, 18.0f };
};
} // namespace

TEST_F(WetEQDisplayTest, ScalesSpan20HzTo20kHzAndPlusMinus18Db)
{
    EXPECT_NEAR(display.frequencyToX(20.0f), 0.0f, 1e-3f);
    EXPECT_NEAR(display.frequencyToX(20000.0f), 624.0f, 1e-2f);
    EXPECT_NEAR(display.xToFrequency(0.0f), 20.0f, 1e-3f);
    EXPECT_NEAR(display.xToFrequency(display.frequencyToX(1000.0f)), 1000.0f, 0.05f);
    EXPECT_FLOAT_EQ(display.xToFrequency(-2000.0f), 1.0f) << "far left stops at 1 Hz";
    EXPECT_FLOAT_EQ(display.gainToY(18.0f), 0.0f);
    EXPECT_FLOAT_EQ(display.gainToY(-18.0f), 286.0f) << "the bottom 14 pixels hold the labels";
    EXPECT_FLOAT_EQ(display.gainToY(0.0f), 143.0f);
    EXPECT_FLOAT_EQ(display.yToGain(143.0f), 0.0f);
}

TEST_F(WetEQDisplayTest, FlatBandsContributeExactlyZeroDecibels)
{
    // Gains this close to 0 dB are treated as flat and give exactly 1, not a value merely near it,
    // so the comparison can be exact for each type and Q tried.
    for (int type : { BiquadType::kBell, BiquadType::kLowShelf, BiquadType::kHighShelf })
        for (double q : { 0.1, 0.707, 10.0 })
            for (double gain : { 0.0, 0.99e-4, -0.99e-4 })
                EXPECT_EQ(WetEQDisplay::bandResponse(type, 1000.0, gain, q, 48000.0, 1000.0), std::complex<double>(1.0))
                    << type << " " << q << " " << gain;
    display.refresh();
    for (float db : display.getCurve())
        ASSERT_NEAR(db, 0.0f, 1e-9f) << "defaults are flat";
}

TEST_F(WetEQDisplayTest, CurveCombinesTheBandsThatAreOn)
{
    set("eq2_gain", 12.0f);
    display.refresh();
    EXPECT_NEAR(curveAt(1200.0f), 12.0f, 0.1f) << "a bell reaches its gain at its frequency";
    EXPECT_NEAR(curveAt(20.0f), 0.0f, 0.1f);

    set("eq2_on", 0.0f);
    display.refresh();
    EXPECT_NEAR(curveAt(1200.0f), 0.0f, 1e-6f) << "a band switched off leaves the curve";

    set("eq1_gain", 6.0f); // band 1 is a low shelf by default
    display.refresh();
    EXPECT_NEAR(curveAt(20.0f), 6.0f, 0.2f);
    set("eq1_type", 0.0f); // as a bell it leaves 20 Hz nearly alone
    display.refresh();
    EXPECT_LT(curveAt(20.0f), 1.5f);

    // The curve is the product of cookbook sections at 48 kHz, evaluated at f(i) shifted by 20 Hz.
    set("eq3_gain", -9.0f);
    display.refresh();
    // Frequency of column 300 before the shift: the axis runs logarithmically from 40 to 20020,
    // and subtracting 20 gives 20 Hz to 20 kHz. Here fd is about 794, so the curve is evaluated
    // near 774 Hz.
    const float fd = std::pow(10.0f, 300.0f / 624.0f * (std::log10(20020.0f) - std::log10(40.0f)) + std::log10(40.0f));
    // Only bands 1 and 3 appear, since band 2 was switched off above. Multiplying the complex
    // responses adds their decibels.
    const auto h = biquadResponse(designBiquad(BiquadType::kBell, 150.0, 6.0, 0.707, 48000.0), fd - 20.0, 48000.0)
                   * biquadResponse(designBiquad(BiquadType::kHighShelf, 7000.0, -9.0, 0.707, 48000.0), fd - 20.0,
                                    48000.0);
    EXPECT_NEAR(display.getCurve()[300], 20.0 * std::log10(std::abs(h)), 1e-3) << "float parameters, double response";
}

TEST_F(WetEQDisplayTest, FindBandTakesTheNearestHandleWithin14PixelsAndTheLaterOneOnATie)
{
    set("eq1_freq", 100.0f);
    set("eq2_freq", 1000.0f);
    set("eq3_freq", 10000.0f);
    const auto h1 = display.handlePosition(0);
    const auto h2 = display.handlePosition(1);
    EXPECT_EQ(display.findBand(h1), 0);
    EXPECT_EQ(display.findBand(h2.translated(0.0f, 14.0f)), 1);
    EXPECT_EQ(display.findBand(h2.translated(0.0f, 14.5f)), -1);

    set("eq2_freq", 100.0f); // bands 1 and 2 share one spot
    // The gains are all 0 dB, so equal frequencies put both handles on the same spot, and h1,
    // taken earlier, still marks it.
    EXPECT_EQ(display.findBand(h1), 1) << "the later band wins";
}

TEST_F(WetEQDisplayTest, DraggingAHandleMovesFrequencyAndGainWithFineModeAndLimits)
{
    int reported = -1;
    display.onBandSelected = [&reported](int band) { reported = band; };
    set("eq3_freq", 1000.0f);
    const auto start = display.handlePosition(2);

    display.mouseDown(editor_test::mouseEventAt(display, start));
    EXPECT_EQ(reported, 2);
    EXPECT_EQ(display.getSelectedBand(), 2);
    EXPECT_EQ(display.getDragBand(), 2);

    display.mouseDrag(editor_test::mouseEventAt(display, start.translated(50.0f, -40.0f)));
    EXPECT_NEAR(value("eq3_freq"), display.xToFrequency(start.x + 50.0f), 0.5f);
    EXPECT_NEAR(value("eq3_gain"), display.yToGain(start.y - 40.0f), 1e-3f);

    const auto shift = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);
    // The pointer has not moved, only shift is new, and the values fall back to 5 px and 4 px from
    // the start. The display scales the whole movement since the press, not the step since the
    // last event.
    display.mouseDrag(editor_test::mouseEventAt(display, start.translated(50.0f, -40.0f), shift));
    EXPECT_NEAR(value("eq3_freq"), display.xToFrequency(start.x + 5.0f), 0.5f) << "a tenth of the movement";
    EXPECT_NEAR(value("eq3_gain"), display.yToGain(start.y - 4.0f), 1e-3f);

    display.mouseDrag(editor_test::mouseEventAt(display, juce::Point<float>(5000.0f, -5000.0f)));
    EXPECT_NEAR(value("eq3_freq"), 20000.0f, 0.01f);
    EXPECT_NEAR(value("eq3_gain"), 18.0f, 1e-4f);
    display.mouseDrag(editor_test::mouseEventAt(display, juce::Point<float>(-5000.0f, 5000.0f)));
    EXPECT_NEAR(value("eq3_freq"), 20.0f, 0.01f);
    EXPECT_NEAR(value("eq3_gain"), -18.0f, 1e-4f);

    display.mouseUp(editor_test::mouseEventAt(display, juce::Point<float>(0.0f, 0.0f)));
    EXPECT_EQ(display.getDragBand(), -1);
}

TEST_F(WetEQDisplayTest, PressingBesideEveryHandleChangesNothing)
{
    int reported = -1;
    display.onBandSelected = [&reported](int band) { reported = band; };
    // With the gains at 0 dB the handles sit at y 143, so a press at y 10 is outside their 14 px
    // reach and the drag after it has no band to move.
    display.mouseDown(editor_test::mouseEventAt(display, juce::Point<float>(600.0f, 10.0f)));
    display.mouseDrag(editor_test::mouseEventAt(display, juce::Point<float>(100.0f, 200.0f)));
    EXPECT_EQ(reported, -1);
    EXPECT_EQ(display.getSelectedBand(), 1);
    EXPECT_FLOAT_EQ(value("eq1_gain"), 0.0f);
    EXPECT_FLOAT_EQ(value("eq3_gain"), 0.0f);
}

TEST_F(WetEQDisplayTest, DoubleClickResetsGainAndTheWheelStepsQ)
{
    set("eq2_gain", 6.0f);
    display.mouseDoubleClick(editor_test::mouseEventAt(display, display.handlePosition(1)));
    EXPECT_FLOAT_EQ(value("eq2_gain"), 0.0f);

    struct Case
    {
        float startQ;
        float delta;
        float expected;
    };
    // One unit of wheel movement changes Q by 0.3, and the result stays within 0.1 to 10: 1.0 - 2
    // * 0.3 = 0.4, while 9.9 + 0.3 stops at 10 and 0.2 - 0.3 at 0.1.
    const Case cases[] = { { 1.0f, 1.0f, 1.3f }, { 1.0f, -2.0f, 0.4f }, { 9.9f, 1.0f, 10.0f }, { 0.2f, -1.0f, 0.1f } };
    for (const auto& c : cases)
    {
        set("eq2_q", c.startQ);
        juce::MouseWheelDetails wheel {};
        wheel.deltaY = c.delta;
        display.mouseWheelMove(editor_test::mouseEventAt(display, display.handlePosition(1)), wheel);
        EXPECT_NEAR(value("eq2_q"), c.expected, 1e-4f) << c.startQ << " + " << c.delta;
    }
}

TEST_F(WetEQDisplayTest, DragTextShowsFrequencyGainAndQ)
{
    EXPECT_EQ(WetEQDisplay::dragText(1200.0f, 3.0f, 0.707f), "1.20 kHz  +3.0 dB  Q 0.71");
    EXPECT_EQ(WetEQDisplay::dragText(150.0f, -2.5f, 1.0f), "150 Hz  -2.5 dB  Q 1.00");
    // Whole hertz are cut, not rounded, so 999.9 does not read 1000 Hz. Zero gain carries a plus
    // sign.
    EXPECT_EQ(WetEQDisplay::dragText(999.9f, 0.0f, 10.0f), "999 Hz  +0.0 dB  Q 10.00");
}

TEST_F(WetEQDisplayTest, RefreshCopiesTheAnalysersSpectrum)
{
    EXPECT_TRUE(display.getSpectrum().empty());
    display.refresh();
    EXPECT_EQ(display.getSpectrum().size(), 2049u);
    display.timerCallback(); // not on screen: the timer leaves everything as it is
    EXPECT_EQ(display.getCurve().size(), 624u);
}

TEST_F(WetEQDisplayTest, AnalyserWorksOnlyWhileADisplayIsOnScreen)
{
    processor.prepareToPlay(48000.0, 512);
    const auto& view = processor.getView();
    const auto sine = test_signals::sine(48000, 1000.0, 48000.0, 0.5f);
    const auto silence = test_signals::silence(48000);
    // Feeds the input through the processor in blocks of 512 and returns the highest published
    // level. The processor is shared, so each call continues from the state left by the one
    // before.
    const auto peakAfter = [&](const test_signals::Stereo& input) {
        juce::AudioBuffer<float> buffer(2, 512);
        juce::MidiBuffer midi;
        for (size_t start = 0; start + 512 <= input.size(); start += 512)
        {
            buffer.copyFrom(0, 0, input.left.data() + start, 512);
            buffer.copyFrom(1, 0, input.right.data() + start, 512);
            processor.processBlock(buffer, midi);
        }
        std::vector<float> published;
        view.copySpectrum(published);
        return *std::max_element(published.begin(), published.end());
    };

    EXPECT_EQ(peakAfter(sine), -120.0f) << "no editor shows it";
    display.watchSpectrum(true);
    EXPECT_GT(peakAfter(sine), -20.0f);
    display.timerCallback(); // not on screen (no window here): the timer ends the watching
    EXPECT_FALSE(display.isWatchingSpectrum());
    display.watchSpectrum(true);
    EXPECT_EQ(peakAfter(silence), -120.0f) << "a new start shows nothing from before";
    // Ends this display's watch, so that the one created below is the only watcher.
    display.watchSpectrum(false);

    float lastPeak = 0.0f;
    {
        WetEQDisplay another { view, processor.parameters, 0, 18.0f };
        another.watchSpectrum(true);
        lastPeak = peakAfter(sine);
        ASSERT_GT(lastPeak, -20.0f);
    }
    // Exact equality works because nothing new is published after the destruction; a running
    // analyser would have let the silence pull the level down.
    EXPECT_EQ(peakAfter(silence), lastPeak) << "a destroyed display stops the analyser: nothing decays";
}

TEST_F(WetEQDisplayTest, SpectrumLineFollowsTheAnalyserOnTheDisplayRange)
{
    processor.prepareToPlay(48000.0, 512);
    // Must come before the audio, because the analyser does no work while no display watches.
    display.watchSpectrum(true); // as when it comes on screen
    const auto input = test_signals::sine(48000, 1000.0, 48000.0, 0.5f);
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    for (size_t start = 0; start + 512 <= input.size(); start += 512)
    {
        buffer.copyFrom(0, 0, input.left.data() + start, 512);
        buffer.copyFrom(1, 0, input.right.data() + start, 512);
        processor.processBlock(buffer, midi);
    }
    display.refresh();
    const auto& spectrum = display.getSpectrum();
    ASSERT_EQ(spectrum.size(), 2049u);

    // The column of 1 kHz: its line height comes from the bins around 1 kHz on a 90 dB range.
    const int column = juce::roundToInt(display.frequencyToX(1000.0f));
    // The column is rounded to a whole pixel, so its own frequency is used instead of 1000 Hz.
    // There are 2048 bin steps up to 24 kHz; exactly 1000 Hz would be bin 85.33, a blend of bins
    // 85 and 86.
    const float bin = display.xToFrequency(static_cast<float>(column)) / 24000.0f * 2048.0f;
    const auto k = static_cast<size_t>(bin);
    const float s = spectrum[k] + (bin - std::floor(bin)) * (spectrum[k + 1] - spectrum[k]);
    ASSERT_GT(s, -20.0f) << "a -6 dB sine stands out";
    // 0 dB lies at y 0 and -90 dB at y 286, so a level of -18 dB would be drawn at y 57.2.
    const float y = juce::jlimit(0.0f, 286.0f, -286.0f * s / 90.0f);

    const auto image = display.createComponentSnapshot(display.getLocalBounds(), true, 1.0f);
    const auto pixel = image.getPixelAt(column, static_cast<int>(y));
    EXPECT_GT(pixel.getBlue(), 150) << "spectrum line at y " << y << ": " << pixel.toDisplayString(true);
    EXPECT_GT(pixel.getBlue(), pixel.getRed() + 60);
}
} // namespace brm
