/*
 * Checks the editor's preset menu, its display text and the stepping through the presets of the
 * selected engine. The shared state is the processor's current program, an index into the
 * factoryPresets() table; the menu, stepPreset() and the host can all change it, and the editor
 * catches up in timerCallback(), which the tests call by hand. The engine selection is separate
 * state, so the current program may belong to an engine other than the one shown.
 */
#include "EditorTestSupport.h"

#include "parameters/EngineTable.h"
#include "parameters/FactoryPresets.h"

namespace brm
{
using editor_test::EditorFixture;

namespace
{
// Collects table indices in table order, so front() and back() are the engine's first and last
// preset.
std::vector<int> presetsOf(int engine)
{
    std::vector<int> list;
    const auto& presets = factoryPresets();
    for (size_t i = 0; i < presets.size(); ++i)
        if (presets[i].engine == engine)
            list.push_back(static_cast<int>(i));
    return list;
}

// Wraps the name in a juce::String so that == compares text. The first match wins, and -1 means no
// preset has the name, so callers assert the result before using it as an index.
int presetNamed(const char* name)
{
    const auto& presets = factoryPresets();
    for (size_t i = 0; i < presets.size(); ++i)
        if (juce::String(presets[i].name) == name)
            return static_cast<int>(i);
    return -1;
}

struct MenuItem
{
    juce::String head;
    juce::String sub;
    juce::String name;
    // Table index plus one, because juce::ComboBox reserves 0 for no selection.
    int itemId;
};

/** Flattens the two-level preset menu: head -> sub -> preset. */
std::vector<MenuItem> menuItems(juce::ComboBox& box, juce::StringArray& heads)
{
    std::vector<MenuItem> items;
    for (juce::PopupMenu::MenuItemIterator head(*box.getRootMenu()); head.next();)
    {
        // Recorded before the submenu check, so a top-level entry without a submenu still appears
        // in heads and breaks the comparison there.
        heads.add(head.getItem().text);
        if (head.getItem().subMenu == nullptr)
            continue;
        for (juce::PopupMenu::MenuItemIterator sub(*head.getItem().subMenu); sub.next();)
        {
            if (sub.getItem().subMenu == nullptr)
                continue;
            for (juce::PopupMenu::MenuItemIterator preset(*sub.getItem().subMenu); preset.next();)
                items.push_back(
                    { head.getItem().text, sub.getItem().text, preset.getItem().text, preset.getItem().itemID });
        }
    }
    return items;
}

constexpr int kDrumShaper = static_cast<int>(EngineId::drumShaper);
constexpr int kRestorer = static_cast<int>(EngineId::restorer);
constexpr int kDrumSlam = static_cast<int>(EngineId::drumSlam);
constexpr int kClassic = static_cast<int>(EngineId::classic);
} // namespace

using PresetBrowser = EditorFixture;

TEST_F(PresetBrowser, MenuGroupsTheEnginesPresetsByHeadAndSub)
{
    ASSERT_EQ(factoryPresets().size(), 109u);
    struct Case
    {
        int engine;
        juce::StringArray heads;
        size_t items;
    };
    const Case cases[] = {
        { kDrumShaper, { "Drums", "Matched" }, 14 },
        { kRestorer, { "Mix", "Drums" }, 3 }, // heads in order of first appearance
    };
    for (const auto& c : cases)
    {
        selectEngine(c.engine);
        juce::StringArray heads;
        const auto items = menuItems(editor->getPresetSelector(), heads);
        EXPECT_EQ(heads.joinIntoString(","), c.heads.joinIntoString(",")) << "engine " << c.engine;
        ASSERT_EQ(items.size(), c.items) << "engine " << c.engine;

        const auto expected = presetsOf(c.engine);
        for (const auto& item : items)
        {
            const int index = item.itemId - 1;
            ASSERT_GE(index, 0);
            const auto& preset = factoryPresets()[static_cast<size_t>(index)];
            EXPECT_EQ(preset.engine, c.engine) << item.name;
            EXPECT_EQ(item.name, preset.name);
            EXPECT_EQ(item.head + " / " + item.sub, preset.category);
        }
        // This count covers the presets inside the submenus, not just the heads at the top level.
        EXPECT_EQ(editor->getPresetSelector().getNumItems(), static_cast<int>(expected.size()));
    }
}

TEST_F(PresetBrowser, SubsKeepTheOrderOfFirstAppearanceUnderTheirHead)
{
    selectEngine(kDrumShaper);
    juce::StringArray heads;
    const auto items = menuItems(editor->getPresetSelector(), heads);
    juce::StringArray subs;
    // Head and sub are joined because a sub name alone is ambiguous: "Drums" is a head and also a
    // sub of "Matched".
    for (const auto& item : items)
        subs.addIfNotAlreadyThere(item.head + " / " + item.sub);
    EXPECT_EQ(subs.joinIntoString(", "),
              "Drums / Kick, Drums / Snare, Drums / Toms, Drums / Bus, Drums / Room, Matched / Drums");
    for (size_t i = 1; i < items.size(); ++i)
    {
        // Ids need to rise only within one sub. Grouping can put a preset with a lower id after
        // one with a higher id from another sub, so neighbours from different subs are not
        // compared.
        if (items[i].head == items[i - 1].head && items[i].sub == items[i - 1].sub)
        {
            EXPECT_GT(items[i].itemId, items[i - 1].itemId) << "presets of a sub in table order";
        }
    }
}

TEST_F(PresetBrowser, DisplayTextIsTheHeadTwoSpacesAndTheName)
{
    const int busSlam = presetNamed("Bus Slam");
    ASSERT_GE(busSlam, 0);
    ASSERT_STREQ(factoryPresets()[static_cast<size_t>(busSlam)].category, "Drums / Bus");
    // The category "Drums / Bus" contributes only the part before the slash. Indices outside the
    // table, here -1 and one past the end, give an empty text.
    EXPECT_EQ(KettleburnEditor::presetDisplayText(busSlam), "Drums  Bus Slam");
    EXPECT_EQ(KettleburnEditor::presetDisplayText(-1), "");
    EXPECT_EQ(KettleburnEditor::presetDisplayText(static_cast<int>(factoryPresets().size())), "");
}

TEST_F(PresetBrowser, StepPresetFromAnotherEnginesProgramGivesTheFirstOrLastPreset)
{
    const auto classic = presetsOf(kClassic);
    const auto drumShaper = presetsOf(kDrumShaper);
    ASSERT_FALSE(classic.empty());
    ASSERT_GT(drumShaper.size(), 2u);

    struct Case
    {
        int delta;
        int expected;
    };
    const Case cases[] = { { +1, drumShaper.front() }, { -1, drumShaper.back() } };
    for (const auto& c : cases)
    {
        // Repeated for each case, since the step of the previous case moved the program into the
        // drum shaper's list.
        processor.setCurrentProgram(classic.front());
        selectEngine(kDrumShaper); // the user switches engine; the program stays Classic's
        ASSERT_EQ(processor.currentProgram.load(), classic.front());
        editor->stepPreset(c.delta);
        EXPECT_EQ(processor.currentProgram.load(), c.expected) << "delta " << c.delta;
        EXPECT_EQ(processor.currentEngineIndex(), kDrumShaper);
    }
}

TEST_F(PresetBrowser, StepPresetWalksTheEnginesPresetsAndWraps)
{
    const auto list = presetsOf(kRestorer);
    ASSERT_EQ(list.size(), 3u);
    // Starts on the last of three, so +1 wraps to index 0, -1 wraps back to 2 and another -1
    // reaches 1.
    processor.setCurrentProgram(list[2]);
    editor->timerCallback();
    editor->stepPreset(+1);
    EXPECT_EQ(processor.currentProgram.load(), list[0]);
    editor->stepPreset(-1);
    EXPECT_EQ(processor.currentProgram.load(), list[2]);
    editor->stepPreset(-1);
    EXPECT_EQ(processor.currentProgram.load(), list[1]);
}

TEST_F(PresetBrowser, ChoosingAMenuItemAppliesThatProgram)
{
    const int busSlam = presetNamed("Bus Slam");
    ASSERT_GE(busSlam, 0);
    // The synchronous notification applies the program before the call returns; the text is read
    // only after a tick.
    editor->getPresetSelector().setSelectedId(busSlam + 1, juce::sendNotificationSync);
    EXPECT_EQ(processor.currentProgram.load(), busSlam);
    editor->timerCallback();
    EXPECT_EQ(editor->getPresetSelector().getText(), "Drums  Bus Slam");
}

TEST_F(PresetBrowser, SwitchingEngineClearsThePresetTextUnlessTheProgramBelongsToIt)
{
    const int busSlam = presetNamed("Bus Slam");
    ASSERT_GE(busSlam, 0);
    processor.setCurrentProgram(busSlam);
    editor->timerCallback();
    auto& selector = editor->getPresetSelector();
    EXPECT_EQ(selector.getText(), "Drums  Bus Slam");

    // Switching the engine leaves the program untouched, which is why its text returns when the
    // owning engine is selected again.
    selectEngine(kClassic);
    EXPECT_EQ(selector.getText(), "") << "Classic does not own Bus Slam";
    EXPECT_EQ(selector.getSelectedId(), 0);
    EXPECT_EQ(selector.getTextWhenNothingSelected(), "PRESETS");

    selectEngine(kDrumSlam);
    EXPECT_EQ(selector.getText(), "Drums  Bus Slam") << "back on the program's own engine";
}

TEST_F(PresetBrowser, ProgramChangedByTheHostShowsWithinOneTick)
{
    const auto list = presetsOf(kRestorer);
    ASSERT_FALSE(list.empty());
    processor.setCurrentProgram(list[1]);
    editor->timerCallback();
    // One tick updates both selectors: the engine follows the one the preset belongs to, with ids
    // again one above the index.
    EXPECT_EQ(editor->getEngineSelector().getSelectedId(), kRestorer + 1);
    EXPECT_EQ(editor->getPresetSelector().getText(), KettleburnEditor::presetDisplayText(list[1]));
}
} // namespace brm
