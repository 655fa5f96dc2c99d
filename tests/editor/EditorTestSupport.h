#pragma once

#include "editor/KettleburnEditor.h"
#include "plugin/KettleburnProcessor.h"

#include <gtest/gtest.h>

#include <memory>

namespace brm
{
namespace editor_test
{
/** A processor with its editor open; the editor is handed back to the processor before it goes. */
class EditorFixture : public ::testing::Test
{
protected:
    void SetUp() override { editor = std::make_unique<KettleburnEditor>(processor); }

    void TearDown() override { closeEditor(); }

    void closeEditor()
    {
        if (editor == nullptr)
            return;
        processor.editorBeingDeleted(editor.get());
        editor.reset();
    }

    /** Sets a parameter as the host would (denormalised value) and lets the editor's timer tick once. */
    void setParameter(const juce::String& id, float value, bool tick = true)
    {
        auto* parameter = processor.parameters.getParameter(id);
        ASSERT_NE(parameter, nullptr) << id;
        parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
        if (tick)
            editor->timerCallback();
    }

    float parameterValue(const juce::String& id) { return processor.parameters.getRawParameterValue(id)->load(); }

    void selectEngine(int engine) { setParameter("engine", static_cast<float>(engine)); }

    KettleburnProcessor processor;
    std::unique_ptr<KettleburnEditor> editor;
};

/** The button with the given tooltip anywhere inside the component (the arrows have no other handle). */
inline juce::Button* findButtonByTooltip(juce::Component& parent, const juce::String& tooltip)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* button = dynamic_cast<juce::Button*>(child); button != nullptr && button->getTooltip() == tooltip)
            return button;
        if (auto* found = findButtonByTooltip(*child, tooltip))
            return found;
    }
    return nullptr;
}

/** What a click does, without a message loop: toggles (radio buttons switch on) or runs onClick. */
inline void click(juce::Button& button)
{
    if (button.getClickingTogglesState())
        button.setToggleState(button.getRadioGroupId() != 0 || ! button.getToggleState(), juce::sendNotificationSync);
    else if (button.onClick != nullptr)
        button.onClick();
}

/** A left-button mouse event on the component at a position in its own coordinates. */
inline juce::MouseEvent
mouseEventAt(juce::Component& component, juce::Point<float> p,
             juce::ModifierKeys mods = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier),
             juce::Point<float> downAt = {})
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p, mods,
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                            juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                            juce::MouseInputSource::defaultTiltY, &component, &component, now, downAt, now, 1, false);
}

inline juce::MouseEvent mouseEventAt(juce::Component& component, juce::Point<int> position)
{
    return mouseEventAt(component, position.toFloat());
}

inline juce::MouseEvent mouseEventAt(juce::Component& component, int x, int y)
{
    return mouseEventAt(component, juce::Point<int>(x, y));
}

/** Where the test PNGs go, so a person can look at them. */
inline juce::File testOutputFolder()
{
#ifdef KETTLEBURN_TEST_OUTPUT_DIR
    const juce::File folder(juce::String(KETTLEBURN_TEST_OUTPUT_DIR) + "/editor");
#else
    const auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("kettleburn-editor");
#endif
    folder.createDirectory();
    return folder;
}

inline bool savePng(const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream stream(file);
    juce::PNGImageFormat png;
    return stream.openedOk() && png.writeImageToStream(image, stream);
}
} // namespace editor_test
} // namespace brm
