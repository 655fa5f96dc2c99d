/*
 * Draws sliders, buttons and popup menu items through BrenmoorLookAndFeel into small in-memory
 * images, then compares single pixels with colours worked out from the palette. Each picture
 * starts from opaque black, which gives translucent drawing a known colour to blend with. Sliders
 * and buttons are attached to the look-and-feel before painting and detached before they go out of
 * scope. Blended pixels get a small tolerance, while the colour table must match exactly.
 */
#include "editor/BrenmoorLookAndFeel.h"
#include "editor/Palette.h"

#include <gtest/gtest.h>

namespace brm
{
namespace
{
// Returns the largest difference in red, green or blue and ignores alpha, so (10, 20, 30) against
// (12, 15, 30) gives 5. The 8-bit channels widen to int before subtraction, so a negative
// difference can't wrap round.
int colourDistance(juce::Colour a, juce::Colour b)
{
    return std::max({ std::abs(a.getRed() - b.getRed()), std::abs(a.getGreen() - b.getGreen()),
                      std::abs(a.getBlue() - b.getBlue()) });
}

juce::Image blackImage(int w, int h)
{
    juce::Image image(juce::Image::ARGB, w, h, true);
    juce::Graphics g(image);
    g.fillAll(juce::Colours::black);
    return image;
}

/** Draws a knob of the given size with no text box, so its rotary area is the whole slider. */
juce::Image renderKnob(BrenmoorLookAndFeel& lf, int steps, double proportion)
{
    juce::Slider slider(juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    slider.setLookAndFeel(&lf);
    slider.setRange(0.0, 1.0);
    slider.setValue(proportion, juce::dontSendNotification);
    // Set on the slider itself, this overrides the look-and-feel's dim text colour. The tests
    // expect the current step's dot in this red, which is easily told from the dim dots.
    slider.setColour(juce::Slider::textBoxTextColourId, juce::Colours::red);
    // A negative count leaves the property unset, which is a different case from setting it to 1.
    if (steps >= 0)
        slider.getProperties().set("steps", steps);
    slider.setBounds(0, 0, 120, 120);
    auto image = blackImage(120, 120);
    juce::Graphics g(image);
    slider.paintEntireComponent(g, false);
    slider.setLookAndFeel(nullptr);
    return image;
}

/** Pixel at a JUCE angle on the knob's track circle (centre 60, 60; radius 120 / 2 - 4). */
juce::Colour pixelOnTrack(const juce::Image& image, float angle)
{
    const float r = 56.0f;
    // JUCE angles run clockwise from twelve o'clock, so x adds the sine and y subtracts the
    // cosine. For kEnd, 60 + 56 * 0.588 = 92.9 and 60 + 56 * 0.809 = 105.3, giving pixel (92,
    // 105).
    const int x = static_cast<int>(std::floor(60.0f + r * std::sin(angle)));
    const int y = static_cast<int>(std::floor(60.0f - r * std::cos(angle)));
    return image.getPixelAt(x, y);
}

// The sweep runs clockwise from 216 to 504 degrees, 288 in all, so its midpoint of 2 pi points
// straight up.
constexpr float kStart = juce::MathConstants<float>::pi * 1.2f; // JUCE's default rotary range
constexpr float kEnd = juce::MathConstants<float>::pi * 2.8f;
} // namespace

TEST(BrenmoorLookAndFeel, SetsThePaletteAsWidgetColours)
{
    BrenmoorLookAndFeel lf;
    struct Case
    {
        int id;
        juce::Colour colour;
    };
    const Case cases[] = {
        { juce::ResizableWindow::backgroundColourId, Palette::background },
        { juce::Slider::thumbColourId, Palette::accent },
        { juce::Slider::trackColourId, Palette::accentDark },
        { juce::Slider::textBoxTextColourId, Palette::textDim },
        { juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack },
        { juce::Label::textColourId, Palette::text },
        { juce::TextButton::buttonColourId, Palette::control },
        { juce::TextButton::textColourOffId, Palette::textDim },
        { juce::TextButton::buttonOnColourId, juce::Colour(0x26FFDF5E) },
        { juce::TextButton::textColourOnId, Palette::accent },
        { juce::ComboBox::backgroundColourId, Palette::control },
        { juce::ComboBox::outlineColourId, Palette::outline },
        { juce::PopupMenu::highlightedBackgroundColourId, juce::Colour(0x1FFFDF5E) },
        { juce::PopupMenu::highlightedTextColourId, Palette::accent },
        { juce::ToggleButton::tickDisabledColourId, Palette::textFaint },
    };
    for (const auto& c : cases)
        EXPECT_EQ(lf.findColour(c.id).getARGB(), c.colour.getARGB()) << std::hex << c.id;
}

TEST(BrenmoorLookAndFeel, StepDotsFollowTheStepsProperty)
{
    BrenmoorLookAndFeel lf;
    // At the start position the current step is the first dot (value colour, 6 px), the end dot is dim (4.5 px).
    const auto twoSteps = renderKnob(lf, 2, 0.0);
    EXPECT_LE(colourDistance(pixelOnTrack(twoSteps, kEnd), Palette::textDim), 3);
    EXPECT_LE(colourDistance(pixelOnTrack(twoSteps, kStart), juce::Colours::red), 3);

    const auto threeSteps = renderKnob(lf, 3, 0.0);
    EXPECT_LE(colourDistance(pixelOnTrack(threeSteps, (kStart + kEnd) / 2.0f), Palette::textDim), 3) << "middle dot";
    EXPECT_LE(colourDistance(pixelOnTrack(threeSteps, kStart), juce::Colours::red), 3);

    for (int steps : { -1, 1 }) // absent, or a single step: no dots, the track shows
    {
        const auto plain = renderKnob(lf, steps, 0.0);
        EXPECT_GT(colourDistance(pixelOnTrack(plain, kEnd), Palette::textDim), 40) << steps;
    }
}

TEST(BrenmoorLookAndFeel, ToggleButtonFillFollowsStateAndEnablement)
{
    BrenmoorLookAndFeel lf;
    struct Case
    {
        bool on;
        bool enabled;
        juce::Colour expected;
    };
    const auto white = juce::Colours::white;
    // White on black keeps the blends easy to follow: an on button is filled at a quarter
    // strength, about 64 of 255, and disabling multiplies the alpha by 0.35, which leaves about
    // 22.
    const Case cases[] = {
        { true, true, juce::Colours::black.overlaidWith(white.withAlpha(0.25f)) },
        { true, false, juce::Colours::black.overlaidWith(white.withAlpha(0.25f * 0.35f)) },
        { false, true, Palette::control },
        { false, false, juce::Colours::black.overlaidWith(Palette::control.withAlpha(0.35f)) },
    };
    for (const auto& c : cases)
    {
        juce::TextButton button;
        button.setLookAndFeel(&lf);
        button.setColour(juce::TextButton::buttonOnColourId, white);
        button.setToggleState(c.on, juce::dontSendNotification);
        button.setEnabled(c.enabled);
        button.setBounds(0, 0, 60, 24);
        auto image = blackImage(60, 24);
        juce::Graphics g(image);
        button.paintEntireComponent(g, false);
        button.setLookAndFeel(nullptr);
        // The button has no text, so its centre pixel shows only the fill.
        EXPECT_LE(colourDistance(image.getPixelAt(30, 12), c.expected), 2) << "on " << c.on << " enabled " << c.enabled;
    }
}

TEST(BrenmoorLookAndFeel, ButtonNarrowerThanItsBorderStillDraws)
{
    BrenmoorLookAndFeel lf;
    juce::TextButton button;
    button.setLookAndFeel(&lf);
    button.setToggleState(true, juce::dontSendNotification);
    button.setBounds(0, 0, 1, 1);
    auto image = blackImage(1, 1);
    juce::Graphics g(image);
    button.paintEntireComponent(g, false); // the border rectangle clips to zero width
    button.setLookAndFeel(nullptr);
    // No pixel is checked; the test passes once painting has returned.
    SUCCEED();
}

TEST(BrenmoorLookAndFeel, PopupItemsSeparatorsAndInactiveText)
{
    BrenmoorLookAndFeel lf;
    const auto white = juce::Colours::white;
    // White text on black makes the red channel a measure of how strongly a pixel is drawn, and
    // taking the maximum avoids having to know where the glyphs fall.
    auto brightestIn = [](const juce::Image& image, juce::Rectangle<int> area) {
        int best = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                best = std::max(best, static_cast<int>(image.getPixelAt(x, y).getRed()));
        return best;
    };
    auto drawItem = [&](bool separator, bool active) {
        auto image = blackImage(200, 24);
        juce::Graphics g(image);
        // After the separator and active flags come highlighted, ticked and has-submenu, all off
        // here. The last argument passes white as the item's own text colour.
        lf.drawPopupMenuItem(g, { 0, 0, 200, 24 }, separator, active, false, false, false, "Preset Name", {}, nullptr,
                             &white);
        return image;
    };

    const auto separator = drawItem(true, true);
    EXPECT_LE(colourDistance(separator.getPixelAt(100, 12), Palette::outline), 1);
    EXPECT_EQ(brightestIn(separator, { 0, 0, 200, 10 }), 0) << "a separator draws no text";

    const int activeText = brightestIn(drawItem(false, true), { 0, 0, 200, 24 });
    const int inactiveText = brightestIn(drawItem(false, false), { 0, 0, 200, 24 });
    EXPECT_GT(activeText, 240);
    // If the active text peaks at 255, the integer half is 127 and the inactive peak may lie
    // between 121 and 133.
    EXPECT_NEAR(inactiveText, activeText / 2, 6) << "inactive items draw at half alpha";
}
} // namespace brm
