/*
 * Checks the factory preset table row by row: how many rows each engine owns, the order they stand
 * in, the shape of the category strings, and whether each stored value is one the live parameters
 * accept. A program number is simply a row index, so inserting or moving a row shifts the expected
 * counts, the boundary between the two groups and the expected program names together. Only the
 * value test builds a processor, because it needs the real parameter ranges.
 */
#include "parameters/FactoryPresets.h"
#include "parameters/EngineTable.h"
#include "plugin/KettleburnProcessor.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <set>
#include <string>

namespace brm
{
namespace
{
constexpr size_t kNumPresets = 109;
// Rows 0 to 81 hold the ordinary presets, rows 82 to 108 the 27 matched ones.
constexpr size_t kFirstMatchedRow = 82;

int engineIndex(EngineId id) { return static_cast<int>(id); }

// Searching backwards from position 0 can match only at index 0, so this is a prefix test.
bool isMatched(const FactoryPreset& preset) { return std::string(preset.category).rfind("Matched / ", 0) == 0; }
} // namespace

TEST(FactoryPresets, RowsPerEngineMatchTheShippedTable)
{
    struct Case
    {
        EngineId engine;
        int rows;
    };
    // These counts span both groups, so an engine found in each, such as classic, has its ordinary
    // and matched rows added up. The sixteen numbers sum to 109 and must change together with
    // kNumPresets.
    const Case cases[] = {
        { EngineId::classic, 11 },    { EngineId::multiband, 9 }, { EngineId::drumShaper, 14 },
        { EngineId::smooth, 5 },      { EngineId::vcaPunch, 6 },  { EngineId::fetSnap, 7 },
        { EngineId::optoSustain, 5 }, { EngineId::clipper, 7 },   { EngineId::restorer, 3 },
        { EngineId::gateShaper, 4 },  { EngineId::drumBus, 7 },   { EngineId::spectral, 4 },
        { EngineId::tapeRound, 4 },   { EngineId::sustainer, 4 }, { EngineId::fetFeedback, 6 },
        { EngineId::drumSlam, 13 },
    };
    const auto& presets = factoryPresets();
    ASSERT_EQ(presets.size(), kNumPresets);
    for (const auto& c : cases)
    {
        int rows = 0;
        for (const auto& preset : presets)
            rows += preset.engine == engineIndex(c.engine) ? 1 : 0;
        EXPECT_EQ(rows, c.rows) << kEngineTable[static_cast<size_t>(engineIndex(c.engine))].name;
    }
}

TEST(FactoryPresets, EnginesRunInTableOrderThenTheMatchedGroup)
{
    using E = EngineId;
    const std::array<E, 16> firstGroup { E::drumSlam, E::classic,   E::multiband,  E::drumShaper,
                                         E::smooth,   E::vcaPunch,  E::fetSnap,    E::optoSustain,
                                         E::clipper,  E::restorer,  E::gateShaper, E::drumBus,
                                         E::spectral, E::tapeRound, E::sustainer,  E::fetFeedback };
    const std::array<E, 8> matchedGroup { E::drumShaper,  E::drumBus, E::fetSnap,   E::vcaPunch,
                                          E::optoSustain, E::classic, E::multiband, E::clipper };
    const auto& presets = factoryPresets();
    ASSERT_EQ(presets.size(), kNumPresets);

    // Each group visits its engines in the listed order, each engine in one run of rows.
    auto checkGroup = [&](size_t begin, size_t end, const auto& order, bool matched) {
        // Only ever moves forward. Another row of the same engine leaves it in place and a new
        // engine advances it; an engine that returns after its run has ended drives it to
        // order.size(), which fails that row and the rest of the group.
        size_t position = 0;
        for (size_t row = begin; row < end; ++row)
        {
            EXPECT_EQ(isMatched(presets[row]), matched) << "row " << row << ": " << presets[row].category;
            while (position < order.size() && engineIndex(order[position]) != presets[row].engine)
                ++position;
            EXPECT_LT(position, order.size()) << "row " << row << " breaks the engine order";
        }
    };
    checkGroup(0, kFirstMatchedRow, firstGroup, false);
    checkGroup(kFirstMatchedRow, kNumPresets, matchedGroup, true);
    // The loop accepts a group that ends early in its order, so these two lines pin the last
    // engine of each group.
    EXPECT_EQ(presets[kFirstMatchedRow - 1].engine, engineIndex(E::fetFeedback));
    EXPECT_EQ(presets.back().engine, engineIndex(E::clipper));
}

TEST(FactoryPresets, CategoriesHaveAKnownHeadAndOneSub)
{
    const std::set<std::string> heads { "Drums", "Instruments", "Mix", "Vocals", "Matched" };
    for (const auto& preset : factoryPresets())
    {
        const std::string category = preset.category;
        const auto separator = category.find(" / ");
        // Must stop here without a separator, because the lines below compute offsets from it. In
        // "Drums / Kick" it is at 5, and 5 + 3 = 8 is where the sub-category starts.
        ASSERT_NE(separator, std::string::npos) << category;
        EXPECT_EQ(category.find(" / ", separator + 3), std::string::npos) << category;
        EXPECT_TRUE(heads.count(category.substr(0, separator)) == 1) << category;
        EXPECT_FALSE(category.substr(separator + 3).empty()) << category;
        EXPECT_FALSE(std::string(preset.name).empty());
    }
}

// Every pair names an existing parameter of the preset's own engine (or "mix"), at a value the
// parameter holds exactly: inside its range and, for choices, a whole index.
TEST(FactoryPresets, EveryValueIsALegalSettingOfItsEngine)
{
    KettleburnProcessor processor;
    for (size_t row = 0; row < factoryPresets().size(); ++row)
    {
        const auto& preset = factoryPresets()[row];
        // Asserted, not just expected, because the engine number indexes kEngineTable just below.
        ASSERT_GE(preset.engine, 0);
        ASSERT_LT(preset.engine, kNumEngines);
        const juce::String prefix = kEngineTable[static_cast<size_t>(preset.engine)].prefix;
        EXPECT_GE(preset.trimDb, -24.0f) << "row " << row;
        EXPECT_LE(preset.trimDb, 24.0f) << "row " << row;
        EXPECT_FALSE(preset.values.empty()) << "row " << row;

        std::set<std::string> seen;
        for (const auto& [id, value] : preset.values)
        {
            const juce::String paramId = id;
            EXPECT_TRUE(paramId == "mix" || paramId.startsWith(prefix)) << "row " << row << ": " << id;
            EXPECT_TRUE(seen.insert(id).second) << "row " << row << " sets " << id << " twice";
            auto* parameter = processor.parameters.getParameter(paramId);
            ASSERT_NE(parameter, nullptr) << "row " << row << ": " << id;
            // A value outside the range or between two steps comes back changed from the snap, so
            // one exact comparison covers both cases.
            EXPECT_EQ(parameter->getNormalisableRange().snapToLegalValue(value), value) << "row " << row << ": " << id;
            if (dynamic_cast<juce::AudioParameterChoice*>(parameter) != nullptr)
            {
                EXPECT_EQ(value, std::floor(value)) << "row " << row << ": " << id;
            }
        }
    }
}

TEST(FactoryPresets, ProgramNamesJoinEngineCategoryAndName)
{
    struct Case
    {
        int index;
        const char* name;
    };
    // Row 13 is Classic's first because Drum Slam fills rows 0 to 12. Rows 29 and 58 share
    // category and name, so only the engine part tells them apart. The indices on either side of
    // the table, -1 and 109, must give an empty name.
    const Case cases[] = {
        { 0, "Drum Slam / Drums / Bus / Bus Slam" },
        { 13, "Classic / Drums / Kick / Kick Punch" },
        { 41, "FET Snap / Drums / Room / Room Smash" },
        { 58, "Gate Shaper / Drums / Toms / Tom Gate" },
        { 29, "Drum Shaper / Drums / Toms / Tom Gate" },
        { 76, "FET Feedback / Drums / Room / Room Explode" },
        { 82, "Drum Shaper / Matched / Drums / Needle Snap" },
        { 108, "Clipper / Matched / Clip / Hard Clip -6" },
        { -1, "" },
        { 109, "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(factoryProgramName(c.index), c.name) << c.index;
}
} // namespace brm
