#include "engines/FetFeedbackEngine.h"
#include "support/EnginePanel.h"
#include "support/EngineTestSupport.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>

namespace brm
{
using namespace test_signals;

namespace
{
using engine_test::panel;

constexpr double kSampleRate = 48000.0;

double dbToGain(double db) { return std::pow(10.0, db / 20.0); }

/** Feeds `n` samples of a constant level to both channels; returns the last left output. */
float feedConstant(FetFeedbackEngine& engine, float level, int n)
{
    float l = 0.0f, r = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        l = r = level;
        engine.process(&l, &r, 1);
    }
    return l;
}

constexpr std::array<float, 17> kPositions { -55, -50, -45, -40, -36, -33, -30, -27, -24,
                                             -21, -18, -15, -12, -9,  -6,  -3,  0 };
constexpr std::array<float, 17> kInputDb { -21.71f, -19.86f, -17.72f, -14.05f, -9.03f, -6.6f,  -4.29f, 1.76f, 5.53f,
                                           9.4f,    10.9f,   12.49f,  14.37f,  18.49f, 18.79f, 18.84f, 18.86f };
constexpr std::array<float, 17> kOutputDb { -73.97f, -55.81f, -42.31f, -34.8f, -29.01f, -20.52f, -13.77f, -7.8f, -2.41f,
                                            2.54f,   6.5f,    10.16f,  13.34f, 15.9f,   17.87f,  19.25f,  19.4f };

//==============================================================================
// Reference model: the per-sample algorithm written out step by step, scalar; float with a double sample rate.
// A refactoring oracle, not an independent check: it shares the engine's constants and
// primitives, so a constant changed in both still agrees. The hand-worked tables in this file
// pin the numbers themselves.

struct FetFeedbackModel
{
    double fs = 48000.0;
    // Offset rule at a 1e-7 tolerance; a step that stalls short of the target snaps too.
    engine_test::ModelOffsetSmoother inputGain { .tolerance = 1e-7f }, outputGain { .tolerance = 1e-7f },
        widthNow { .tolerance = 1e-7f };
    float ratio = 4, attackCoeff = 0, releaseMs = 0, detectorLevel = 0, grDb = 0;

    static float curve(const std::array<float, 17>& db, float p)
    {
        if (p <= -55.0f)
            return db[0];
        if (p >= 0.0f)
            return db[16];
        for (size_t i = 0; i + 1 < 17; ++i)
            if (p < kPositions[i + 1])
                // std::lerp, as the engine: the 20 ms smoothers stall up to ~480 ulps short of their
                // target and then snap, so a target one ulp apart would move that snap by a sample.
                return std::lerp(db[i], db[i + 1], (p - kPositions[i]) / (kPositions[i + 1] - kPositions[i]));
        return db[16];
    }

    void set(const FetFeedbackParams& p)
    {
        const float pin = (std::clamp(p.inputKnob, 0.0f, 48.0f) - 48.0f) * 1.1458334f;
        const float pout = (std::clamp(p.outputKnob, 0.0f, 24.0f) - 24.0f) * 2.2916667f;
        inputGain.target = std::pow(10.0f, curve(kInputDb, pin) / 20.0f);
        outputGain.target = std::pow(10.0f, (curve(kOutputDb, pout) - 1.0f) / 20.0f);
        widthNow.target = std::clamp(p.width, 0.0f, 2.0f);
        const float ratios[] = { 4, 8, 12, 20 };
        ratio = ratios[std::clamp(int(p.ratioIndex), 0, 3)];
        const float r = std::clamp((p.releaseKnob - 1.0f) / 6.0f, 0.0f, 1.0f);
        releaseMs = 550.0f * std::pow(0.04545f, r);
        const float a = std::clamp((p.attackKnob - 1.0f) / 6.0f, 0.0f, 1.0f);
        const double n = std::pow(0.025f, a) * 9.6f * 0.001 * fs;
        attackCoeff = std::min(0.8f / std::max(ratio, 1.0f), float(1.0 - std::exp(-1.0 / std::max(n, 1.0))));
    }

    void prepare(const FetFeedbackParams& p)
    {
        const float c = float(std::exp(-1.0 / (0.02 * fs)));
        inputGain.coefficient = outputGain.coefficient = widthNow.coefficient = c;
        set(p);
        inputGain.current = inputGain.target;
        outputGain.current = outputGain.target;
        widthNow.current = widthNow.target;
    }

    void process(float* left, float* right, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            const float gi = inputGain.step(), go = outputGain.step(), wd = widthNow.step();
            const float x = 20.0f * std::log10(detectorLevel + 1e-9f) + 24.0f;
            float t = 0.0f;
            if (-2.0f < x && x < 2.0f)
                t = (x + 2.0f) * (x + 2.0f) * (ratio - 1.0f) * 0.125f;
            else if (x >= 2.0f)
                t = (ratio - 1.0f) * x;
            float k = attackCoeff;
            if (! (t > grDb))
                k = float(1.0 - std::exp(-1.0 / std::max((grDb * 0.04 + 1.0) * releaseMs * 0.001 * fs, 1.0)));
            grDb = std::min(grDb + k * (t - grDb), 30.0f);
            const float g = std::pow(10.0f, -grDb / 20.0f);
            float l = gi * left[i] * g, r = gi * right[i] * g;
            detectorLevel = (std::fabs(l) + std::fabs(r)) / 2.0f;
            l = go * l;
            r = go * r;
            if (gi > 1.0f)
            {
                const float s = 1.0f + 0.012f * 20.0f * std::log10(gi);
                for (float* v : { &l, &r })
                {
                    const float y = s * *v;
                    *v = y >= 0.0f ? y / (1.0f + 0.35f * y) : y / (1.0f - 0.14f * y);
                }
            }
            engine_test::modelWidth(l, r, wd);
            l = engine_test::modelSoftLimit(l, 2.0f, 2.0f);
            r = engine_test::modelSoftLimit(r, 2.0f, 2.0f);
            left[i] = l;
            right[i] = r;
        }
    }
};
} // namespace

//==============================================================================
// Panel curves and settings

TEST(FetFeedbackEngine, KnobsReadTheirSeventeenPointCurvesOnTheCommonPositionScale)
{
    for (size_t i = 0; i < kPositions.size(); ++i)
    {
        // Knob positions that land on a point: p / (55 / 48) steps below 48, p / (55 / 24) below 24.
        const float inputKnob = 48.0f + kPositions[i] * 48.0f / 55.0f;
        const float outputKnob = 24.0f + kPositions[i] * 24.0f / 55.0f;
        // The scale factors 1.1458334 and 2.2916667 are rounded: p lands within ~2e-6 of the point,
        // which moves the steepest segment (3.63 dB per step) by under 1e-5 dB.
        EXPECT_NEAR(FetFeedbackEngine::inputDbForKnob(inputKnob), kInputDb[i], 1e-4f) << kPositions[i];
        EXPECT_NEAR(FetFeedbackEngine::outputDbForKnob(outputKnob), kOutputDb[i], 1e-4f) << kPositions[i];
        if (i + 1 < kPositions.size())
        {
            const float midP = 0.5f * (kPositions[i] + kPositions[i + 1]);
            EXPECT_NEAR(FetFeedbackEngine::inputDbForKnob(48.0f + midP * 48.0f / 55.0f),
                        0.5f * (kInputDb[i] + kInputDb[i + 1]), 1e-4f)
                << midP;
            EXPECT_NEAR(FetFeedbackEngine::outputDbForKnob(24.0f + midP * 24.0f / 55.0f),
                        0.5f * (kOutputDb[i] + kOutputDb[i + 1]), 1e-4f)
                << midP;
        }
    }
    // The ends exactly, and knobs outside their range clamp onto them.
    EXPECT_EQ(FetFeedbackEngine::inputDbForKnob(48.0f), 18.86f);
    EXPECT_EQ(FetFeedbackEngine::inputDbForKnob(0.0f), -21.71f);
    EXPECT_EQ(FetFeedbackEngine::inputDbForKnob(60.0f), 18.86f);
    EXPECT_EQ(FetFeedbackEngine::inputDbForKnob(-5.0f), -21.71f);
    EXPECT_EQ(FetFeedbackEngine::outputDbForKnob(24.0f), 19.4f);
    EXPECT_EQ(FetFeedbackEngine::outputDbForKnob(0.0f), -73.97f);
    EXPECT_EQ(FetFeedbackEngine::outputDbForKnob(30.0f), 19.4f);
}

TEST(FetFeedbackEngine, OutputKnobSetsTheGainOneDbUnderItsCurve)
{
    // A quiet sine (no reduction) at input knob 20 (-5.9 dB, no saturation): out = gi * go * in.
    struct Case
    {
        float outputKnob;
        double expectedOutputDb;
    };
    for (const Case c : { Case { 24.0f, 19.4 - 1.0 }, Case { 0.0f, -73.97 - 1.0 },
                          Case { 13.0f, double(FetFeedbackEngine::outputDbForKnob(13.0f)) - 1.0 } })
    {
        FetFeedbackEngine engine;
        engine.prepare(panel<FetFeedbackEngine>({ 20, 1.6f, 1.8f, 0, c.outputKnob }), kSampleRate);
        const auto input = sine(4800, 1000.0, kSampleRate, 0.001f);
        auto s = input;
        runInChunks(engine, s);
        const double gi = dbToGain(FetFeedbackEngine::inputDbForKnob(20.0f));
        ASSERT_LT(gi, 1.0);
        const double expected = 0.001 * gi * dbToGain(c.expectedOutputDb);
        EXPECT_NEAR(peak(s.left), expected, 1e-5 * expected) << c.outputKnob;
        EXPECT_EQ(engine.meterValueDb(), 0.0f);
    }
}

TEST(FetFeedbackEngine, ReleaseAndAttackMapsAndTheRatioCapOnAttack)
{
    EXPECT_FLOAT_EQ(FetFeedbackEngine::releaseMsForKnob(1.0f), 550.0f);
    EXPECT_FLOAT_EQ(FetFeedbackEngine::releaseMsForKnob(7.0f), 550.0f * 0.04545f); // about 25 ms
    EXPECT_FLOAT_EQ(FetFeedbackEngine::releaseMsForKnob(4.0f), 550.0f * std::sqrt(0.04545f));
    EXPECT_FLOAT_EQ(FetFeedbackEngine::releaseMsForKnob(0.0f), 550.0f);

    const float ratios[] = { 4, 8, 12, 20 };
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(FetFeedbackEngine::ratioForIndex(FetFeedbackRatio(i)), ratios[i]);
    EXPECT_EQ(FetFeedbackEngine::ratioForIndex(FetFeedbackRatio(7)), 20.0f);

    auto timeStep = [](double ms) { return float(1.0 - std::exp(-1.0 / (ms * 48.0))); };
    struct Case
    {
        float attackKnob;
        float ratio;
        float expected;
    };
    const Case cases[] = {
        { 7.0f, 20.0f, 0.04f },         // 0.8 / 20 limits, not the 0.24 ms step (0.083)
        { 7.0f, 4.0f, timeStep(0.24) }, // under 0.8 / 4 = 0.2: the time step itself
        { 1.0f, 4.0f, timeStep(9.6) },  // 9.6 ms
        { 4.0f, 12.0f, timeStep(9.6 * std::sqrt(0.025)) },
        { 7.0f, 8.0f, timeStep(0.24) }, // 0.083 < 0.1
        { 9.0f, 12.0f, 0.8f / 12.0f },  // knob clamped to 7; 0.0667 < 0.083
    };
    for (const Case& c : cases)
        EXPECT_NEAR(FetFeedbackEngine::attackCoefficientFor(c.attackKnob, c.ratio, kSampleRate), c.expected, 1e-6f)
            << c.attackKnob << " at " << c.ratio;
}

//==============================================================================
// Gain computer and ballistics

TEST(FetFeedbackEngine, GainComputerAsksRatioMinusOneTimesTheLevelOverMinus24WithAFourDbKnee)
{
    struct Case
    {
        float overDb;
        float ratio;
        float expected;
    };
    const Case cases[] = {
        { 10.0f, 4.0f, 30.0f },   // exactly the cap
        { 10.0f, 20.0f, 190.0f }, // asked for; the ballistics cap it at 30
        { 2.0f, 8.0f, 14.0f },    // knee top meets the line
        { 0.0f, 4.0f, 1.5f },     { -1.0f, 12.0f, 11.0f * 0.125f }, { -2.0f, 20.0f, 0.0f }, { -30.0f, 20.0f, 0.0f },
    };
    for (const Case& c : cases)
        EXPECT_NEAR(FetFeedbackEngine::wantedReductionDb(c.overDb, c.ratio), c.expected, 1e-5f)
            << c.overDb << " at " << c.ratio;
}

TEST(FetFeedbackEngine, FeedbackSettlesWhereTheOutputAsksForTheReductionItHasAndCapsAt30Db)
{
    // A constant level L dB over -24 dB before reduction settles where gr = (ratio - 1) (L - gr),
    // i.e. gr = L (ratio - 1) / ratio, unless that passes the 30 dB cap.
    const float inputKnob = 48.0f;
    const float level = 0.5f;
    const float overDb = 20.0f * std::log10(std::pow(10.0f, 18.86f / 20.0f) * level) + 24.0f; // 36.84 dB
    struct Case
    {
        int ratioIndex;
        float expected;
    };
    const Case cases[] = {
        { 0, overDb * 3.0f / 4.0f },
        { 1, std::min(overDb * 7.0f / 8.0f, 30.0f) },
        { 3, 30.0f },
    };
    for (const Case& c : cases)
    {
        FetFeedbackEngine engine;
        engine.prepare(panel<FetFeedbackEngine>({ inputKnob, 4, 7, float(c.ratioIndex), 12 }), kSampleRate);
        feedConstant(engine, level, 48000);
        EXPECT_NEAR(engine.meterValueDb(), -c.expected, 1e-3f) << c.ratioIndex; // float log10 and the fixed point
    }
}

TEST(FetFeedbackEngine, AttackStepOnTheSecondSampleUsesTheRatioCappedCoefficient)
{
    // The first sample's detector hears nothing (no previous output); the second hears the first
    // output, wants t = (ratio - 1) * x and moves by attackCoeff * t.
    struct Case
    {
        int ratioIndex;
        float attackKnob;
    };
    for (const Case c : { Case { 3, 7.0f }, Case { 0, 7.0f }, Case { 0, 1.0f } })
    {
        const auto p = panel<FetFeedbackEngine>({ 30, c.attackKnob, 4, float(c.ratioIndex), 12 });
        FetFeedbackEngine engine;
        engine.prepare(p, kSampleRate);
        const float level = 0.2f;
        feedConstant(engine, level, 1);
        EXPECT_EQ(engine.meterValueDb(), 0.0f);
        feedConstant(engine, level, 1);
        const float gi = std::pow(10.0f, FetFeedbackEngine::inputDbForKnob(30.0f) / 20.0f);
        const float ratio = FetFeedbackEngine::ratioForIndex(FetFeedbackRatio(c.ratioIndex));
        const float x = 20.0f * std::log10(gi * level) + 24.0f;
        const float k = FetFeedbackEngine::attackCoefficientFor(c.attackKnob, ratio, kSampleRate);
        EXPECT_NEAR(-engine.meterValueDb(), k * (ratio - 1.0f) * x, 1e-4f) << c.ratioIndex << " " << c.attackKnob;
    }
}

TEST(FetFeedbackEngine, ReleaseLengthensFourPercentPerDbOfReduction)
{
    FetFeedbackEngine engine;
    const auto p = panel<FetFeedbackEngine>({ 48, 7, 4, 3, 12 });
    engine.prepare(p, kSampleRate);
    feedConstant(engine, 0.5f, 4800); // 30 dB
    ASSERT_EQ(engine.meterValueDb(), -30.0f);
    const double releaseMs = FetFeedbackEngine::releaseMsForKnob(4.0f);
    // In silence t = 0 and gr shrinks by (1 - k) per sample; read the time constant over 1 ms.
    double previous = -engine.meterValueDb();
    bool checkedDeep = false, checkedShallow = false;
    for (int block = 0; block < 2000 && ! (checkedDeep && checkedShallow); ++block)
    {
        feedConstant(engine, 0.0f, 48);
        const double now = -engine.meterValueDb();
        const double measuredMs = -1.0 / std::log(now / previous);
        const double depth = std::sqrt(now * previous);
        const double expectedMs = (depth * 0.04 + 1.0) * releaseMs;
        if ((! checkedDeep && depth < 25.0) || (! checkedShallow && depth < 5.0))
        {
            // The depth changes within the 1 ms window: 0.5 %.
            EXPECT_NEAR(measuredMs, expectedMs, 5e-3 * expectedMs) << depth;
            (depth < 5.0 ? checkedShallow : checkedDeep) = true;
        }
        previous = now;
    }
    EXPECT_TRUE(checkedDeep && checkedShallow);
}

//==============================================================================
// Saturation

TEST(FetFeedbackEngine, InputGainAboveUnityBendsThePositiveHalfMoreThanTheNegative)
{
    // Input knob 48 (+18.86 dB) on a sine quiet enough to stay under the knee: only the gains and
    // the saturation act, with s = 1 + 0.012 * 18.86.
    const float amplitude = 0.004f;
    FetFeedbackEngine engine;
    engine.prepare(panel<FetFeedbackEngine>({ 48, 4, 4, 0, 24 }), kSampleRate);
    auto s = sine(4800, 1000.0, kSampleRate, amplitude); // exact sample peaks at +-amplitude
    runInChunks(engine, s);
    ASSERT_EQ(engine.meterValueDb(), 0.0f);
    const double y = (1.0 + 0.012 * 18.86) * dbToGain(19.4 - 1.0) * dbToGain(18.86) * amplitude;
    double positive = 0.0, negative = 0.0;
    for (float v : s.left)
    {
        positive = std::max(positive, double(v));
        negative = std::min(negative, double(v));
    }
    EXPECT_NEAR(positive, y / (1.0 + 0.35 * y), 1e-5 * y);
    EXPECT_NEAR(negative, -y / (1.0 + 0.14 * y), 1e-5 * y);
}

TEST(FetFeedbackEngine, InputGainAtOrBelowUnityHasNoSaturation)
{
    const auto p = panel<FetFeedbackEngine>({ 0, 4, 4, 0, 24 }); // -21.71 dB in
    FetFeedbackEngine engine;
    engine.prepare(p, kSampleRate);
    const auto input = sine(4800, 1000.0, kSampleRate, 0.5f);
    auto s = input;
    runInChunks(engine, s);
    ASSERT_EQ(engine.meterValueDb(), 0.0f); // 0.041 peak stays under -26 dB
    const float gi = std::pow(10.0f, -21.71f / 20.0f);
    const float go = std::pow(10.0f, (19.4f - 1.0f) / 20.0f);
    for (size_t i = 0; i < s.size(); ++i)
        ASSERT_NEAR(s.left[i], go * (gi * input.left[i]), 1e-6f * std::fabs(s.left[i])) << i;
}

//==============================================================================
// Protection

TEST(FetFeedbackEngine, SilenceInGivesSilenceOutAndReleasesToZero)
{
    FetFeedbackEngine engine;
    engine.prepare(panel<FetFeedbackEngine>({ 48, 7, 7, 3, 24 }, 200), kSampleRate);
    feedConstant(engine, 0.5f, 4800);
    ASSERT_LT(engine.meterValueDb(), -20.0f);
    auto s = silence(96000);
    runInChunks(engine, s);
    EXPECT_EQ(peak(s.left), 0.0f);
    EXPECT_EQ(peak(s.right), 0.0f);
    EXPECT_GT(engine.meterValueDb(), -1e-3f); // 2 s of a ~25 ms release
}

TEST(FetFeedbackEngine, HotInputStaysFiniteAndWithinFour)
{
    for (const float ratio : { 0.0f, 3.0f })
    {
        FetFeedbackEngine engine;
        engine.prepare(panel<FetFeedbackEngine>({ 48, 1, 1, ratio, 24 }, 200), kSampleRate);
        auto s = drumBursts(48000, kSampleRate, 12000, 8.0f);
        runInChunks(engine, s);
        EXPECT_TRUE(allFinite(s.left) && allFinite(s.right));
        EXPECT_LE(peak(s.left), 4.0f);
        EXPECT_LE(peak(s.right), 4.0f);
        EXPECT_GE(engine.meterValueDb(), -30.0f);
    }
}

//==============================================================================
// Reference model

TEST(FetFeedbackEngine, MatchesReferenceModelSampleBySampleOnDrumHits)
{
    struct Setting
    {
        const char* name;
        FetFeedbackParams start;
        FetFeedbackParams later;
    };
    const Setting settings[] = {
        { "defaults then Snare Crack", panel<FetFeedbackEngine>({ 30, 1.6f, 1.8f, 0, 13 }),
          panel<FetFeedbackEngine>({ 34, 2.5f, 6, 1, 16.1f }) },
        { "Room Explode then narrow", panel<FetFeedbackEngine>({ 44, 7, 7, 3, 16.6f }),
          panel<FetFeedbackEngine>({ 44, 7, 7, 3, 16.6f }, 30) },
        { "Vocal Limit then quiet input", panel<FetFeedbackEngine>({ 36, 5, 4, 2, 17.1f }, 140),
          panel<FetFeedbackEngine>({ 8, 1, 1, 2, 20 }, 140) },
    };
    for (const Setting& setting : settings)
    {
        FetFeedbackEngine engine;
        engine.prepare(setting.start, kSampleRate);
        FetFeedbackModel model;
        model.prepare(setting.start);
        SCOPED_TRACE(setting.name);
        ASSERT_NO_FATAL_FAILURE(engine_test::expectMatchesModel(
            engine, [&](float* l, float* r, int n) { model.process(l, r, n); },
            drumBursts(48000, kSampleRate, 9000, 0.9f),
            engine_test::ModelComparison { .handOverAt = 24000,
                                           .handOver = engine_test::bothTake(engine, model, setting.later) },
            engine_test::RelativePlusAbsolute { 1e-5f, 1e-7f }));
        EXPECT_NEAR(engine.meterValueDb(), -model.grDb, 1e-4f) << setting.name;
    }
}
} // namespace brm
