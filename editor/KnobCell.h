#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace brm
{
/** A captioned knob with an editable value read-out below it, attached to one parameter. */
class KnobCell : public juce::Component
{
public:
    static constexpr int kDefaultKnobSize = 74;
    static constexpr int kDefaultMinWidth = 52;

    /** An ID the tree does not know gives a working but unattached knob. */
    KnobCell(juce::AudioProcessorValueTreeState& parameters, const juce::String& parameterId,
             const juce::String& labelText);

    void resized() override;

    /** Colour of the value read-out, the value arc and the current step dot. */
    void setValueColour(juce::Colour colour);

    juce::Slider slider;
    juce::Label label;
    juce::String parameterId;
    int knobSize = kDefaultKnobSize;
    int minWidth = kDefaultMinWidth;
    std::unique_ptr<juce::SliderParameterAttachment> attachment;

    /** The parameter's text with its unit label, the unit only when the text holds a number. */
    static juce::String valueText(const juce::RangedAudioParameter& parameter, float value);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KnobCell)
};
} // namespace brm
