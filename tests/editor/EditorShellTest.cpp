/*
 * Checks the editor's structure and behaviour without looking at pixels: where zones and controls
 * sit, what is visible in each view, and how widgets and processor parameters follow each other.
 * Most tests drive the fixture's editor and processor from one side, through a parameter, a click
 * or a selector, and read the result from the other. The settings overlay is also built on its
 * own, against a bare processor, to try rows the editor doesn't have. Engine indices count from 0
 * in table order, while the selector shows Drum Slam, the last of them, first.
 */
#include "EditorTestSupport.h"

#include "editor/EditorLayout.h"
#include "parameters/EngineTable.h"

#include <string>
#include <vector>

namespace brm
{
using editor_test::EditorFixture;
using editor_test::findButtonByTooltip;

namespace
{
using Rect = juce::Rectangle<int>;

// Engines are passed around as int indices, so the enum values are cast once here. FET Feedback is
// 14 and Drum Slam 15, the last two in the table.
constexpr int kClassic = static_cast<int>(EngineId::classic);
constexpr int kFetFeedback = static_cast<int>(EngineId::fetFeedback);
constexpr int kDrumSlam = static_cast<int>(EngineId::drumSlam);
} // namespace

using EditorShell = EditorFixture;

TEST_F(EditorShell, OpensAt920By520AndHostsResizeItOnlyAtItsAspectRatio)
{
    EXPECT_EQ(editor->getWidth(), 920);
    EXPECT_EQ(editor->getHeight(), 520);
    EXPECT_TRUE(editor->isResizable());
    auto* constrainer = editor->getConstrainer();
    ASSERT_NE(constrainer, nullptr);
    // The limits are 75% and 200% of the opening size: 920 * 0.75 = 690 and 520 * 0.75 = 390. Both
    // keep the 920 : 520 ratio, so the fixed aspect ratio can be met at either end.
    EXPECT_EQ(constrainer->getMinimumWidth(), 690);
    EXPECT_EQ(constrainer->getMinimumHeight(), 390);
    EXPECT_EQ(constrainer->getMaximumWidth(), 1840);
    EXPECT_EQ(constrainer->getMaximumHeight(), 1040);
    EXPECT_DOUBLE_EQ(constrainer->getFixedAspectRatio(), 920.0 / 520.0);
}

TEST_F(EditorShell, ZonesTileTheWindowAtTheirStatedSizes)
{
    namespace layout = editor_layout;
    struct Case
    {
        const char* what;
        Rect zone;
        Rect expected;
    };
    const Case cases[] = {
        { "header", layout::header(), { 0, 0, 920, 52 } },
        { "side panel", layout::sidePanel(), { 0, 52, 250, 300 } },
        { "display", layout::display(), { 250, 52, 624, 300 } },
        { "meter", layout::meter(), { 874, 52, 46, 300 } },
        { "engine strip", layout::engineStrip(), { 0, 352, 920, 168 } },
    };
    // Zones that don't overlap, lie inside the window and add up to its area must cover it
    // completely. The sum is 47840 + 75000 + 187200 + 13800 + 154560 = 478400, which is 920 * 520.
    int area = 0;
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.zone, c.expected) << c.what;
        area += c.zone.getWidth() * c.zone.getHeight();
        for (const auto& other : cases)
        {
            // Compared by address, so a zone is skipped only against itself; two entries with
            // equal rectangles would still be reported.
            if (&other == &c)
                continue;
            EXPECT_FALSE(c.zone.intersects(other.zone)) << c.what << " overlaps " << other.what;
        }
    }
    EXPECT_EQ(area, 920 * 520) << "the zones leave no gap";

    auto& e = *editor;
    EXPECT_EQ(e.getSidePanel().getBounds(), layout::sidePanel());
    EXPECT_EQ(e.getEqDisplay().getBounds(), layout::display());
    EXPECT_EQ(e.getGateScope().getBounds(), layout::display()) << "the scope takes the display's place";
    EXPECT_EQ(e.getGainMeter().getBounds(), layout::meter());
    EXPECT_EQ(e.getSettingsOverlay().getBounds(), e.getLocalBounds());
    EXPECT_EQ(e.getCornerLayer().getBounds(), e.getLocalBounds());
}

TEST_F(EditorShell, EveryControlSitsInItsZoneAtItsSizeWithoutOverlap)
{
    namespace layout = editor_layout;
    auto& e = *editor;
    // Bounds are relative to the direct parent, and the side panel's controls count from the
    // panel's corner. Converting them to editor coordinates lets controls with different parents
    // be compared with the zones and with each other.
    auto inEditor = [&e](juce::Component* c) { return e.getLocalArea(c->getParentComponent(), c->getBounds()); };

    struct Control
    {
        std::string what;
        juce::Component* component;
        Rect zone;
        int width;
        int height;
    };
    // Controls shown together, one list per view: overlaps are checked within a list.
    std::vector<Control> header = {
        { "previous engine", findButtonByTooltip(e, "Previous engine"), layout::header(), 26, 26 },
        { "engine selector", &e.getEngineSelector(), layout::header(), 132, 26 },
        { "next engine", findButtonByTooltip(e, "Next engine"), layout::header(), 26, 26 },
        { "previous preset", findButtonByTooltip(e, "Previous preset for this engine"), layout::header(), 26, 26 },
        { "preset selector", &e.getPresetSelector(), layout::header(), 300, 26 },
        { "next preset", findButtonByTooltip(e, "Next preset for this engine"), layout::header(), 26, 26 },
    };
    std::vector<Control> tabs = {
        { "EQ tab", &e.getEqTabButton(), layout::display(), 38, 18 },
        { "GATE tab", &e.getGateTabButton(), layout::display(), 46, 18 },
    };
    // The two side panel views share the same space and are never shown together, so they need
    // separate lists. In one list the gate's ON button would collide with the top band's, which
    // has the same bounds.
    std::vector<Control> eqPanel, gatePanel;
    static const char* const kColumns[] = { "FREQ", "GAIN", "Q" };
    for (int band = 0; band < 3; ++band)
    {
        const auto name = "band " + std::to_string(band + 1);
        eqPanel.push_back({ name + " ON", &e.getBandOnButton(band), layout::sidePanel(), 44, 20 });
        // The middle band is always a bell and its type button stays hidden, so it has no place in
        // the overlap check.
        if (band != 1)
            eqPanel.push_back({ name + " type", &e.getBandTypeButton(band), layout::sidePanel(), 56, 20 });
        for (int column = 0; column < 3; ++column)
            eqPanel.push_back(
                { name + " " + kColumns[column], &e.getBandCell(band, column), layout::sidePanel(), 76, 74 });
    }
    gatePanel.push_back({ "gate ON", &e.getGateOnButton(), layout::sidePanel(), 44, 20 });
    for (int i = 0; i < SidePanel::kNumGateCells; ++i)
        gatePanel.push_back({ "gate cell " + std::to_string(i), &e.getGateCell(i), layout::sidePanel(), 76, 74 });

    for (const auto* view : { &header, &tabs, &eqPanel, &gatePanel })
    {
        for (const auto& c : *view)
        {
            ASSERT_NE(c.component, nullptr) << c.what;
            const auto bounds = inEditor(c.component);
            EXPECT_TRUE(c.zone.contains(bounds)) << c.what << " at " << bounds.toString();
            EXPECT_EQ(bounds.getWidth(), c.width) << c.what;
            EXPECT_EQ(bounds.getHeight(), c.height) << c.what;
            for (const auto& other : *view)
            {
                if (&other == &c)
                    continue;
                // The row buttons reach one pixel into the top edge of the knob cells below them,
                // which stays empty; anything more would cover the cell's label.
                const auto overlap = bounds.getIntersection(inEditor(other.component));
                // Height tells the two kinds apart: row buttons are 20 high and knob cells 74. A
                // button spans y 5 to 25 of its row and the cell starts at 24, so they share
                // exactly one pixel row. Both orders are listed because each pair is visited
                // twice.
                const bool buttonOverCell = (c.height == 20 && other.height == 74)
                                            || (c.height == 74 && other.height == 20);
                // Controls with a gap between them intersect in an empty rectangle, whose height
                // is 0.
                EXPECT_LE(overlap.getHeight(), buttonOverCell ? 1 : 0) << c.what << " overlaps " << other.what;
            }
        }
    }
}

TEST_F(EditorShell, HeaderControlsFlankTheirSelectorsOnOneCentredLine)
{
    auto& e = *editor;
    const Rect previousEngine = findButtonByTooltip(e, "Previous engine")->getBounds();
    const Rect nextEngine = findButtonByTooltip(e, "Next engine")->getBounds();
    const Rect previousPreset = findButtonByTooltip(e, "Previous preset for this engine")->getBounds();
    const Rect nextPreset = findButtonByTooltip(e, "Next preset for this engine")->getBounds();
    const Rect engine = e.getEngineSelector().getBounds();
    const Rect preset = e.getPresetSelector().getBounds();

    // The header is 52 high, so the shared centre is y 26 and a control 26 high starts at y 13.
    for (const auto& r : { previousEngine, nextEngine, previousPreset, nextPreset, engine, preset })
        EXPECT_EQ(r.getCentreY(), editor_layout::kHeaderHeight / 2) << r.toString();
    // With widths of 26, 132, 26, 26, 300 and 26, these gaps put the left edges at 262, 292, 428,
    // 474, 504 and 808. The last arrow ends at 834, which leaves 86 pixels to the right of it.
    EXPECT_EQ(previousEngine.getX(), 262);
    EXPECT_EQ(engine.getX() - previousEngine.getRight(), 4);
    EXPECT_EQ(nextEngine.getX() - engine.getRight(), 4);
    EXPECT_EQ(previousPreset.getX() - nextEngine.getRight(), 20) << "the browser keeps its distance from the engine";
    EXPECT_EQ(preset.getX() - previousPreset.getRight(), 4);
    EXPECT_EQ(nextPreset.getX() - preset.getRight(), 4);
    EXPECT_GT(e.getWidth() - nextPreset.getRight(), 0);
}

TEST_F(EditorShell, SidePanelRowsStackHighToLowWithAlignedColumns)
{
    auto& panel = editor->getSidePanel();
    constexpr int kRowPitch = 100;
    for (int band = 0; band < 3; ++band)
    {
        // Positions here are relative to the panel. Band index 0 gives y 200, 1 gives 100 and 2
        // gives 0, so the rows run opposite to the indices.
        const int rowY = kRowPitch * (2 - band); // band 1 (LOW) at the bottom, band 3 at the top
        EXPECT_EQ(panel.getBandOnButton(band).getBounds(), Rect(197, rowY + 5, 44, 20)) << "band " << band + 1;
        if (band != 1)
        {
            EXPECT_EQ(panel.getBandTypeButton(band).getBounds(), Rect(137, rowY + 5, 56, 20)) << "band " << band + 1;
        }
        // A pitch of 78 leaves 2 pixels between cells 76 wide: the columns start at 8, 86 and 164,
        // and the last ends at 240, inside the panel's 250.
        for (int column = 0; column < 3; ++column)
            EXPECT_EQ(panel.getBandCell(band, column).getBounds(), Rect(8 + 78 * column, rowY + 24, 76, 74))
                << "band " << band + 1 << " column " << column;
    }
    // Gate cells fill rows of three from the top. Cell 4 gets column 1 and row 1, so (86, 124);
    // cell 6 is alone in the third row at (8, 224).
    for (int i = 0; i < SidePanel::kNumGateCells; ++i)
        EXPECT_EQ(panel.getGateCell(i).getBounds(), Rect(8 + 78 * (i % 3), kRowPitch * (i / 3) + 24, 76, 74))
            << "gate cell " << i << ": rows THRESH RANGE RATIO / ATTACK HOLD RELEASE / CLOSE";
    EXPECT_EQ(panel.getGateOnButton().getBounds(), panel.getBandOnButton(2).getBounds())
        << "the gate's ON takes the place of the top band's";

    auto& e = *editor;
    // The display starts at (250, 52), so the EQ tab lies at (322, 56). It is 38 wide, which puts
    // the GATE tab at x 364.
    EXPECT_EQ(e.getEqTabButton().getY(), e.getEqDisplay().getY() + 4);
    EXPECT_EQ(e.getEqTabButton().getX(), e.getEqDisplay().getX() + 72);
    EXPECT_EQ(e.getGateTabButton().getX() - e.getEqTabButton().getRight(), 4);
    EXPECT_EQ(e.getGateTabButton().getY(), e.getEqTabButton().getY());
}

TEST_F(EditorShell, SettingsCardIsCentredWithItsRowsBelowTheSiteLink)
{
    auto& overlay = editor->getSettingsOverlay();
    overlay.setVisible(true);
    // Two rows (lookahead, size): 2 * 34 + 210 high, centred in 920 x 520.
    EXPECT_EQ(overlay.getCard(), Rect(280, 121, 360, 278));
    // The button ends at x 632, 8 pixels short of the card's right edge at 640, and starts 8 below
    // its top.
    EXPECT_EQ(overlay.getCloseButton().getBounds(), Rect(608, 129, 24, 24));
    EXPECT_EQ(overlay.getLogoArea(), Rect(320, 137, 280, 92));
    EXPECT_EQ(overlay.getSiteLink().getBounds(), Rect(280, 233, 360, 20));
    ASSERT_EQ(overlay.getNumRows(), 2);
    // Rows are 34 apart and the boxes 26 high, which leaves 8 pixels between them.
    EXPECT_EQ(overlay.getRowBox(0).getBounds(), Rect(410, 275, 210, 26));
    EXPECT_EQ(overlay.getRowBox(1).getBounds(), Rect(410, 309, 210, 26));
}

TEST_F(EditorShell, EngineSelectorListsDrumSlamFirstThenTheTableOrder)
{
    auto& selector = editor->getEngineSelector();
    ASSERT_EQ(selector.getNumItems(), kNumEngines);
    EXPECT_EQ(selector.getItemText(0), "Drum Slam");
    // Ids are the engine index plus one, because a JUCE ComboBox keeps id 0 for "nothing
    // selected". They follow the engine, not the position: Drum Slam is at the top but has id 15 +
    // 1 = 16.
    EXPECT_EQ(selector.getItemId(0), 16);
    // The other fifteen engines keep their table order but sit one place lower, so engine 14 is
    // item 15.
    for (int engine = 0; engine < kDrumSlam; ++engine)
    {
        EXPECT_EQ(selector.getItemText(engine + 1), kEngineTable[static_cast<size_t>(engine)].name);
        EXPECT_EQ(selector.getItemId(engine + 1), engine + 1);
    }
    EXPECT_EQ(selector.getItemText(1), "Classic");
    EXPECT_EQ(selector.getItemText(15), "FET Feedback");
}

TEST_F(EditorShell, EngineSelectorAndEngineParameterFollowEachOther)
{
    auto& selector = editor->getEngineSelector();
    EXPECT_EQ(selector.getSelectedId(), kDrumSlam + 1) << "a fresh instance runs Drum Slam";

    selectEngine(static_cast<int>(EngineId::clipper));
    EXPECT_EQ(selector.getSelectedId(), static_cast<int>(EngineId::clipper) + 1);

    // Synchronous notification runs the listeners inside this call, so the processor can be
    // checked on the next line without a message loop.
    selector.setSelectedId(static_cast<int>(EngineId::sustainer) + 1, juce::sendNotificationSync);
    EXPECT_EQ(processor.currentEngineIndex(), static_cast<int>(EngineId::sustainer));
}

TEST_F(EditorShell, StepEngineFollowsTheSelectorOrderAndWraps)
{
    struct Case
    {
        int from;
        int delta;
        int to;
    };
    // Steps count in selector positions, not engine indices. FET Feedback is at position 15 of 0
    // to 15, so +1 wraps to position 0, Drum Slam. With 16 items a step of +17 wraps once and ends
    // where +1 does.
    const Case cases[] = {
        { kFetFeedback, +1, kDrumSlam }, // the last item wraps to the top
        { kDrumSlam, +1, kClassic },     // Drum Slam heads the list
        { kClassic, -1, kDrumSlam },
        { kDrumSlam, -1, kFetFeedback },
        { static_cast<int>(EngineId::clipper), +1, static_cast<int>(EngineId::restorer) },
        { static_cast<int>(EngineId::clipper), +17, static_cast<int>(EngineId::restorer) },
    };
    for (const auto& c : cases)
    {
        // Each case sets its own starting engine, so no result depends on the case before it.
        selectEngine(c.from);
        editor->stepEngine(c.delta);
        EXPECT_EQ(processor.currentEngineIndex(), c.to) << "from " << c.from << " by " << c.delta;
    }
}

TEST_F(EditorShell, ArrowButtonsStepTheEngine)
{
    selectEngine(kDrumSlam);
    editor_test::click(*findButtonByTooltip(*editor, "Next engine"));
    EXPECT_EQ(processor.currentEngineIndex(), kClassic);
}

TEST_F(EditorShell, HostAutomationOfBandTypeFlipsTheButtonWithinOneTick)
{
    auto& lowType = editor->getBandTypeButton(0);
    EXPECT_EQ(lowType.getButtonText(), "SHELF") << "band 1 starts as a shelf";
    // For the type parameter 0 means bell and 1 means shelf. The value goes both ways, so a button
    // that only ever changed once would fail.
    setParameter("eq1_type", 0.0f);
    EXPECT_EQ(lowType.getButtonText(), "BELL");
    setParameter("eq1_type", 1.0f);
    EXPECT_EQ(lowType.getButtonText(), "SHELF");

    setParameter("eq3_type", 0.0f);
    EXPECT_EQ(editor->getBandTypeButton(2).getButtonText(), "BELL");
    EXPECT_FALSE(editor->getBandTypeButton(1).isVisible()) << "band 2 is always a bell";
    EXPECT_TRUE(editor->getBandTypeButton(0).isVisible());
}

TEST_F(EditorShell, TypeButtonClickTogglesTheBandType)
{
    auto& highType = editor->getBandTypeButton(2);
    // The click toggles, so the starting value has to be known before a result of 0 proves
    // anything.
    ASSERT_EQ(parameterValue("eq3_type"), 1.0f);
    editor_test::click(highType);
    EXPECT_EQ(parameterValue("eq3_type"), 0.0f);
    // The label is refreshed from the timer callback, which is called directly here instead of
    // waiting for the timer to fire.
    editor->timerCallback();
    EXPECT_EQ(highType.getButtonText(), "BELL");
}

TEST_F(EditorShell, OnButtonsShowTheirParameterAsOnOrOff)
{
    struct Case
    {
        const char* id;
        juce::TextButton* button;
    };
    const Case cases[] = {
        { "eq1_on", &editor->getBandOnButton(0) },
        { "eq2_on", &editor->getBandOnButton(1) },
        { "eq3_on", &editor->getBandOnButton(2) },
        { "gateOn", &editor->getGateOnButton() },
    };
    for (const auto& c : cases)
    {
        // Whatever the starting state, this sequence contains a switch on and a switch off.
        for (float value : { 0.0f, 1.0f, 0.0f })
        {
            setParameter(c.id, value, false);
            EXPECT_EQ(c.button->getToggleState(), value > 0.5f) << c.id;
            EXPECT_EQ(c.button->getButtonText(), value > 0.5f ? "ON" : "OFF") << c.id;
        }
    }
}

TEST_F(EditorShell, TabsSwitchBetweenTheEqAndTheGatePanel)
{
    // Checks the whole view from one flag: gate controls must match it and EQ controls its
    // opposite. The middle band's type button is the exception and must be hidden in both views.
    auto expectPanel = [this](bool gate) {
        EXPECT_EQ(editor->isGatePanelShown(), gate);
        EXPECT_EQ(editor->getEqDisplay().isVisible(), ! gate);
        EXPECT_EQ(editor->getGateScope().isVisible(), gate);
        EXPECT_EQ(editor->getGateOnButton().isVisible(), gate);
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(editor->getGateCell(i).isVisible(), gate) << "gate cell " << i;
        for (int band = 0; band < 3; ++band)
        {
            EXPECT_EQ(editor->getBandOnButton(band).isVisible(), ! gate);
            EXPECT_EQ(editor->getBandTypeButton(band).isVisible(), ! gate && band != 1);
            for (int column = 0; column < 3; ++column)
                EXPECT_EQ(editor->getBandCell(band, column).isVisible(), ! gate);
        }
    };
    expectPanel(false);
    EXPECT_TRUE(editor->getEqTabButton().getToggleState());

    editor_test::click(editor->getGateTabButton());
    expectPanel(true);
    EXPECT_FALSE(editor->getEqTabButton().getToggleState());
    EXPECT_TRUE(editor->getGateScope().isTimerRunning()) << "the scope animates only while shown";

    // Going back matters as much as going there, since the gate controls must hide again and the
    // scope's timer must stop.
    editor_test::click(editor->getEqTabButton());
    expectPanel(false);
    EXPECT_FALSE(editor->getGateScope().isTimerRunning());
}

TEST_F(EditorShell, TimersRunAtTheirRates)
{
    // Intervals are in milliseconds: 66 is about 15 ticks a second for the editor, and 33 about 30
    // for the display and the meter.
    EXPECT_EQ(editor->getTimerInterval(), 66);
    EXPECT_EQ(editor->getEqDisplay().getTimerInterval(), 33);
    EXPECT_EQ(editor->getGainMeter().getTimerInterval(), 33);
    EXPECT_FALSE(editor->getGateScope().isTimerRunning());
    // Both flags are overwritten by the call. Starting them at true means the false results can
    // only have come from the meter, which lets clicks through to whatever lies behind it.
    bool self = true, children = true;
    editor->getGainMeter().getInterceptsMouseClicks(self, children);
    EXPECT_FALSE(self);
    EXPECT_FALSE(children);
}

TEST_F(EditorShell, EngineSwitchShowsOnlyThatEnginesGroupsAndTheOutputGroup)
{
    // Several engines run in a row on the same editor, so each switch must also hide the cells
    // shown by the previous one.
    for (int engine : { kClassic, kDrumSlam, static_cast<int>(EngineId::gateShaper) })
    {
        selectEngine(engine);
        for (const auto& group : editor->getGroups())
            for (const auto& cell : group->cells)
                EXPECT_EQ(cell->isVisible(), group->engine == -1 || group->engine == engine)
                    << group->caption << " on engine " << engine;
    }
}

TEST_F(EditorShell, ClickingTheLogoOpensTheSettingsAndAClickOutsideTheCardClosesThem)
{
    auto& overlay = editor->getSettingsOverlay();
    EXPECT_FALSE(overlay.isVisible());

    // Calling the handler directly delivers the event to the editor itself, whatever child may lie
    // at that point.
    editor->mouseDown(editor_test::mouseEventAt(*editor, 500, 30));
    EXPECT_FALSE(overlay.isVisible()) << "only the logo spot opens the settings";

    editor->mouseDown(editor_test::mouseEventAt(*editor, 50, 25));
    ASSERT_TRUE(overlay.isVisible());

    overlay.mouseDown(editor_test::mouseEventAt(overlay, overlay.getCard().getCentre()));
    EXPECT_TRUE(overlay.isVisible()) << "a click on the card keeps it open";

    // The overlay covers the whole editor, so (50, 25) is the same spot that opened it. The card
    // spans x 280 to 640 and y 121 to 399, well away from it.
    overlay.mouseDown(editor_test::mouseEventAt(overlay, 50, 25));
    EXPECT_FALSE(overlay.isVisible()) << "the logo spot lies outside the card";

    // The previous click closed the overlay, so it is reopened to try the close button.
    overlay.setVisible(true);
    editor_test::click(overlay.getCloseButton());
    EXPECT_FALSE(overlay.isVisible());
}

TEST_F(EditorShell, LookaheadRowFollowsItsParameterBothWays)
{
    auto& overlay = editor->getSettingsOverlay();
    auto& box = overlay.getRowBox(0);
    EXPECT_TRUE(overlay.isRowAttached(0));
    ASSERT_EQ(box.getNumItems(), 3);
    EXPECT_EQ(box.getItemText(0), "Off");
    EXPECT_EQ(box.getItemText(1), "1 ms");
    EXPECT_EQ(box.getItemText(2), "2 ms");

    // Item ids are one above the parameter value: 2 selects id 3, "2 ms", and choosing id 2 below
    // writes 1 back.
    setParameter("lookahead", 2.0f, false);
    EXPECT_EQ(box.getSelectedId(), 3) << "host automation shows while the overlay is hidden";
    box.setSelectedId(2, juce::sendNotificationSync);
    EXPECT_EQ(parameterValue("lookahead"), 1.0f);
}

TEST(SettingsOverlay, UnknownParameterGivesAWorkingUnattachedBox)
{
    // Declared before the overlay, the processor is destroyed after it, so the parameters handed
    // to init outlive the overlay.
    KettleburnProcessor processor;
    SettingsOverlay overlay;
    overlay.init(processor.parameters, { { "Colour", "noSuchParameter", { "A", "B" }, "tip" } }, "1.2.0");
    overlay.setBounds(0, 0, 920, 520);
    ASSERT_EQ(overlay.getNumRows(), 1);
    EXPECT_FALSE(overlay.isRowAttached(0));
    auto& box = overlay.getRowBox(0);
    // Without a parameter behind it the box still has to accept a choice and show its text.
    box.setSelectedId(2, juce::sendNotificationSync);
    EXPECT_EQ(box.getText(), "B");
    EXPECT_FALSE(overlay.isVisible()) << "the overlay starts hidden";
}

TEST(SettingsOverlay, CardGrowsByOneRowHeightPerRow)
{
    KettleburnProcessor processor;
    SettingsOverlay overlay;
    // The second row names a parameter that isn't there, yet it takes up a full row height like
    // the first. The bounds are set after init, so the layout runs with both rows present.
    overlay.init(processor.parameters,
                 { { "Lookahead", "lookahead", { "Off", "1 ms", "2 ms" }, "" }, { "Other", "x", { "A" }, "" } },
                 "1.2.0");
    overlay.setBounds(0, 0, 920, 520);
    EXPECT_EQ(overlay.getCard(), Rect(280, 121, 360, 278));
    EXPECT_EQ(overlay.getRowBox(1).getY(), overlay.getRowBox(0).getY() + 34);
}

TEST_F(EditorShell, SyncToggleFollowsTheHostButStaysHiddenOnEveryPage)
{
    auto* sync = findButtonByTooltip(*editor, "Lock the rate to the host tempo");
    ASSERT_NE(sync, nullptr);
    setParameter("sync", 1.0f);
    EXPECT_TRUE(sync->getToggleState());
    // Sync is already on when the pages are visited, so the button must stay hidden even while its
    // state is on.
    for (int engine = 0; engine < kNumEngines; ++engine)
    {
        selectEngine(engine);
        EXPECT_FALSE(sync->isVisible()) << "no page holds a note cell, engine " << engine;
    }
    for (const auto& group : editor->getGroups())
        for (const auto& cell : group->cells)
            EXPECT_EQ(cell->getAlpha(), 1.0f) << cell->parameterId << ": no cell is dimmed by sync";
}

TEST_F(EditorShell, TogglesCarryTheSuppressOnBorderMark)
{
    // The casts give the braced list a single element type, which the range-based loop needs.
    for (juce::Button* button : { static_cast<juce::Button*>(&editor->getEqTabButton()),
                                  static_cast<juce::Button*>(&editor->getGateTabButton()),
                                  static_cast<juce::Button*>(&editor->getGateOnButton()),
                                  static_cast<juce::Button*>(&editor->getBandOnButton(0)) })
    {
        // Looking up a property that was never set yields an empty var, which converts to false,
        // so a missing mark fails here too.
        EXPECT_TRUE(static_cast<bool>(button->getProperties()["suppressOnBorder"])) << button->getButtonText();
        EXPECT_TRUE(button->getClickingTogglesState());
    }
    EXPECT_FALSE(editor->getBandTypeButton(0).getClickingTogglesState())
        << "the type button writes the parameter itself";
}
} // namespace brm
