#include "engines/EngineMath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

TEST(SoftKneeGainDb, SquaresTheDistanceIntoTheKneeBeforeScalingIt)
{
    // -slope * (over + W / 2)^2 / (2W), square first. Grouped as ((-slope * i) * i) the result
    // moves in the last bit for some levels, and the compressors' envelopes carry that along
    // (a slope of 0.5, Opto Sustain's compress mode, scales exactly either way).
    struct Case
    {
        const char* use;
        float slope;
        float kneeDb;
    };
    const Case cases[] = {
        { "Drum Slam pound", 0.75f, 12.0f },    { "VCA Punch channel, 20:1", 0.92792f, 2.0f },
        { "VCA Punch bus, 4:1", 0.75f, 10.0f }, { "FET Snap 12:1", 0.9166667f, 3.0f },
        { "Opto Sustain limit", 0.95f, 6.0f },
    };
    constexpr int kSteps = 4000;
    for (const Case& c : cases)
    {
        int regroupedDiffers = 0;
        for (int step = 1; step < kSteps; ++step)
        {
            const float overDb = -c.kneeDb / 2.0f + c.kneeDb * float(step) / float(kSteps);
            const float intoKnee = overDb + c.kneeDb / 2.0f;
            const float asWritten = -c.slope * (intoKnee * intoKnee) / (2.0f * c.kneeDb);
            ASSERT_EQ(engine_math::softKneeGainDb(overDb, c.slope, c.kneeDb), asWritten)
                << c.use << ", " << overDb << " dB over";
            if (! exactlyEqual(-c.slope * intoKnee * intoKnee / (2.0f * c.kneeDb), asWritten))
                ++regroupedDiffers;
        }
        EXPECT_GT(regroupedDiffers, 0) << c.use << ": the sweep must reach levels where the grouping shows";
    }
}

TEST(SoftKneeGainDb, MeetsTheStraightLineAtTheKneeEdges)
{
    struct Case
    {
        float overDb;
        float slope;
        float kneeDb;
        float expectedDb;
    };
    const Case cases[] = {
        { -6.0f, 0.75f, 12.0f, 0.0f }, // knee start
        { 0.0f, 0.75f, 12.0f, -0.75f * 36.0f / 24.0f },
        { 6.0f, 0.75f, 12.0f, -4.5f }, // knee end meets 4:1
        { 0.5f, 0.5f, 2.0f, -0.5f * 2.25f / 4.0f },
        { 3.0f, 0.5f, 0.0f, -1.5f }, // no knee
        { 0.0f, 0.5f, 0.0f, 0.0f },
    };
    for (const Case& c : cases)
        EXPECT_NEAR(engine_math::softKneeGainDb(c.overDb, c.slope, c.kneeDb), c.expectedDb, 1e-6f)
            << c.overDb << " dB over, knee " << c.kneeDb;
}

TEST(LevelBeyondDb, EveryLevelPastTheBoundConvertsToThatSideOfTheLimit)
{
    // The engines skip the logarithm past the bound, so it must never misjudge a side: every
    // float from the bound outward over two decades converts, as the engines convert it, to
    // the far side of the limit. The limits are the gate's range, VCA Punch's default
    // threshold, FET Feedback's knee edge and two that land on powers of ten; the levels are
    // amplitudes (20 log10) and mean squares (10 log10).
    struct Kind
    {
        double dbPerDecade;
        float (*toDb)(float);
    };
    const Kind kinds[] = {
        { 20.0, [](float level) { return 20.0f * std::log10(level); } },
        { 10.0, [](float power) { return 10.0f * std::log10(power); } },
    };
    const float limitsDb[] = { -92.0f, -80.0f, -26.0f, -20.0f, -15.4568005f, -3.0f, 0.0f, 6.0f };
    for (const Kind& kind : kinds)
        for (const float limitDb : limitsDb)
        {
            engine_math::LevelBeyondDb above { engine_math::kSureSideMarginDb, kind.dbPerDecade };
            engine_math::LevelBeyondDb below { -engine_math::kSureSideMarginDb, kind.dbPerDecade };
            const float aboveLevel = above(limitDb);
            const float belowLevel = below(limitDb);
            // 0.01 dB either side of the limit: a factor of 10^(0.02 / dbPerDecade), to float rounding.
            EXPECT_NEAR(aboveLevel / belowLevel, std::pow(10.0, 0.02 / kind.dbPerDecade), 1e-6) << limitDb;

            constexpr int kSteps = 100000;
            const float below1 = std::nextafter(belowLevel, 0.0f);
            for (int step = 0; step < kSteps; ++step)
            {
                const float factor = std::pow(100.0f, float(step) / float(kSteps));
                const float up = std::max(aboveLevel * factor, aboveLevel);
                const float down = std::min(below1 / factor, below1);
                ASSERT_GE(kind.toDb(up), limitDb) << up << " against " << limitDb << " dB";
                ASSERT_LT(kind.toDb(down), limitDb) << down << " against " << limitDb << " dB";
            }
            // The closest floats of all, one by one.
            float up = aboveLevel, down = below1;
            for (int ulp = 0; ulp < 1000; ++ulp, up = std::nextafter(up, 1e9f), down = std::nextafter(down, 0.0f))
            {
                ASSERT_GE(kind.toDb(up), limitDb) << up;
                ASSERT_LT(kind.toDb(down), limitDb) << down;
            }
        }
}

TEST(LevelBeyondDb, RecomputesOnlyForANewLimit)
{
    engine_math::LevelBeyondDb below { -engine_math::kSureSideMarginDb };
    const float first = below(-40.0f);
    EXPECT_NEAR(first, std::pow(10.0f, -40.01f / 20.0f), 1e-9f);
    EXPECT_EQ(below(-40.0f), first);
    EXPECT_NEAR(below(-20.0f), std::pow(10.0f, -20.01f / 20.0f), 1e-8f);
}
