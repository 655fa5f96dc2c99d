#include "engines/GateShaperEngine.h"
#include "support/EngineTestSupport.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace brm
{
namespace
{
using test_signals::Stereo;

constexpr double kRate = 48000.0;

GateShaperParams makeRecord(float thresholdDb, float rangeDb, float attackMs, float holdMs, float releaseMs,
                            float hysteresisDb = 3.0f, float hpfHz = 0.0f, float lpfHz = 20000.0f, float width = 1.0f)
{
    GateShaperParams p;
    p.thresholdDb = thresholdDb;
    p.rangeDb = rangeDb;
    p.attackMs = attackMs;
    p.holdMs = holdMs;
    p.releaseMs = releaseMs;
    p.hysteresisDb = hysteresisDb;
    p.sideHpfHz = hpfHz;
    p.sideLpfHz = lpfHz;
    p.width = width;
    return p;
}

/** First index at or after `from` whose gain is below unity, or -1. */
long firstAttenuated(const std::vector<float>& trace, size_t from)
{
    for (size_t i = from; i < trace.size(); ++i)
        if (trace[i] < 0.0f)
            return long(i);
    return -1;
}

float dbToGain(float db) { return std::pow(10.0f, db / 20.0f); }

using engine_test::delayedWithWidth;

constexpr size_t kClickAt = 100;

/** Index of the first attenuated sample after a full-scale click in silence. */
long closingIndex(float holdMs, int delay)
{
    GateShaperEngine engine;
    engine.prepare(makeRecord(-40.0f, 40.0f, 0.1f, holdMs, 100.0f), kRate);
    engine.lookahead.setDelay(delay);
    Stereo s = test_signals::click(14400, kClickAt);
    return firstAttenuated(engine_test::meterTrace(engine, s), kClickAt + 10);
}
} // namespace

TEST(GateShaperEngine, ThresholdMinus80OpensAtOnceAndStaysAtUnity)
{
    for (const float amplitude : { 1e-3f, 0.5f })
    {
        GateShaperEngine engine;
        engine.prepare(makeRecord(-80.0f, 40.0f, 0.1f, 20.0f, 100.0f), kRate);
        const Stereo in = test_signals::sine(24000, 100.0, kRate, amplitude);
        Stereo out = in;
        const auto trace = engine_test::meterTrace(engine, out);

        size_t first = 0;
        while (std::fabs(in.left[first]) < 1e-4f) // -80 dB
            ++first;
        EXPECT_FLOAT_EQ(trace[first - 1], -40.0f) << amplitude; // still closed
        EXPECT_GT(trace[first], -40.0f) << amplitude;           // opening on the first loud sample
        // 0.1 ms is 4.8 samples: the ramp ends on its fifth sample, then the gain is exactly 1.
        for (size_t i = first + 4; i < in.size(); ++i)
        {
            ASSERT_EQ(out.left[i], in.left[i]) << amplitude << " sample " << i;
            ASSERT_EQ(trace[i], 0.0f) << amplitude << " sample " << i;
        }
    }
}

TEST(GateShaperEngine, HoldsFor2400SamplesThenReleasesLinearlyInDbOverTheRange)
{
    // hold 50 ms, release 100 ms, range 40 dB at 48 kHz, lookahead off
    const long withoutHold = closingIndex(0.0f, 0);
    ASSERT_GT(withoutHold, 0);

    GateShaperEngine engine;
    engine.prepare(makeRecord(-40.0f, 40.0f, 0.1f, 50.0f, 100.0f), kRate);
    Stereo s = test_signals::click(14400, kClickAt);
    const auto trace = engine_test::meterTrace(engine, s);
    const long closing = firstAttenuated(trace, kClickAt + 10);
    EXPECT_EQ(closing - withoutHold, 2400);
    for (long i = long(kClickAt) + 5; i < closing; ++i)
        ASSERT_EQ(trace[size_t(i)], 0.0f) << i;

    // -40 / 4800 dB per sample; the running sum of 4800 float steps drifts by a few 1e-4 dB.
    const float stepDb = 40.0f / 4800.0f;
    for (long j = 0; j < 4790; ++j)
    {
        const size_t i = size_t(closing + j);
        ASSERT_NEAR(trace[i], -stepDb * float(j + 1), 5e-3f) << j;
        if (j > 0)
        {
            ASSERT_NEAR(trace[i] - trace[i - 1], -stepDb, 1e-4f) << j;
        }
    }
    long reached = -1;
    for (size_t i = size_t(closing); i < trace.size() && reached < 0; ++i)
        if (trace[i] <= -40.0f + 1e-4f)
            reached = long(i) - closing + 1;
    EXPECT_GE(reached, 4799);
    EXPECT_LE(reached, 4801);
    EXPECT_NEAR(trace.back(), -40.0f, 1e-4f); // rests at the range: gain 0.01
}

TEST(GateShaperEngine, LookaheadLengthensTheHoldByTheDelay)
{
    const long reference = closingIndex(50.0f, 0);
    for (const int delay : { 48, 96 })
        EXPECT_EQ(closingIndex(50.0f, delay) - reference, delay) << delay;
    EXPECT_EQ(closingIndex(0.0f, 96) - closingIndex(0.0f, 0), 96);

    // The gate opens on the undelayed click, so the delayed click passes at full gain.
    GateShaperEngine engine;
    engine.prepare(makeRecord(-40.0f, 40.0f, 0.1f, 0.0f, 100.0f), kRate);
    engine.lookahead.setDelay(96);
    Stereo s = test_signals::click(4800, kClickAt);
    test_signals::runInChunks(engine, s);
    EXPECT_EQ(s.left[kClickAt + 96], 1.0f);
    EXPECT_EQ(s.left[kClickAt], 0.0f);
}

TEST(GateShaperEngine, AttackRampIsARaisedCosineOfAtLeastTwoSamples)
{
    struct Case
    {
        float attackMs;
        double rate;
        int rampSamples;
    };
    for (const Case c : { Case { 0.01f, 48000.0, 2 }, Case { 0.01f, 96000.0, 2 }, Case { 0.01f, 44100.0, 2 },
                          Case { 1.0f, 48000.0, 48 } })
    {
        GateShaperEngine engine;
        engine.prepare(makeRecord(-40.0f, 40.0f, c.attackMs, 20.0f, 100.0f), c.rate);
        Stereo s(400);
        const size_t onset = 200;
        std::fill(s.left.begin() + onset, s.left.end(), 0.5f);
        std::fill(s.right.begin() + onset, s.right.end(), 0.5f);
        test_signals::runInChunks(engine, s);

        const float closedGain = 0.01f;
        for (int k = 1; k < c.rampSamples; ++k)
        {
            const float shape = 0.5f - 0.5f * float(std::cos(test_signals::kPi * k / c.rampSamples));
            EXPECT_NEAR(s.left[onset + size_t(k) - 1] / 0.5f, closedGain + (1.0f - closedGain) * shape, 1e-5f)
                << c.attackMs << " ms at " << c.rate << ", ramp sample " << k;
        }
        EXPECT_EQ(s.left[onset + size_t(c.rampSamples) - 1], 0.5f) << c.attackMs << " ms at " << c.rate;
        EXPECT_EQ(s.left[onset + size_t(c.rampSamples)], 0.5f);
    }
}

TEST(GateShaperEngine, MeterShowsTheAttenuationOnlyBelowUnity)
{
    GateShaperEngine engine;
    engine.prepare(makeRecord(-40.0f, 20.0f, 0.1f, 20.0f, 100.0f), kRate);
    Stereo quiet = test_signals::silence(64);
    test_signals::runInChunks(engine, quiet);
    EXPECT_NEAR(engine.meterValueDb(), -20.0f, 1e-5f); // gain 0.1
    Stereo loud = test_signals::sine(4800, 1000.0, kRate, 0.5f);
    test_signals::runInChunks(engine, loud);
    EXPECT_EQ(engine.meterValueDb(), 0.0f);
}

TEST(GateShaperEngine, SideChainFiltersFollowTheirActivationRules)
{
    // A tone at -30 dBFS against a -40 dB threshold: it opens the gate unless an active
    // side-chain filter takes it well below the threshold.
    struct Case
    {
        double rate;
        float hpfHz;
        float lpfHz;
        double toneHz;
        bool opens;
    };
    const Case cases[] = {
        { 48000.0, 0.0f, 1000.0f, 10000.0, false },  // low-pass on
        { 48000.0, 0.0f, 19980.0f, 23000.0, false }, // just below 19990 Hz: on
        { 48000.0, 0.0f, 19990.0f, 23000.0, true },  // 19990 Hz and above: off
        { 44100.0, 0.0f, 19900.0f, 21500.0, true },  // above 0.45 * 44100: off
        { 48000.0, 0.0f, 19900.0f, 23000.0, false }, // below 0.45 * 48000: on
        { 48000.0, 19.9f, 20000.0f, 4.0, true },     // high-pass below 20 Hz: off
        { 48000.0, 20.0f, 20000.0f, 4.0, false },    // from 20 Hz: on
        { 48000.0, 2000.0f, 20000.0f, 100.0, false },
    };
    for (const Case& c : cases)
    {
        GateShaperEngine engine;
        engine.prepare(makeRecord(-40.0f, 40.0f, 0.1f, 0.0f, 5.0f, 0.0f, c.hpfHz, c.lpfHz), c.rate);
        Stereo s = test_signals::sine(size_t(c.rate), c.toneHz, c.rate, 0.0316f);
        const auto trace = engine_test::meterTrace(engine, s);
        const float most = *std::max_element(trace.begin() + 4800, trace.end());
        const float expected = c.opens ? 0.0f : -40.0f;
        EXPECT_NEAR(most, expected, 1e-4f) << c.rate << " " << c.hpfHz << " " << c.lpfHz;
    }
}

TEST(GateShaperEngine, HighPassTurningOnStartsFromClearedStates)
{
    // The high-pass runs on a loud tone, is switched off while the tone still plays (its states
    // stay where they were), the input falls silent and the gate closes; switching the filter
    // on again over silence must not replay the old states into the side chain.
    GateShaperEngine engine;
    const auto on = makeRecord(-60.0f, 40.0f, 0.1f, 0.0f, 5.0f, 0.0f, 1000.0f);
    auto off = on;
    off.sideHpfHz = 0.0f;
    engine.prepare(on, kRate);

    Stereo tone = test_signals::sine(4800, 50.0, kRate, 0.5f);
    test_signals::runInChunks(engine, tone);
    engine.setParameters(off);
    Stereo gliding = test_signals::sine(9600, 50.0, kRate, 0.5f);
    test_signals::runInChunks(engine, gliding);
    Stereo quiet = test_signals::silence(9600);
    engine_test::meterTrace(engine, quiet);
    ASSERT_NEAR(engine.meterValueDb(), -40.0f, 1e-4f);

    engine.setParameters(on);
    Stereo silent = test_signals::silence(9600);
    const auto trace = engine_test::meterTrace(engine, silent);
    EXPECT_NEAR(*std::max_element(trace.begin(), trace.end()), -40.0f, 1e-4f);
}

TEST(GateShaperEngine, ReopeningDuringTheReleaseStartsFromTheCurrentGain)
{
    const auto record = makeRecord(-40.0f, 40.0f, 10.0f, 0.0f, 100.0f);
    GateShaperEngine probe;
    probe.prepare(record, kRate);
    Stereo single = test_signals::click(9600, kClickAt);
    const long closing = firstAttenuated(engine_test::meterTrace(probe, single), kClickAt + 500);
    ASSERT_GT(closing, 0);

    // A second hit halfway through the release, where the gain is near -20 dB.
    const size_t reopen = size_t(closing) + 2400;
    GateShaperEngine engine;
    engine.prepare(record, kRate);
    Stereo twoHits = test_signals::click(9600, kClickAt);
    twoHits.left[reopen] = twoHits.right[reopen] = 1.0f;
    const auto trace = engine_test::meterTrace(engine, twoHits);

    const float before = dbToGain(trace[reopen - 1]);
    EXPECT_NEAR(trace[reopen - 1], -20.0f, 0.1f);
    const float rampSamples = 480.0f; // 10 ms
    const float firstStep = before + (1.0f - before) * (0.5f - 0.5f * std::cos(3.14159265f / rampSamples));
    EXPECT_NEAR(dbToGain(trace[reopen]), firstStep, 1e-6f);
    for (size_t i = reopen + 1; i < reopen + 480; ++i)
        ASSERT_GT(trace[i], trace[i - 1]) << i;
    EXPECT_EQ(trace[reopen + 479], 0.0f);
}

TEST(GateShaperEngine, GlidesEndExactlyOnTheirTargets)
{
    // The decay-form glide alone stalls a few hundred ulps short of its snap distance: width
    // would never be bypassed again and the range would stay about 1e-3 dB off.
    {
        GateShaperEngine engine;
        engine.prepare(makeRecord(-40.0f, 0.0f, 0.1f, 20.0f, 100.0f, 3.0f, 0.0f, 20000.0f, 0.5f), kRate);
        Stereo first = test_signals::drumBursts(4800, kRate, 2400);
        test_signals::runInChunks(engine, first);
        engine.setParameters(makeRecord(-40.0f, 0.0f, 0.1f, 20.0f, 100.0f));
        Stereo glide = test_signals::drumBursts(48000, kRate, 2400);
        test_signals::runInChunks(engine, glide);
        const Stereo in = test_signals::drumBursts(4800, kRate, 2400);
        Stereo out = in;
        test_signals::runInChunks(engine, out);
        EXPECT_EQ(out.left, in.left);
        EXPECT_EQ(out.right, in.right);
    }
    {
        GateShaperEngine engine;
        engine.prepare(makeRecord(-40.0f, 40.0f, 0.1f, 20.0f, 100.0f), kRate);
        engine.setParameters(makeRecord(-40.0f, 20.0f, 0.1f, 20.0f, 100.0f));
        Stereo quiet = test_signals::silence(48000);
        test_signals::runInChunks(engine, quiet);
        EXPECT_NEAR(engine.meterValueDb(), -20.0f, 2e-5f);
    }
}

//==============================================================================
// Reference model: the per-sample algorithm written out step by step, scalar, in float.
// A refactoring oracle, not an independent check: it shares the engine's constants and
// primitives, so a constant changed in both still agrees. The hand-worked tables in this file
// pin the numbers themselves.

namespace
{
class GateShaperModel
{
public:
    GateShaperModel(const GateShaperParams& p, float rate, int delay) : fs(rate), delaySamples(delay)
    {
        rec = p;
        smooth = std::exp(-1.0f / (0.02f * fs));
        peakRelease = std::exp(-1.0f / (0.003f * fs));
        envHoldLength = int(0.01f * fs);
        threshold = std::clamp(p.thresholdDb, -80.0f, 0.0f);
        hysteresis = std::clamp(p.hysteresisDb, 0.0f, 12.0f);
        range = std::clamp(p.rangeDb, 0.0f, 80.0f);
        width = std::clamp(p.width, 0.0f, 2.0f);
        hpf = std::clamp(p.sideHpfHz, 0.0f, 2000.0f);
        lpf = std::clamp(p.sideLpfHz, 1000.0f, 20000.0f);
        rangeGain = range > 0.0f ? std::pow(10.0f, -range / 20.0f) : 1.0f;
        filterUpdate();
        gain = rangeGain;
        gainDb = range > 0.0f ? -range : 0.0f;
    }

    void set(const GateShaperParams& p) { rec = p; }

    void beginBlock()
    {
        attackSamples = std::max(std::clamp(rec.attackMs, 0.01f, 50.0f) * 0.001f * fs, 2.0f);
        releaseSamples = std::max(std::clamp(rec.releaseMs, 5.0f, 4000.0f) * 0.001f * fs, 1.0f);
        holdCount = delaySamples + int(std::clamp(rec.holdMs, 0.0f, 2000.0f) * 0.001f * fs);
    }

    void step(float& L, float& R)
    {
        auto glideTo = [this](float& v, float t) {
            const float n = t + (v - t) * smooth;
            v = (exactlyEqual(n, v) || std::fabs(n - t) <= std::max(std::fabs(t), 1.0f) * 1e-5f) ? t : n;
        };
        // 1-3. glides
        glideTo(threshold, std::clamp(rec.thresholdDb, -80.0f, 0.0f));
        glideTo(hysteresis, std::clamp(rec.hysteresisDb, 0.0f, 12.0f));
        glideTo(width, std::clamp(rec.width, 0.0f, 2.0f));
        const float rangeTarget = std::clamp(rec.rangeDb, 0.0f, 80.0f);
        if (! exactlyEqual(range, rangeTarget))
        {
            glideTo(range, rangeTarget);
            rangeGain = range > 0.0f ? std::pow(10.0f, -range / 20.0f) : 1.0f;
        }
        const float hpfTarget = std::clamp(rec.sideHpfHz, 0.0f, 2000.0f);
        const float lpfTarget = std::clamp(rec.sideLpfHz, 1000.0f, 20000.0f);
        if (! exactlyEqual(hpf, hpfTarget) || ! exactlyEqual(lpf, lpfTarget))
        {
            glideTo(hpf, hpfTarget);
            glideTo(lpf, lpfTarget);
            ++updateCounter;
            if (updateCounter % 16 == 0 || (exactlyEqual(hpf, hpfTarget) && exactlyEqual(lpf, lpfTarget)))
                filterUpdate();
        }

        // side chain
        float xL = L, xR = R;
        if (hpfOn)
        {
            xL = biquad(hp, hs[0], xL);
            xR = biquad(hp, hs[1], xR);
        }
        if (lpfOn)
        {
            xL = biquad(lp, ls[0], xL);
            xR = biquad(lp, ls[1], xR);
        }

        // 5, 6. envelope and level
        const float p = std::max(std::fabs(xL), std::fabs(xR));
        if (p >= envelope)
        {
            envelope = p;
            envHold = envHoldLength;
        }
        else if (envHold > 0)
            --envHold;
        else
        {
            envelope = p + (envelope - p) * peakRelease;
            if (envelope < 1e-12f)
                envelope = 0.0f;
        }
        const float levelDb = 20.0f * std::log10(std::max(envelope, 1e-7f));

        // decision
        bool ramp = false;
        if (levelDb >= threshold || (open && levelDb >= threshold - hysteresis))
        {
            if (! open)
            {
                rampStart = gain;
                open = true;
                ramping = true;
                rampCounter = 0.0f;
            }
            gateHold = holdCount;
            ramp = true;
        }
        else if (open && gateHold > 0)
        {
            --gateHold;
            ramp = true;
        }
        else
        {
            if (open)
            {
                open = false;
                ramping = false;
                gainDb = gain >= 1.0f ? 0.0f : 20.0f * std::log10(std::max(gain, 1e-6f));
            }
            if (gainDb > -range)
            {
                gainDb = gainDb - range / releaseSamples;
                gain = gainDb > -range ? std::pow(10.0f, gainDb / 20.0f) : rangeGain;
            }
            else
            {
                gainDb = -range;
                gain = rangeGain;
            }
        }
        if (ramp)
        {
            if (ramping)
            {
                rampCounter += 1.0f;
                if (rampCounter >= attackSamples)
                {
                    ramping = false;
                    gain = 1.0f;
                }
                else
                    gain = rampStart
                           + (1.0f - rampStart) * (0.5f - 0.5f * std::cos(3.14159265f * rampCounter / attackSamples));
            }
            else
                gain = 1.0f;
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
        // 9, 10. gain and width
        if (gain != 1.0f)
        {
            L *= gain;
            R *= gain;
        }
        engine_test::modelWidth(L, R, width);
    }

    float meterDb() const { return gain < 1.0f ? 20.0f * std::log10(std::max(gain, 1e-6f)) : 0.0f; }

private:
    struct Coefficients
    {
        float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    };
    struct State
    {
        float s1 = 0, s2 = 0;
    };

    static float biquad(const Coefficients& c, State& s, float x)
    {
        const float y = c.b0 * x + s.s1;
        s.s1 = c.b1 * x - c.a1 * y + s.s2;
        s.s2 = c.b2 * x - c.a2 * y;
        if (std::fabs(s.s1) < 1e-20f)
            s.s1 = 0.0f;
        if (std::fabs(s.s2) < 1e-20f)
            s.s2 = 0.0f;
        return y;
    }

    void filterUpdate()
    {
        const bool hpfNow = hpf >= 20.0f;
        const bool lpfNow = lpf < 19990.0f && lpf < 0.45f * fs;
        if (hpfNow && ! hpfOn)
            hs[0] = hs[1] = State {};
        if (lpfNow && ! lpfOn)
            ls[0] = ls[1] = State {};
        hpfOn = hpfNow;
        lpfOn = lpfNow;
        if (hpfOn)
        {
            const float w = 2.0f * 3.14159265f * hpf / fs, cs = std::cos(w), alpha = std::sin(w) * 0.70710677f,
                        d = 1.0f + alpha;
            hp.b0 = hp.b2 = (1.0f + cs) * 0.5f / d;
            hp.b1 = -(1.0f + cs) / d;
            hp.a1 = -2.0f * cs / d;
            hp.a2 = (1.0f - alpha) / d;
        }
        if (lpfOn)
        {
            const float w = 2.0f * 3.14159265f * lpf / fs, cs = std::cos(w), alpha = std::sin(w) * 0.70710677f,
                        d = 1.0f + alpha;
            lp.b0 = lp.b2 = (1.0f - cs) * 0.5f / d;
            lp.b1 = (1.0f - cs) / d;
            lp.a1 = -2.0f * cs / d;
            lp.a2 = (1.0f - alpha) / d;
        }
    }

    GateShaperParams rec;
    float fs;
    int delaySamples;
    float smooth, peakRelease;
    int envHoldLength;
    float threshold, hysteresis, range, width, hpf, lpf, rangeGain;
    Coefficients hp, lp;
    State hs[2], ls[2];
    bool hpfOn = false, lpfOn = false;
    int updateCounter = 0;
    float envelope = 0.0f;
    int envHold = 0, gateHold = 0;
    bool open = false, ramping = false;
    float gain, rampStart = 1.0f, gainDb, rampCounter = 0.0f;
    float attackSamples = 2.0f, releaseSamples = 1.0f;
    int holdCount = 0;
    std::vector<float> historyL, historyR;
};
} // namespace

TEST(GateShaperEngine, MatchesTheReferenceModelOnDrumHits)
{
    struct Case
    {
        GateShaperParams first;
        GateShaperParams second;
        int delay;
    };
    const Case cases[] = {
        { makeRecord(-30.0f, 40.0f, 0.1f, 20.0f, 100.0f), makeRecord(-30.0f, 40.0f, 0.1f, 20.0f, 100.0f), 0 },
        { makeRecord(-24.0f, 60.0f, 2.0f, 5.0f, 30.0f, 6.0f, 150.0f, 6000.0f, 0.5f),
          makeRecord(-36.0f, 20.0f, 0.5f, 0.0f, 300.0f, 1.0f, 0.0f, 20000.0f, 1.0f), 96 },
        { makeRecord(-18.0f, 80.0f, 20.0f, 60.0f, 8.0f, 0.0f, 10.0f, 19000.0f, 1.5f),
          makeRecord(-50.0f, 10.0f, 0.01f, 200.0f, 1000.0f, 12.0f, 600.0f, 2500.0f, 1.0f), 48 },
    };
    for (const Case& c : cases)
    {
        GateShaperEngine engine;
        engine.prepare(c.first, kRate);
        engine.lookahead.setDelay(c.delay);
        GateShaperModel model(c.first, float(kRate), c.delay);

        const Stereo in = test_signals::drumBursts(48000, kRate, 7000);
        const size_t half = in.size() / 2;
        const auto modelChunk = [&](float* l, float* r, int n) {
            model.beginBlock();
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

TEST(GateShaperEngine, GateClosesWhenTheHeldPeakHasDecayedBelowTheHysteresisBand)
{
    // Worked by hand: after a hit of level A the peak envelope holds for 10 ms, then decays with
    // a 3 ms time constant; with no gate hold the gate closes, and the release takes its first
    // step of range / releaseSamples dB, on the first sample the envelope is below
    // threshold - hysteresis: 480 + ceil(144 ln(A / 10^((threshold - hysteresis) / 20)))
    // samples after the last sample of the hit.
    const auto closingSample = [](double level, double belowDb) {
        return 480.0 + std::ceil(144.0 * std::log(level / std::pow(10.0, belowDb / 20.0)));
    };
    struct Case
    {
        const char* what;
        float level;
        float thresholdDb;
        float hysteresisDb;
        double expectedAfterHit;
    };
    const Case cases[] = {
        { "full scale, -40 dB, 3 dB", 1.0f, -40.0f, 3.0f, closingSample(1.0, -43.0) },
        { "half scale, -20 dB, 6 dB", 0.5f, -20.0f, 6.0f, closingSample(0.5, -26.0) },
        { "-12 dB, -30 dB, 0 dB", 0.25f, -30.0f, 0.0f, closingSample(0.25, -30.0) },
    };
    constexpr size_t kHit = 240;
    for (const Case& c : cases)
    {
        GateShaperParams p;
        p.thresholdDb = c.thresholdDb;
        p.hysteresisDb = c.hysteresisDb;
        p.holdMs = 0.0f;
        p.rangeDb = 40.0f;
        p.releaseMs = 100.0f;
        GateShaperEngine engine;
        engine.prepare(p, kRate);
        Stereo s(kHit + 4800);
        std::fill_n(s.left.begin(), kHit, c.level);
        std::fill_n(s.right.begin(), kHit, c.level);
        const auto trace = engine_test::meterTrace(engine, s);
        // The gate opens from its closed gain during the hit; the closing comes after it.
        const auto firstBelow = std::find_if(trace.begin() + kHit, trace.end(), [](float db) { return db < 0.0f; });
        ASSERT_NE(firstBelow, trace.end()) << c.what;
        const auto after = double(firstBelow - trace.begin()) - double(kHit - 1);
        EXPECT_EQ(after, c.expectedAfterHit) << c.what; // no case lies within float rounding of a whole sample
        EXPECT_NEAR(*firstBelow, -40.0f / 4800.0f, 1e-5f) << c.what;
    }
}
} // namespace brm

namespace brm
{
namespace
{
bool sameBits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

/** Sines rising and falling slowly in dB through the threshold and the hysteresis band (so the
    envelope walks the floats next to the decision's sure levels), hits, and silence. */
Stereo thresholdWalkingSignal()
{
    Stereo s;
    const auto append = [&s](const Stereo& piece) {
        s.left.insert(s.left.end(), piece.left.begin(), piece.left.end());
        s.right.insert(s.right.end(), piece.right.begin(), piece.right.end());
    };
    for (const double hz : { 180.0, 3000.0 })
    {
        append(engine_test::sineRampingInDb(48000, hz, kRate, -46.0, 8.0));
        append(engine_test::sineRampingInDb(48000, hz, kRate, -38.0, -8.0));
    }
    append(test_signals::drumBursts(24000, kRate, 5000));
    append(Stereo(9600));
    return s;
}

/** Renders `in` through the engine in calls of `chunk` samples and through the model one sample
    at a time, both taking `second` half-way, and asserts the same bits, meter after every call. */
void expectChunksGiveTheModelsBits(const GateShaperParams& first, const GateShaperParams& second, int delay,
                                   size_t chunk, const Stereo& in)
{
    GateShaperEngine engine;
    engine.prepare(first, kRate);
    engine.lookahead.setDelay(delay);
    GateShaperModel model(first, float(kRate), delay);
    Stereo actual = in;
    Stereo expected = in;
    for (size_t start = 0; start < in.size(); start += chunk)
    {
        if (start / chunk == in.size() / chunk / 2)
        {
            engine.setParameters(second);
            model.set(second);
        }
        const int n = int(std::min(chunk, in.size() - start));
        engine.process(actual.left.data() + start, actual.right.data() + start, n);
        model.beginBlock();
        for (int i = 0; i < n; ++i)
            model.step(expected.left[start + size_t(i)], expected.right[start + size_t(i)]);
        ASSERT_TRUE(sameBits(engine.meterValueDb(), model.meterDb())) << "chunk at " << start;
    }
    for (size_t i = 0; i < in.size(); ++i)
    {
        ASSERT_TRUE(sameBits(actual.left[i], expected.left[i])) << "left, sample " << i;
        ASSERT_TRUE(sameBits(actual.right[i], expected.right[i])) << "right, sample " << i;
    }
}
} // namespace

TEST(GateShaperEngine, ChunkPathsGiveTheBitsOfTheSampleBySampleModel)
{
    // Settled chunks take their gains first and skip the logarithm for an envelope surely on one
    // side of the limits; gliding ones run sample by sample. Chunks of 23 and 45 (split in the
    // engine) cross the hand-over, with and without filters and lookahead.
    struct Case
    {
        GateShaperParams first;
        GateShaperParams second;
        int delay;
        size_t chunk;
    };
    const Case cases[] = {
        { makeRecord(-40.0f, 40.0f, 0.1f, 0.0f, 30.0f, 3.0f), makeRecord(-40.0f, 40.0f, 0.1f, 0.0f, 30.0f, 3.0f), 0, 23 },
        { makeRecord(-38.0f, 30.0f, 1.0f, 5.0f, 60.0f, 4.0f, 0.0f, 4000.0f),
          makeRecord(-42.0f, 50.0f, 0.2f, 0.0f, 20.0f, 1.0f, 150.0f, 4000.0f, 0.7f), 48, 45 },
        { makeRecord(-36.0f, 80.0f, 5.0f, 2.0f, 10.0f, 6.0f, 300.0f, 8000.0f, 1.2f),
          makeRecord(-36.0f, 80.0f, 5.0f, 2.0f, 10.0f, 6.0f, 300.0f, 8000.0f, 1.2f), 96, 32 },
    };
    for (const Case& c : cases)
    {
        ASSERT_NO_FATAL_FAILURE(expectChunksGiveTheModelsBits(c.first, c.second, c.delay, c.chunk,
                                                              thresholdWalkingSignal()));
    }
}

// Filtered settled chunks convert the levels near a limit as one array after the side chain has
// run: envelopes a ten-thousandth of a dB apart cross the threshold and the band's floor, so a
// level taken from the wrong sample or off by a rounding step opens or closes at another sample.
TEST(GateShaperEngine, FilteredChunksDecideNearTheLimitsAsTheSampleBySampleModel)
{
    struct Case
    {
        const char* what;
        GateShaperParams params;
        int delay;
        size_t chunk;
    };
    const Case cases[] = {
        { "low-pass, odd chunks", makeRecord(-30.0f, 40.0f, 0.1f, 5.0f, 40.0f, 3.0f, 0.0f, 4000.0f), 0, 29 },
        { "both filters, lookahead, chunks across two", makeRecord(-30.0f, 30.0f, 1.0f, 0.0f, 20.0f, 3.0f, 150.0f, 8000.0f),
          48, 37 },
        { "high-pass, one sample per call", makeRecord(-30.0f, 20.0f, 0.5f, 2.0f, 30.0f, 3.0f, 60.0f), 0, 1 },
    };
    // 200 Hz peaks rising through -30 dB and falling through -33 dB at 0.02 dB per second.
    Stereo in;
    for (const auto& [startDb, dbPerSecond] : { std::pair { -30.03, 0.02 }, std::pair { -32.97, -0.02 } })
    {
        const Stereo piece = engine_test::sineRampingInDb(144000, 200.0, kRate, startDb, dbPerSecond);
        in.left.insert(in.left.end(), piece.left.begin(), piece.left.end());
        in.right.insert(in.right.end(), piece.right.begin(), piece.right.end());
    }
    // A non-finite sample at the end leaves an envelope no comparison orders, which must be
    // asked about like any envelope near a limit.
    in.left.push_back(std::numeric_limits<float>::quiet_NaN());
    in.right.push_back(0.5f);
    in.left.resize(in.size() + 200, 0.1f);
    in.right.resize(in.left.size(), 0.1f);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(expectChunksGiveTheModelsBits(c.params, c.params, c.delay, c.chunk, in));
    }
}
} // namespace brm
