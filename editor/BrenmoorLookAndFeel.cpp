/*
 * Paints the editor's buttons, text editor backgrounds, popup menus, combo boxes, labels and
 * rotary knobs for JUCE. The constructor registers palette colours under JUCE colour ids, and the
 * draw methods look many of them up again through findColour, so a widget with its own colour set
 * can differ. Other colours, such as combo box fills and knob tracks, come straight from the
 * palette or from literals and ignore the ids. JUCE calls the draw methods while painting; they
 * keep nothing between calls and work everything out from their arguments. Menus and combo boxes
 * share one font method, and the knob is built from a separate outline that is turned to the
 * slider's angle.
 */
#include "editor/BrenmoorLookAndFeel.h"

#include "dsp/FloatCompare.h"
#include "editor/EditorFonts.h"
#include "editor/Palette.h"

namespace brm
{
namespace
{
// Multiplies a colour's opacity instead of replacing the colour, so a disabled button keeps its on
// or off look, only fainter.
constexpr float kDisabledAlpha = 0.35f;
constexpr float kButtonCorner = 4.0f;
constexpr float kOnBorderThickness = 1.8f;
constexpr float kOffBorderThickness = 0.5f;
constexpr float kButtonFontHeight = 13.0f;
constexpr float kMenuFontHeight = 16.0f;

bool isDisabled(const juce::Component& c)
{
    const auto* parent = c.getParentComponent();
    return ! c.isEnabled() || (parent != nullptr && ! parent->isEnabled());
}

/** The point at a JUCE angle (clockwise from 12 o'clock) on a circle. */
juce::Point<float> pointOnCircle(float cx, float cy, float radius, float angle)
{
    // Sine goes with x and cosine is subtracted because y grows downwards: angle 0 gives (cx, cy -
    // radius), and a quarter turn gives (cx + radius, cy).
    return { cx + radius * std::sin(angle), cy - radius * std::cos(angle) };
}
} // namespace

// These are defaults: a component's findColour returns a colour set on the component itself before
// it asks the look-and-feel.
BrenmoorLookAndFeel::BrenmoorLookAndFeel()
{
    const auto none = juce::Colours::transparentBlack;
    setColour(juce::ResizableWindow::backgroundColourId, Palette::background);
    setColour(juce::Slider::thumbColourId, Palette::accent);
    setColour(juce::Slider::trackColourId, Palette::accentDark);
    setColour(juce::Slider::textBoxTextColourId, Palette::textDim);
    setColour(juce::Slider::textBoxOutlineColourId, none);
    setColour(juce::Slider::textBoxBackgroundColourId, none);
    setColour(juce::Label::textColourId, Palette::text);
    setColour(juce::Label::backgroundColourId, none);
    setColour(juce::TextButton::buttonColourId, Palette::control);
    setColour(juce::TextButton::textColourOffId, Palette::textDim);
    setColour(juce::TextButton::buttonOnColourId, Palette::accent.withAlpha(juce::uint8(0x26)));
    setColour(juce::TextButton::textColourOnId, Palette::accent);
    setColour(juce::ComboBox::backgroundColourId, Palette::control);
    setColour(juce::ComboBox::textColourId, Palette::text);
    setColour(juce::ComboBox::arrowColourId, Palette::textDim);
    setColour(juce::ComboBox::outlineColourId, Palette::outline);
    setColour(juce::PopupMenu::backgroundColourId, Palette::control);
    setColour(juce::PopupMenu::textColourId, Palette::text);
    // 0x1F is 31 of 255, about 12 % opacity, so the highlight tints the menu background instead of
    // covering it.
    setColour(juce::PopupMenu::highlightedBackgroundColourId, Palette::accent.withAlpha(juce::uint8(0x1F)));
    setColour(juce::PopupMenu::highlightedTextColourId, Palette::accent);
    setColour(juce::ToggleButton::textColourId, Palette::textDim);
    setColour(juce::ToggleButton::tickColourId, Palette::accent);
    setColour(juce::ToggleButton::tickDisabledColourId, Palette::textFaint);
}

// The colour JUCE passes in is ignored; the toggle state picks the fill. Hover and press change
// only a button that is off, and press wins over hover.
void BrenmoorLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const float alpha = isDisabled(button) ? kDisabledAlpha : 1.0f;
    const auto onColour = button.findColour(juce::TextButton::buttonOnColourId);
    const bool on = button.getToggleState();

    juce::Colour fill;
    if (on)
    {
        // withAlpha replaces the opacity registered in the constructor, so only the hue of the on
        // colour counts here: 0.25 when enabled, 0.25 * 0.35 = 0.0875 when disabled.
        fill = onColour.withAlpha(0.25f * alpha);
    }
    else
    {
        if (shouldDrawButtonAsDown)
            fill = Palette::track;
        else if (shouldDrawButtonAsHighlighted)
            fill = Palette::control.brighter(0.06f);
        else
            fill = Palette::control;
        // Scales the opacity the palette colour already has, where the on branch sets it outright.
        fill = fill.withMultipliedAlpha(alpha);
    }

    const auto w = static_cast<float>(button.getWidth());
    const auto h = static_cast<float>(button.getHeight());
    g.setColour(fill);
    // The half-pixel inset takes one pixel off each dimension; the clamp keeps a button of zero
    // width or height from giving a negative size.
    g.fillRoundedRectangle(0.5f, 0.5f, std::max(w - 1.0f, 0.0f), std::max(h - 1.0f, 0.0f), kButtonCorner);

    const float thickness = on ? kOnBorderThickness : kOffBorderThickness;
    const auto border = on ? onColour.withAlpha(115.0f / 255.0f * alpha) : Palette::outline.withMultipliedAlpha(alpha);
    g.setColour(border);
    // A stroke is centred on its path, so the path is inset by half the thickness to keep the
    // border inside the button. With 1.8 it starts at 0.9 and is w - 1.8 wide, and its outer edge
    // falls on the bounds.
    g.drawRoundedRectangle(thickness / 2.0f, thickness / 2.0f, std::max(w - thickness, 0.0f),
                           std::max(h - thickness, 0.0f), kButtonCorner, thickness);
}

void BrenmoorLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto colourId = button.getToggleState() ? juce::TextButton::textColourOnId
                                                  : juce::TextButton::textColourOffId;
    auto colour = button.findColour(colourId);
    if (isDisabled(button))
        colour = colour.withMultipliedAlpha(kDisabledAlpha);
    g.setColour(colour);
    g.setFont(editorFont(kButtonFontHeight));
    // The last argument limits the text to one line; a long caption is squeezed or shortened to
    // fit instead of wrapping.
    g.drawFittedText(button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, 1);
}

// The fill comes from the palette directly, so a background colour set on the editor has no effect
// here.
void BrenmoorLookAndFeel::fillTextEditorBackground(juce::Graphics& g, int width, int height, juce::TextEditor&)
{
    g.setColour(Palette::panel);
    g.fillRect(0, 0, width, height);
}

// The shortcut text and the icon are accepted but not drawn. Tick, submenu arrow and text share
// the one colour chosen before them.
void BrenmoorLookAndFeel::drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                            bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                            const juce::String& text, const juce::String&, const juce::Drawable*,
                                            const juce::Colour* textColour)
{
    // A separator is a one-pixel line at mid-height, 5 px short of each side; returning here keeps
    // text and tick off it.
    if (isSeparator)
    {
        g.setColour(Palette::outline);
        g.fillRect(area.getX() + 5, area.getY() + area.getHeight() / 2, area.getWidth() - 10, 1);
        return;
    }

    juce::Colour colour;
    // An inactive item gets no highlight under the mouse. A highlighted item uses the menu's
    // highlight text colour even if it brings its own.
    if (isHighlighted && isActive)
    {
        g.setColour(findColour(juce::PopupMenu::highlightedBackgroundColourId));
        g.fillRect(area.getX() + 1, area.getY() + 1, area.getWidth() - 2, area.getHeight() - 2);
        colour = findColour(juce::PopupMenu::highlightedTextColourId);
    }
    else
    {
        // A null pointer means the item has no colour of its own, so the menu's text colour
        // applies.
        colour = textColour != nullptr ? *textColour : findColour(juce::PopupMenu::textColourId);
        if (! isActive)
            colour = colour.withMultipliedAlpha(0.5f);
    }

    g.setFont(getPopupMenuFont());
    g.setColour(colour);

    // The tick column is reserved whether or not the item is ticked, so all texts line up. For a
    // 120 x 24 item, textSpace is 106, tickSpace 18 and innerHeight 22; the text starts 25 px from
    // the left and is 88 px wide, which leaves 7 px at the right.
    const int textSpace = std::max(area.getWidth() - 14, 0);
    const int tickSpace = std::min(textSpace, 18);
    const int innerHeight = std::max(area.getHeight() - 2, 0);
    const auto x = static_cast<float>(area.getX());
    const auto y = static_cast<float>(area.getY());

    if (isTicked)
    {
        // The tick's height and width, zero when there is too little room. In the 120 x 24 item t
        // is 14 and s is 10, so the stroke runs through (11, 12), (15, 19) and (21, 5) relative to
        // the item's corner.
        const float t = innerHeight >= 9 ? static_cast<float>(innerHeight - 8) : 0.0f;
        const float s = tickSpace >= 9 ? static_cast<float>(tickSpace - 8) : 0.0f;
        juce::Path tick;
        tick.startNewSubPath(x + 11.0f, y + 5.0f + t / 2.0f);
        tick.lineTo(x + 11.0f + s / 2.0f - 1.0f, y + 5.0f + t);
        tick.lineTo(x + 11.0f + s, y + 5.0f);
        g.strokePath(tick, juce::PathStrokeType(2.0f));
    }

    if (hasSubMenu)
    {
        // The arrow scales with the item's height: at 24 px d is 7.2, so it is 7.2 px tall and 0.6
        // * 7.2 = 4.32 px wide.
        const float d = static_cast<float>(area.getHeight()) * 0.3f;
        const float ax = x + static_cast<float>(textSpace) + 7.0f - d;
        const auto cy = static_cast<float>(area.getY() + area.getHeight() / 2);
        juce::Path arrow;
        arrow.startNewSubPath(ax, cy - d / 2.0f);
        arrow.lineTo(ax + 0.6f * d, cy);
        arrow.lineTo(ax, cy + d / 2.0f);
        g.strokePath(arrow, juce::PathStrokeType(2.0f));
    }

    g.drawText(text, area.getX() + tickSpace + 7, area.getY() + 1, textSpace - tickSpace, innerHeight,
               juce::Justification::centredLeft, true);
}

juce::Font BrenmoorLookAndFeel::getPopupMenuFont() { return editorFont(kMenuFontHeight); }

// The pressed state and button rectangle are ignored. The chevron sits at a fixed distance from
// the right edge, 17 to 11 px, so text laid out in the box has to end before it.
void BrenmoorLookAndFeel::drawComboBox(juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                       juce::ComboBox&)
{
    const auto w = static_cast<float>(width);
    const auto h = static_cast<float>(height);
    g.setColour(Palette::control);
    g.fillRoundedRectangle(0.0f, 0.0f, w, h, 4.0f);
    g.setColour(Palette::outline);
    g.drawRoundedRectangle(0.5f, 0.5f, w - 1.0f, h - 1.0f, 4.0f, 0.5f);

    juce::Path chevron;
    chevron.startNewSubPath(w - 17.0f, h / 2.0f - 2.0f);
    chevron.lineTo(w - 14.0f, h / 2.0f + 2.0f);
    chevron.lineTo(w - 11.0f, h / 2.0f - 2.0f);
    g.setColour(Palette::textDim);
    g.strokePath(chevron, juce::PathStrokeType(1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

// Uses the menu's font so that a choice looks the same in the closed box and in its list.
juce::Font BrenmoorLookAndFeel::getComboBoxFont(juce::ComboBox&) { return getPopupMenuFont(); }

void BrenmoorLookAndFeel::drawComboBoxTextWhenNothingSelected(juce::Graphics& g, juce::ComboBox& box,
                                                              juce::Label& label)
{
    // The placeholder takes the box's full text colour, with no dimming.
    g.setColour(box.findColour(juce::ComboBox::textColourId));
    const auto font = label.getLookAndFeel().getLabelFont(label);
    g.setFont(font);
    // Painting happens in the box's coordinates and the label is its child, so getBounds, which is
    // relative to the parent, is the right rectangle; drawLabel paints in the label's own space
    // and uses getLocalBounds.
    const auto area = label.getBorderSize().subtractedFrom(label.getBounds());
    // Whole lines that fit, but at least one: 40 px with a 16 px font gives 2.5, cut to 2, while
    // 10 px gives 0, raised to 1.
    const int lines = std::max(1, static_cast<int>(static_cast<float>(area.getHeight()) / font.getHeight()));
    g.drawFittedText(box.getTextWhenNothingSelected(), area, label.getJustificationType(), lines,
                     label.getMinimumHorizontalScale());
}

// Draws text only, without a background or outline, so colours set for those on a label do not
// show.
void BrenmoorLookAndFeel::drawLabel(juce::Graphics& g, juce::Label& label)
{
    // While the label is being edited its text editor shows the text.
    if (label.isBeingEdited())
        return;
    const auto font = getLabelFont(label);
    const auto area = getLabelBorderSize(label).subtractedFrom(label.getLocalBounds());
    const int lines = std::max(1,
                               static_cast<int>(std::floor(static_cast<float>(area.getHeight()) / font.getHeight())));
    g.setColour(label.findColour(juce::Label::textColourId));
    g.setFont(font);
    g.drawFittedText(label.getText(), area, label.getJustificationType(), lines, label.getMinimumHorizontalScale());
}

juce::Path BrenmoorLookAndFeel::pointerOutline(float radius)
{
    // The sizes are fractions of the radius, except for the fixed 2 px beyond it. Radius 50 gives
    // w 5.5, tip -46.5, baseY 19 and baseR 26; negative y points up. drawRotarySlider repeats the
    // 0.11 factor and the 2 px for its indicator line, so change them together.
    const float w = 0.11f * radius;
    const float tip = -(radius + 2.0f) + w;
    const float baseY = 0.38f * radius;
    const float baseR = 0.52f * radius;
    const float halfPi = juce::MathConstants<float>::halfPi;

    juce::Path outline;
    outline.startNewSubPath(-w, tip);
    outline.lineTo(-baseR, baseY);
    outline.addCentredArc(0.0f, baseY, baseR, baseR, 0.0f, -halfPi, halfPi, false);
    outline.quadraticTo(0.0f, -(radius + 2.0f) - 0.6f * w, -w, tip);
    outline.closeSubPath();
    return outline;
}

// Paints back to front: track, step dots, value arc, shadow, pointer body, round cap, indicator
// line. Each layer covers the ones before it, so the order matters.
void BrenmoorLookAndFeel::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    const float cx = static_cast<float>(x) + static_cast<float>(width) / 2.0f;
    const float cy = static_cast<float>(y) + static_cast<float>(height) / 2.0f;
    // sliderPos is the 0 to 1 proportion of the travel, mapped linearly onto the angle range.
    const float angle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);
    // The 4 px margin leaves room for the arc's stroke, the dots and the pointer's extra 2 px. A
    // 108 x 108 area gives r = 50.
    const float r = static_cast<float>(std::min(width, height)) / 2.0f - 4.0f;
    // Setting this colour on a slider recolours its value arc and current step dot too, not just
    // its text.
    const auto valueColour = slider.findColour(juce::Slider::textBoxTextColourId);

    juce::Path trackArc;
    trackArc.addCentredArc(cx, cy, r, r, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour(Palette::track);
    g.strokePath(trackArc, juce::PathStrokeType(2.0f));

    // A slider opts into step dots through its "steps" property; without it the value is 0 and no
    // dots appear. Requiring more than one step also keeps the divisions by steps - 1 from
    // dividing by zero.
    const int steps = static_cast<int>(slider.getProperties().getWithDefault("steps", 0));
    if (steps > 1)
    {
        // The nearest step to the position: with 5 steps, 0.5 * 4 = 2 marks the middle dot, whose
        // angle is 2/4 of the way along the range.
        const int current = juce::roundToInt(sliderPos * static_cast<float>(steps - 1));
        for (int i = 0; i < steps; ++i)
        {
            const float stepAngle = rotaryStartAngle
                                    + static_cast<float>(i) / static_cast<float>(steps - 1)
                                          * (rotaryEndAngle - rotaryStartAngle);
            const auto p = pointOnCircle(cx, cy, r, stepAngle);
            const float diameter = i == current ? 6.0f : 4.5f;
            g.setColour(i == current ? valueColour : Palette::textDim);
            g.fillEllipse(p.x - diameter / 2.0f, p.y - diameter / 2.0f, diameter, diameter);
        }
    }

    // At the start position the arc would have no length, so it is left out.
    if (! exactlyEqual(angle, rotaryStartAngle))
    {
        juce::Path valueArc;
        valueArc.addCentredArc(cx, cy, r, r, 0.0f, rotaryStartAngle, angle, true);
        g.setColour(valueColour);
        g.strokePath(valueArc, juce::PathStrokeType(2.0f));
    }

    const float knobR = r;
    const auto outline = pointerOutline(knobR);
    const auto rotation = juce::AffineTransform::rotation(angle);

    g.setColour(juce::Colours::black.withAlpha(juce::uint8(0x73)));
    // The offset is added after the rotation, so the shadow falls to the lower right at every knob
    // angle.
    g.fillPath(outline, rotation.translated(cx + 1.5f, cy + 2.5f));

    // Rotation comes first, about the outline's origin, then the move to the knob's centre; the
    // other way round the pointer would swing about the component's corner.
    const auto bodyTransform = rotation.translated(cx, cy);
    // The gradient is given in component coordinates and the transform applies only to the path,
    // so the light stays at the upper left while the pointer turns.
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xFF56565B), cx - knobR, cy - knobR, juce::Colour(0xFF1C1C1E),
                                           cx + knobR, cy + knobR, false));
    g.fillPath(outline, bodyTransform);
    g.setColour(juce::Colour(0xFF9A9AA2));
    g.strokePath(outline, juce::PathStrokeType(1.1f), bodyTransform);

    const float c = 0.58f * knobR;
    // The final true makes this gradient radial, with its bright centre up and left of the cap's
    // middle.
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xFF6A6A70), cx - 0.4f * c, cy - 0.5f * c,
                                           juce::Colour(0xFF16161A), cx + c, cy + c, true));
    g.fillEllipse(cx - c, cy - c, 2.0f * c, 2.0f * c);
    g.setColour(juce::Colour(0xCC9A9AA2));
    g.drawEllipse(cx - c, cy - c, 2.0f * c, 2.0f * c, 0.8f);

    const float w = 0.11f * knobR;
    juce::Path indicator;
    // The line starts inside the cap, so it must be drawn after it. With knobR 50, c is 29 and w
    // is 5.5: it runs from y = -10.15 to 13.75 - 52 = -38.25, then turns with the same transform
    // as the body.
    indicator.startNewSubPath(0.0f, -0.35f * c);
    indicator.lineTo(0.0f, 2.5f * w - (knobR + 2.0f));
    g.setColour(juce::Colour(0xFFEDE3C8));
    g.strokePath(indicator, juce::PathStrokeType(1.8f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded),
                 bodyTransform);
}
} // namespace brm
