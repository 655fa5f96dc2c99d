#include "engines/EngineMath.h"

#include <gtest/gtest.h>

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
} // namespace brm
