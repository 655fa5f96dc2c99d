#include "engines/EngineList.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <tuple>
#include <typeinfo>
#include <utility>

namespace brm
{
// An engine built without the host (its own constructor, the tests, the tools) starts from the
// record's member initialisers; the host starts it from the table's defaults. The two must be
// the same record, byte for byte, or a fresh engine and a fresh plug-in sound different.

namespace
{
template <typename Engine>
void expectRecordDefaultsMatchTheTable()
{
    using Record = typename Engine::Params;
    const Record initialised {};
    const Record fromTable = engine_params::defaultRecord(Engine::kParamTable);
    EXPECT_EQ(std::memcmp(&initialised, &fromTable, sizeof(Record)), 0)
        << typeid(Engine).name() << ": a member initialiser differs from its table default";
}

template <std::size_t... I>
void expectForEveryEngine(std::index_sequence<I...>)
{
    (expectRecordDefaultsMatchTheTable<std::tuple_element_t<I, EngineTypes>>(), ...);
}
} // namespace

TEST(EngineRecords, MemberInitialisersEqualTheTableDefaults)
{
    expectForEveryEngine(std::make_index_sequence<std::tuple_size_v<EngineTypes>>());
}

TEST(EngineRecords, ChoicesArriveAsTheirEnumerators)
{
    // A choice value is truncated to its index, like the host's choice parameters.
    struct Case
    {
        float value;
        ClipperShape expected;
    };
    for (const Case c :
         { Case { 0.0f, ClipperShape::hard }, Case { 1.99f, ClipperShape::soft }, Case { 4.0f, ClipperShape::fold } })
        EXPECT_EQ(engine_params::choice<ClipperShape>(c.value), c.expected) << c.value;

    EXPECT_EQ(engine_params::clampedChoice(ClipperShape(7), ClipperShape::fold), ClipperShape::fold);
    EXPECT_EQ(engine_params::clampedChoice(ClipperShape(-1), ClipperShape::fold), ClipperShape::hard);
    EXPECT_EQ(engine_params::clampedChoice(ClipperShape::analog, ClipperShape::fold), ClipperShape::analog);
}
} // namespace brm
