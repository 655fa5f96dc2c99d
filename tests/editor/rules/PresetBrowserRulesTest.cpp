#include "editor/PresetBrowserRules.h"

#include <gtest/gtest.h>

namespace brm
{
using namespace preset_browser;

namespace
{
// Engines 3 and 5 interleaved, so that every rule has to skip the other engine's rows; heads
// and subs come back in later rows to show the order of first appearance.
const std::vector<FactoryPreset> kTable = {
    { 3, "Mix / Glue", "A", 0.0f, {} },       // 0
    { 5, "Drums / Kick", "Other", 0.0f, {} }, // 1
    { 3, "Drums / Snare", "B", 0.0f, {} },    // 2
    { 3, "Drums", "C", 0.0f, {} },            // 3: no sub, right under its head
    { 3, "Mix / Bus", "D", 0.0f, {} },        // 4
    { 3, "Drums / Kick", "E", 0.0f, {} },     // 5
    { 3, "Drums / Snare", "F", 0.0f, {} },    // 6
    { 3, "Drums", "G", 0.0f, {} },            // 7
};
constexpr int kEngine = 3;
} // namespace

TEST(PresetBrowserRules, CategorySplitsAtTheFirstSeparatorOnly)
{
    struct Case
    {
        const char* category;
        const char* head;
        const char* sub;
    };
    const Case cases[] = {
        { "Drums / Bus", "Drums", "Bus" },
        { "Drums", "Drums", "" },
        { "Drums / Room / Far", "Drums", "Room / Far" },
        { "Drums/Bus", "Drums/Bus", "" }, // the separator has its spaces
        { "", "", "" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(categoryHead(c.category), c.head) << c.category;
        EXPECT_EQ(categorySub(c.category), c.sub) << c.category;
    }
}

TEST(PresetBrowserRules, DisplayTextIsTheHeadTwoSpacesAndTheName)
{
    struct Case
    {
        int index;
        const char* text;
    };
    const Case cases[] = {
        { 0, "Mix  A" },   { 3, "Drums  C" }, // a category without a sub is its own head
        { 5, "Drums  E" }, { -1, "" },        { static_cast<int>(kTable.size()), "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(displayText(kTable, c.index), c.text) << c.index;
}

TEST(PresetBrowserRules, MenuGroupsOneEnginesPresetsByHeadAndSubInOrderOfFirstAppearance)
{
    const auto menu = menuOfEngine(kTable, kEngine);
    ASSERT_EQ(menu.size(), 2u);

    EXPECT_EQ(menu[0].name, "Mix");
    EXPECT_TRUE(menu[0].presets.empty());
    ASSERT_EQ(menu[0].subs.size(), 2u);
    EXPECT_EQ(menu[0].subs[0].name, "Glue");
    EXPECT_EQ(menu[0].subs[0].presets, std::vector<int>({ 0 }));
    EXPECT_EQ(menu[0].subs[1].name, "Bus");
    EXPECT_EQ(menu[0].subs[1].presets, std::vector<int>({ 4 }));

    EXPECT_EQ(menu[1].name, "Drums");
    EXPECT_EQ(menu[1].presets, std::vector<int>({ 3, 7 }));
    ASSERT_EQ(menu[1].subs.size(), 2u);
    EXPECT_EQ(menu[1].subs[0].name, "Snare") << "engine 5's earlier Kick row does not count";
    EXPECT_EQ(menu[1].subs[0].presets, std::vector<int>({ 2, 6 }));
    EXPECT_EQ(menu[1].subs[1].name, "Kick");
    EXPECT_EQ(menu[1].subs[1].presets, std::vector<int>({ 5 }));

    EXPECT_TRUE(menuOfEngine(kTable, 9).empty()) << "an engine without presets has an empty menu";
}

TEST(PresetBrowserRules, StepsAlongTheEnginesListAndWraps)
{
    const auto list = presetsOfEngine(kTable, kEngine);
    ASSERT_EQ(list, std::vector<int>({ 0, 2, 3, 4, 5, 6, 7 }));

    struct Case
    {
        int current;
        int delta;
        int expected;
    };
    const Case cases[] = {
        { 2, +1, 3 },  { 2, -1, 0 },  { 7, +1, 0 }, // last wraps to first
        { 0, -1, 7 },                               // first wraps to last
        { 3, +8, 4 },                               // more than once round
        { 3, -15, 2 }, { 1, +1, 0 },                // another engine's program: next gives the first
        { 1, -1, 7 },                               // and previous the last
        { -1, +1, 0 },                              // no program applied yet
        { -1, -1, 7 }, { -1, +2, 2 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(steppedPreset(list, c.current, c.delta), c.expected) << "from " << c.current << " by " << c.delta;

    EXPECT_EQ(steppedPreset({}, 0, +1), -1) << "nothing to step to";
}
} // namespace brm
