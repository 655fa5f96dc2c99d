/*
 * Renders the whole editor off screen and either saves the picture as a PNG or samples single
 * pixels against colours blended from the palette. Each test first brings the fixture's editor
 * into a state, by choosing an engine, clicking a tab, opening the settings or grabbing a handle,
 * and only then takes the snapshot. Sample points are editor coordinates, so they depend on the
 * fixed 920 x 520 layout.
 */
#include "EditorTestSupport.h"

#include "editor/BrenmoorLookAndFeel.h"
#include "editor/Palette.h"
#include "parameters/EngineTable.h"

namespace brm
{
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
    // A scale of 1 keeps one image pixel per editor unit, so layout coordinates can be used
    // directly as pixel positions.
    return editor.createComponentSnapshot(editor.getLocalBounds(), true, 1.0f);
}

juce::String fileNameFor(const char* engineName)
{
    // "Drum Slam" becomes "drum-slam.png".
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

    // The gate tab stays selected from here on, so the settings picture shows the overlay above
    // the gate panel.
    editor_test::click(editor->getGateTabButton());
    EXPECT_TRUE(editor_test::savePng(renderEditor(*editor), folder.getChildFile("gate-panel.png")));
    editor->getSettingsOverlay().setVisible(true);
    EXPECT_TRUE(editor_test::savePng(renderEditor(*editor), folder.getChildFile("settings.png")));
}

TEST_F(EditorRender, FixedColoursLandWhereTheLayoutPutsThem)
{
    selectEngine(static_cast<int>(EngineId::classic));
    const auto image = renderEditor(*editor);
    const auto& firstGroup = *editor->getGroups()[static_cast<size_t>(editor->getGroupsForEngine(0).front())];
    const auto accent = editor->getEngineAccent();
    // The header bar and group tick below are blended from this accent, so a different one stops
    // the test here.
    ASSERT_EQ(accent.getARGB(), 0xFFFFDF5Eu);

    struct Case
    {
        const char* what;
        juce::Point<int> at;
        juce::Colour expected;
    };
    // Expected colours repeat the paint order, bottom layer first: the selected band's bar lies
    // over its wash, which lies over the panel. The uint8 casts choose the withAlpha overload that
    // counts to 255, so 0x99 is 60%, 0x12 about 7% and 0xB2 about 70%; the float overload takes 0
    // to 1. Several points sit on zone edges: 51 is the header's last row, 249 the side panel's
    // last column.
    const Case cases[] = {
        { "window background", { 2, 515 }, Palette::background },
        { "window background below the strip", { 460, 518 }, Palette::background },
        { "header panel", { 240, 47 }, Palette::panel },
        { "header accent bar", { 5, 26 }, Palette::panel.overlaidWith(accent.withAlpha(juce::uint8(0x99))) },
        { "header separator", { 500, 51 }, Palette::outline },
        { "strip separator", { 500, 352 }, Palette::outline },
        { "side panel", { 120, 60 }, Palette::panel },
        { "side panel edge", { 249, 300 }, Palette::outline },
        { "band separator", { 100, 152 }, Palette::outline },
        { "selected band wash",
          { 120, 160 },
          Palette::panel.overlaidWith(Palette::bandMid.withAlpha(juce::uint8(0x12))) },
        { "selected band bar",
          { 1, 200 },
          Palette::panel.overlaidWith(Palette::bandMid.withAlpha(juce::uint8(0x12)))
              .overlaidWith(Palette::bandMid.withAlpha(0.9f)) },
        { "unselected band bar", { 1, 300 }, Palette::panel.overlaidWith(Palette::bandLow.withAlpha(0.5f)) },
        { "group box", firstGroup.area.getTopLeft() + juce::Point<int>(6, 30), Palette::panel },
        { "group accent tick", firstGroup.area.getTopLeft() + juce::Point<int>(15, 19),
          Palette::panel.overlaidWith(accent.withAlpha(juce::uint8(0xB2))) },
        { "gain meter edge", { 874, 200 }, Palette::outline },
    };
    for (const auto& c : cases)
        EXPECT_LE(colourDistance(image.getPixelAt(c.at.x, c.at.y), c.expected), 2)
            << c.what << " at " << c.at.toString() << ": " << image.getPixelAt(c.at.x, c.at.y).toDisplayString(true);
}

TEST_F(EditorRender, GatePanelDrawsItsRowsInTheAccent)
{
    editor_test::click(editor->getGateTabButton());
    const auto image = renderEditor(*editor);
    const auto bar = Palette::panel.overlaidWith(Palette::accent.withAlpha(juce::uint8(0x99)));
    // The side panel starts at y 52 with rows 100 high, so these three heights fall one in each
    // row, and the separators checked below lie at 152 and 252.
    for (int y : { 100, 200, 300 })
        EXPECT_LE(colourDistance(image.getPixelAt(1, y), bar), 2) << "row bar at " << y;
    EXPECT_LE(colourDistance(image.getPixelAt(100, 152), Palette::outline), 2);
    EXPECT_LE(colourDistance(image.getPixelAt(100, 252), Palette::outline), 2);
}

TEST_F(EditorRender, SettingsOverlayDarkensTheWindowAroundItsCard)
{
    editor->getSettingsOverlay().setVisible(true);
    const auto image = renderEditor(*editor);
    // An alpha of 0xCC is 80% black, so a background channel of 100 would drop to 20.
    const auto dimmed = Palette::background.overlaidWith(juce::Colour(0xCC000000));
    EXPECT_LE(colourDistance(image.getPixelAt(2, 515), dimmed), 2);
    EXPECT_LE(colourDistance(image.getPixelAt(300, 360), Palette::panel), 2) << "card fill";
    EXPECT_LE(colourDistance(image.getPixelAt(400, 259), Palette::outline), 2) << "separator under the site link";
}

TEST_F(EditorRender, GrabbingAHandleHighlightsItsBandRow)
{
    auto& display = editor->getEqDisplay();
    display.mouseDown(editor_test::mouseEventAt(display, display.handlePosition(2)));
    // Pressing and releasing without a drag is enough to select the band. MID is the band selected
    // beforehand, so the test must see the wash both arrive in the top row and leave the middle
    // one.
    display.mouseUp(editor_test::mouseEventAt(display, display.handlePosition(2)));
    const auto image = renderEditor(*editor);
    const auto wash = Palette::panel.overlaidWith(Palette::bandHigh.withAlpha(juce::uint8(0x12)));
    EXPECT_LE(colourDistance(image.getPixelAt(120, 60), wash), 2) << "HIGH row now selected";
    EXPECT_LE(colourDistance(image.getPixelAt(120, 160), Palette::panel), 2) << "MID row no longer";
}
} // namespace brm
