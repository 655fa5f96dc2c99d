#include "engines/SustainerEngine.h"
#include "support/EngineTestSupport.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace brm
{
namespace
{
using test_signals::Stereo;

constexpr double kRate = 48000.0;

SustainerParams makeRecord(float amount, float thresholdDb, float maxGainDb, float floorDb, float attackMs = 20.0f,
                           float releaseMs = 300.0f, float width = 1.0f)
{
    SustainerParams p;
    p.amount = amount;
    p.thresholdDb = thresholdDb;
    p.attackMs = attackMs;
    p.releaseMs = releaseMs;
    p.maxGainDb = maxGainDb;
    p.floorDb = floorDb;
    p.width = width;
    return p;
}

float dbToAmplitude(float db) { return std::pow(10.0f, db / 20.0f); }

using engine_test::delayedWithWidth;

/** The steady boost on a 1 kHz sine, whose samples reach its peak exactly every period. */
float steadyBoostDb(const SustainerParams& record, float levelDb)
{
    return engine_test::settleOn<SustainerEngine>(record, kRate,
                                                  { .samples = 48000, .startDb = levelDb, .frequency = 1000.0 })
        .meterDb;
}
} // namespace

TEST(SustainerEngine, AmountZeroIsAnIdentityApartFromWidthAndDelay)
{
    struct Case
    {
        float width;
        int delay;
    };
    for (const Case c : { Case { 1.0f, 0 }, Case { 0.5f, 0 }, Case { 1.0f, 96 } })
    {
        SustainerEngine engine;
        engine.prepare(makeRecord(0.0f, -30.0f, 12.0f, -90.0f, 20.0f, 300.0f, c.width), kRate);
        engine.lookahead.setDelay(c.delay);
        const Stereo in = test_signals::drumBursts(48000, kRate, 9000, 0.3f);
        Stereo out = in;
        const auto trace = engine_test::meterTrace(engine, out);
        const Stereo expected = delayedWithWidth(in, c.delay, c.width);
        EXPECT_EQ(out.left, expected.left) << c.width << " " << c.delay;
        EXPECT_EQ(out.right, expected.right) << c.width << " " << c.delay;
        EXPECT_EQ(*std::max_element(trace.begin(), trace.end()), 0.0f);
    }

    // Turning the amount down glides the depth to exactly 0, and the gain to exactly 1.
    SustainerEngine engine;
    engine.prepare(makeRecord(1.0f, -30.0f, 12.0f, -90.0f, 20.0f, 30.0f), kRate);
    Stereo boosted = test_signals::drumBursts(24000, kRate, 9000, 0.3f);
    const auto boostedTrace = engine_test::meterTrace(engine, boosted);
    EXPECT_GT(*std::max_element(boostedTrace.begin(), boostedTrace.end()), 1.0f);
    engine.setParameters(makeRecord(0.0f, -30.0f, 12.0f, -90.0f, 20.0f, 30.0f));
    Stereo gliding = test_signals::drumBursts(48000, kRate, 9000, 0.3f);
    test_signals::runInChunks(engine, gliding);
    const Stereo in = test_signals::drumBursts(9600, kRate, 9000, 0.3f);
    Stereo out = in;
    test_signals::runInChunks(engine, out);
    EXPECT_EQ(out.left, in.left);
    EXPECT_EQ(engine.meterValueDb(), 0.0f);
}

TEST(SustainerEngine, WantedBoostFollowsTheDepthKneeAndMaxGain)
{
    // Threshold -30 dB, amount 100 % (depth 0.75), max gain 12 dB; the floor is low enough
    // that its weight is 1.
    struct Case
    {
        float levelDb;
        float floorDb;
        float expectedDb;
    };
    const Case cases[] = {
        { -42.0f, -60.0f, 9.0f },                               // 0.75 * 12, exactly where the bend starts
        { -46.0f, -60.0f, 11.25f },                             // raw 12 dB bent to 11.25
        { -50.0f, -90.0f, 12.0f },                              // raw 15 dB and more give the max gain
        { -60.0f, -90.0f, 12.0f },   { -33.0f, -60.0f, 2.25f }, // 3 dB below the threshold: the knee's lower edge
        { -30.0f, -60.0f, 0.5625f },                            // in the knee: 0.75 * 9 / 12
        { -27.0f, -60.0f, 0.0f },                               // 3 dB above: none
        { -10.0f, -60.0f, 0.0f },
    };
    for (const Case c : cases)
        EXPECT_NEAR(SustainerEngine::wantedBoostDb(c.levelDb, 0.75f, -30.0f, 12.0f, c.floorDb), c.expectedDb, 1e-5f)
            << c.levelDb;

    // The same on steady tones through the engine (the level settles within 1e-3 dB).
    const auto record = makeRecord(1.0f, -30.0f, 12.0f, -60.0f);
    EXPECT_NEAR(steadyBoostDb(record, -42.0f), 9.0f, 2e-3f);
    EXPECT_NEAR(steadyBoostDb(record, -46.0f), 11.25f, 2e-3f);
    EXPECT_NEAR(steadyBoostDb(makeRecord(1.0f, -30.0f, 12.0f, -90.0f), -52.0f), 12.0f, 2e-3f);
    // A max gain of 0 means no boost at all.
    EXPECT_EQ(steadyBoostDb(makeRecord(1.0f, -30.0f, 0.0f, -60.0f), -50.0f), 0.0f);
}

TEST(SustainerEngine, BoostFadesInOverTheTwelveDbAboveTheFloor)
{
    // Floor -60 dB, threshold -30 dB, depth 0.75, max gain 30 dB (no bend below 27 dB).
    struct Case
    {
        float levelDb;
        float weight;
    };
    for (const Case c : { Case { -48.0f, 1.0f }, Case { -54.0f, 0.5f }, Case { -57.0f, 0.15625f },
                          Case { -60.0f, 0.0f }, Case { -70.0f, 0.0f } })
    {
        const float raw = 0.75f * (-30.0f - c.levelDb);
        EXPECT_NEAR(SustainerEngine::wantedBoostDb(c.levelDb, 0.75f, -30.0f, 30.0f, -60.0f), c.weight * raw, 1e-5f)
            << c.levelDb;
    }
    const auto record = makeRecord(1.0f, -30.0f, 30.0f, -60.0f);
    EXPECT_NEAR(steadyBoostDb(record, -54.0f), 9.0f, 2e-3f); // 6 dB above the floor: half of 18 dB
    EXPECT_EQ(steadyBoostDb(record, -66.0f), 0.0f);
}

TEST(SustainerEngine, FastPeakHoldsALoudHitAfterAQuietPassageUnderThresholdPlus3Db)
{
    // Half a second at -60 dB is boosted by the full 12 dB; then a louder tone starts while
    // the slow level still lags behind.
    const float ceiling = dbToAmplitude(-27.0f);
    struct Case
    {
        float loudDb;
        bool limitedAboveUnity;
    };
    for (const Case c : { Case { -33.0f, true }, Case { -6.0f, false } })
    {
        SustainerEngine engine;
        engine.prepare(makeRecord(1.0f, -30.0f, 12.0f, -90.0f), kRate);
        Stereo quiet = test_signals::sine(24000, 1000.0, kRate, dbToAmplitude(-60.0f));
        test_signals::runInChunks(engine, quiet);
        ASSERT_NEAR(engine.meterValueDb(), 12.0f, 1e-3f);

        const Stereo in = test_signals::sine(9600, 1000.0, kRate, dbToAmplitude(c.loudDb));
        Stereo out = in;
        const auto trace = engine_test::meterTrace(engine, out);
        const float outPeak = test_signals::peak(out.left);
        if (c.limitedAboveUnity)
        {
            // The first peak sample is lifted exactly to the ceiling (gain about 2), never above.
            EXPECT_NEAR(outPeak, ceiling, ceiling * 1e-6f);
            EXPECT_NEAR(std::fabs(out.left[12]), ceiling, ceiling * 1e-6f);
            EXPECT_GT(trace[12], 5.0f);
        }
        else
        {
            // Even a gain of 1 leaves the hit above the ceiling: the gain drops to 1.
            EXPECT_EQ(out.left, in.left);
        }
    }
}

TEST(SustainerEngine, DetectorHoldsAClickForOneToTwoTenMillisecondWindows)
{
    // A full-scale click on a -40 dB bed, threshold -4 dB: while the detector holds the click's
    // peak the level sits above threshold + 3 dB and the gain is 1. The hold ends when the window
    // after the click's window completes; the 1 ms release then takes the level below -1 dB
    // within a few samples and the bed is boosted again.
    struct Case
    {
        double rate;
        size_t clickAt;
        size_t holdEnd;
    };
    const Case cases[] = {
        { 44100.0, 0, 881 },    // windows of 441 samples end at 440, 881, 1322, ...
        { 44100.0, 440, 881 },  // last sample of a window: held for 441 samples
        { 44100.0, 441, 1322 }, // first sample of a window: held for 881 samples
        { 48000.0, 0, 959 },    // windows of 480 samples
    };
    std::vector<size_t> releaseSamples;
    for (const Case& c : cases)
    {
        SustainerEngine engine;
        engine.prepare(makeRecord(1.0f, -4.0f, 6.0f, -90.0f, 0.1f, 1.0f), c.rate);
        Stereo s(2000);
        std::fill(s.left.begin(), s.left.end(), 0.01f);
        std::fill(s.right.begin(), s.right.end(), 0.01f);
        s.left[c.clickAt] = s.right[c.clickAt] = 1.0f;
        const auto trace = engine_test::meterTrace(engine, s);
        size_t first = c.clickAt;
        while (first < trace.size() && trace[first] == 0.0f)
            ++first;
        ASSERT_GE(first, c.holdEnd) << c.rate << " click at " << c.clickAt;
        EXPECT_LT(first, c.holdEnd + 8) << c.rate << " click at " << c.clickAt;
        releaseSamples.push_back(first - c.holdEnd);
    }
    // At 44.1 kHz the release from the hold's end takes the same time wherever the click fell.
    EXPECT_EQ(releaseSamples[1], releaseSamples[0]);
    EXPECT_EQ(releaseSamples[2], releaseSamples[0]);
}

TEST(SustainerEngine, WidthGlideBackToUnityEndsInBitExactBypass)
{
    // The offset-rule glide alone stalls about 3e-5 short of 1; the engine snaps when a step
    // no longer moves the value, so a width of 100 % is bypassed again.
    SustainerEngine engine;
    engine.prepare(makeRecord(0.0f, -30.0f, 12.0f, -60.0f, 20.0f, 300.0f, 0.5f), kRate);
    Stereo first = test_signals::drumBursts(4800, kRate, 2400);
    test_signals::runInChunks(engine, first);
    engine.setParameters(makeRecord(0.0f, -30.0f, 12.0f, -60.0f));
    Stereo glide = test_signals::drumBursts(48000, kRate, 2400);
    test_signals::runInChunks(engine, glide);
    const Stereo in = test_signals::drumBursts(4800, kRate, 2400);
    Stereo out = in;
    test_signals::runInChunks(engine, out);
    EXPECT_EQ(out.left, in.left);
    EXPECT_EQ(out.right, in.right);
}

//==============================================================================
// Reference model: the per-sample algorithm written out step by step, scalar, in float.
// A refactoring oracle, not an independent check: it shares the engine's constants and
// primitives, so a constant changed in both still agrees. The hand-worked tables in this file
// pin the numbers themselves.

namespace
{
class SustainerModel
{
public:
    SustainerModel(const SustainerParams& p, float rate, int delay) : fs(rate), delaySamples(delay)
    {
        smooth = std::exp(-1000.0f / (fs * 20.0f));
        peakDecay = std::exp(-1000.0f / (fs * 5.0f));
        windowLength = int(0.01f * fs);
        if (windowLength < 2)
            windowLength = 1;
        set(p);
        for (Glide* g : { &depth, &threshold, &maxGain, &floorDb, &width })
            g->value = g->target;
    }

    void set(const SustainerParams& p)
    {
        depth.target = 1.0f - 1.0f / (3.0f * std::clamp(p.amount, 0.0f, 1.0f) + 1.0f);
        threshold.target = std::clamp(p.thresholdDb, -90.0f, 0.0f);
        maxGain.target = std::clamp(p.maxGainDb, 0.0f, 40.0f);
        floorDb.target = std::clamp(p.floorDb, -120.0f, 0.0f);
        width.target = std::clamp(p.width, 0.0f, 2.0f);
        attack = std::exp(-1000.0f / (fs * std::clamp(p.attackMs, 0.1f, 1000.0f)));
        release = std::exp(-1000.0f / (fs * std::clamp(p.releaseMs, 1.0f, 10000.0f)));
    }

    void step(float& L, float& R)
    {
        // 1, 2. windowed peak
        const float p = std::max(std::fabs(L), std::fabs(R));
        windowPeak = std::max(windowPeak, p);
        if (++windowCounter >= windowLength)
        {
            lastWindowPeak = windowPeak;
            windowCounter = 0;
            windowPeak = 0.0f;
        }
        const float m = std::max(windowPeak, lastWindowPeak);
        // 3, 4. level and fast peak
        level = m + (level - m) * (level < m ? attack : release) + 1e-30f;
        fastPeak = std::max(fastPeak * peakDecay + 1e-30f, p);
        // glides
        const float dp = depth.next(smooth), th = threshold.next(smooth), mg = maxGain.next(smooth),
                    fl = floorDb.next(smooth);
        // gain
        gain = 1.0f;
        if (dp > 0.0f)
        {
            const float levelDb = 20.0f * std::log10(std::max(level, 1e-15f));
            const float d = th - levelDb;
            const float u = d >= 3.0f ? dp * d : d > -3.0f ? dp * ((d + 3.0f) * (d + 3.0f)) / 12.0f : 0.0f;
            const float q = std::clamp((levelDb - fl) / 12.0f, 0.0f, 1.0f);
            float want = q * q * (3.0f - 2.0f * q) * u;
            if (mg > 0.0f)
            {
                const float e = std::min(mg, 3.0f);
                if (want > mg - e)
                {
                    const float h = std::clamp((mg - want) * 0.5f / e + 0.5f, 0.0f, 1.0f);
                    want = (want - mg) * h + mg - e * h * (1.0f - h);
                }
            }
            if (mg > 0.0f && want > 0.0f)
            {
                gain = std::pow(10.0f, want / 20.0f);
                const float ceiling = std::pow(10.0f, (th + 3.0f) / 20.0f);
                if (fastPeak * gain > ceiling)
                    gain = std::max(ceiling / fastPeak, 1.0f);
            }
        }
        // delay
        if (delaySamples > 0)
        {
            historyL.push_back(L);
            historyR.push_back(R);
            const size_t n = historyL.size();
            L = n > size_t(delaySamples) ? historyL[n - 1 - size_t(delaySamples)] : 0.0f;
            R = n > size_t(delaySamples) ? historyR[n - 1 - size_t(delaySamples)] : 0.0f;
        }
        // 8, 9. gain and width
        if (gain != 1.0f)
        {
            L *= gain;
            R *= gain;
        }
        const float w = width.next(smooth);
        engine_test::modelWidth(L, R, w);
    }

    float meterDb() const { return 20.0f * std::log10(std::max(gain, 1e-15f)); }

private:
    struct Glide
    {
        float value = 0.0f, target = 0.0f;
        float next(float k)
        {
            if (exactlyEqual(value, target))
                return value;
            const float n = target + (value - target) * k;
            value = (exactlyEqual(n, value) || (std::fabs(target) + 1.0f) * 1e-6f >= std::fabs(n - target)) ? target
                                                                                                            : n;
            return value;
        }
    };

    float fs;
    int delaySamples;
    float smooth, peakDecay, attack = 0, release = 0;
    int windowLength, windowCounter = 0;
    Glide depth, threshold, maxGain, floorDb, width;
    float windowPeak = 0.0f, lastWindowPeak = 0.0f, level = 0.0f, fastPeak = 0.0f, gain = 1.0f;
    std::vector<float> historyL, historyR;
};
} // namespace

TEST(SustainerEngine, MatchesTheReferenceModelOnDrumHits)
{
    struct Case
    {
        SustainerParams first;
        SustainerParams second;
        int delay;
        float peak;
    };
    const Case cases[] = {
        { makeRecord(0.6f, -30.0f, 12.0f, -60.0f), makeRecord(0.6f, -30.0f, 12.0f, -60.0f), 0, 0.8f },
        { makeRecord(1.0f, -20.0f, 30.0f, -90.0f, 1.0f, 20.0f, 0.5f),
          makeRecord(0.3f, -45.0f, 6.0f, -70.0f, 200.0f, 3000.0f, 1.0f), 96, 0.5f },
        { makeRecord(0.8f, -50.0f, 2.0f, -80.0f, 5.0f, 1000.0f, 1.5f),
          makeRecord(0.0f, -10.0f, 20.0f, -40.0f, 50.0f, 60.0f, 1.0f), 48, 0.1f },
    };
    for (const Case& c : cases)
    {
        SustainerEngine engine;
        engine.prepare(c.first, kRate);
        engine.lookahead.setDelay(c.delay);
        SustainerModel model(c.first, float(kRate), c.delay);

        // Long gaps between hits, so the tails fall through the threshold and toward the floor.
        const Stereo in = test_signals::drumBursts(72000, kRate, 18000, c.peak, 120.0);
        const size_t half = 36000;
        const auto modelChunk = [&](float* l, float* r, int n) {
            for (int i = 0; i < n; ++i)
                model.step(l[i], r[i]);
        };
        ASSERT_NO_FATAL_FAILURE(engine_test::expectMatchesModel(
            engine, modelChunk, in,
            engine_test::ModelComparison { .handOverAt = half,
                                           .handOver = engine_test::bothTake(engine, model, c.second),
                                           .modelMeterDb = [&] { return model.meterDb(); } },
            engine_test::RelativePlusAbsolute { 1e-5f, 1e-9f }));
    }
}

TEST(SustainerEngine, KneeSquaresTheDistanceBeforeScalingByTheDepth)
{
    // u = dp * (d + 3)^2 / 12, square first; with no max gain and the floor far below, the wanted
    // boost is u itself. Grouped as ((dp * (d + 3)) * (d + 3)) it moves in the last bit for some levels.
    constexpr float kThresholdDb = -30.0f;
    constexpr int kSteps = 4000;
    for (const float depth : { 0.75f, 0.3f, 0.55f })
    {
        int regroupedDiffers = 0;
        for (int step = 1; step < kSteps; ++step)
        {
            const float d = -3.0f + 6.0f * float(step) / float(kSteps);
            const float levelDb = kThresholdDb - d;
            const float intoKnee = (kThresholdDb - levelDb) + 3.0f;
            const float asWritten = depth * (intoKnee * intoKnee) / 12.0f;
            ASSERT_EQ(SustainerEngine::wantedBoostDb(levelDb, depth, kThresholdDb, 0.0f, -200.0f), asWritten)
                << "depth " << depth << ", " << levelDb << " dB";
            if (! exactlyEqual(depth * intoKnee * intoKnee / 12.0f, asWritten))
                ++regroupedDiffers;
        }
        EXPECT_GT(regroupedDiffers, 0) << "depth " << depth << ": the sweep must reach levels where the grouping shows";
    }
}

//==============================================================================
// Settled chunks

namespace
{
/** Hits whose tails fall through the threshold and the noise floor, a quiet sine with a click
    (the settings change lands 60 samples after it, while the fast peak still holds it), a loud
    hit after the quiet passage, a sine rising through the floor and the threshold in small dB
    steps, then silence. The right channel is a different mix, so the width and the stereo
    detector matter. */
Stereo boundaryWalk()
{
    Stereo s(0);
    const auto append = [&s](const Stereo& part) {
        s.left.insert(s.left.end(), part.left.begin(), part.left.end());
        s.right.insert(s.right.end(), part.right.begin(), part.right.end());
    };
    append(test_signals::drumBursts(8000, kRate, 4000, 0.3f, 120.0));
    Stereo quiet = test_signals::sine(20160, 1000.0, kRate, 0.003f);
    quiet.left[12100] = quiet.right[12100] = 0.9f;
    append(quiet);
    append(test_signals::drumBursts(8000, kRate, 8000, 0.9f, 120.0));
    append(engine_test::sineRampingInDb(12000, 1000.0, kRate, -80.0, 150.0));
    append(test_signals::silence(10000));
    for (size_t i = 0; i < s.size(); ++i)
        s.right[i] = i % 3 == 0 ? -0.5f * s.right[i] : 0.8f * s.left[i];
    return s;
}

/** The reference model one sample at a time, with its meter read after every sample. */
struct SampleBySampleModel
{
    SustainerModel model;
    float grDb = 0.0f;

    void set(const SustainerParams& p) { model.set(p); }
    void process(float* l, float* r, int)
    {
        model.step(*l, *r);
        grDb = model.meterDb();
    }
};
} // namespace

TEST(SustainerEngine, SettledChunksGiveTheBitsOfThePerSampleFormula)
{
    // Once the smoothers rest, a call runs in passes over chunks and converts the level to dB a
    // chunk at a time. Every call length must give, bit for bit, the formula done sample after
    // sample: across a settings change (a call that glides, then settled calls), with the depth
    // or the max gain at 0 and back, odd lengths and calls over many chunks.
    struct Setting
    {
        const char* name;
        SustainerParams first;
        SustainerParams later;
        int lookahead;
    };
    const Setting settings[] = {
        { "Guitar Bloom, then Tom Ring and wide", makeRecord(0.6f, -35.0f, 12.0f, -60.0f, 20.0f, 600.0f),
          makeRecord(0.5f, -30.0f, 9.0f, -60.0f, 10.0f, 400.0f, 1.5f), 0 },
        { "amount 0, then all of it with the slowest attack", makeRecord(0.0f, -30.0f, 30.0f, -120.0f, 1000.0f, 50.0f),
          makeRecord(1.0f, -30.0f, 30.0f, -120.0f, 1000.0f, 50.0f), 0 },
        { "max gain 0, then 20 dB over a low floor and narrow", makeRecord(0.7f, -40.0f, 0.0f, -90.0f),
          makeRecord(0.7f, -40.0f, 20.0f, -90.0f, 20.0f, 300.0f, 0.5f), 96 },
        { "all of it, then amount 0", makeRecord(1.0f, -20.0f, 30.0f, -70.0f, 1.0f, 50.0f),
          makeRecord(0.0f, -20.0f, 30.0f, -70.0f, 1.0f, 50.0f), 48 },
    };
    const Stereo in = boundaryWalk();
    constexpr size_t kHandOverAt = 64 * 7 * 45; // a call boundary for every length below
    for (const Setting& setting : settings)
    {
        SCOPED_TRACE(setting.name);
        SampleBySampleModel model { SustainerModel(setting.first, float(kRate), setting.lookahead) };
        const auto expected = engine_test::modelOneSampleAtATime(model, setting.later, kHandOverAt, in);
        for (int chunk : { 1, 64, 7, 45, 315, 448 })
        {
            SustainerEngine engine;
            engine.prepare(setting.first, kRate);
            engine.lookahead.setDelay(setting.lookahead);
            ASSERT_NO_FATAL_FAILURE(engine_test::expectSameBitsAtCallEnds(
                engine_test::renderInCalls(engine, setting.later, kHandOverAt, in, chunk), expected, chunk));
        }
    }
}
} // namespace brm
