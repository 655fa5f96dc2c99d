/*
 * Feeds the peak detector and the output helpers one sample at a time and compares each result
 * with its closed formula. The detector carries its state from call to call, so the loops count
 * calls exactly: one too many would move the end of the hold.
 */
#include "engines/CompressorStages.h"

#include <gtest/gtest.h>

#include <cmath>

namespace brm
{
using engine_math::PeakHoldDetector;

TEST(PeakHoldDetector, HoldsAPeakForTenMillisecondsThenDecaysGeometrically)
{
    const float sampleRate = 48000.0f;
    PeakHoldDetector detector;
    detector.prepare(sampleRate, 0.01f, 10.0f);
    const int hold = 480;                         // 0.01 s at 48 kHz
    // A time constant of 480 samples multiplies the level by exp(-1/480) per sample, so 480
    // samples after the hold 0.5 has dropped by 8.69 dB to about -14.71 dB.
    const double retain = std::exp(-1.0 / 480.0); // 10 ms time constant

    EXPECT_NEAR(detector.levelDb(0.5f, 1e-15f), 20.0 * std::log10(0.5), 1e-5);
    for (int n = 1; n <= hold; ++n)
        ASSERT_NEAR(detector.levelDb(0.0f, 1e-15f), 20.0 * std::log10(0.5), 1e-5) << "held at " << n;
    struct Case
    {
        int samplesAfterHold;
    };
    // Runs on across the cases, so each count is a total since the hold ended: the case of 48 adds
    // only 47 calls.
    int done = 0;
    for (const Case c : { Case { 1 }, Case { 48 }, Case { 480 }, Case { 4800 } })
    {
        float levelDb = 0.0f;
        for (; done < c.samplesAfterHold; ++done)
            levelDb = detector.levelDb(0.0f, 1e-15f);
        // Float steps of the retain factor: well inside 1e-3 dB after 4800 of them.
        EXPECT_NEAR(levelDb, 20.0 * std::log10(0.5 * std::pow(retain, c.samplesAfterHold)), 1e-3)
            << c.samplesAfterHold << " samples after the hold";
    }
}

TEST(PeakHoldDetector, ANewPeakRestartsTheHoldAndResetForgetsIt)
{
    PeakHoldDetector detector;
    detector.prepare(48000.0f, 0.01f, 10.0f);
    detector.levelDb(0.25f, 1e-15f);
    // 400 samples leave the first hold unfinished, so the 480 held samples below must be counted
    // from the new peak.
    for (int n = 0; n < 400; ++n)
        detector.levelDb(0.0f, 1e-15f);
    EXPECT_NEAR(detector.levelDb(0.5f, 1e-15f), 20.0 * std::log10(0.5), 1e-5);
    for (int n = 0; n < 480; ++n)
        ASSERT_NEAR(detector.levelDb(0.1f, 1e-15f), 20.0 * std::log10(0.5), 1e-5);

    detector.reset();
    EXPECT_EQ(detector.levelDb(0.0f, 1e-15f), -300.0f) << "silence sits on the floor";
}

TEST(CompressorOutput, GainInDbAndTheSoftClipFollowTheirFormulas)
{
    engine_math::RepeatCache gainCache;
    float l = 0.3f, r = -0.7f;
    engine_math::applyGainDb(l, r, 0.0f, gainCache);
    EXPECT_EQ(l, 0.3f);
    EXPECT_EQ(r, -0.7f);
    engine_math::applyGainDb(l, r, -20.0f, gainCache);
    EXPECT_NEAR(l, 0.03f, 1e-7f);
    EXPECT_NEAR(r, -0.07f, 1e-7f);
    // A repeated gain is taken from the cache, a new one is converted again.
    engine_math::applyGainDb(l, r, -20.0f, gainCache);
    EXPECT_NEAR(l, 0.003f, 1e-8f);
    engine_math::applyGainDb(l, r, 20.0f, gainCache);
    EXPECT_NEAR(l, 0.03f, 1e-7f);
    EXPECT_NEAR(r, -0.07f, 1e-7f);

    struct Case
    {
        float in;
        float expected;
    };
    // Up to 2 the sample passes; above, 2 + 2 * tanh((|x| - 2) / 2) bends it towards 4, so 3
    // becomes about 2.924.
    for (const Case c : { Case { 1.5f, 1.5f }, Case { 2.0f, 2.0f }, Case { 3.0f, 2.0f + 2.0f * std::tanh(0.5f) },
                          Case { -6.0f, -(2.0f + 2.0f * std::tanh(2.0f)) }, Case { 1e6f, 4.0f } })
    {
        float left = c.in, right = -c.in;
        engine_math::widthAndSoftClip(left, right, 1.0f);
        EXPECT_NEAR(left, c.expected, 1e-6f) << c.in;
        EXPECT_EQ(right, -left) << c.in;
        EXPECT_LE(std::fabs(left), 4.0f);
    }

    // Width 0 leaves the mid in both channels before the clip.
    float left = 1.0f, right = 0.2f;
    engine_math::widthAndSoftClip(left, right, 0.0f);
    EXPECT_FLOAT_EQ(left, 0.6f);
    EXPECT_FLOAT_EQ(right, 0.6f);
}
} // namespace brm
