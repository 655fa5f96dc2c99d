/*
 * Checks a gliding, multi-stage biquad from several sides: its measured gain against textbook
 * formulas, its stored coefficients against designBiquad, and its glide and stage handling against
 * worked values. makeFilter puts all settings in place before prepare, so a test starts from a
 * finished design, and measuredGainDb then runs a sine through channel 0 and reads the gain by
 * correlation. That run changes the filter's state, so the response tests build a new filter for
 * each frequency. Tests that want movement change the targets after makeFilter.
 */
#include "dsp/SmoothedBiquad.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace brm
{
namespace
{
constexpr double kFs = 48000.0;
constexpr double kPi = test_signals::kPi;

/** Magnitude in dB of a cookbook low-pass, high-pass, band-pass (constant 0 dB peak) or plain gain. */
double cookbookFilterDb(int type, double f0, double gainDb, double q, double fs, double f)
{
    const double w0 = 2.0 * kPi * f0 / fs;
    const double alpha = std::sin(w0) / (2.0 * q);
    const double c = std::cos(w0);
    double b[3] {}, a[3] { 1.0 + alpha, -2.0 * c, 1.0 - alpha };
    switch (type)
    {
        case BiquadType::kLowPass:
            b[0] = (1 - c) / 2;
            b[1] = 1 - c;
            b[2] = (1 - c) / 2;
            break;
        case BiquadType::kHighPass:
            b[0] = (1 + c) / 2;
            b[1] = -(1 + c);
            b[2] = (1 + c) / 2;
            break;
        case BiquadType::kBandPass:
            b[0] = alpha;
            b[1] = 0;
            b[2] = -alpha;
            break;
        case BiquadType::kGain:
            return gainDb;
        default:
            return 0.0;
    }
    // z stands for one sample of delay, e^(-jw), and not its inverse, so b[1] * z and b[2] * z * z
    // are the once and twice delayed terms. Dividing by the whole a polynomial also cancels a[0],
    // which is not normalised to 1.
    const std::complex<double> z = std::polar(1.0, -2.0 * kPi * f / fs);
    const auto h = (b[0] + b[1] * z + b[2] * z * z) / (a[0] + a[1] * z + a[2] * z * z);
    return 20.0 * std::log10(std::abs(h));
}

SmoothedBiquad makeFilter(int type, float freqHz, float gainDb, float q, int stages = 1, double fs = kFs)
{
    // The setters come before prepare, because prepare takes the current values from the targets.
    // Set afterwards, they would glide in, and tests that read the coefficients straight away
    // would see an unfinished design.
    SmoothedBiquad f;
    f.setType(type);
    f.setTargetFrequency(freqHz);
    f.setTargetGain(gainDb);
    f.setTargetQ(q);
    f.setNumStages(stages);
    f.prepare(fs, 2);
    return f;
}

/** Gain in dB that the filter gives a sine at an integer frequency, measured on channel 0 over one
    second (a whole number of periods) after a quarter second of settling. */
double measuredGainDb(SmoothedBiquad& filter, double frequencyHz)
{
    const int settle = int(kFs / 4), measure = int(kFs);
    const double amplitude = 0.5;
    std::complex<double> sum {};
    for (int i = 0; i < settle + measure; ++i)
    {
        // The phase counts from sample 0, settling included, so the sine and the correlating
        // exponential below stay in step.
        const double phase = 2.0 * kPi * frequencyHz * double(i) / kFs;
        const float y = filter.processSample(float(amplitude * std::sin(phase)), 0);
        if (i >= settle)
            sum += double(y) * std::polar(1.0, -phase);
    }
    // Over whole periods a sine of amplitude a sums to a * measure / 2 in magnitude, whatever its
    // phase shift. An output amplitude of 0.25 sums to 6000, which gives 0.25 back here and -6.02
    // dB against the input of 0.5.
    const double outAmplitude = 2.0 * std::abs(sum) / double(measure);
    return 20.0 * std::log10(outAmplitude / amplitude);
}
} // namespace

TEST(SmoothedBiquad, PassAndGainTypesMatchCookbookResponsesMeasuredWithSines)
{
    struct Case
    {
        int type;
        float f0;
        float gainDb;
        float q;
        int stages;
    };
    const Case cases[] = {
        { BiquadType::kLowPass, 1000.0f, 0.0f, 0.707f, 1 }, { BiquadType::kLowPass, 1000.0f, 0.0f, 0.707f, 4 },
        { BiquadType::kHighPass, 300.0f, 0.0f, 2.0f, 1 },   { BiquadType::kHighPass, 300.0f, 0.0f, 0.5f, 2 },
        { BiquadType::kBandPass, 2000.0f, 0.0f, 4.0f, 1 },  { BiquadType::kGain, 1000.0f, -9.0f, 0.707f, 1 },
        { BiquadType::kGain, 1000.0f, 4.5f, 0.707f, 3 },
    };
    for (const Case& c : cases)
        for (double f : { 60.0, 300.0, 1000.0, 2000.0, 6000.0 })
        {
            auto filter = makeFilter(c.type, c.f0, c.gainDb, c.q, c.stages);
            // Identical sections in series multiply their responses, so their dB values add: three
            // gain stages of 4.5 dB give 13.5 dB.
            const double expected = c.stages * cookbookFilterDb(c.type, c.f0, c.gainDb, c.q, kFs, f);
            // Float coefficients and states; the deepest stop-band values (about -100 dB) get more room.
            const double tolerance = expected > -60.0 ? 0.01 : 0.5;
            EXPECT_NEAR(measuredGainDb(filter, f), expected, tolerance)
                << "type " << c.type << " stages " << c.stages << " at " << f << " Hz";
        }
}

TEST(SmoothedBiquad, ResponseFunctionAgreesWithTheRunningFilter)
{
    struct Case
    {
        int type;
        float f0;
        float gainDb;
        float q;
    };
    for (const Case c :
         { Case { BiquadType::kBell, 800.0f, 7.0f, 1.5f }, Case { BiquadType::kLowShelf, 150.0f, -6.0f, 0.707f },
           Case { BiquadType::kHighShelf, 7000.0f, 5.0f, 0.9f }, Case { BiquadType::kBandPass, 3000.0f, 0.0f, 3.0f } })
        for (double f : { 100.0, 800.0, 7000.0 })
        {
            auto filter = makeFilter(c.type, c.f0, c.gainDb, c.q);
            const auto h = biquadResponse(designBiquad(c.type, c.f0, c.gainDb, c.q, kFs), f, kFs);
            EXPECT_NEAR(measuredGainDb(filter, f), 20.0 * std::log10(std::abs(h)), 0.01) << c.type << " " << f;
        }
}

TEST(SmoothedBiquad, TypeThreeIsABellAndUnknownTypesAreUnity)
{
    const auto bell = designBiquad(BiquadType::kBell, 1000.0, 6.0, 1.0, kFs);
    const auto peak = designBiquad(BiquadType::kPeak, 1000.0, 6.0, 1.0, kFs);
    EXPECT_EQ(bell.b0, peak.b0);
    EXPECT_EQ(bell.b1, peak.b1);
    EXPECT_EQ(bell.b2, peak.b2);
    EXPECT_EQ(bell.a1, peak.a1);
    EXPECT_EQ(bell.a2, peak.a2);

    // A gain of 12 dB, a Q of 3 and two stages are set so that the exact comparison shows any of
    // them leaking into an unknown type.
    for (int type : { -1, 8, 42 })
    {
        auto filter = makeFilter(type, 1000.0f, 12.0f, 3.0f, 2);
        const auto drum = test_signals::drumBursts(4800, kFs, 2400);
        for (size_t i = 0; i < drum.size(); ++i)
            EXPECT_EQ(filter.processSample(drum.left[i], 0), drum.left[i]) << type;
    }
}

TEST(SmoothedBiquad, DesignClampsFrequencyAndQ)
{
    // Each setting designs exactly like its clamped equivalent.
    struct Case
    {
        double fs;
        float freqHz;
        float q;
        double clampedFreqHz;
        double clampedQ;
    };
    // A Q inside the range is written as 0.707f on the clamped side too: widened to double, that
    // float differs from 0.707, and the coefficients are compared exactly.
    const Case cases[] = {
        { 32000.0, 20000.0f, 0.707f, 0.499 * 32000.0, 0.707f }, // 15968 Hz
        { 48000.0, 5.0f, 0.707f, 20.0, 0.707f },
        { 48000.0, 1000.0f, 0.01f, 1000.0, 0.05 },
        { 48000.0, 1000.0f, 50.0f, 1000.0, 20.0 },
    };
    for (const Case& c : cases)
        for (int type : { BiquadType::kBell, BiquadType::kHighShelf, BiquadType::kLowPass })
        {
            const auto filter = makeFilter(type, c.freqHz, 6.0f, c.q, 1, c.fs);
            const auto clamped = designBiquad(type, c.clampedFreqHz, 6.0, c.clampedQ, c.fs);
            EXPECT_EQ(filter.b0, float(clamped.b0)) << c.freqHz << " " << c.q;
            EXPECT_EQ(filter.b1, float(clamped.b1));
            EXPECT_EQ(filter.b2, float(clamped.b2));
            EXPECT_EQ(filter.a1, float(clamped.a1));
            EXPECT_EQ(filter.a2, float(clamped.a2));
        }
}

TEST(SmoothedBiquad, GainsAtOrBelowMinus100DbGiveSilenceForEveryType)
{
    // The bell's alpha / A has no value at a zero gain factor; its limit, silence, is used instead.
    for (int type : { BiquadType::kBell, BiquadType::kHighShelf, BiquadType::kLowShelf, BiquadType::kGain })
        for (float gainDb : { -100.0f, -300.0f })
        {
            auto filter = makeFilter(type, 1000.0f, gainDb, 0.707f);
            const auto drum = test_signals::drumBursts(4800, kFs, 2400);
            float peak = 0.0f;
            for (size_t i = 0; i < drum.size(); ++i)
            {
                const float y = filter.processSample(drum.left[i], 0);
                // This comes before the peak is updated, because std::max(peak, NaN) returns peak
                // and the final comparison would then miss a NaN.
                ASSERT_TRUE(std::isfinite(y)) << type << " " << gainDb;
                peak = std::max(peak, std::fabs(y));
            }
            EXPECT_EQ(peak, 0.0f) << type << " " << gainDb;
        }
}

TEST(SmoothedBiquad, GlideAdvancesEverySixteenthSampleOnChannelZeroOnly)
{
    auto filter = makeFilter(BiquadType::kBell, 100.0f, 0.0f, 1.0f);
    filter.setGlideTime(20.0f);
    filter.setTargetFrequency(10000.0f);
    filter.setTargetGain(12.0f);
    filter.setTargetQ(4.0f);

    for (int i = 0; i < 100; ++i)
        filter.processSample(0.1f, 1); // the right channel never moves the glide
    EXPECT_EQ(filter.freqHz, 100.0f);

    // Fifteen left samples leave the frequency at exactly 100 Hz, and the sixteenth, after the
    // loop, triggers the first step. Had the right-channel samples been counted, the step would
    // come at another sample.
    for (int i = 1; i < 16; ++i)
    {
        filter.processSample(0.1f, 0);
        EXPECT_EQ(filter.freqHz, 100.0f) << i;
    }
    filter.processSample(0.1f, 0);
    // One step closes 1 - exp(-1/60), about 0.01653, of the distance to the target. The frequency
    // goes from 100 to about 107.9 Hz, the gain from 0 to about 0.198 dB and Q from 1 to about
    // 1.05.
    const float c = 1.0f - std::exp(-(16.0f / 48000.0f) / 0.02f);
    EXPECT_NEAR(filter.glideCoef, c, 1e-7f);
    EXPECT_NEAR(filter.freqHz, 100.0 * std::pow(100.0, double(c)), 1e-3); // log-domain step
    EXPECT_NEAR(filter.gainDb, 12.0f * c, 1e-6f);
    EXPECT_NEAR(filter.q, 1.0f + 3.0f * c, 1e-6f);
    EXPECT_EQ(filter.updateCounter, 0);
}

TEST(SmoothedBiquad, GlideTimeIsClamped)
{
    struct Case
    {
        float ms;
        float clampedMs;
    };
    for (const Case c : { Case { 0.0f, 0.1f }, Case { -5.0f, 0.1f }, Case { 20.0f, 20.0f }, Case { 9000.0f, 500.0f } })
    {
        SmoothedBiquad filter;
        filter.prepare(kFs, 2);
        // The time is set after prepare, so the setter itself has to refresh the coefficient,
        // using the sample rate already known.
        filter.setGlideTime(c.ms);
        EXPECT_EQ(filter.glideMs, c.clampedMs);
        EXPECT_NEAR(filter.glideCoef, 1.0 - std::exp(-(16.0 / kFs) / (double(c.clampedMs) * 0.001)), 1e-7);
    }
}

TEST(SmoothedBiquad, StagesThatBecomeActiveStartFromSilence)
{
    // Run two sections so the second holds state, drop to one, then bring the second back.
    auto filter = makeFilter(BiquadType::kLowPass, 200.0f, 0.0f, 0.707f, 2);
    for (int i = 0; i < 1000; ++i)
        filter.processSample(0.9f, 0);
    filter.setNumStages(1);
    for (int i = 0; i < 10; ++i)
        filter.processSample(0.9f, 0);

    // The copy carries the first section's state along and stays at one stage, so its next output
    // is exactly what the second section of filter receives.
    SmoothedBiquad firstSectionOnly = filter;
    filter.setNumStages(2);
    const float firstSectionOut = firstSectionOnly.processSample(0.9f, 0);
    // A cleared second section answers its first input x with b0 * x.
    EXPECT_EQ(filter.processSample(0.9f, 0), filter.b0 * firstSectionOut);

    // The stage count is held between 1 and 4, so 9 becomes 4 and 0 becomes 1.
    filter.setNumStages(9);
    EXPECT_EQ(filter.numStages, 4);
    filter.setNumStages(0);
    EXPECT_EQ(filter.numStages, 1);
}

TEST(SmoothedBiquad, SampleRateOfZeroIsTakenAs44100)
{
    // A rate of 0 would put 0 / 0 into the design.
    auto filter = makeFilter(BiquadType::kBell, 1000.0f, 6.0f, 1.0f, 1, 0.0);
    // The reference is prepared at 44100 Hz outright; equal b0 and a1 show that the replacement
    // rate reached the design and not just the sampleRate field.
    auto reference = makeFilter(BiquadType::kBell, 1000.0f, 6.0f, 1.0f, 1, 44100.0);
    EXPECT_EQ(filter.sampleRate, 44100.0);
    EXPECT_EQ(filter.b0, reference.b0);
    EXPECT_EQ(filter.a1, reference.a1);
    EXPECT_TRUE(std::isfinite(filter.processSample(0.5f, 0)));
}
} // namespace brm
