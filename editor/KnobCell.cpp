/*
 * Ties one parameter to a rotary slider with a caption above and a value read-out below. The
 * constructor looks the parameter up, attaches the slider, then installs a text formatter that
 * sends the read-out through valueText. Layout reads knobSize in resized, so a new size shows only
 * after the next layout pass.
 */
#include "editor/KnobCell.h"

#include "editor/EditorFonts.h"
#include "editor/Palette.h"

namespace brm
{
namespace
{
constexpr int kTextBoxWidth = 70;
constexpr int kTextBoxHeight = 16;
constexpr int kMaxTextLength = 8;
constexpr float kLabelFontHeight = 11.0f;
constexpr int kMaxLabelHeight = 14;
constexpr int kMinSliderWidth = 80;
constexpr int kReadoutSpace = 18; // text box height plus its gap below the knob
} // namespace

juce::String KnobCell::valueText(const juce::RangedAudioParameter& parameter, float value)
{
    const auto& range = parameter.getNormalisableRange();
    // getText takes a normalised 0..1 value; snapping first makes the text match a value the
    // parameter can hold.
    const float normalised = range.convertTo0to1(range.snapToLegalValue(value));
    const auto text = parameter.getText(normalised, kMaxTextLength);
    if (text.containsAnyOf("0123456789"))
        return text + " " + parameter.getLabel();
    return text;
}

KnobCell::KnobCell(juce::AudioProcessorValueTreeState& parameters, const juce::String& id,
                   const juce::String& labelText)
    : parameterId(id)
{
    auto* parameter = parameters.getParameter(parameterId);
    if (parameter != nullptr)
        attachment = std::make_unique<juce::SliderParameterAttachment>(*parameter, slider, parameters.undoManager);

    slider.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle(juce::Slider::TextBoxBelow, false, kTextBoxWidth, kTextBoxHeight);
    slider.setColour(juce::Slider::textBoxTextColourId, Palette::text);

    if (parameter != nullptr)
    {
        // Must come after the attachment, whose constructor sets its own text function on the
        // slider. The captured raw pointer requires the parameter to outlive the slider.
        slider.textFromValueFunction = [parameter](double value) {
            return valueText(*parameter, static_cast<float>(value));
        };
        slider.setDoubleClickReturnValue(true, parameter->convertFrom0to1(parameter->getDefaultValue()));
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*>(parameter);
            choice != nullptr && choice->choices.size() > 1)
            slider.getProperties().set("steps", choice->choices.size());
        slider.updateText();
    }
    addAndMakeVisible(slider);

    label.setText(labelText, juce::dontSendNotification);
    label.setJustificationType(juce::Justification::centred);
    label.setFont(editorFont(kLabelFontHeight));
    label.setColour(juce::Label::textColourId, Palette::textDim);
    label.setInterceptsMouseClicks(false, false);
    addAndMakeVisible(label);
}

void KnobCell::setValueColour(juce::Colour colour)
{
    slider.setColour(juce::Slider::textBoxTextColourId, colour);
    slider.repaint();
}

void KnobCell::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    const int labelH = std::min(h, kMaxLabelHeight);
    label.setBounds(0, 0, w, labelH);

    // With the default knobSize, a 100 x 120 cell gives d = min(74, 88, 100) = 74. The slider is
    // then 80 wide at x = 10, and half of the 14 spare pixels puts it at y = 21.
    const int d = std::min({ knobSize, h - labelH - kReadoutSpace, w });
    const int sliderW = std::min(std::max(d, kMinSliderWidth), w);
    slider.setBounds((w - sliderW) / 2, labelH + (h - labelH - d - kReadoutSpace) / 2, sliderW, d + kReadoutSpace);
}
} // namespace brm
