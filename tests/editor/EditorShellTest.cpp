#include "EditorTestSupport.h"

#include "parameters/EngineTable.h"

using editor_test::EditorFixture;
using editor_test::findButtonByTooltip;

namespace
{
using Rect = juce::Rectangle<int>;

constexpr int kClassic = static_cast<int>(EngineId::classic);
constexpr int kFetFeedback = static_cast<int>(EngineId::fetFeedback);
constexpr int kDrumSlam = static_cast<int>(EngineId::drumSlam);
} // namespace

using EditorShell = EditorFixture;

TEST_F(EditorShell, IsAFixedWindowOf920By520)
{
    EXPECT_EQ(editor->getWidth(), 920);
    EXPECT_EQ(editor->getHeight(), 520);
    EXPECT_FALSE(editor->isResizable());
}

TEST_F(EditorShell, PlacesEveryComponentAtItsFixedBounds)
{
    auto& e = *editor;
    struct Case { const char* what; juce::Component* component; Rect expected; };
    const Case cases[] = {
        { "previous engine", findButtonByTooltip(e, "Previous engine"), { 262, 13, 26, 26 } },
        { "engine selector", &e.getEngineSelector(), { 292, 13, 132, 26 } },
        { "next engine", findButtonByTooltip(e, "Next engine"), { 428, 13, 26, 26 } },
        { "previous preset", findButtonByTooltip(e, "Previous preset for this engine"), { 474, 13, 26, 26 } },
        { "preset selector", &e.getPresetSelector(), { 504, 13, 300, 26 } },
        { "next preset", findButtonByTooltip(e, "Next preset for this engine"), { 808, 13, 26, 26 } },
        { "settings overlay", &e.getSettingsOverlay(), { 0, 0, 920, 520 } },
        { "EQ display", &e.getEqDisplay(), { 250, 52, 624, 300 } },
        { "gain meter", &e.getGainMeter(), { 874, 52, 46, 300 } },
        { "gate scope", &e.getGateScope(), { 250, 52, 624, 300 } },
        { "band 1 ON", &e.getBandOnButton(0), { 197, 257, 44, 20 } },
        { "band 2 ON", &e.getBandOnButton(1), { 197, 157, 44, 20 } },
        { "band 3 ON", &e.getBandOnButton(2), { 197, 57, 44, 20 } },
        { "band 1 type", &e.getBandTypeButton(0), { 137, 257, 56, 20 } },
        { "band 3 type", &e.getBandTypeButton(2), { 137, 57, 56, 20 } },
        { "band 1 FREQ", &e.getBandCell(0, 0), { 8, 276, 76, 74 } },
        { "band 1 GAIN", &e.getBandCell(0, 1), { 86, 276, 76, 74 } },
        { "band 1 Q", &e.getBandCell(0, 2), { 164, 276, 76, 74 } },
        { "band 2 GAIN", &e.getBandCell(1, 1), { 86, 176, 76, 74 } },
        { "band 3 Q", &e.getBandCell(2, 2), { 164, 76, 76, 74 } },
        { "gate ON", &e.getGateOnButton(), { 197, 57, 44, 20 } },
        { "gate THRESH", &e.getGateCell(0), { 8, 76, 76, 74 } },
        { "gate RATIO", &e.getGateCell(2), { 164, 76, 76, 74 } },
        { "gate ATTACK", &e.getGateCell(3), { 8, 176, 76, 74 } },
        { "gate RELEASE", &e.getGateCell(5), { 164, 176, 76, 74 } },
        { "gate CLOSE", &e.getGateCell(6), { 8, 276, 76, 74 } },
        { "EQ tab", &e.getEqTabButton(), { 322, 56, 38, 18 } },
        { "GATE tab", &e.getGateTabButton(), { 364, 56, 46, 18 } },
    };
    for (const auto& c : cases)
    {
        ASSERT_NE(c.component, nullptr) << c.what;
        EXPECT_EQ(c.component->getBounds(), c.expected) << c.what;
    }
}

TEST_F(EditorShell, SettingsCardIsCentredWithItsRowBelowTheSiteLink)
{
    auto& overlay = editor->getSettingsOverlay();
    overlay.setVisible(true);
    EXPECT_EQ(overlay.getCard(), Rect(280, 138, 360, 244));
    EXPECT_EQ(overlay.getCloseButton().getBounds(), Rect(608, 146, 24, 24));
    EXPECT_EQ(overlay.getLogoArea(), Rect(320, 154, 280, 92));
    EXPECT_EQ(overlay.getSiteLink().getBounds(), Rect(280, 250, 360, 20));
    ASSERT_EQ(overlay.getNumRows(), 1);
    EXPECT_EQ(overlay.getRowBox(0).getBounds(), Rect(410, 292, 210, 26));
}

TEST_F(EditorShell, EngineSelectorListsDrumSlamFirstThenTheTableOrder)
{
    auto& selector = editor->getEngineSelector();
    ASSERT_EQ(selector.getNumItems(), kNumEngines);
    EXPECT_EQ(selector.getItemText(0), "Drum Slam");
    EXPECT_EQ(selector.getItemId(0), 16);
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

    selector.setSelectedId(static_cast<int>(EngineId::sustainer) + 1, juce::sendNotificationSync);
    EXPECT_EQ(processor.currentEngineIndex(), static_cast<int>(EngineId::sustainer));
}

TEST_F(EditorShell, StepEngineFollowsTheSelectorOrderAndWraps)
{
    struct Case { int from; int delta; int to; };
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
    ASSERT_EQ(parameterValue("eq3_type"), 1.0f);
    editor_test::click(highType);
    EXPECT_EQ(parameterValue("eq3_type"), 0.0f);
    editor->timerCallback();
    EXPECT_EQ(highType.getButtonText(), "BELL");
}

TEST_F(EditorShell, OnButtonsShowTheirParameterAsOnOrOff)
{
    struct Case { const char* id; juce::TextButton* button; };
    const Case cases[] = {
        { "eq1_on", &editor->getBandOnButton(0) },
        { "eq2_on", &editor->getBandOnButton(1) },
        { "eq3_on", &editor->getBandOnButton(2) },
        { "gateOn", &editor->getGateOnButton() },
    };
    for (const auto& c : cases)
    {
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

    editor_test::click(editor->getEqTabButton());
    expectPanel(false);
    EXPECT_FALSE(editor->getGateScope().isTimerRunning());
}

TEST_F(EditorShell, TimersRunAtTheirRates)
{
    EXPECT_EQ(editor->getTimerInterval(), 66);
    EXPECT_EQ(editor->getEqDisplay().getTimerInterval(), 33);
    EXPECT_EQ(editor->getGainMeter().getTimerInterval(), 33);
    EXPECT_FALSE(editor->getGateScope().isTimerRunning());
    bool self = true, children = true;
    editor->getGainMeter().getInterceptsMouseClicks(self, children);
    EXPECT_FALSE(self);
    EXPECT_FALSE(children);
}

TEST_F(EditorShell, EngineSwitchShowsOnlyThatEnginesGroupsAndTheOutputGroup)
{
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

    editor->mouseDown(editor_test::mouseEventAt(*editor, 500, 30));
    EXPECT_FALSE(overlay.isVisible()) << "only the logo spot opens the settings";

    editor->mouseDown(editor_test::mouseEventAt(*editor, 50, 25));
    ASSERT_TRUE(overlay.isVisible());

    overlay.mouseDown(editor_test::mouseEventAt(overlay, overlay.getCard().getCentre()));
    EXPECT_TRUE(overlay.isVisible()) << "a click on the card keeps it open";

    overlay.mouseDown(editor_test::mouseEventAt(overlay, 50, 25));
    EXPECT_FALSE(overlay.isVisible()) << "the logo spot lies outside the card";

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

    setParameter("lookahead", 2.0f, false);
    EXPECT_EQ(box.getSelectedId(), 3) << "host automation shows while the overlay is hidden";
    box.setSelectedId(2, juce::sendNotificationSync);
    EXPECT_EQ(parameterValue("lookahead"), 1.0f);
}

TEST(SettingsOverlay, UnknownParameterGivesAWorkingUnattachedBox)
{
    KettleburnProcessor processor;
    SettingsOverlay overlay;
    overlay.init(processor.parameters, { { "Colour", "noSuchParameter", { "A", "B" }, "tip" } }, "1.2.0");
    overlay.setBounds(0, 0, 920, 520);
    ASSERT_EQ(overlay.getNumRows(), 1);
    EXPECT_FALSE(overlay.isRowAttached(0));
    auto& box = overlay.getRowBox(0);
    box.setSelectedId(2, juce::sendNotificationSync);
    EXPECT_EQ(box.getText(), "B");
    EXPECT_FALSE(overlay.isVisible()) << "the overlay starts hidden";
}

TEST(SettingsOverlay, CardGrowsByOneRowHeightPerRow)
{
    KettleburnProcessor processor;
    SettingsOverlay overlay;
    overlay.init(processor.parameters,
                 { { "Lookahead", "lookahead", { "Off", "1 ms", "2 ms" }, "" }, { "Other", "x", { "A" }, "" } }, "1.2.0");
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
    for (juce::Button* button : { static_cast<juce::Button*>(&editor->getEqTabButton()),
                                  static_cast<juce::Button*>(&editor->getGateTabButton()),
                                  static_cast<juce::Button*>(&editor->getGateOnButton()),
                                  static_cast<juce::Button*>(&editor->getBandOnButton(0)) })
    {
        EXPECT_TRUE(static_cast<bool>(button->getProperties()["suppressOnBorder"])) << button->getButtonText();
        EXPECT_TRUE(button->getClickingTogglesState());
    }
    EXPECT_FALSE(editor->getBandTypeButton(0).getClickingTogglesState()) << "the type button writes the parameter itself";
}
