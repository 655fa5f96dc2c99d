#include "engines/FetSnapEngine.h"
#include "support/EnginePanel.h"
#include "support/EngineTestSupport.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <utility>

namespace brm
{
using namespace test_signals;

namespace
{
using engine_test::panel;
using engine_test::setChoice;

constexpr double kSampleRate = 48000.0;

float dbToGain(float db) { return std::pow(10.0f, db / 20.0f); }

/** Amplitude of harmonic h of a 1 kHz fundamental over a whole number of cycles. */
double harmonicAmplitude(const std::vector<float>& x, size_t from, size_t count, int h)
{
    return engine_test::toneAmplitude(x, from, count, 1000.0 * h, kSampleRate);
}

//==============================================================================
// Reference model: the per-sample algorithm written out step by step, scalar and in float.
// A refactoring oracle, not an independent check: it shares the engine's constants and
// primitives, so a constant changed in both still agrees. The hand-worked tables in this file
// pin the numbers themselves.

// Offset rule; a step that stalls short of the target snaps too.
using ModelSmoother = engine_test::ModelOffsetSmoother;

struct FetSnapModel
{
    float fs = 48000.0f;
    ModelSmoother inputGain, outputGain, colour, width, threshold, slope, knee;
    float colourBoost = 1, attackCoef = 0, releaseCoef = 0, grDb = 0, msL = 0, msR = 0, colourCoef = 0;

    void set(const FetSnapParams& p)
    {
        static const float table[5][6] = {
            { 0.75f, 6, -10, 1, 1, 1 },
            { 0.875f, 4, -6, 1, 1, 1 },
            { 0.9166667f, 3, -5, 1, 1, 1 },
            { 0.95f, 2, -3.5f, 1, 1, 1 },
            { 0.95f, 6, -5.5f, 1.6f, 2.5f, 0.6f },
        };
        const float* row = table[std::clamp(int(p.ratioIndex), 0, 4)];
        inputGain.target = std::exp(std::clamp(p.inputGainDb, -24.0f, 48.0f) * std::log(10.0f) / 20.0f);
        outputGain.target = std::exp(std::clamp(p.outputGainDb, -60.0f, 24.0f) * std::log(10.0f) / 20.0f);
        colour.target = std::clamp(p.colour, 0.0f, 1.0f);
        width.target = std::clamp(p.width, 0.0f, 2.0f);
        slope.target = row[0];
        knee.target = row[1];
        threshold.target = row[2];
        colourBoost = row[3];
        const float A = std::clamp(p.attackMs, 0.005f, 10.0f);
        const float Rl = std::clamp(p.releaseMs, 10.0f, 5000.0f);
        attackCoef = row[4] * A <= 0 ? 0.0f : std::exp(-1000.0f / (row[4] * A * fs));
        releaseCoef = row[5] * Rl <= 0 ? 0.0f : std::exp(-1000.0f / (row[5] * Rl * fs));
    }

    void prepare(const FetSnapParams& p)
    {
        const float c = std::exp(-1000.0f / (fs * 20.0f));
        for (auto* s : { &inputGain, &outputGain, &colour, &width, &threshold, &slope, &knee })
            s->coefficient = c;
        colourCoef = std::exp(-1000.0f / (fs * 16.0f));
        set(p);
        for (auto* s : { &inputGain, &outputGain, &colour, &width, &threshold, &slope, &knee })
            s->current = s->target;
    }

    void process(float* left, float* right, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            float L = left[i], R = right[i];
            const float g = inputGain.step();
            if (g != 1.0f)
            {
                L = g * L;
                R = g * R;
            }
            const float levelDb = 20.0f * std::log10(std::max(std::max(std::fabs(L), std::fabs(R)), 1e-15f));
            const float W = knee.step();
            const float s = slope.step();
            const float over = levelDb - threshold.step();
            float target = 0.0f;
            if (W > 0 && -W < 2 * over && 2 * over < W)
                target = -s * ((over + W / 2) * (over + W / 2)) / (2 * W);
            else if (over > 0)
                target = -s * over;
            if (target < grDb)
                grDb = target + (grDb - target) * attackCoef;
            else
                grDb = target + (grDb - target) * releaseCoef;
            if (std::fabs(grDb - target) < 1e-5f)
                grDb = target;
            if (grDb != 0.0f)
            {
                const float gain = std::exp(grDb * std::log(10.0f) / 20.0f);
                L *= gain;
                R *= gain;
            }
            const float k = colour.step();
            if (k > 0)
            {
                for (auto [x, ms] : { std::pair<float*, float*> { &L, &msL }, std::pair<float*, float*> { &R, &msR } })
                {
                    const float sq = *x * *x;
                    *ms = sq + (*ms - sq) * colourCoef + 1e-30f;
                    *x = *x + ((sq - *ms) * 0.12f - *x * 0.04f * sq / (0.25f * sq + 1.0f)) * (k * colourBoost);
                }
            }
            const float go = outputGain.step();
            if (go != 1.0f)
            {
                L *= go;
                R *= go;
            }
            const float w = width.step();
            engine_test::modelWidth(L, R, w);
            L = engine_test::modelSoftLimit(L, 2.0f, 2.0f);
            R = engine_test::modelSoftLimit(R, 2.0f, 2.0f);
            left[i] = L;
            right[i] = R;
        }
    }
};
} // namespace

//==============================================================================
// Calibration

TEST(FetSnapEngine, PanelControlsFollowTheirCalibrationTables)
{
    enum Curve
    {
        Input,
        Output,
        Attack,
        Release
    };
    struct Case
    {
        Curve curve;
        float control;
        float expected;
        float tolerance;
    };
    const Case cases[] = {
        // Every point of every table, exactly.
        { Input, -48, -10.4f, 0 },
        { Input, -36, 4.05926f, 0 },
        { Input, -30, 11.2889f, 0 },
        { Input, -24, 16.8889f, 0 },
        { Input, -18, 24.8964f, 0 },
        { Input, -12, 29.3037f, 0 },
        { Input, -6, 35.7926f, 0 },
        { Input, 0, 36.5333f, 0 },
        { Output, -48, -51.2963f, 0 },
        { Output, -30, -22.0741f, 0 },
        { Output, -24, -12.3333f, 0 },
        { Output, -18, -4.73998f, 0 },
        { Output, -12, 2.14815f, 0 },
        { Output, -6, 6.44444f, 0 },
        { Output, 0, 10.7407f, 0 },
        { Attack, 1, 0.4512f, 0 },
        { Attack, 2.5f, 0.365373f, 0 },
        { Attack, 5.5f, 0.246114f, 0 },
        { Attack, 7, 0.151199f, 0 },
        { Release, 1, 2864, 0 },
        { Release, 2.5f, 2468.85f, 0 },
        { Release, 5.5f, 1121.92f, 0 },
        { Release, 7, 293.079f, 0 },
        // Between points: linear in the control value (float rounding of the blend).
        { Input, -33, (4.05926f + 11.2889f) / 2, 1e-5f },
        { Input, -3, (35.7926f + 36.5333f) / 2, 1e-5f },
        { Output, -39, (-51.2963f - 22.0741f) / 2, 1e-5f },
        { Output, -20, -12.3333f + (4.0f / 6.0f) * (-4.73998f + 12.3333f), 1e-5f },
        { Attack, 4, (0.365373f + 0.246114f) / 2, 1e-7f },
        { Release, 4, (2468.85f + 1121.92f) / 2, 1e-3f },
        { Release, 6.25f, (1121.92f + 293.079f) / 2, 1e-3f },
        // Outside the tables the end values hold.
        { Input, -60, -10.4f, 0 },
        { Input, 6, 36.5333f, 0 },
        { Output, -70, -51.2963f, 0 },
        { Output, 3, 10.7407f, 0 },
        { Attack, 0, 0.4512f, 0 },
        { Attack, 9, 0.151199f, 0 },
        { Release, 0.5f, 2864, 0 },
        { Release, 8, 293.079f, 0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "curve " << int(c.curve) << " control " << c.control);
        FetSnapParams p;
        switch (c.curve)
        {
            case Input:
                p = panel<FetSnapEngine>({ c.control, 3, 4, 0, -18, 0 });
                EXPECT_NEAR(p.inputGainDb, c.expected, c.tolerance);
                break;
            case Output:
                p = panel<FetSnapEngine>({ -30, 3, 4, 0, c.control, 0 });
                EXPECT_NEAR(p.outputGainDb, c.expected, c.tolerance);
                break;
            case Attack:
                p = panel<FetSnapEngine>({ -30, c.control, 4, 0, -18, 0 });
                EXPECT_NEAR(p.attackMs, c.expected, c.tolerance);
                break;
            case Release:
                p = panel<FetSnapEngine>({ -30, 3, c.control, 0, -18, 0 });
                EXPECT_NEAR(p.releaseMs, c.expected, c.tolerance);
                break;
        }
    }
    const auto p = panel<FetSnapEngine>({ -30, 3, 4, 4.9f, -18, 71 }, 150);
    EXPECT_EQ(int(p.ratioIndex), 4);
    EXPECT_FLOAT_EQ(p.colour, 0.71f);
    EXPECT_FLOAT_EQ(p.width, 1.5f);
}

//==============================================================================
// Gain computer and ballistics

TEST(FetSnapEngine, GainComputerFollowsEachRatioSettingsKnee)
{
    struct Case
    {
        int ratioIndex;
        float levelDb;
        float expected;
    };
    const Case cases[] = {
        { 0, 0.0f, -0.75f * 10.0f },              // 4:1, 10 dB over -10 dB
        { 0, -10.0f, -0.75f * 9.0f / 12.0f },     // at threshold: half the 6 dB knee
        { 0, -7.0f, -0.75f * 3.0f },              // knee top meets the line
        { 0, -13.0f, 0.0f },                      // knee bottom
        { 1, -2.0f, -0.875f * 4.0f },             // 8:1, -6 dB, 4 dB knee
        { 2, -5.0f, -0.9166667f * 2.25f / 6.0f }, // 12:1 at its threshold
        { 3, 0.0f, -0.95f * 3.5f },               // 20:1, 2 dB knee, -3.5 dB
        { 4, 4.5f, -0.95f * 10.0f },              // All: -5.5 dB with a 6 dB knee
        { 4, -5.5f, -0.95f * 9.0f / 12.0f },
    };
    for (const Case& c : cases)
    {
        const auto& setting = FetSnapEngine::ratioSetting(FetSnapRatio(c.ratioIndex));
        EXPECT_NEAR(FetSnapEngine::gainComputerDb(c.levelDb - setting.thresholdDb, setting.slope, setting.kneeDb),
                    c.expected, 1e-5f)
            << c.ratioIndex << " at " << c.levelDb;
    }
    EXPECT_EQ(FetSnapEngine::gainComputerDb(0.0f, 0.95f, 0.0f), 0.0f) << "no knee: nothing at the threshold";
    EXPECT_EQ(&FetSnapEngine::ratioSetting(FetSnapRatio(9)), &FetSnapEngine::ratioSetting(FetSnapRatio::all));
    EXPECT_EQ(&FetSnapEngine::ratioSetting(FetSnapRatio(-1)), &FetSnapEngine::ratioSetting(FetSnapRatio::ratio4));
}

TEST(FetSnapEngine, SteadyLevelsSettleOnHandWorkedReductions)
{
    // Worked by hand from the ratio settings (slope, knee, threshold): over = level - threshold;
    // inside the knee the reduction is slope * (over + knee / 2)^2 / (2 knee), above it slope * over.
    struct Case
    {
        int ratioIndex;
        float levelDb;
        float expectedDb;
    };
    const Case cases[] = {
        { 0, 0.0f, -7.5f },       // 4:1: 0.75 * 10
        { 0, -10.0f, -0.5625f },  // at threshold: 0.75 * 3^2 / 12
        { 1, 0.0f, -5.25f },      // 8:1: 0.875 * 6
        { 2, 0.0f, -4.5833335f }, // 12:1: 0.9166667 * 5
        { 3, 0.0f, -3.325f },     // 20:1: 0.95 * 3.5
        { 4, 0.0f, -5.225f },     // All: 0.95 * 5.5
        { 4, -10.0f, 0.0f },      // All: 4.5 dB under -5.5 dB, below its 6 dB knee
    };
    for (const Case& c : cases)
    {
        FetSnapParams p = panel<FetSnapEngine>({ -30, 1, 7, float(c.ratioIndex), -18, 0 });
        p.inputGainDb = 0.0f;
        p.outputGainDb = 0.0f;
        const auto settled = engine_test::settleOn<FetSnapEngine>(
            p, kSampleRate, { .samples = 24000, .startDb = c.levelDb, .frequency = 0.0 });
        // Float dB arithmetic and the settle rule: 1e-4 dB.
        EXPECT_NEAR(settled.meterDb, c.expectedDb, 1e-4f) << c.ratioIndex << " at " << c.levelDb;
        const float level = std::pow(10.0f, c.levelDb / 20.0f);
        EXPECT_NEAR(settled.out.left.back(), level * std::pow(10.0f, c.expectedDb / 20.0f), 2e-5f * level)
            << c.ratioIndex;
    }
}

namespace
{
struct MeasuredTimes
{
    double attackMs;
    double releaseMs;
    float settledDb;
};

/** Drives a constant level 20 dB over the threshold, then silence, and reads the attack and
    release time constants from the geometric steps of the meter. */
MeasuredTimes measureTimes(int ratioIndex, float attackMs, float releaseMs)
{
    FetSnapParams p;
    p.inputGainDb = 0.0f; // unity: the record's level reaches the detector unchanged
    p.outputGainDb = 0.0f;
    p.colour = 0.0f;
    setChoice(p.ratioIndex, ratioIndex);
    p.attackMs = attackMs;
    p.releaseMs = releaseMs;
    FetSnapEngine engine;
    engine.prepare(p, kSampleRate);
    const float level = std::pow(10.0f,
                                 (FetSnapEngine::ratioSetting(FetSnapRatio(ratioIndex)).thresholdDb + 20.0f) / 20.0f);
    const float target = -FetSnapEngine::ratioSetting(FetSnapRatio(ratioIndex)).slope * 20.0f;

    auto stepOnce = [&](float x) {
        float l = x, r = x;
        engine.process(&l, &r, 1);
        return double(engine.meterValueDb());
    };
    const double g1 = stepOnce(level);
    const double g2 = stepOnce(level);
    const double attackStep = (g2 - target) / (g1 - target);
    for (int i = 0; i < 48000; ++i)
        stepOnce(level);
    const float settledDb = engine.meterValueDb();
    // Read the release over 10 ms: one step of a 5 s release is below float resolution.
    const int releaseSpan = 480;
    const double r1 = stepOnce(0.0f);
    double rLast = r1;
    for (int i = 0; i < releaseSpan; ++i)
        rLast = stepOnce(0.0f);
    const double releaseStep = std::pow(rLast / r1, 1.0 / releaseSpan);
    const double toMs = -1000.0 / kSampleRate;
    return { toMs / std::log(attackStep), toMs / std::log(releaseStep), settledDb };
}
} // namespace

TEST(FetSnapEngine, AllSettingStretchesAttackAndShortensReleaseAroundItsOwnCurve)
{
    const float attackMs = FetSnapEngine::attackMsForControl(1.0f);   // 0.4512 ms
    const float releaseMs = FetSnapEngine::releaseMsForControl(7.0f); // 293.079 ms
    struct Case
    {
        int ratioIndex;
        double attackFactor;
        double releaseFactor;
    };
    for (const Case c : { Case { 3, 1.0, 1.0 }, Case { 0, 1.0, 1.0 }, Case { 4, 2.5, 0.6 } })
    {
        const auto measured = measureTimes(c.ratioIndex, attackMs, releaseMs);
        // Time constants read back from float steps of the meter: 0.2 %.
        EXPECT_NEAR(measured.attackMs, c.attackFactor * attackMs, 2e-3 * c.attackFactor * attackMs) << c.ratioIndex;
        EXPECT_NEAR(measured.releaseMs, c.releaseFactor * releaseMs, 2e-3 * c.releaseFactor * releaseMs)
            << c.ratioIndex;
        EXPECT_NEAR(measured.settledDb, -FetSnapEngine::ratioSetting(FetSnapRatio(c.ratioIndex)).slope * 20.0f, 1e-4f);
    }
}

TEST(FetSnapEngine, TimesAreClampedBeforeTheyBecomeCoefficients)
{
    // Attack 0.005..10 ms and release 10..5000 ms: values outside act as the limits.
    const auto tiny = measureTimes(0, 1e-6f, 1.0f);
    EXPECT_NEAR(tiny.releaseMs, 10.0, 0.02);
    const auto huge = measureTimes(0, 50.0f, 1e5f);
    EXPECT_NEAR(huge.attackMs, 10.0, 0.02);
    // 1 - k is 4.2e-6 at 5 s, on a float grid of 6e-8 below 1: the coefficient itself is 1.4 % off.
    EXPECT_NEAR(huge.releaseMs, 5000.0, 0.015 * 5000.0);
}

TEST(FetSnapEngine, LowInputKeepsTheLevelUnderThresholdSoOnlyTheGainsAct)
{
    // Input control -48 gives -10.4 dB; a -20 dBFS sine then peaks at -30.4 dB against -10 dB.
    const auto p = panel<FetSnapEngine>({ -48, 3, 4, 0, -18, 0 });
    FetSnapEngine engine;
    engine.prepare(p, kSampleRate);
    const auto input = sine(4800, 1000.0, kSampleRate, 0.1f);
    auto s = input;
    runInChunks(engine, s);
    const float gi = std::exp(p.inputGainDb * 0.11512925f);
    const float go = std::exp(p.outputGainDb * 0.11512925f);
    for (size_t i = 0; i < s.size(); ++i)
        ASSERT_NEAR(s.left[i], input.left[i] * gi * go, 1e-6f * std::fabs(input.left[i]) + 1e-9f) << i;
    EXPECT_EQ(engine.meterValueDb(), 0.0f);
}

//==============================================================================
// Colour

TEST(FetSnapEngine, ColourAddsSecondHarmonicFromTheSquareAndThirdFromTheCubic)
{
    // A full-scale 1 kHz sine at input control -48 (x 0.302). Under "All" (-5.5 dB threshold,
    // 6 dB knee) it sits 4.9 dB under the knee: no gain change, the colour stage alone bends it.
    // Under 4:1 it sits in the knee: a nearly constant -0.4 dB.
    struct Case
    {
        int ratioIndex;
        float boost;
    };
    for (const Case c : { Case { 4, 1.6f }, Case { 0, 1.0f } })
    {
        auto render = [&](float colourPercent) {
            FetSnapEngine engine;
            engine.prepare(panel<FetSnapEngine>({ -48, 3, 4, float(c.ratioIndex), 0, colourPercent }), kSampleRate);
            auto s = sine(72000, 1000.0, kSampleRate, 1.0f);
            runInChunks(engine, s);
            return s;
        };
        const auto clean = render(0.0f);
        const auto coloured = render(100.0f);
        const size_t from = 24000, count = 48000;
        const double outputGain = dbToGain(10.7407f);
        const double a = harmonicAmplitude(clean.left, from, count, 1) / outputGain; // into the colour stage

        const double h1 = harmonicAmplitude(coloured.left, from, count, 1);
        const double h2 = harmonicAmplitude(coloured.left, from, count, 2);
        const double h3 = harmonicAmplitude(coloured.left, from, count, 3);
        // (x^2 - mean) * 0.12: the square's 2f part a^2 / 2 gives H2 / H1 = 0.06 a k boost.
        // The 16 ms mean follows 2 kHz only by ~0.5 %.
        EXPECT_NEAR(h2 / h1, 0.06 * a * c.boost, 0.02 * 0.06 * a * c.boost) << c.ratioIndex;
        // -0.04 x^3 / (0.25 x^2 + 1): x^3 holds a^3 / 4 of 3f, so H3 / H1 = 0.01 a^2 k boost,
        // lowered by the x^5 term of the denominator by ~0.25 * 5 / 4 * a^2 (2.8 %).
        EXPECT_NEAR(h3 / h1, 0.01 * a * a * c.boost, 0.05 * 0.01 * a * a * c.boost) << c.ratioIndex;

        // Without colour neither harmonic is there (the long release holds the gain still).
        const double cleanH1 = harmonicAmplitude(clean.left, from, count, 1);
        EXPECT_LT(harmonicAmplitude(clean.left, from, count, 2) / cleanH1, 1e-5) << c.ratioIndex;
        EXPECT_LT(harmonicAmplitude(clean.left, from, count, 3) / cleanH1, 0.02 * 0.01 * a * a * c.boost)
            << c.ratioIndex;
    }
}

//==============================================================================
// Protection

//==============================================================================
// Settled runs

namespace
{
/** Loud hits that compress and release, quiet hits around the knee's lower edge, a sine rising
    through it float by float in dB, silence where the reduction settles on exactly 0 dB and the
    colour means live on their offset, then a sine rising from -260 dB, whose squares pass the
    level where the offset starts to round away. The right channel is a different mix, so the
    width and the stereo peak both matter. */
Stereo boundaryWalk()
{
    Stereo s(0);
    const auto append = [&s](const Stereo& part) {
        s.left.insert(s.left.end(), part.left.begin(), part.left.end());
        s.right.insert(s.right.end(), part.right.begin(), part.right.end());
    };
    append(drumBursts(8000, kSampleRate, 2000, 0.9f));
    append(drumBursts(8000, kSampleRate, 3000, 0.06f));
    append(engine_test::sineRampingInDb(8000, 1000.0, kSampleRate, -40.0, 150.0));
    append(silence(48000)); // 60 time constants of the colour means: down to their offset
    append(engine_test::sineRampingInDb(8000, 1000.0, kSampleRate, -260.0, 600.0));
    for (size_t i = 0; i < s.size(); ++i)
        s.right[i] = i % 3 == 0 ? -0.5f * s.right[i] : 0.8f * s.left[i];
    return s;
}

/** The engine's output and meter in calls of `chunk` samples, as engine_test::renderInCalls. */
std::pair<Stereo, std::vector<float>> renderInCalls(const FetSnapParams& first, const FetSnapParams& later,
                                                    size_t handOverAt, const Stereo& s, int chunk)
{
    FetSnapEngine engine;
    engine.prepare(first, kSampleRate);
    return engine_test::renderInCalls(engine, later, handOverAt, s, chunk);
}
} // namespace

TEST(FetSnapEngine, SettledRunsGiveTheBitsOfThePerSampleFormula)
{
    // Once the smoothers rest, a call runs stage by stage over the whole run, skipping work
    // whose result cannot change (a peak under the knee, a colour offset that rounds away).
    // Every call length must give, bit for bit, the formula done sample after sample as the
    // reference model does it: across a settings change (which glides, then rests within a
    // call), odd lengths and calls longer than 32 samples.
    struct Setting
    {
        const char* name;
        FetSnapParams first;
        FetSnapParams later;
    };
    const Setting settings[] = {
        { "defaults then All In", panel<FetSnapEngine>({ -30, 3, 4, 0, -18, 71 }),
          panel<FetSnapEngine>({ -6, 7, 7, 4, -18, 71 }) },
        { "Room smash wide, then colour off narrow", panel<FetSnapEngine>({ -11.4f, 1, 7, 4, -25, 71 }, 160),
          panel<FetSnapEngine>({ -11.4f, 1, 7, 4, -25, 0 }, 40) },
        { "under the threshold, then hot into the soft clip", panel<FetSnapEngine>({ -48, 3, 4, 0, -18, 0 }),
          panel<FetSnapEngine>({ -12, 7, 1, 3, 0, 100 }) },
    };
    const Stereo in = boundaryWalk();
    constexpr size_t kHandOverAt = 32 * 7 * 45; // a call boundary for every length below
    for (const Setting& setting : settings)
    {
        SCOPED_TRACE(setting.name);
        FetSnapModel model;
        model.prepare(setting.first);
        const auto expected = engine_test::modelOneSampleAtATime(model, setting.later, kHandOverAt, in);
        for (int chunk : { 1, 32, 7, 45 })
        {
            ASSERT_NO_FATAL_FAILURE(engine_test::expectSameBitsAtCallEnds(
                renderInCalls(setting.first, setting.later, kHandOverAt, in, chunk), expected, chunk));
        }
    }
}

//==============================================================================
// Reference model

TEST(FetSnapEngine, MatchesReferenceModelSampleBySampleOnDrumHits)
{
    struct Setting
    {
        const char* name;
        FetSnapParams start;
        FetSnapParams later;
    };
    const Setting settings[] = {
        { "defaults then 8:1", panel<FetSnapEngine>({ -30, 3, 4, 0, -18, 71 }),
          panel<FetSnapEngine>({ -20.2f, 1, 7, 1, -22.2f, 71 }) },
        { "All In then 20:1", panel<FetSnapEngine>({ -6, 7, 7, 4, -18, 71 }),
          panel<FetSnapEngine>({ -6, 7, 7, 3, -18, 71 }) },
        { "Room smash, wide, colour off", panel<FetSnapEngine>({ -11.4f, 1, 7, 4, -25, 71 }, 160),
          panel<FetSnapEngine>({ -11.4f, 1, 7, 4, -25, 0 }, 40) },
    };
    for (const Setting& setting : settings)
    {
        FetSnapEngine engine;
        engine.prepare(setting.start, kSampleRate);
        FetSnapModel model;
        model.prepare(setting.start);
        SCOPED_TRACE(setting.name);
        ASSERT_NO_FATAL_FAILURE(engine_test::expectMatchesModel(
            engine, [&](float* l, float* r, int n) { model.process(l, r, n); },
            drumBursts(48000, kSampleRate, 9000, 0.9f),
            engine_test::ModelComparison { .handOverAt = 24000,
                                           .handOver = engine_test::bothTake(engine, model, setting.later) },
            engine_test::RelativePlusAbsolute { 1e-5f, 1e-7f }));
        EXPECT_NEAR(engine.meterValueDb(), model.grDb, 1e-4f) << setting.name;
    }
}
} // namespace brm
