/*
 * Checks a knob cell, a label and a rotary slider bound to one parameter, against the real
 * parameter set of a processor. Each cell is built from a parameter id, which decides the slider's
 * range, default, text function and step count; an unknown id leaves the cell unattached, with a
 * knob that still turns. Text is read through the slider's getTextFromValue(), and the layout is
 * checked by resizing the cell.
 */
#include "EditorTestSupport.h"

#include "editor/KnobCell.h"
#include "editor/Palette.h"

namespace brm
{
namespace
{
using Rect = juce::Rectangle<int>;

class KnobCellTest : public ::testing::Test
{
protected:
    // The processor owns the parameter tree that the reference below binds to, so it is declared
    // first.
    KettleburnProcessor processor;
    juce::AudioProcessorValueTreeState& parameters = processor.parameters;
};
} // namespace

TEST_F(KnobCellTest, ValueTextAppendsTheUnitOnlyWhenTheTextHasADigit)
{
    struct Case
    {
        const char* id;
        float value;
        const char* expected;
    };
    // The parameter supplies the text, and a space and the unit follow if it has a digit: 7000
    // gives "7.00k" and so "7.00k Hz", while "Sharp" stays alone.
    const Case cases[] = {
        { "clAttack", 50.0f, "+50 %" },   { "clAttack", -100.0f, "-100 %" },
        { "clLength", 150.0f, "150 ms" }, { "eq1_freq", 7000.0f, "7.00k Hz" },
        { "eq2_gain", 3.0f, "+3.0 dB" },  { "vcRatio", 4.0f, "4.00 :1" },
        { "output", -6.0f, "-6.0 dB" },   { "clSpeed", 0.0f, "Sharp" }, // a choice name: no digit, no unit
        { "mbSolo", 2.0f, "Mid" },        { "vcScHpf", 0.0f, "Off" },   // "Off" below 0.05 carries no unit either
        { "gtHold", 0.0f, "Off" },        { "vcScHpf", 120.0f, "120 Hz" },
        { "feInput", -30.0f, "-30.0 " }, // a digit but an empty unit label: the space stays
        { "feRatio", 0.0f, "4:1 " },     // choice text with a digit gets the (empty) label too
    };
    for (const auto& c : cases)
    {
        KnobCell cell(parameters, c.id, "LABEL");
        EXPECT_EQ(cell.slider.getTextFromValue(c.value), c.expected) << c.id << " at " << c.value;
    }
}

TEST_F(KnobCellTest, ValueIsSnappedToALegalValueBeforeItIsShown)
{
    KnobCell cell(parameters, "clSpeed", "SPEED");
    // Choice indices are whole numbers, so 1.7 snaps to 2, the last of the three choices.
    EXPECT_EQ(cell.slider.getTextFromValue(1.7), "Smooth") << "choices show the choice the value snaps to";
    KnobCell gain(parameters, "eq1_gain", "GAIN");
    EXPECT_EQ(gain.slider.getTextFromValue(40.0), "+18.0 dB") << "values beyond the range show the range end";
}

TEST_F(KnobCellTest, ChoiceParametersGetStepsEqualToTheirChoiceCount)
{
    struct Case
    {
        const char* id;
        int steps;
    };
    const Case cases[] = {
        { "clSpeed", 3 }, { "mbSolo", 4 },   { "feRatio", 5 }, { "cpAutoGain", 2 }, { "vcMode", 2 }, { "fbRatio", 4 },
        { "tpSpeed", 3 }, { "clAttack", 0 }, { "eq1_on", 0 },  { "gateOn", 0 }, // floats and switches draw no dots
    };
    for (const auto& c : cases)
    {
        KnobCell cell(parameters, c.id, "X");
        const auto& properties = cell.slider.getProperties();
        // Both checks are needed: getWithDefault() returns 0 for a missing property as well as for
        // a stored 0, and contains() tells them apart.
        EXPECT_EQ(properties.contains("steps"), c.steps != 0) << c.id;
        EXPECT_EQ(static_cast<int>(properties.getWithDefault("steps", 0)), c.steps) << c.id;
    }
}

TEST_F(KnobCellTest, SliderTakesTheParameterRangeAndDefault)
{
    KnobCell cell(parameters, "clLength", "LENGTH");
    ASSERT_NE(cell.attachment, nullptr);
    EXPECT_DOUBLE_EQ(cell.slider.getMinimum(), 20.0);
    EXPECT_DOUBLE_EQ(cell.slider.getMaximum(), 2000.0);
    EXPECT_NEAR(cell.slider.getDoubleClickReturnValue(), 150.0, 1e-3) << "double-click returns to the default";
    EXPECT_TRUE(cell.slider.isDoubleClickReturnEnabled());
    EXPECT_EQ(cell.slider.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    EXPECT_EQ(cell.slider.getTextBoxPosition(), juce::Slider::TextBoxBelow);
    EXPECT_TRUE(cell.slider.isTextBoxEditable());
    EXPECT_EQ(cell.slider.getTextBoxWidth(), 70);
    EXPECT_EQ(cell.slider.getTextBoxHeight(), 16);
    EXPECT_EQ(cell.slider.findColour(juce::Slider::textBoxTextColourId), Palette::text);

    // The synchronous notification runs the slider's listeners, the attachment among them, before
    // setValue() returns, so the parameter can be read straight away.
    cell.slider.setValue(400.0, juce::sendNotificationSync);
    EXPECT_NEAR(processor.parameters.getRawParameterValue("clLength")->load(), 400.0f, 1e-3f)
        << "the knob moves the parameter";
}

TEST_F(KnobCellTest, UnknownParameterIdGivesAnUnattachedCell)
{
    KnobCell cell(parameters, "noSuchParameter", "GHOST");
    EXPECT_EQ(cell.attachment, nullptr);
    EXPECT_EQ(cell.label.getText(), "GHOST");
    EXPECT_EQ(cell.slider.textFromValueFunction, nullptr);
    EXPECT_FALSE(cell.slider.getProperties().contains("steps"));
    EXPECT_TRUE(cell.slider.isVisible());
    // Without a parameter the slider keeps juce::Slider's default range of 0 to 10, which contains
    // 0.5.
    cell.slider.setValue(0.5, juce::sendNotificationSync);
    EXPECT_DOUBLE_EQ(cell.slider.getValue(), 0.5) << "the knob still turns";
}

TEST_F(KnobCellTest, LabelIsCentredDimAndIgnoresTheMouse)
{
    KnobCell cell(parameters, "clAttack", "ATTACK");
    EXPECT_EQ(cell.label.getJustificationType(), juce::Justification::centred);
    EXPECT_EQ(cell.label.findColour(juce::Label::textColourId), Palette::textDim);
    EXPECT_FLOAT_EQ(cell.label.getFont().getHeight(), 11.0f);
    // Both start as true, so a false afterwards must come from the label.
    bool self = true, children = true;
    cell.label.getInterceptsMouseClicks(self, children);
    EXPECT_FALSE(self);
    EXPECT_EQ(cell.knobSize, 74);
    EXPECT_EQ(cell.minWidth, 52);
}

TEST_F(KnobCellTest, ResizedPlacesLabelAboveAndCentresTheKnob)
{
    struct Case
    {
        int w;
        int h;
        int knob;
        Rect label;
        Rect slider;
    };
    // The label takes the top 14 px. The slider is the knob plus 18 px high and is centred in the
    // rest: in the strip case 84 + 18 = 102, x is (100 - 84) / 2 = 8 and y is 14 + (112 - 102) / 2
    // = 19.
    const Case cases[] = {
        { 76, 74, 74, { 0, 0, 76, 14 }, { 0, 14, 76, 60 } },     // side panel: height limits the knob to 42
        { 100, 126, 84, { 0, 0, 100, 14 }, { 8, 19, 84, 102 } }, // strip: the knob size rules
        { 60, 126, 52, { 0, 0, 60, 14 }, { 0, 35, 60, 70 } },    // the 80-pixel slider floor is capped by the cell
        { 120, 126, 60, { 0, 0, 120, 14 }, { 20, 31, 80, 78 } }, // slider at least 80 wide for its read-out
        { 90, 12, 74, { 0, 0, 90, 12 }, { 5, 12, 80, 0 } },      // no room for a knob at all
    };
    for (const auto& c : cases)
    {
        KnobCell cell(parameters, "clAttack", "ATTACK");
        // Set before setSize(), because the size change is what triggers resized(), where the
        // layout uses the knob size.
        cell.knobSize = c.knob;
        cell.setSize(c.w, c.h);
        EXPECT_EQ(cell.label.getBounds(), c.label) << c.w << "x" << c.h;
        EXPECT_EQ(cell.slider.getBounds(), c.slider) << c.w << "x" << c.h;
    }
}
} // namespace brm
