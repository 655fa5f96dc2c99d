#include "engines/RestorerEngine.h"
#include "support/EnginePanel.h"
#include "support/EngineTestSupport.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace brm
{
namespace
{
using engine_test::setChoice;
using test_signals::Stereo;

constexpr double kRate = 48000.0;

RestorerParams makeRecord(float thresholdDb, float amount, float rangeDb, int detectorMode = 0, float width = 1.0f,
                          float attackMs = 2.0f, float releaseMs = 80.0f)
{
    RestorerParams p;
    p.thresholdDb = thresholdDb;
    p.amount = amount;
    p.attackMs = attackMs;
    p.releaseMs = releaseMs;
    p.rangeDb = rangeDb;
    setChoice(p.detectorMode, detectorMode);
    p.width = width;
    return p;
}

/** Scales a signal so that its larger channel peaks at `target`. */
Stereo normalised(Stereo s, float target)
{
    const float scale = target / std::max(test_signals::peak(s.left), test_signals::peak(s.right));
    for (size_t i = 0; i < s.size(); ++i)
    {
        s.left[i] *= scale;
        s.right[i] *= scale;
    }
    return s;
}

using engine_test::delayedWithWidth;

/** Runs in chunks of 32 and returns the meter value after each chunk. */
std::vector<float> runWithMeter(RestorerEngine& engine, Stereo& s)
{
    std::vector<float> meter;
    for (size_t start = 0; start < s.size(); start += 32)
    {
        const int count = int(std::min<size_t>(32, s.size() - start));
        engine.process(s.left.data() + start, s.right.data() + start, count);
        meter.push_back(engine.meterValueDb());
    }
    return meter;
}

float maxOf(const std::vector<float>& v) { return *std::max_element(v.begin(), v.end()); }

Stereo drumHits(float peakLevel, size_t n = 48000)
{
    return normalised(test_signals::drumBursts(n, kRate, 12000), peakLevel);
}
} // namespace

TEST(RestorerEngine, SignalsBelowTheThresholdGetNoBoost)
{
    // Hits peaking at -40 dBFS stay under a -20 dB threshold minus its 3 dB knee; the same hits
    // at -6 dBFS do get boosted, so the setting itself is live.
    const auto record = makeRecord(-20.0f, 1.0f, 18.0f);
    {
        RestorerEngine engine;
        engine.prepare(record, kRate);
        const Stereo in = drumHits(0.01f);
        Stereo out = in;
        const auto meter = runWithMeter(engine, out);
        EXPECT_EQ(out.left, in.left);
        EXPECT_EQ(out.right, in.right);
        EXPECT_EQ(maxOf(meter), 0.0f);
    }
    {
        RestorerEngine engine;
        engine.prepare(record, kRate);
        Stereo out = drumHits(0.5f);
        EXPECT_GT(maxOf(runWithMeter(engine, out)), 3.0f);
    }
    {
        RestorerEngine engine;
        engine.prepare(record, kRate);
        Stereo out = test_signals::silence(24000);
        runWithMeter(engine, out);
        EXPECT_EQ(test_signals::peak(out.left), 0.0f);
        EXPECT_EQ(engine.meterValueDb(), 0.0f);
    }
}

TEST(RestorerEngine, BoostFallsBackToZeroOnASteadyTone)
{
    RestorerEngine engine;
    engine.prepare(makeRecord(-40.0f, 1.0f, 18.0f), kRate);
    const Stereo in = test_signals::sine(48000, 1000.0, kRate, 0.5f);
    Stereo out = in;
    const auto meter = runWithMeter(engine, out);

    // The onset is boosted hard (the fast level jumps, the slow one lags)...
    EXPECT_GT(*std::max_element(meter.begin(), meter.begin() + 75), 6.0f);
    // ...and once the slow level has caught up the boost is gone. The slow level stalls a few
    // hundred ulps below the level in float, hence 1e-2 dB rather than 0.
    EXPECT_LT(meter.back(), 1e-2f);
    const size_t lastTenthStart = in.size() - 4800;
    for (size_t i = lastTenthStart; i < in.size(); ++i)
        ASSERT_LE(std::fabs(out.left[i]), std::fabs(in.left[i]) * 1.0012f) << i; // 0.01 dB
}

TEST(RestorerEngine, DelayedPeakTimesGainStaysAtOrBelowTwo)
{
    struct Case
    {
        float inputPeak;
        int delay;
    };
    for (const Case c : { Case { 1.0f, 0 }, Case { 1.0f, 48 }, Case { 1.0f, 96 }, Case { 0.5f, 96 } })
    {
        RestorerEngine engine;
        engine.prepare(makeRecord(-60.0f, 1.0f, 18.0f, 0, 1.0f, 0.1f, 20.0f), kRate);
        engine.lookahead.setDelay(c.delay);
        Stereo out = drumHits(c.inputPeak);
        const auto meter = runWithMeter(engine, out);
        EXPECT_GT(maxOf(meter), 3.0f) << c.delay;                                  // the hits are boosted
        EXPECT_LE(test_signals::peak(out.left), 2.0f * (1.0f + 2e-7f)) << c.delay; // 2 / q * q rounding
        EXPECT_LE(test_signals::peak(out.right), 2.0f * (1.0f + 2e-7f)) << c.delay;
        EXPECT_TRUE(test_signals::allFinite(out.left));
    }
}

TEST(RestorerEngine, InputAboveTwoIsNeverBoosted)
{
    RestorerEngine engine;
    engine.prepare(makeRecord(-60.0f, 1.0f, 18.0f, 0, 1.0f, 0.1f, 20.0f), kRate);
    const Stereo in = drumHits(3.0f);
    Stereo out = in;
    runWithMeter(engine, out);
    for (size_t i = 0; i < in.size(); ++i)
    {
        if (std::fabs(in.left[i]) > 2.0f)
        {
            ASSERT_EQ(out.left[i], in.left[i]) << i;
        }
    }
}

TEST(RestorerEngine, SoftRangeLimitPoints)
{
    struct Case
    {
        float rangeDb;
        float rawDb;
        float expectedDb;
    };
    const Case cases[] = {
        { 2.0f, 0.0f, 0.0f },    { 2.0f, 1.0f, 0.875f },  { 2.0f, 2.0f, 1.5f }, // bends from 0 dB on
        { 2.0f, 4.0f, 2.0f },    { 2.0f, 9.0f, 2.0f },                          // range reached at 4 dB
        { 10.0f, 5.0f, 5.0f },   { 10.0f, 7.0f, 7.0f },                         // up to 7 dB unchanged
        { 10.0f, 10.0f, 9.25f }, { 10.0f, 13.0f, 10.0f }, { 10.0f, 20.0f, 10.0f },
        { 18.0f, 15.0f, 15.0f }, { 18.0f, 21.0f, 18.0f },
    };
    for (const Case c : cases)
        EXPECT_FLOAT_EQ(RestorerEngine::softRangeLimit(c.rawDb, c.rangeDb), c.expectedDb)
            << c.rangeDb << " " << c.rawDb;

    // Continuous with slope 1 at the bend start and slope 0 where the range is reached.
    for (const float rangeDb : { 2.0f, 10.0f })
    {
        const float u = std::min(rangeDb, 3.0f);
        const float h = 1e-3f;
        const float start = rangeDb - u;
        EXPECT_NEAR(
            (RestorerEngine::softRangeLimit(start + h, rangeDb) - RestorerEngine::softRangeLimit(start, rangeDb)) / h,
            1.0f, 2e-3f);
        EXPECT_NEAR(RestorerEngine::softRangeLimit(rangeDb + u - h, rangeDb), rangeDb, 1e-5f);
    }
}

TEST(RestorerEngine, SoftFloorMeetsBothLinesAtTheKneeEdges)
{
    struct Case
    {
        float x;
        float expected;
    };
    const float t = -24.0f;
    for (const Case c : { Case { -40.0f, t }, Case { -27.0f, t }, Case { -24.0f, t + 0.75f }, Case { -21.0f, -21.0f },
                          Case { -10.0f, -10.0f } })
        EXPECT_FLOAT_EQ(RestorerEngine::softFloor(c.x, t), c.expected) << c.x;
}

TEST(RestorerEngine, BoostNeverExceedsTheRange)
{
    for (const float rangeDb : { 2.0f, 10.0f })
    {
        RestorerEngine engine;
        engine.prepare(makeRecord(-60.0f, 1.0f, rangeDb, 0, 1.0f, 0.1f, 20.0f), kRate);
        Stereo out = drumHits(0.3f);
        const float maxBoost = maxOf(runWithMeter(engine, out));
        EXPECT_LE(maxBoost, rangeDb * (1.0f + 1e-6f));
        EXPECT_GT(maxBoost, 0.5f * rangeDb);
    }
}

TEST(RestorerEngine, RmsDetectorUsesTheMeanSquareOfBothChannels)
{
    // A 1 kHz sine on the left only: peak -20 dB, but the RMS of (L^2 + R^2) / 2 is -26 dB.
    // With the threshold at -21.5 dB the peak reaches into the knee, the RMS stays 4.5 dB below.
    Stereo in = test_signals::sine(24000, 1000.0, kRate, 0.1f);
    std::fill(in.right.begin(), in.right.end(), 0.0f);

    RestorerEngine rms;
    rms.prepare(makeRecord(-21.5f, 1.0f, 18.0f, 1), kRate);
    Stereo rmsOut = in;
    const auto rmsMeter = runWithMeter(rms, rmsOut);
    EXPECT_EQ(rmsOut.left, in.left);
    EXPECT_EQ(maxOf(rmsMeter), 0.0f);

    RestorerEngine peak;
    peak.prepare(makeRecord(-21.5f, 1.0f, 18.0f, 0), kRate);
    Stereo peakOut = in;
    // (d + 3)^2 / 12 with d = 1.5 dB above the threshold: at most 1.6875 dB of boost.
    const float peakBoost = maxOf(runWithMeter(peak, peakOut));
    EXPECT_GT(peakBoost, 1.0f);
    EXPECT_LE(peakBoost, 1.6875f + 1e-3f);

    // Any mode other than 1 is Peak.
    RestorerEngine other;
    other.prepare(makeRecord(-21.5f, 1.0f, 18.0f, 2), kRate);
    Stereo otherOut = in;
    runWithMeter(other, otherOut);
    EXPECT_EQ(otherOut.left, peakOut.left);
}

TEST(RestorerEngine, WidthGlideBackToUnityEndsInBitExactBypass)
{
    // The decay-form glide alone stalls about 3e-5 short of 1; the engine snaps when a step
    // no longer moves the value, so a width of 100 % is bypassed again.
    RestorerEngine engine;
    engine.prepare(makeRecord(-24.0f, 0.0f, 9.0f, 0, 0.5f), kRate);
    Stereo first = drumHits(0.8f, 4800);
    runWithMeter(engine, first);
    engine.setParameters(makeRecord(-24.0f, 0.0f, 9.0f, 0, 1.0f));
    Stereo glide = drumHits(0.8f, 48000);
    runWithMeter(engine, glide);
    const Stereo in = drumHits(0.8f, 4800);
    Stereo out = in;
    runWithMeter(engine, out);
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
class RestorerModel
{
public:
    RestorerModel(const RestorerParams& p, float rate, int delay) : fs(rate), delaySamples(delay)
    {
        smooth = std::exp(-1.0f / (0.02f * fs));
        rmsK = std::exp(-1.0f / (0.003f * fs));
        slowFall = std::exp(-1.0f / (0.15f * fs));
        ceilingRelease = std::exp(-1.0f / (0.05f * fs));
        holdLength = int(0.01f * fs);
        ceilingHoldLength = int(0.005f * fs);
        set(p);
        threshold = std::clamp(p.thresholdDb, -60.0f, 0.0f);
        amount = std::clamp(p.amount, 0.0f, 1.0f);
        range = std::clamp(p.rangeDb, 0.0f, 18.0f);
        width = std::clamp(p.width, 0.0f, 2.0f);
    }

    void set(const RestorerParams& p)
    {
        rec = p;
        const float a = std::clamp(p.attackMs, 0.1f, 50.0f);
        const float r = std::clamp(p.releaseMs, 10.0f, 1000.0f);
        attack = std::exp(-1.0f / (a * 0.001f * fs));
        release = std::exp(-1.0f / (r * 0.001f * fs));
        slowRise = std::exp(-1.0f / ((0.5f * r + 2.0f * a) * 0.001f * fs));
    }

    void step(float& L, float& R)
    {
        // glides (snapping at 1e-6 or when the step stalls)
        auto glideTo = [this](float& v, float t) {
            const float n = t + (v - t) * smooth;
            v = (exactlyEqual(n, v) || std::fabs(n - t) < 1e-6f) ? t : n;
        };
        glideTo(threshold, std::clamp(rec.thresholdDb, -60.0f, 0.0f));
        glideTo(amount, std::clamp(rec.amount, 0.0f, 1.0f));
        glideTo(range, std::clamp(rec.rangeDb, 0.0f, 18.0f));
        glideTo(width, std::clamp(rec.width, 0.0f, 2.0f));

        // mean square
        const float p = 0.5f * (L * L + R * R);
        rms1 = p + (rms1 - p) * rmsK;
        if (std::fabs(rms1) < 1e-20f)
            rms1 = 0.0f;
        rms2 = rms1 + (rms2 - rms1) * rmsK;
        if (std::fabs(rms2) < 1e-20f)
            rms2 = 0.0f;

        // detector
        const float peak = std::max(std::fabs(L), std::fabs(R));
        const float d = int(rec.detectorMode) == 1 ? std::sqrt(rms2) : peak;

        // envelope with hold
        if (d > envelope)
        {
            hold = holdLength;
            envelope = d + (envelope - d) * attack;
        }
        else if (hold > 0)
            --hold;
        else
        {
            envelope = d + (envelope - d) * release;
            if (std::fabs(envelope) < 1e-20f)
                envelope = 0.0f;
        }

        // 5, 6. levels
        const float levelDb = 20.0f * std::log10(std::max(envelope, 1e-6f));
        slowDb = levelDb + (slowDb - levelDb) * (levelDb > slowDb ? slowRise : slowFall);

        // boost with the soft range limit
        float boost = 0.0f;
        if (amount > 0.0f && range > 0.0f)
        {
            auto floorAt = [](float x, float t) {
                const float dd = x - t;
                return dd <= -3.0f ? t : dd >= 3.0f ? x : t + (dd + 3.0f) * (dd + 3.0f) / 12.0f;
            };
            boost = std::max((floorAt(levelDb, threshold) - floorAt(slowDb, threshold)) * amount, 0.0f);
            const float u = std::min(range, 3.0f);
            const float over = boost - (range - u);
            if (over > 0.0f)
                boost = over >= 2.0f * u ? range : boost - over * over / (4.0f * u);
        }

        // ceiling from the undelayed peak
        const float limit = peak * 64.0f > 2.0f ? 2.0f / std::max(peak, 1e-9f) : 64.0f;
        if (ceiling * 1.03f >= limit)
            ceilingHold = ceilingHoldLength;
        if (limit < ceiling)
            ceiling = limit;
        else if (ceilingHold > 0)
            --ceilingHold;
        else
            ceiling = std::min(64.0f - (64.0f - ceiling) * ceilingRelease, limit);

        // delay
        if (delaySamples > 0)
        {
            historyL.push_back(L);
            historyR.push_back(R);
            const size_t n = historyL.size();
            L = n > size_t(delaySamples) ? historyL[n - 1 - size_t(delaySamples)] : 0.0f;
            R = n > size_t(delaySamples) ? historyR[n - 1 - size_t(delaySamples)] : 0.0f;
        }

        // 10, 11. gain
        if (boost > 0.0f)
        {
            float g = std::exp(boost * 2.30258509f / 20.0f);
            if (g > ceiling)
            {
                g = std::max(ceiling, 1.0f);
                boost = 20.0f * std::log10(g);
            }
            const float q = std::max(std::fabs(L), std::fabs(R));
            if (q * g > 2.0f)
            {
                g = std::max(2.0f / q, 1.0f);
                boost = 20.0f * std::log10(g);
            }
            L *= g;
            R *= g;
        }
        boostDb = boost;

        engine_test::modelWidth(L, R, width);
    }

    float boostDb = 0.0f;

private:
    RestorerParams rec;
    float fs;
    int delaySamples;
    float smooth, rmsK, slowFall, ceilingRelease, attack = 0, release = 0, slowRise = 0;
    int holdLength, ceilingHoldLength;
    float threshold, amount, range, width;
    float envelope = 0.0f, rms1 = 0.0f, rms2 = 0.0f, slowDb = -120.0f, ceiling = 64.0f;
    int hold = 0, ceilingHold = 0;
    std::vector<float> historyL, historyR;
};
} // namespace

TEST(RestorerEngine, MatchesTheReferenceModelOnDrumHits)
{
    struct Case
    {
        RestorerParams first;
        RestorerParams second;
        int delay;
        float peak;
    };
    const Case cases[] = {
        { makeRecord(-24.0f, 0.5f, 9.0f), makeRecord(-24.0f, 0.5f, 9.0f), 0, 0.8f },
        { makeRecord(-40.0f, 1.0f, 18.0f, 1, 0.5f, 0.1f, 10.0f), makeRecord(-30.0f, 0.3f, 6.0f, 1, 1.0f, 5.0f, 300.0f),
          96, 1.0f },
        { makeRecord(-12.0f, 0.8f, 2.0f, 0, 1.5f, 50.0f, 1000.0f),
          makeRecord(-50.0f, 1.0f, 18.0f, 0, 1.0f, 0.5f, 40.0f), 48, 2.5f },
    };
    for (const Case& c : cases)
    {
        RestorerEngine engine;
        engine.prepare(c.first, kRate);
        engine.lookahead.setDelay(c.delay);
        RestorerModel model(c.first, float(kRate), c.delay);

        const Stereo in = normalised(test_signals::drumBursts(48000, kRate, 7000), c.peak);
        const size_t half = in.size() / 2;
        const auto modelChunk = [&](float* l, float* r, int n) {
            for (int i = 0; i < n; ++i)
                model.step(l[i], r[i]);
        };
        ASSERT_NO_FATAL_FAILURE(engine_test::expectMatchesModel(
            engine, modelChunk, in,
            engine_test::ModelComparison { .handOverAt = half,
                                           .handOver = engine_test::bothTake(engine, model, c.second),
                                           .modelMeterDb = [&] { return model.boostDb; } },
            engine_test::RelativePlusAbsolute { 1e-5f, 1e-9f }));
    }
}

TEST(RestorerEngine, StepAboveTheThresholdBoostsByTheHandWorkedFloorAndRangeLimit)
{
    // Worked by hand: 20 ms after a step from silence to level L the envelope (2 ms attack) is at
    // L, while the slow level (44 ms rise from -120 dB) is still more than 3 dB under the
    // threshold t, so it reads t. The raw boost is (softFloor(L, t) - t) * amount with
    // softFloor(x, t) = x beyond t + 3 and t + (x - t + 3)^2 / 12 inside the knee; the range
    // limit passes it up to range - u (u = min(range, 3)), bends it by (boost - range + u)^2 / 4u
    // and caps it at range from range + u on.
    struct Case
    {
        const char* what;
        float levelDb;
        float thresholdDb;
        float amount;
        float rangeDb;
        double expectedDb;
    };
    const Case cases[] = {
        { "20 dB over, quarter amount", -20.0f, -40.0f, 0.25f, 10.0f, 5.0 },
        { "20 dB over, into the range bend", -20.0f, -40.0f, 0.4f, 10.0f, 8.0 - 1.0 / 12.0 },
        { "20 dB over, full amount, capped", -20.0f, -40.0f, 1.0f, 10.0f, 10.0 },
        { "1 dB over: inside the floor knee", -20.0f, -21.0f, 1.0f, 10.0f, 16.0 / 12.0 },
        { "range 2 bends from 0 dB", -20.0f, -40.0f, 0.15f, 2.0f, 3.0 - 9.0 / 8.0 },
    };
    for (const Case& c : cases)
    {
        RestorerParams p;
        p.thresholdDb = c.thresholdDb;
        p.amount = c.amount;
        p.rangeDb = c.rangeDb;
        const auto settled = engine_test::settleOn<RestorerEngine>(
            p, kRate, { .samples = 960, .startDb = c.levelDb, .frequency = 0.0 });
        // The envelope's 2 ms attack leaves L short by ~4e-4 dB after 20 ms.
        EXPECT_NEAR(settled.meterDb, c.expectedDb, 1e-3) << c.what;
    }
}

//==============================================================================
// Settled chunks

namespace
{
/** A sine rising through the threshold's knee in small dB steps, quiet hits around it, a pause,
    loud hits that the ceiling and the output peak limit hold back (the settings change lands
    150 samples into the first, while the ceiling is down and the slow level still low), then
    silence long enough for the envelope to reach its -120 dB floor and flush. The right channel is a different mix, so
    the width and both detectors matter. */
Stereo boundaryWalk()
{
    Stereo s(0);
    const auto append = [&s](const Stereo& part) {
        s.left.insert(s.left.end(), part.left.begin(), part.left.end());
        s.right.insert(s.right.end(), part.right.begin(), part.right.end());
    };
    append(engine_test::sineRampingInDb(4000, 1000.0, kRate, -34.0, 150.0));
    append(test_signals::drumBursts(4000, kRate, 1500, 0.07f));
    append(test_signals::silence(12010));
    append(test_signals::drumBursts(4000, kRate, 4000, 1.9f));
    append(test_signals::drumBursts(8000, kRate, 2000, 0.95f));
    append(test_signals::silence(30000));
    for (size_t i = 0; i < s.size(); ++i)
        s.right[i] = i % 3 == 0 ? -0.5f * s.right[i] : 0.8f * s.left[i];
    return s;
}

/** The reference model one sample at a time, with its boost read after every sample. */
struct SampleBySampleModel
{
    RestorerModel model;
    float grDb = 0.0f;

    void set(const RestorerParams& p) { model.set(p); }
    void process(float* l, float* r, int)
    {
        model.step(*l, *r);
        grDb = model.boostDb;
    }
};
} // namespace

TEST(RestorerEngine, SettledChunksGiveTheBitsOfThePerSampleFormula)
{
    // Once the controls rest, a call runs in passes over chunks and converts the envelope's level
    // and the boost's gain a chunk at a time. Every call length must give, bit for bit, the
    // formula done sample after sample: across a settings change (a call that glides, then
    // settled calls), with and without amount or range, odd lengths and calls over many chunks.
    struct Setting
    {
        const char* name;
        RestorerParams first;
        RestorerParams later;
        int lookahead;
    };
    const Setting settings[] = {
        { "Unsquash, then harder with a short release", makeRecord(-24.0f, 0.5f, 9.0f),
          makeRecord(-30.0f, 1.0f, 18.0f, 0, 1.0f, 0.1f, 10.0f), 0 },
        { "RMS and wide, then amount 0", makeRecord(-40.0f, 0.8f, 12.0f, 1, 1.6f, 1.0f, 40.0f),
          makeRecord(-40.0f, 0.0f, 12.0f, 1, 1.6f, 1.0f, 40.0f), 96 },
        { "range 0, then range 2 and narrow", makeRecord(-20.0f, 1.0f, 0.0f, 0, 1.0f, 5.0f, 10.0f),
          makeRecord(-20.0f, 1.0f, 2.0f, 0, 0.4f, 5.0f, 10.0f), 48 },
        { "defaults, then Unsquash", makeRecord(-24.0f, 0.0f, 9.0f), makeRecord(-24.0f, 0.5f, 9.0f), 0 },
        { "amount 0, then all of it from -60 dB", makeRecord(-60.0f, 0.0f, 18.0f, 0, 1.0f, 0.1f, 10.0f),
          makeRecord(-60.0f, 1.0f, 18.0f, 0, 1.0f, 0.1f, 10.0f), 0 },
    };
    const Stereo in = boundaryWalk();
    constexpr size_t kHandOverAt = 64 * 7 * 45; // a call boundary for every length below
    for (const Setting& setting : settings)
    {
        SCOPED_TRACE(setting.name);
        SampleBySampleModel model { RestorerModel(setting.first, float(kRate), setting.lookahead) };
        const auto expected = engine_test::modelOneSampleAtATime(model, setting.later, kHandOverAt, in);
        for (int chunk : { 1, 64, 7, 45, 315, 448 })
        {
            RestorerEngine engine;
            engine.prepare(setting.first, kRate);
            engine.lookahead.setDelay(setting.lookahead);
            ASSERT_NO_FATAL_FAILURE(engine_test::expectSameBitsAtCallEnds(
                engine_test::renderInCalls(engine, setting.later, kHandOverAt, in, chunk), expected, chunk));
        }
    }
}

namespace
{
/** x and the floats right next to it on both sides. */
std::vector<float> aroundEdge(float x) { return { std::nextafter(x, -INFINITY), x, std::nextafter(x, INFINITY) }; }

/** The chunk form in lanes (the whole array at once, then four values per call) and in its
    scalar tail (one value per call). */
template <typename ChunkForm>
void inLanesAndOneByOne(size_t n, ChunkForm&& run)
{
    run(0, int(n));
    for (size_t i = 0; i + 4 <= n; i += 4)
        run(i, 4);
    for (size_t i = 0; i < n; ++i)
        run(i, 1);
}
} // namespace

TEST(RestorerEngine, ChunkBoostStepsGiveTheScalarBitsAtEveryBranchEdge)
{
    // The elementwise boost steps of a settled chunk take their branches as compares and selects,
    // four samples at a time. On both sides of every edge (the floor knee at threshold -3 and +3
    // dB, the range bend at range - u and range + u, a boost of 0) they must give the scalar
    // formula's bits, -0 and NaN included. (At most edges both sides meet in value: the knee and
    // the bend are continuous; the bits still have to agree.)
    struct Setting
    {
        float thresholdDb, amount, rangeDb;
    };
    for (const Setting setting : { Setting { -24.0f, 1.0f, 9.0f }, Setting { -60.0f, 0.5f, 2.0f },
                                   Setting { 0.0f, 0.3f, 18.0f }, Setting { -40.0f, 1.0f, 0.5f } })
    {
        const float t = setting.thresholdDb;
        const float u = std::min(setting.rangeDb, 3.0f);
        std::vector<float> levels;
        std::vector<float> slows;
        const auto pair = [&](float level, float slow) {
            levels.push_back(level);
            slows.push_back(slow);
        };
        pair(std::numeric_limits<float>::quiet_NaN(), t); // max(NaN, 0) stays NaN, as std::max gives it
        for (float edge : { t - 3.0f, t, t + 3.0f })
            for (float x : aroundEdge(edge))
            {
                pair(x, t - 10.0f);
                pair(t + 10.0f, x);
                pair(x, x);
            }
        // Beyond the knee the boost is (level - slow) * amount: walk it over the range bend's edges.
        const float slow = t + 4.0f;
        for (float boost : { 0.0f, setting.rangeDb - u, setting.rangeDb + u })
            for (float b : aroundEdge(boost / setting.amount))
                pair(slow + b, slow);
        pair(-120.0f, -120.0f);
        pair(t + 5.0f, t + 5.0f + 1e-6f);

        std::vector<float> boosts(levels.size()), exponents(levels.size());
        inLanesAndOneByOne(levels.size(), [&](size_t from, int count) {
            const bool anyBoost = RestorerEngine::boostsOverSlowLevels(
                levels.data() + from, slows.data() + from, { t, setting.amount, setting.rangeDb }, boosts.data() + from,
                exponents.data() + from, count);
            bool anyExpected = false;
            for (size_t i = from; i < from + size_t(count); ++i)
            {
                const float a = RestorerEngine::softFloor(levels[i], t);
                const float b = RestorerEngine::softFloor(slows[i], t);
                const float expected = RestorerEngine::softRangeLimit(std::max((a - b) * setting.amount, 0.0f),
                                                                      setting.rangeDb);
                ASSERT_TRUE(engine_test::sameBits(boosts[i], expected))
                    << "threshold " << t << ", level " << levels[i] << ", slow " << slows[i] << ", count " << count;
                ASSERT_TRUE(engine_test::sameBits(std::exp(exponents[i]), dbToGainExp(expected))) << i;
                anyExpected = anyExpected || expected > 0.0f;
            }
            // A chunk without a boost above 0 skips the gain step: it must not miss one.
            ASSERT_EQ(anyBoost, anyExpected) << "from " << from << ", count " << count;
        });
    }
}

TEST(RestorerEngine, ChunkGainStepGivesTheScalarBitsAtEveryLimitEdge)
{
    // The gain step of a settled chunk in lanes: the ceiling (gain over it, ceiling under 1), the
    // output peak limit (delayed peak times gain over 2, 2 / peak under 1), a boost of 0 or -0, a
    // silent or negative sample and the width, on both sides of each edge.
    struct Sample
    {
        float l, r, boost, gain, ceiling;
    };
    std::vector<Sample> samples { { std::numeric_limits<float>::quiet_NaN(), 0.1f, 2.0f, 1.3f, 64.0f } };
    for (float g : aroundEdge(1.5f))
        samples.push_back({ 0.1f, -0.2f, 3.0f, g, 1.5f });
    for (float c : aroundEdge(1.0f))
        samples.push_back({ 0.1f, 0.05f, 3.0f, 1.2f, c });
    for (float l : aroundEdge(0.5f))
        samples.push_back({ l, -0.25f, 6.0f, 4.0f, 64.0f });
    for (float r : aroundEdge(-2.0f))
        samples.push_back({ 0.3f, r, 1.0f, 1.1f, 64.0f });
    for (float boost : { 0.0f, -0.0f, 1e-30f, -1.0f })
        samples.push_back({ 0.7f, 0.6f, boost, 3.0f, 2.0f });
    samples.push_back({ 0.0f, -0.0f, 2.0f, 1.3f, 64.0f });
    samples.push_back({ -0.0f, 0.0f, 2.0f, 1.3f, 0.5f });
    samples.push_back({ 2.5f, 0.1f, 2.0f, 1.3f, 0.8f });

    for (float width : { 1.0f, 0.4f, 2.0f })
    {
        std::vector<float> l, r, boosts, gains, ceilings;
        for (const Sample& s : samples)
        {
            l.push_back(s.l);
            r.push_back(s.r);
            boosts.push_back(s.boost);
            gains.push_back(s.gain);
            ceilings.push_back(s.ceiling);
        }
        inLanesAndOneByOne(samples.size(), [&](size_t from, int count) {
            std::vector<float> outL = l, outR = r;
            RestorerEngine::applyLimitedGains(outL.data() + from, outR.data() + from, boosts.data() + from,
                                              gains.data() + from, ceilings.data() + from, width, count);
            for (size_t i = from; i < from + size_t(count); ++i)
            {
                float el = l[i], er = r[i];
                if (boosts[i] > 0.0f)
                {
                    float g = gains[i];
                    if (g > ceilings[i])
                        g = std::max(ceilings[i], 1.0f);
                    const float q = std::max(std::fabs(el), std::fabs(er));
                    if (q * g > 2.0f)
                        g = std::max(2.0f / q, 1.0f);
                    el *= g;
                    er *= g;
                }
                engine_test::modelWidth(el, er, width);
                ASSERT_TRUE(engine_test::sameBits(outL[i], el)) << "sample " << i << ", width " << width;
                ASSERT_TRUE(engine_test::sameBits(outR[i], er)) << "sample " << i << ", width " << width;
            }
        });
    }
}
} // namespace brm
