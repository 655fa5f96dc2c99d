#include "engines/EngineMath.h"
#include "engines/CompressorStages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace brm
{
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
    // float from the bound outward over two decades, and the 1000 closest one by one. The
    // limits are the gate's range, FET Feedback's knee edge and two that land on powers of ten.
    const auto toDb = [](float level) { return 20.0f * std::log10(level); };
    for (const float limitDb : { -92.0f, -80.0f, -26.0f, -20.0f, -15.4568005f, -3.0f, 0.0f, 6.0f })
    {
        engine_math::LevelBeyondDb<1> above;
        engine_math::LevelBeyondDb<-1> below;
        const float aboveLevel = above(limitDb);
        const float belowLevel = below(limitDb);
        // 0.01 dB either side of the limit: a factor of 10^(0.02 / 20), to float rounding.
        EXPECT_NEAR(aboveLevel / belowLevel, std::pow(10.0, 0.001), 1e-6) << limitDb;

        constexpr int kSteps = 100000;
        const float justBelow = std::nextafter(belowLevel, 0.0f);
        for (int step = 0; step < kSteps; ++step)
        {
            const float factor = std::pow(100.0f, float(step) / float(kSteps));
            const float up = std::max(aboveLevel * factor, aboveLevel);
            const float down = std::min(justBelow / factor, justBelow);
            ASSERT_GE(toDb(up), limitDb) << up << " against " << limitDb << " dB";
            ASSERT_LT(toDb(down), limitDb) << down << " against " << limitDb << " dB";
        }
        float up = aboveLevel, down = justBelow;
        for (int ulp = 0; ulp < 1000; ++ulp, up = std::nextafter(up, 1e9f), down = std::nextafter(down, 0.0f))
        {
            ASSERT_GE(toDb(up), limitDb) << up;
            ASSERT_LT(toDb(down), limitDb) << down;
        }
    }
}

TEST(LevelBeyondDb, RecomputesOnlyForANewLimit)
{
    engine_math::LevelBeyondDb<-1> below;
    const float first = below(-40.0f);
    EXPECT_NEAR(first, std::pow(10.0f, -40.01f / 20.0f), 1e-9f);
    EXPECT_EQ(below(-40.0f), first);
    EXPECT_NEAR(below(-20.0f), std::pow(10.0f, -20.01f / 20.0f), 1e-8f);
}

TEST(BelowKnee, EveryAmplitudeOrMeanSquareItPassesGivesExactlyZeroDbOfGainChange)
{
    // What the compressors rely on: whatever BelowKnee lets through skips a conversion whose
    // gain computer would have said 0 dB, for amplitudes (20 log10) and mean squares (10 log10),
    // at the engines' thresholds and knees. Levels from the edge down over two decades.
    struct Case
    {
        const char* use;
        float thresholdDb, kneeDb, slope;
    };
    const Case cases[] = {
        { "VCA Punch channel, 1 V", -14.4568005f, 2.0f, 0.75f },
        { "VCA Punch bus, 0.01 V", -51.1267f, 10.0f, 0.5f },
        { "FET Snap 4:1", -10.0f, 6.0f, 0.75f },
        { "FET Snap 20:1", -3.5f, 2.0f, 0.95f },
        { "Opto Sustain, drive 12.8 dB", -12.82963f, 6.0f, 0.5f },
        { "no knee", -20.0f, 0.0f, 0.9f },
    };
    for (const Case& c : cases)
    {
        engine_math::BelowKnee belowKnee;
        constexpr int kSteps = 50000;
        // From 0.05 dB above the edge downward, float by float, to the first level that passes.
        const float edgeDb = c.thresholdDb - c.kneeDb / 2.0f + 0.05f;
        float level = std::pow(10.0f, edgeDb / 20.0f);
        while (! belowKnee(level, c.thresholdDb, c.kneeDb))
            level = std::nextafter(level, 0.0f);
        float power = std::pow(10.0f, edgeDb / 10.0f);
        while (! belowKnee.power(power, c.thresholdDb, c.kneeDb))
            power = std::nextafter(power, 0.0f);
        for (int step = 0; step < kSteps; ++step)
        {
            const float factor = std::pow(100.0f, float(step) / float(kSteps));
            const float a = std::min(level / factor, level);
            const float p = std::min(power / factor, power);
            ASSERT_TRUE(belowKnee(a, c.thresholdDb, c.kneeDb)) << c.use;
            ASSERT_TRUE(belowKnee.power(p, c.thresholdDb, c.kneeDb)) << c.use;
            ASSERT_EQ(engine_math::softKneeGainDb(20.0f * std::log10(a) - c.thresholdDb, c.slope, c.kneeDb), 0.0f)
                << c.use << ", amplitude " << a;
            ASSERT_EQ(engine_math::softKneeGainDb(10.0f * std::log10(p) - c.thresholdDb, c.slope, c.kneeDb), 0.0f)
                << c.use << ", mean square " << p;
        }
        // And it gives up only 0.01 dB of levels the gain computer would also have passed.
        EXPECT_NEAR(20.0f * std::log10(level), c.thresholdDb - c.kneeDb / 2.0f - 0.01f, 1e-4f) << c.use;
        EXPECT_NEAR(10.0f * std::log10(power), c.thresholdDb - c.kneeDb / 2.0f - 0.01f, 1e-4f) << c.use;
    }
}
} // namespace brm
