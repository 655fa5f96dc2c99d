/*
 * Checks the high-pass filter in two ways. Its gain is measured by running sines through it and
 * comparing the result with a closed-form Butterworth curve, within a tolerance in dB. Limits,
 * pass-through and reset are checked by exact equality of coefficients or samples instead. The
 * sine measurement feeds the filter it is given and leaves its states changed, so each measurement
 * here starts with a newly designed filter.
 */
#include "dsp/ButterworthHighpass.h"

#include <gtest/gtest.h>

#include <cmath>

namespace brm
{
namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr double kSampleRate = 48000.0;

/** Bilinear-transform Butterworth high-pass magnitude in dB, prewarped at the cutoff. */
double analyticMagnitudeDb(double frequencyHz, double cutoffHz, double sampleRate)
{
    const double omega = std::tan(kPi * frequencyHz / sampleRate);
    const double omegaCutoff = std::tan(kPi * cutoffHz / sampleRate);
    // The factor 2 * sampleRate common to both prewarped frequencies cancels here. At the cutoff
    // the ratio is 1, giving -10 * log10(2) = -3.01 dB; two octaves below, it is about 4^4 = 256,
    // giving about -24.1 dB. The frequency must lie above 0 and below half the sample rate.
    const double ratio4 = std::pow(omegaCutoff / omega, 4.0);
    return -10.0 * std::log10(1.0 + ratio4);
}

/** Steady-state gain in dB of a unit sine through the filter: one DFT bin over whole cycles. */
double measuredMagnitudeDb(ButterworthHighpass& filter, double frequencyHz, double sampleRate)
{
    const int settleSamples = static_cast<int>(sampleRate); // the 10 Hz design needs ~0.3 s
    const int windowSamples = static_cast<int>(sampleRate); // integer Hz: whole cycles
    double sinSum = 0.0, cosSum = 0.0;
    for (int i = 0; i < settleSamples + windowSamples; ++i)
    {
        const double phase = 2.0 * kPi * frequencyHz * double(i) / sampleRate;
        const float y = filter.process(static_cast<float>(std::sin(phase)));
        if (i >= settleSamples)
        {
            // Correlating with both sine and cosine catches the output whatever phase shift the
            // filter adds.
            sinSum += double(y) * std::sin(phase);
            cosSum += double(y) * std::cos(phase);
        }
    }
    // A unit sine squared sums to half the window length over whole cycles, so the factor 2 /
    // windowSamples turns an unchanged sine into amplitude 1, or 0 dB.
    const double amplitude = 2.0 * std::hypot(sinSum, cosSum) / double(windowSamples);
    return 20.0 * std::log10(amplitude);
}
} // namespace

TEST(ButterworthHighpass, SineResponseFollowsAnalyticButterworthMagnitude)
{
    struct Case
    {
        double cutoffHz;
        double frequencyHz;
        double toleranceDb;
    };
    const Case cases[] = {
        { 100.0, 25.0, 0.02 }, // -24 dB/oct region: float states add a little noise
        { 100.0, 50.0, 0.01 },    { 100.0, 100.0, 0.01 },   { 100.0, 200.0, 0.01 },   { 100.0, 1000.0, 0.01 },
        { 100.0, 10000.0, 0.01 }, { 10.0, 10.0, 0.02 }, // lowest side-chain design: poles close to z = 1
        { 10.0, 40.0, 0.02 },     { 2000.0, 1000.0, 0.01 }, { 2000.0, 2000.0, 0.01 }, { 2000.0, 8000.0, 0.01 },
    };
    for (const Case& c : cases)
    {
        ButterworthHighpass filter;
        filter.design(c.cutoffHz, kSampleRate);
        EXPECT_NEAR(measuredMagnitudeDb(filter, c.frequencyHz, kSampleRate),
                    analyticMagnitudeDb(c.frequencyHz, c.cutoffHz, kSampleRate), c.toleranceDb)
            << "cutoff " << c.cutoffHz << " Hz at " << c.frequencyHz << " Hz";
    }
}

TEST(ButterworthHighpass, CutoffIsThreeDbDownWithMaximallyFlatQ)
{
    ButterworthHighpass filter;
    filter.design(500.0, kSampleRate);
    EXPECT_NEAR(measuredMagnitudeDb(filter, 500.0, kSampleRate), -3.0103, 0.01);
}

TEST(ButterworthHighpass, FrequencyIsLimitedTo045OfTheSampleRate)
{
    ButterworthHighpass limited, atLimit;
    // 30000 Hz lies above half the sample rate (24000 Hz); the limit is 0.45 * 48000 = 21600 Hz.
    limited.design(30000.0, kSampleRate);
    atLimit.design(0.45 * kSampleRate, kSampleRate);
    EXPECT_EQ(limited.section.b0, atLimit.section.b0);
    EXPECT_EQ(limited.section.b1, atLimit.section.b1);
    EXPECT_EQ(limited.section.b2, atLimit.section.b2);
    EXPECT_EQ(limited.section.a1, atLimit.section.a1);
    EXPECT_EQ(limited.section.a2, atLimit.section.a2);
    // Two equal infinities would pass the comparisons above, so finiteness is checked separately.
    EXPECT_TRUE(std::isfinite(limited.section.a1) && std::isfinite(limited.section.a2));
}

TEST(ButterworthHighpass, BlocksDcAndPassesTheStepEdge)
{
    ButterworthHighpass filter;
    filter.design(50.0, kSampleRate);
    const float first = filter.process(1.0f);
    EXPECT_EQ(first, filter.section.b0); // transposed form: the first output is b0 * x
    float y = first;
    for (int i = 1; i < 48000; ++i)
        y = filter.process(1.0f);
    EXPECT_NEAR(y, 0.0f, 1e-5f); // one second of DC at 50 Hz cutoff: float residue only
}

TEST(ButterworthHighpass, NonPositiveFrequencyPassesThrough)
{
    for (const double hz : { 0.0, -20.0 })
    {
        ButterworthHighpass filter;
        filter.design(hz, kSampleRate);
        // The closing zero follows non-zero samples, so any remembered signal would show in its
        // output.
        for (const float x : { 0.5f, -0.25f, 1.0f, 0.0f })
            EXPECT_EQ(filter.process(x), x) << hz;
    }
}

TEST(ButterworthHighpass, ResetClearsStatesAndKeepsTheDesign)
{
    ButterworthHighpass filter, fresh;
    filter.design(120.0, kSampleRate);
    fresh.design(120.0, kSampleRate);
    // Loads the states with signal, so that the reset has something to clear.
    for (int i = 0; i < 100; ++i)
        filter.process(0.7f);
    filter.reset();
    // With zero input the output comes from the states alone, so the trailing zeros compare those
    // too.
    for (const float x : { 1.0f, -0.5f, 0.25f, 0.0f, 0.0f })
        EXPECT_EQ(filter.process(x), fresh.process(x));
}
} // namespace brm
