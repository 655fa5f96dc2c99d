/*
 * Checks how the editor window takes its size from the settings box, a size file on disk, the
 * host's scale factor and a host drag, and that the content scales along with it. The fixture
 * holds one processor and at most one editor; openEditor replaces the editor, so a second call in
 * a test acts like closing and reopening the window. The size file outlives the editors, so it is
 * deleted before and after each test. Results are compared with the 920 x 520 design multiplied by
 * the percentage in use.
 */
#include "EditorTestSupport.h"

#include "editor/EditorLayout.h"
#include "editor/EditorScale.h"
#include "editor/Palette.h"
#include "update/EditorSizeFile.h"

namespace brm
{
namespace
{
using Rect = juce::Rectangle<int>;
constexpr int kSizeRow = 1;

/** An editor per test with no size remembered before it opens, and none left behind. */
class EditorSize : public ::testing::Test
{
protected:
    void SetUp() override { brm::editorSizeFile().deleteFile(); }

    void TearDown() override
    {
        // The editor goes first, so that the file is deleted last and nothing written while
        // closing could reach the next test.
        closeEditor();
        brm::editorSizeFile().deleteFile();
    }

    KettleburnEditor& openEditor()
    {
        // Assigning over a live editor would build the new one while the old one still exists, and
        // would destroy the old one without telling the processor.
        closeEditor();
        editor = std::make_unique<KettleburnEditor>(processor);
        return *editor;
    }

    void closeEditor()
    {
        if (editor == nullptr)
            return;
        // The processor has to hear of it while the pointer is still valid, so this comes before
        // the reset.
        processor.editorBeingDeleted(editor.get());
        editor.reset();
    }

    // Needs an open editor. The reference belongs to that editor, so fetch it again after each
    // openEditor.
    juce::ComboBox& sizeBox() { return editor->getSettingsOverlay().getRowBox(kSizeRow); }

    // Declared before the editor so that it is destroyed after it; the editor is built on a
    // reference to it.
    KettleburnProcessor processor;
    std::unique_ptr<KettleburnEditor> editor;
};

// The largest difference in a single channel, alpha ignored: (10, 20, 30) against (12, 19, 30)
// gives 2.
int colourDistance(juce::Colour a, juce::Colour b)
{
    return std::max({ std::abs(a.getRed() - b.getRed()), std::abs(a.getGreen() - b.getGreen()),
                      std::abs(a.getBlue() - b.getBlue()) });
}

juce::Image render(KettleburnEditor& editor)
{
    // With a snapshot scale of 1 an image pixel is a window pixel, so the picture grows only when
    // the window does: 920 wide at 100 %, 1840 at 200 %.
    return editor.createComponentSnapshot(editor.getLocalBounds(), true, 1.0f);
}

/** A component's bounds in the editor's (window) coordinates. */
Rect inWindow(KettleburnEditor& editor, juce::Component& c)
{
    // getBounds is relative to the parent, so the conversion starts from the parent's space and
    // picks up the scaling between it and the window. The component must have a parent inside the
    // editor.
    return editor.getLocalArea(c.getParentComponent(), c.getBounds());
}
} // namespace

TEST_F(EditorSize, SizeRowOffersTheFiveSizesAndResizesTheWindow)
{
    openEditor();
    auto& overlay = editor->getSettingsOverlay();
    ASSERT_EQ(overlay.getNumRows(), 2);
    EXPECT_FALSE(overlay.isRowAttached(kSizeRow)) << "the size is no parameter: sessions open the same on any screen";
    const juce::StringArray expected { "75%", "100%", "125%", "150%", "200%" };
    ASSERT_EQ(sizeBox().getNumItems(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_EQ(sizeBox().getItemText(i), expected[i]);
    EXPECT_EQ(sizeBox().getText(), "100%") << "the first default on a screen of scale 1";

    for (int i = 0; i < expected.size(); ++i)
    {
        // The percentages have to be in the same order as the box items, because one index serves
        // both.
        const int percent = editor_scale::kSizePercents[static_cast<size_t>(i)];
        // Synchronous notification runs the box's callback before the call returns, so no message
        // loop is needed. A combo box notifies only on a change; the run starts from 100 % and
        // picks 75 % first, so each step is a change.
        sizeBox().setSelectedItemIndex(i, juce::sendNotificationSync);
        EXPECT_EQ(editor->getWidth(), 920 * percent / 100) << percent;
        EXPECT_EQ(editor->getHeight(), 520 * percent / 100) << percent;
        EXPECT_FLOAT_EQ(editor->getContentScale(), static_cast<float>(percent) / 100.0f);
        EXPECT_EQ(editor->getContent().getBounds(), Rect(0, 0, 920, 520)) << "the content keeps its design size";
    }
}

TEST_F(EditorSize, SizeStaysOutOfThePluginState)
{
    openEditor();
    juce::MemoryBlock before, after;
    processor.getStateInformation(before);
    // 200 differs from the size at opening, so a size stored in the state would make the two
    // blocks differ.
    sizeBox().setSelectedItemIndex(editor_scale::sizeChoiceIndex(200), juce::sendNotificationSync);
    processor.getStateInformation(after);
    EXPECT_EQ(before, after) << "sessions open the same on any screen";
}

TEST_F(EditorSize, ChoiceIsRememberedForTheNextEditor)
{
    openEditor();
    sizeBox().setSelectedItemIndex(editor_scale::sizeChoiceIndex(150), juce::sendNotificationSync);
    EXPECT_EQ(brm::editorSizeFile().loadFileAsString().trim(), "150");

    // The new editor can know the choice only from the file: 920 * 150 / 100 = 1380 and 520 * 150
    // / 100 = 780.
    openEditor();
    EXPECT_EQ(editor->getWidth(), 1380);
    EXPECT_EQ(editor->getHeight(), 780);
    EXPECT_EQ(sizeBox().getText(), "150%");

    // Without a saved size this scale would give 200 %.
    editor->setScaleFactor(2.0f);
    EXPECT_EQ(editor->getSizePercent(), 150) << "a chosen size outranks the host's scale";
}

TEST_F(EditorSize, UnusableSavedSizesFallBackToTheDefault)
{
    // Not one of these is the plain number of an offered size: 120 lies between two of them, and
    // "-75" and "75.5" merely contain one.
    for (const char* saved : { "", "abc", "120", "-75", "75.5", "99999", "0" })
    {
        // Writing the file needs its folder, which may not exist yet on a fresh machine.
        ASSERT_TRUE(brm::editorSizeFile().getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE(brm::editorSizeFile().replaceWithText(saved));
        openEditor();
        EXPECT_EQ(editor->getSizePercent(), 100) << '"' << saved << '"';
        EXPECT_EQ(editor->getWidth(), 920) << '"' << saved << '"';
    }
}

TEST_F(EditorSize, HostScaleGivesTheFirstDefaultAtTheNearestOfferedSize)
{
    struct Case
    {
        float hostScale;
        int expectedPercent;
    };
    // 1.3 is 0.05 from 1.25 but 0.2 from 1.5, so it gives 125. 1.75 lies exactly between 1.5 and
    // 2.0 and takes the smaller. Values beyond the ends stop at 75 and 200. The cases share one
    // editor, so zero, coming after 0.5, has to bring the size back from 75 to 100.
    const Case cases[] = {
        { 1.0f, 100 },  { 2.0f, 200 }, { 1.5f, 150 }, { 1.25f, 125 }, { 1.3f, 125 },
        { 1.75f, 150 }, { 3.0f, 200 }, { 0.5f, 75 },  { 0.0f, 100 },  { std::numeric_limits<float>::quiet_NaN(), 100 },
    };
    openEditor();
    for (const auto& c : cases)
    {
        editor->setScaleFactor(c.hostScale);
        EXPECT_EQ(editor->getSizePercent(), c.expectedPercent) << c.hostScale;
        EXPECT_EQ(editor->getWidth(), 920 * c.expectedPercent / 100) << c.hostScale;
        EXPECT_EQ(sizeBox().getText(), juce::String(c.expectedPercent) + "%") << c.hostScale;
        // JUCE's own setScaleFactor puts a scaling transform on the editor; on top of the resized
        // window that would enlarge everything twice.
        EXPECT_TRUE(editor->getTransform().isIdentity()) << "the host's scale is not applied a second time";
    }
    EXPECT_FALSE(brm::editorSizeFile().exists()) << "a host's scale is no choice of the user's";
}

TEST_F(EditorSize, EveryComponentScalesWithTheWindowAndTheMouseFollows)
{
    openEditor();
    auto& e = *editor;
    e.setVisible(true); // hit tests only find visible components; the editor stays off the desktop
    // Measured once before the first resize, while the window is at 100 %, so these are the design
    // positions for each percentage below.
    std::vector<std::pair<juce::Component*, Rect>> atDesignSize;
    for (auto* c : std::initializer_list<juce::Component*> {
             &e.getEngineSelector(), &e.getPresetSelector(), &e.getEqDisplay(), &e.getGainMeter(), &e.getSidePanel(),
             &e.getEqTabButton(), &e.getGateTabButton(), &e.getBandCell(2, 1), &e.getSettingsOverlay(),
             &e.getCornerLayer(), e.getGroups().front()->cells.front().get() })
        atDesignSize.emplace_back(c, inWindow(e, *c));

    for (int percent : editor_scale::kSizePercents)
    {
        e.applySizePercent(percent);
        const float scale = static_cast<float>(percent) / 100.0f;
        for (const auto& [component, design] : atDesignSize)
        {
            // Scaled edges can fall between pixels: 25 at 75 % is 18.75, which may end up as 18 or
            // 19 depending on the rounding, hence the tolerance of one pixel.
            const auto expected = (design.toFloat() * scale).toNearestInt();
            const auto actual = inWindow(e, *component);
            EXPECT_LE(std::abs(actual.getX() - expected.getX()), 1) << percent << "% " << component->getName();
            EXPECT_LE(std::abs(actual.getRight() - expected.getRight()), 1) << percent << "% " << actual.toString();
            EXPECT_LE(std::abs(actual.getBottom() - expected.getBottom()), 1) << percent << "% " << actual.toString();
        }
        EXPECT_EQ(inWindow(e, e.getSettingsOverlay()), e.getLocalBounds()) << "the overlay covers the window";

        const auto selectorCentre = (e.getEngineSelector().getBounds().getCentre().toFloat() * scale).toInt();
        auto* hit = e.getComponentAt(selectorCentre);
        // The topmost component at that point may be a child of the selector, which counts as
        // reaching it.
        EXPECT_TRUE(hit == &e.getEngineSelector() || (hit != nullptr && e.getEngineSelector().isParentOf(hit)))
            << percent << "%: clicks reach the control drawn there";
        EXPECT_FLOAT_EQ(juce::Component::getApproximateScaleFactorForComponent(&e.getPresetSelector()), scale)
            << "popup menus open at the editor's scale";

        // Hidden first, so that finding it visible afterwards can only come from the click. It is
        // hidden again before the second click, which also leaves it out of the way of the next
        // hit test.
        e.getSettingsOverlay().setVisible(false);
        e.mouseDown(editor_test::mouseEventAt(e, juce::Point<float>(50.0f, 25.0f) * scale));
        EXPECT_TRUE(e.getSettingsOverlay().isVisible()) << percent << "%: the logo spot scales too";
        e.getSettingsOverlay().setVisible(false);
        e.mouseDown(editor_test::mouseEventAt(e, juce::Point<float>(150.0f, 25.0f) * scale));
        EXPECT_FALSE(e.getSettingsOverlay().isVisible()) << percent << "%: only the logo spot";
    }
}

TEST_F(EditorSize, HostDragKeepsTheAspectRatioWithinTheLimits)
{
    openEditor();
    struct Case
    {
        Rect requested;
        int expectedWidth;
    };
    // 1840 and 690 are the widths at 200 % and 75 %, the largest and smallest offered sizes. A
    // width of -1 skips the exact check and leaves the ratio and limits to decide.
    const Case cases[] = {
        { { 0, 0, 1380, 780 }, 1380 },
        { { 0, 0, 1200, 1200 }, -1 }, // any width, but at 920:520
        { { 0, 0, 4000, 3000 }, 1840 },
        { { 0, 0, 300, 100 }, 690 },
    };
    for (const auto& c : cases)
    {
        editor->setBoundsConstrained(c.requested);
        const int w = editor->getWidth(), h = editor->getHeight();
        if (c.expectedWidth > 0)
        {
            EXPECT_EQ(w, c.expectedWidth) << c.requested.toString();
        }
        // Heights are whole pixels, so the ratio cannot be exact: at a width of 690, one pixel of
        // height moves it by about 0.005.
        EXPECT_NEAR(static_cast<double>(w) / h, 920.0 / 520.0, 0.01) << c.requested.toString();
        EXPECT_GE(w, 690);
        EXPECT_LE(w, 1840);
        // A drag is not tied to the offered percentages; the scale follows from whatever width
        // results.
        EXPECT_FLOAT_EQ(editor->getContentScale(), static_cast<float>(w) / 920.0f) << "the content fills the window";
    }
}

TEST_F(EditorSize, At200PercentEveryZoneIsRedrawnAtDoubleSize)
{
    openEditor();
    const auto small = render(*editor);
    editor->applySizePercent(200);
    const auto large = render(*editor);
    ASSERT_EQ(large.getWidth(), 1840);
    ASSERT_EQ(large.getHeight(), 1040);

    struct Case
    {
        const char* what;
        juce::Point<int> at;
        juce::Colour expected;
    };
    // Points are in design coordinates and are doubled below.
    const Case cases[] = {
        { "window background", { 2, 515 }, Palette::background },
        { "header panel", { 240, 47 }, Palette::panel },
        { "header separator", { 500, 51 }, Palette::outline },
        { "strip separator", { 500, 352 }, Palette::outline },
        { "side panel", { 120, 60 }, Palette::panel },
        { "side panel edge", { 249, 300 }, Palette::outline },
        { "gain meter edge", { 874, 200 }, Palette::outline },
    };
    for (const auto& c : cases)
        for (const auto& offset : { juce::Point<int>(0, 0), juce::Point<int>(1, 1) }) // both pixels of a line
        {
            // The design pixel (500, 51) becomes (1000, 102) and (1001, 103). The diagonal pair
            // touches both rows and both columns, so a line left one pixel thick fails at one of
            // them.
            const auto at = c.at * 2 + offset;
            EXPECT_LE(colourDistance(large.getPixelAt(at.x, at.y), c.expected), 2)
                << c.what << " at " << at.toString() << ": " << large.getPixelAt(at.x, at.y).toDisplayString(true);
        }

    // Drawn anew, not stretched: a stretched 100 % picture is made of uniform 2 x 2 blocks; glyph
    // edges drawn at 200 % are not. The title "Kettleburn" has a few hundred edge blocks.
    int mixedBlocks = 0;
    // Covers the title in design pixels, 100 x 32 blocks. Block (116, 10) compares the pixels
    // (232, 20), (233, 20), (232, 21) and (233, 21) of the large picture.
    for (int y = 10; y < 42; ++y)
        for (int x = 116; x < 216; ++x)
        {
            const auto corner = large.getPixelAt(2 * x, 2 * y);
            if (large.getPixelAt(2 * x + 1, 2 * y) != corner || large.getPixelAt(2 * x, 2 * y + 1) != corner
                || large.getPixelAt(2 * x + 1, 2 * y + 1) != corner)
                ++mixedBlocks;
        }
    EXPECT_GT(mixedBlocks, 100);
    EXPECT_EQ(small.getWidth(), 920);
}
} // namespace brm
