#include "EditorTestSupport.h"

#include "editor/BrenmoorLookAndFeel.h"
#include "editor/Palette.h"
#include "parameters/EngineTable.h"

using editor_test::EditorFixture;

namespace
{
/** Channel-wise distance, so blends can be checked with a tolerance of a few levels. */
int colourDistance(juce::Colour a, juce::Colour b)
{
    return std::max({ std::abs(a.getRed() - b.getRed()), std::abs(a.getGreen() - b.getGreen()),
                      std::abs(a.getBlue() - b.getBlue()) });
}

juce::Image renderEditor(KettleburnEditor& editor)
{
    return editor.createComponentSnapshot(editor.getLocalBounds(), true, 1.0f);
}

juce::String fileNameFor(const char* engineName)
{
    return juce::String(engineName).replaceCharacter(' ', '-').toLowerCase() + ".png";
}
} // namespace

using EditorRender = EditorFixture;

TEST_F(EditorRender, SavesAPictureOfEveryEnginePage)
{
    const auto folder = editor_test::testOutputFolder();
    for (int engine = 0; engine < kNumEngines; ++engine)
    {
        selectEngine(engine);
        const auto image = renderEditor(*editor);
        ASSERT_EQ(image.getWidth(), 920);
        ASSERT_EQ(image.getHeight(), 520);
        const auto file = folder.getChildFile(fileNameFor(kEngineTable[static_cast<size_t>(engine)].name));
        EXPECT_TRUE(editor_test::savePng(image, file)) << file.getFullPathName();
    }

    editor_test::click(editor->getGateTabButton());
    EXPECT_TRUE(editor_test::savePng(renderEditor(*editor), folder.getChildFile("gate-panel.png")));
    editor->getSettingsOverlay().setVisible(true);
    EXPECT_TRUE(editor_test::savePng(renderEditor(*editor), folder.getChildFile("settings.png")));
}
