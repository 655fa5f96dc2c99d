#include "engines/DrumShaperEngine.h"
#include "support/EnginePanel.h"
#include "support/EngineTestSupport.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace brm
{
using namespace test_signals;

namespace
{
using engine_test::setChoice;
constexpr double kRate = 48000.0;

DrumShaperParams makeDrumShaperParams(float attack, float attackTimeMs, float attackCurve, float sustain,
                                      float sustainTimeMs, float sustainCurve, float sensitivity, int guard, int mode,
                                      float width = 1.0f)
{
    DrumShaperParams p;
    p.attack = attack;
    p.attackTimeMs = attackTimeMs;
    p.attackCurve = attackCurve;
    p.sustain = sustain;
    p.sustainTimeMs = sustainTimeMs;
    p.sustainCurve = sustainCurve;
    p.sensitivity = sensitivity;
    setChoice(p.guardMode, guard);
    setChoice(p.stereoMode, mode);
    p.width = width;
    return p;
}

DrumShaperParams attackOnly(float attack, float sensitivity = 0.6f)
{
    return makeDrumShaperParams(attack, 8.0f, 0.0f, 0.0f, 200.0f, 0.0f, sensitivity, 0, 0);
}

/** A sine that starts abruptly at `at` and decays by `decayDbPerSecond`. */
Stereo decayingTone(size_t n, size_t at, double frequency, float amplitude, double decayDbPerSecond)
{
    Stereo s(n);
    for (size_t i = at; i < n; ++i)
    {
        const double seconds = double(i - at) / kRate;
        const double envelope = amplitude * std::pow(10.0, -decayDbPerSecond * seconds / 20.0);
        s.left[i] = s.right[i] = static_cast<float>(envelope * std::sin(2.0 * kPi * frequency * seconds));
    }
    return s;
}

//==============================================================================
// Reference model: the per-sample algorithm written out step by step, scalar.
// A refactoring oracle, not an independent check: it shares the engine's constants and
// primitives, so a constant changed in both still agrees. The hand-worked tables in this file
// pin the numbers themselves.
class DrumShaperModel
{
public:
    DrumShaperModel(const DrumShaperParams& p, float rate, int delay) : sr(rate), delaySamples(delay)
    {
        const float pc = std::exp(-1.0f / (sr * 0.02f));
        const float mc = std::exp(-1.0f / (sr * 0.01f));
        for (int i = 0; i < 7; ++i)
            smoothers[i].coefficient = pc;
        for (int i = 7; i < 10; ++i)
            smoothers[i].coefficient = mc;
        peakDecay = std::exp(-1.0f / (sr * 0.05f));
        envSmooth = std::exp(-1.0f / (sr * 0.01f));
        limiterRelease = std::exp(-1.0f / (sr * 0.025f));
        gainGlide = std::exp(-1.0f / (sr * 0.0005f));
        gainGlideFast = std::exp(-1.0f / (sr * 0.0001f));
        rearmSamples = int(sr * 0.025f);
        windowLength = std::max(1, int(sr * 0.01f));
        set(p);
        for (auto& s : smoothers)
            s.current = s.target;
        if (delaySamples > 0)
            ring.assign(size_t(delaySamples), StereoSample {});
    }

    void set(const DrumShaperParams& p)
    {
        smoothers[0].target = std::clamp(p.attack, -1.0f, 1.0f);
        smoothers[1].target = std::clamp(p.sustain, -1.0f, 1.0f);
        smoothers[2].target = std::clamp(p.attackTimeMs, 0.5f, 100.0f);
        smoothers[3].target = std::clamp(p.sustainTimeMs, 30.0f, 1333.0f);
        smoothers[4].target = std::clamp(p.attackCurve, -1.0f, 1.0f);
        smoothers[5].target = std::clamp(p.sustainCurve, -1.0f, 1.0f);
        smoothers[6].target = std::clamp(p.width, 0.0f, 2.0f);
        const int mode = std::clamp(int(p.stereoMode), 0, 2);
        for (int m = 0; m < 3; ++m)
            smoothers[7 + m].target = mode == m ? 1.0f : 0.0f;
        levelFloorDb = 2.0f - 80.0f * std::clamp(p.sensitivity, 0.0f, 1.0f);
        guardMode = std::clamp(int(p.guardMode), 0, 2);
    }

    void process(float& L, float& R)
    {
        // 1
        float v[10];
        for (int i = 0; i < 10; ++i)
            v[i] = smoothers[i].nextRelative();
        const float a = v[0], s = v[1], tA = v[2], tS = v[3], cA = v[4], cS = v[5], w = v[6];
        const float sw = v[7], mw = v[8], dw = v[9];
        // 2
        const float x = sw * std::max(std::fabs(L), std::fabs(R)) + mw * std::fabs((L + R) / 2.0f)
                        + dw * std::fabs((L - R) / 2.0f);
        // 3
        windowMax = std::max(windowMax, x);
        windowCounter = windowCounter + 1;
        if (windowCounter >= windowLength)
        {
            previousWindowMax = windowMax;
            windowMax = 0.0f;
            windowCounter = 0;
        }
        const float h = std::max(windowMax, previousWindowMax);
        // 4
        peakEnv = std::max(peakEnv * peakDecay, x);
        smoothEnv = peakEnv + (smoothEnv - peakEnv) * envSmooth;
        if (peakEnv < 1e-15f)
            peakEnv = 0.0f;
        if (smoothEnv < 1e-15f)
            smoothEnv = 0.0f;
        // 5
        const float k = 8.685889f * std::log((peakEnv + 1e-12f) / (smoothEnv + 1e-12f));
        // 6
        if (samplesSinceTrigger < (1 << 30))
            ++samplesSinceTrigger;
        // 7
        if (armed)
        {
            if (k > 10.0f && peakEnv > 1e-4f)
            {
                onsetPeak = h;
                samplesSinceOnset = 0;
                samplesSinceTrigger = 0;
                active = true;
                armed = false;
            }
        }
        else if (k < 0.5f * 10.0f && samplesSinceTrigger >= rearmSamples)
        {
            armed = true;
        }
        // 8
        float g = 0.0f;
        if (active)
        {
            onsetPeak = std::max(onsetPeak, h);
            const float t = std::max(float(double(samplesSinceOnset - delaySamples) * 1000.0 / double(sr)), 0.0f);
            float attackDb = 0.0f;
            if (a != 0.0f)
            {
                const float peakDb = 8.685889f * std::log(onsetPeak + 1e-12f);
                const float gate = std::clamp((peakDb - (levelFloorDb - 6.0f)) / 12.0f, 0.0f, 1.0f);
                float Q;
                if (a > 0.0f)
                {
                    const float Y = std::pow(tA, 0.725f) * 7.265f;
                    float boost;
                    if (cA >= 0.0f)
                    {
                        const float base = 6.6f * std::log(1.0f + Y / (t + 2.766f));
                        const float shape = t < tA ? 1.0f : 0.32f + 0.68f * std::exp(-(t - tA) / (0.5f * tA));
                        boost = base * (1.0f - (1.0f - shape) * cA);
                    }
                    else
                    {
                        const float u = -cA;
                        const float p = std::clamp(t / (0.4f * tA), 0.0f, 1.0f);
                        const float base = 6.6f * std::log(1.0f + Y / (t / (1.0f + 0.6f * u) + 2.766f));
                        boost = base * (1.0f - (1.0f - p * p * (3.0f - 2.0f * p)) * u);
                    }
                    Q = std::min(boost, 24.0f * a);
                }
                else
                {
                    const float o = std::max(std::pow(8.0f / tA, 0.725f) * t, 0.01f);
                    const float cut = 22.07f * std::exp(-std::pow(o / 17.75f, 2.107f))
                                      + 1.62f * std::log(1.0f + 129.7f / o);
                    Q = -std::min(cut, -24.3f * a);
                }
                attackDb = gate * gate * (3.0f - 2.0f * gate) * Q;
            }
            float sustainDb = 0.0f;
            if (s != 0.0f)
            {
                float drop = std::max(8.685889f * std::log((onsetPeak + 1e-12f) / (h + 1e-12f)), 0.0f);
                if (cS != 0.0f)
                    drop = 12.0f * std::pow(drop / 12.0f, std::exp2(cS));
                const float amount = s > 0.0f ? 0.92f * s : std::max(1.38f * s, -1.04f);
                const float weight = tableWeight(std::log(std::clamp(tS, 30.0f, 1333.0f)));
                const float q = std::clamp((k - 2.0f) * 0.25f, 0.0f, 1.0f);
                sustainDb = 30.0f * std::tanh(weight * amount * drop / 30.0f) * (1.0f - q * q * (3.0f - 2.0f * q));
                if (sustainDb > 0.0f)
                {
                    const float r = std::clamp((8.685889f * std::log(h + 1e-12f) + 86.0f) * 0.0625f, 0.0f, 1.0f);
                    sustainDb *= r * r * (3.0f - 2.0f * r);
                }
            }
            ++samplesSinceOnset;
            g = attackDb + sustainDb;
        }
        // 9
        const float c = (k > 4.0f && std::fabs(gainDb) > std::fabs(g)) ? gainGlideFast : gainGlide;
        gainDb = g + (gainDb - g) * c;
        if (g == 0.0f && std::fabs(gainDb) < 1e-5f)
            gainDb = 0.0f;
        reportedGainDb = gainDb;
        // 10
        if (delaySamples > 0)
        {
            const StereoSample out = ring[position];
            ring[position] = { L, R };
            position = (position + 1) % ring.size();
            L = out.l;
            R = out.r;
        }
        // 11
        if (gainDb != 0.0f)
        {
            const float G = std::exp(gainDb * 2.302585093f / 20.0f);
            const float mid = (L + R) * 0.5f;
            const float side = (L - R) * 0.5f;
            const float nl = L + (sw * L + mw * mid + dw * side) * (G - 1.0f);
            const float nr = R + (sw * R + mw * mid - dw * side) * (G - 1.0f);
            L = nl;
            R = nr;
        }
        // 12
        engine_test::modelWidth(L, R, w);
        // 13
        if (guardMode == 1)
        {
            L = engine_test::modelSoftLimit(L, 0.9f, 0.1f);
            R = engine_test::modelSoftLimit(R, 0.9f, 0.1f);
        }
        else if (guardMode == 2)
        {
            const float pk = std::max(std::fabs(L), std::fabs(R));
            const float over = pk > 1.0f ? 8.685889f * std::log(pk) : 0.0f;
            if (over > limiterDb)
                limiterDb = over;
            else
                limiterDb = over + (limiterDb - over) * limiterRelease;
            if (limiterDb > 1e-6f)
            {
                const float m = std::exp(-limiterDb * 2.302585093f / 20.0f);
                L *= m;
                R *= m;
            }
            else
                limiterDb = 0.0f;
            reportedGainDb = gainDb - limiterDb;
        }
        // 14
        L = engine_test::modelSoftLimit(L, 2.5f, 1.5f);
        R = engine_test::modelSoftLimit(R, 2.5f, 1.5f);
    }

    float reportedGainDb = 0.0f;

private:
    struct StereoSample
    {
        float l = 0.0f, r = 0.0f;
    };

    static float tableWeight(float logTime)
    {
        const float times[7] = { 30, 50, 100, 200, 400, 800, 1333 };
        const float weights[7] = { 0.93f, 0.94f, 0.98f, 1.0f, 0.98f, 0.63f, 0.45f };
        for (int i = 0; i < 6; ++i)
        {
            const float x0 = std::log(times[i]), x1 = std::log(times[i + 1]);
            if (logTime <= x1 || i == 5)
                return weights[i] + (weights[i + 1] - weights[i]) * std::clamp((logTime - x0) / (x1 - x0), 0.0f, 1.0f);
        }
        return weights[6];
    }

    float sr;
    int delaySamples;
    FloatParamSmoother smoothers[10];
    float peakDecay, envSmooth, limiterRelease, gainGlide, gainGlideFast;
    int rearmSamples, windowLength;
    float levelFloorDb = 0.0f;
    int guardMode = 0;
    float peakEnv = 0, smoothEnv = 0, limiterDb = 0, gainDb = 0;
    bool active = false, armed = true;
    std::int64_t samplesSinceOnset = 0;
    int samplesSinceTrigger = 1 << 30;
    float windowMax = 0, previousWindowMax = 0, onsetPeak = 0;
    int windowCounter = 0;
    std::vector<StereoSample> ring;
    size_t position = 0;
};
} // namespace

//==============================================================================
TEST(DrumShaperEngine, ClipGuardBendsOnlySamplesAboveNinetyPercent)
{
    DrumShaperEngine engine;
    auto p = attackOnly(0.0f);
    setChoice(p.guardMode, DrumShaperGuard::clip);
    engine.prepare(p, kRate);
    const float inputs[] = { 0.5f, 0.9f, -0.9f, 0.95f, -1.2f, 2.0f };
    for (const float x : inputs)
    {
        float l = x, r = x;
        engine.process(&l, &r, 1);
        const float m = std::fabs(x);
        const float expected = m <= 0.9f ? x : std::copysign(0.9f + 0.1f * std::tanh((m - 0.9f) / 0.1f), x);
        EXPECT_FLOAT_EQ(l, expected) << x;
        EXPECT_FLOAT_EQ(r, expected) << x;
        EXPECT_LE(std::fabs(l), 1.0f) << x; // approaches 1 and reaches it once tanh rounds to 1
    }
}

TEST(DrumShaperEngine, LimitGuardBringsTwoToOneAtOnceThenReleasesOver25Ms)
{
    DrumShaperEngine engine;
    auto p = attackOnly(0.0f);
    setChoice(p.guardMode, DrumShaperGuard::limit);
    engine.prepare(p, kRate);

    float l = 2.0f, r = -2.0f;
    engine.process(&l, &r, 1);
    EXPECT_NEAR(l, 1.0f, 1e-6f);
    EXPECT_NEAR(r, -1.0f, 1e-6f);
    const float reductionDb = 20.0f * std::log10(2.0f); // 6.02 dB
    EXPECT_NEAR(engine.meterValueDb(), -reductionDb, 1e-5f);

    // The next samples stay below the ceiling; the reduction releases with a 25 ms time constant.
    const int tau = 1200; // 25 ms at 48 kHz
    Stereo held { size_t(tau) };
    std::fill(held.left.begin(), held.left.end(), 0.5f);
    std::fill(held.right.begin(), held.right.end(), 0.5f);
    runInChunks(engine, held);
    const float expectedDb = reductionDb * std::exp(-1.0f); // after one time constant
    EXPECT_NEAR(engine.meterValueDb(), -expectedDb, 1e-3f); // float rounding of 1200 decay steps
    EXPECT_NEAR(held.left.back(), 0.5f * std::pow(10.0f, -expectedDb / 20.0f), 1e-5f);
}

TEST(DrumShaperEngine, SensitivityFloorGatesAttackShapingOverTwelveDb)
{
    // Sensitivity 60 % puts the floor at -46 dB: no shaping below -52 dB, full shaping above -40 dB.
    struct Case
    {
        float sensitivity;
        float hitDb;
        float expectedFraction;
    };
    const Case cases[] = {
        { 0.6f, -58.0f, 0.0f }, { 0.6f, -52.0f, 0.0f }, { 0.6f, -46.0f, 0.5f },
        { 0.6f, -40.0f, 1.0f }, { 0.6f, -30.0f, 1.0f }, { 1.0f, -78.0f, 0.5f },
    };
    const size_t n = 4800, at = 100;

    DrumShaperEngine loud;
    loud.prepare(attackOnly(1.0f, 1.0f), kRate); // floor -78 dB: a 0 dB hit is shaped fully
    Stereo loudHit = click(n, at, 1.0f);
    const std::vector<float> full = engine_test::meterTrace(loud, loudHit);
    ASSERT_GT(*std::max_element(full.begin(), full.end()), 10.0f);

    for (const Case& c : cases)
    {
        DrumShaperEngine engine;
        engine.prepare(attackOnly(1.0f, c.sensitivity), kRate);
        Stereo hit = click(n, at, std::pow(10.0f, c.hitDb / 20.0f));
        const std::vector<float> gain = engine_test::meterTrace(engine, hit);
        // The glide is linear in the target, so the whole curve scales with the gate's smoothstep.
        for (size_t i = 0; i < n; ++i)
            ASSERT_NEAR(gain[i], c.expectedFraction * full[i], 1e-3f * (1.0f + std::fabs(full[i])))
                << "hit " << c.hitDb << " dB, sample " << i;
    }
}

TEST(DrumShaperEngine, HitWithin25MsOfTheLastTriggerIsNotDetected)
{
    // Re-arming needs 25 ms since the trigger and an onset strength below 5 dB. A hit 100 ms later
    // stands out from the decayed envelope of the first and is detected.
    struct Case
    {
        double gapMs;
        bool detected;
    };
    for (const Case c : { Case { 10.0, false }, Case { 20.0, false }, Case { 100.0, true } })
    {
        const size_t first = 100;
        const size_t second = first + size_t(c.gapMs * 0.001 * kRate);
        Stereo hits = click(second + 2400, first, 0.8f);
        hits.left[second] = hits.right[second] = 0.8f;

        DrumShaperEngine engine;
        engine.prepare(attackOnly(1.0f), kRate);
        const std::vector<float> gain = engine_test::meterTrace(engine, hits);

        // A re-trigger restarts the attack curve, which lifts the gain back toward its onset value.
        float lowestBefore = gain[second - 1];
        float highestAfter = *std::max_element(gain.begin() + long(second), gain.begin() + long(second + 480));
        if (c.detected)
            EXPECT_GT(highestAfter, lowestBefore + 3.0f) << c.gapMs;
        else
            EXPECT_LE(highestAfter, lowestBefore + 1e-6f) << c.gapMs;
    }
}

TEST(DrumShaperEngine, AttackCurveStartsWhenTheDelayedHitReachesTheOutput)
{
    const int delay = 96; // 2 ms at 48 kHz
    const size_t at = 1000;
    DrumShaperEngine engine;
    engine.prepare(attackOnly(1.0f), kRate);
    engine.lookahead.setDelay(delay);
    Stereo hit = click(4000, at, 0.1f); // quiet enough to pass the final safety untouched
    const std::vector<float> gain = engine_test::meterTrace(engine, hit);

    // Until the hit is heard the curve holds its onset value, boost = 6.6 ln(1 + Y / 2.766) with
    // Y = 8^0.725 * 7.265, which the gain glides toward with its 0.5 ms coefficient.
    const float onsetBoost = 6.6f * std::log(1.0f + std::pow(8.0f, 0.725f) * 7.265f / 2.766f);
    const float glide = std::exp(-1.0f / (48000.0f * 0.0005f));
    for (size_t i = at; i < at + size_t(delay); ++i)
        ASSERT_GE(gain[i + 1], gain[i]) << i;
    const float expected = onsetBoost * (1.0f - std::pow(glide, float(delay + 1)));
    EXPECT_NEAR(gain[at + size_t(delay)], expected, 1e-3f * expected); // float rounding of 97 glide steps

    const size_t peakIndex = size_t(std::max_element(gain.begin(), gain.end()) - gain.begin());
    EXPECT_GE(peakIndex, at + size_t(delay));
    EXPECT_LE(peakIndex, at + size_t(delay) + 48);

    // The delayed click leaves the engine with the gain of that moment.
    const float outputGain = hit.left[at + size_t(delay)] / 0.1f;
    EXPECT_NEAR(20.0f * std::log10(outputGain), gain[at + size_t(delay)], 1e-4f);
}

TEST(DrumShaperEngine, SustainStaysWithinThirtyDbHoweverFarTheLevelFalls)
{
    struct Case
    {
        float sustain;
        double decayDbPerSecond;
        float lowestDb;
        float highestDb;
    };
    const Case cases[] = {
        { -1.0f, 150.0, -30.0f, -29.5f }, // a 150 dB fall: 30 tanh(1.04 * 150 / 30) is within 0.5 dB of -30
        { 1.0f, 60.0, 27.0f, 30.0f },     // a 60 dB fall stays above -86 dB: 30 tanh(0.92 * 60 / 30) = 28.5
    };
    for (const Case& c : cases)
    {
        DrumShaperEngine engine;
        engine.prepare(makeDrumShaperParams(0.0f, 8.0f, 0.0f, c.sustain, 200.0f, 0.0f, 0.6f, 0, 0), kRate);
        Stereo tone = decayingTone(size_t(kRate), 100, 200.0, 1.0f, c.decayDbPerSecond);
        const std::vector<float> gain = engine_test::meterTrace(engine, tone);
        const auto [low, high] = std::minmax_element(gain.begin(), gain.end());
        if (c.sustain < 0.0f)
        {
            EXPECT_GT(*low, -30.0f);
            EXPECT_LT(*low, c.highestDb);
            EXPECT_LE(*high, 0.0f);
        }
        else
        {
            EXPECT_LT(*high, 30.0f);
            EXPECT_GT(*high, c.lowestDb);
            EXPECT_GE(*low, 0.0f);
        }
        // While the onset is strong (the first millisecond) the sustain curve is faded out.
        for (size_t i = 100; i < 148; ++i)
            ASSERT_LT(std::fabs(gain[i]), 0.05f) << i;
        EXPECT_TRUE(allFinite(tone.left));
    }
}

TEST(DrumShaperEngine, CurveStaysContinuousThroughMoreThanAMinuteOfTail)
{
    // The onset clock must not wrap: a wrap would restart the attack curve at its onset value.
    const size_t n = size_t(75.0 * kRate);
    for (const float attack : { 1.0f, -1.0f })
    {
        DrumShaperEngine engine;
        engine.prepare(attackOnly(attack), kRate);
        Stereo tail = decayingTone(n, 10, 110.0, 0.9f, 0.8); // 60 dB of decay over 75 s
        float previous = 0.0f;
        float largestStep = 0.0f;
        for (size_t start = 0; start < n; start += 32)
        {
            const int count = int(std::min<size_t>(32, n - start));
            engine.process(tail.left.data() + start, tail.right.data() + start, count);
            const float gain = engine.meterValueDb();
            if (start > size_t(kRate))
                largestStep = std::max(largestStep, std::fabs(gain - previous));
            previous = gain;
        }
        EXPECT_LT(largestStep, 1e-3f) << attack;
        // 75 s after the hit the attack curve has all but vanished.
        EXPECT_LT(std::fabs(previous), 0.05f) << attack;
        EXPECT_TRUE(allFinite(tail.left));
    }
}

TEST(DrumShaperEngine, MidAndSideModesShapeOnlyTheirSignal)
{
    // A hit only in the mid signal: Side mode hears nothing and leaves the output unchanged; Mid
    // mode boosts it; a constant side signal added on top keeps its level in Mid mode.
    const size_t n = 4800, at = 200;
    Stereo in(n);
    for (size_t i = at; i < n; ++i)
    {
        const float mid = 0.1f * std::exp(-float(i - at) / 2400.0f) * std::sin(float(i - at) * 0.05f);
        const float side = 0.01f * std::sin(float(i) * 0.3f);
        in.left[i] = mid + side;
        in.right[i] = mid - side;
    }
    struct Case
    {
        DrumShaperStereo mode;
        bool boostsMid;
    };
    for (const Case c : { Case { DrumShaperStereo::mid, true }, Case { DrumShaperStereo::side, false } })
    {
        DrumShaperEngine engine;
        auto p = attackOnly(1.0f);
        setChoice(p.stereoMode, c.mode);
        engine.prepare(p, kRate);
        Stereo out = in;
        runInChunks(engine, out);
        double midIn = 0, midOut = 0, sideIn = 0, sideOut = 0;
        for (size_t i = at; i < at + 480; ++i)
        {
            midIn += std::fabs(in.left[i] + in.right[i]);
            midOut += std::fabs(out.left[i] + out.right[i]);
            sideIn += std::fabs(in.left[i] - in.right[i]);
            sideOut += std::fabs(out.left[i] - out.right[i]);
        }
        if (c.boostsMid)
        {
            EXPECT_GT(midOut, 2.0 * midIn);
            EXPECT_NEAR(sideOut, sideIn, 1e-4 * sideIn);
        }
        else
        {
            EXPECT_NEAR(midOut, midIn, 1e-4 * midIn);
        }
    }
}

TEST(DrumShaperEngine, MatchesReferenceModelOnDrumHits)
{
    struct Case
    {
        const char* name;
        DrumShaperParams params;
        int delay;
    };
    const Case cases[] = {
        { "boost", makeDrumShaperParams(0.6f, 5.0f, 0.0f, 0.0f, 200.0f, 0.0f, 0.6f, 1, 0), 0 },
        { "boost curve +", makeDrumShaperParams(1.0f, 12.0f, 0.7f, 0.3f, 90.0f, 0.0f, 0.6f, 0, 0), 48 },
        { "boost curve -", makeDrumShaperParams(0.5f, 3.0f, -0.8f, -0.6f, 700.0f, -0.4f, 0.8f, 2, 1), 96 },
        { "cut", makeDrumShaperParams(-0.9f, 20.0f, 0.0f, 1.0f, 1000.0f, 0.5f, 0.3f, 2, 2, 1.6f), 0 },
        { "sustain only", makeDrumShaperParams(0.0f, 8.0f, 0.0f, -1.0f, 40.0f, 0.0f, 0.6f, 0, 0, 0.5f), 48 },
    };
    const Stereo in = drumBursts(30000, kRate, 7000, 0.9f, 80.0);
    for (const Case& c : cases)
    {
        DrumShaperEngine engine;
        engine.prepare(c.params, kRate);
        engine.lookahead.setDelay(c.delay);
        DrumShaperModel model(c.params, float(kRate), c.delay);

        // A parameter change mid-way exercises the glides.
        DrumShaperParams changed = c.params;
        changed.attack = -c.params.attack;
        setChoice(changed.stereoMode, (int(c.params.stereoMode) + 1) % 3);

        SCOPED_TRACE(c.name);
        const auto modelChunk = engine_test::samplewiseChunk(model);
        ASSERT_NO_FATAL_FAILURE(engine_test::expectMatchesModel(
            engine, modelChunk, in,
            engine_test::ModelComparison { .handOverAt = 15008,
                                           .handOver = engine_test::bothTake(engine, model, changed),
                                           .modelMeterDb = [&] { return model.reportedGainDb; } },
            engine_test::RelativeAboveUnity { 1e-5f }));
    }
}

TEST(DrumShaperEngine, AttackCurveOnAStepFollowsTheHandWorkedFormula)
{
    // Worked by hand for a step that triggers at its first sample, far above the sensitivity
    // floor (the level gate is fully open), attack curve 0, attack time tA: at t ms after the
    // onset a boost is 6.6 ln(1 + Y / (t + 2.766)) with Y = 7.265 tA^0.725, capped at
    // 24 * attack; a cut is 22.07 exp(-(o / 17.75)^2.107) + 1.62 ln(1 + 129.7 / o) with
    // o = (8 / tA)^0.725 t, capped at 24.3 * |attack|. From 10 ms on the onset strength is
    // below 4 dB, so the gain follows the curve through its 0.5 ms glide: one glide time late.
    const auto boostDb = [](double tA, double t) {
        return 6.6 * std::log(1.0 + 7.265 * std::pow(tA, 0.725) / (t + 2.766));
    };
    const auto cutDb = [](double tA, double t) {
        const double o = std::pow(8.0 / tA, 0.725) * t;
        return 22.07 * std::exp(-std::pow(o / 17.75, 2.107)) + 1.62 * std::log(1.0 + 129.7 / o);
    };
    struct Case
    {
        const char* what;
        float attack;
        float attackTimeMs;
        double tMs;
        double expectedDb;
    };
    const Case cases[] = {
        { "boost, 8 ms, at 20 ms", 1.0f, 8.0f, 20.0, boostDb(8.0, 19.5) },
        { "boost, 8 ms, at 60 ms", 1.0f, 8.0f, 60.0, boostDb(8.0, 59.5) },
        { "boost, 30 ms, at 40 ms", 1.0f, 30.0f, 40.0, boostDb(30.0, 39.5) },
        { "boost capped at 24 * 0.1", 0.1f, 8.0f, 20.0, 2.4 },
        { "cut, 8 ms, at 20 ms", -1.0f, 8.0f, 20.0, -cutDb(8.0, 19.5) },
        { "cut, 2 ms, at 30 ms", -1.0f, 2.0f, 30.0, -cutDb(2.0, 29.5) },
    };
    for (const Case& c : cases)
    {
        DrumShaperParams p;
        p.attack = c.attack;
        p.attackTimeMs = c.attackTimeMs;
        // A step to half scale; the sample t ms after the onset is the one at index t * 48.
        const auto settled = engine_test::settleOn<DrumShaperEngine>(
            p, kRate, { .samples = size_t(c.tMs * 48.0) + 1, .startDb = 20.0 * std::log10(0.5), .frequency = 0.0 });
        // The one-glide-time delay is first order in the curve's slope: ~1e-3 dB.
        EXPECT_NEAR(settled.meterDb, c.expectedDb, 0.005) << c.what;
    }
}
} // namespace brm

namespace brm
{
namespace
{
/** What the engine makes of an onset strength: trigger, re-arm, fast glide, and the sustain fade. */
struct StrengthUse
{
    bool triggers, rearms, glidesFast;
    float fade;

    static StrengthUse of(float k)
    {
        return { k > 10.0f, k<5.0f, k> 4.0f, std::clamp((k - 2.0f) * 0.25f, 0.0f, 1.0f) };
    }
    bool sameAs(const StrengthUse& o, bool fadeRead) const
    {
        return triggers == o.triggers && rearms == o.rearms && glidesFast == o.glidesFast
               && (! fadeRead || std::memcmp(&fade, &o.fade, sizeof fade) == 0);
    }
};
} // namespace

// The engine takes the logarithm of the envelope ratio only near the edges where a use of the
// strength changes; elsewhere a stand-in must decide and fade exactly as the strength itself.
TEST(DrumShaperEngine, OnsetStrengthStandInsDecideAsTheLogarithmOnBothSidesOfEveryEdge)
{
    std::vector<float> ratios;
    for (const double edgeDb : { 2.0, 4.0, 5.0, 6.0, 10.0 })
        for (const double offsetDb : { -0.02, -0.01, 0.0, 0.01, 0.02 })
        {
            // A few hundred floats on each side of the point, which covers the 0.01 dB margins' ends.
            float r = static_cast<float>(std::pow(10.0, (edgeDb + offsetDb) / 20.0));
            for (int i = 0; i < 300; ++i)
                r = std::nextafter(r, 0.0f);
            for (int i = 0; i < 600; ++i, r = std::nextafter(r, 100.0f))
                ratios.push_back(r);
        }
    for (double db = -60.0; db <= 60.0; db += 0.0037) // a sweep of the whole range between
        ratios.push_back(static_cast<float>(std::pow(10.0, db / 20.0)));

    int standIns = 0;
    for (const bool fadeRead : { false, true })
        for (const float r : ratios)
        {
            const float exact = DrumShaperOnsetStrength::exactStrengthDb(r);
            const float fast = DrumShaperOnsetStrength::strengthDb(r, fadeRead);
            standIns += std::memcmp(&exact, &fast, sizeof fast) != 0 ? 1 : 0;
            ASSERT_TRUE(StrengthUse::of(fast).sameAs(StrengthUse::of(exact), fadeRead))
                << "ratio " << r << " strength " << exact << " dB, stand-in " << fast << ", fade read " << fadeRead;
        }
    // Most of the sweep lands inside the zones, where the stand-ins stand in for the logarithm.
    EXPECT_GT(standIns, int(ratios.size())); // of twice as many looks
}
} // namespace brm

namespace brm
{
// The engine runs its detector, its dB-to-gain conversions and its output stages as passes over
// short blocks, and skips logarithms it cannot need; the scalar model must come out the same to
// the bit, samples and meter, in odd chunks, with every guard and stereo mode.
TEST(DrumShaperEngine, BlockPassesMatchTheScalarModelExactly)
{
    struct Case
    {
        const char* name;
        DrumShaperParams params;
        int delay;
        int chunk;
    };
    const Case cases[] = {
        { "kick click", makeDrumShaperParams(0.6f, 5.0f, 0.0f, 0.0f, 200.0f, 0.0f, 0.6f, 1, 0), 0, 32 },
        { "curve, sustain boost, limit", makeDrumShaperParams(1.0f, 12.0f, 0.7f, 0.5f, 90.0f, 0.3f, 0.8f, 2, 1), 48,
          7 },
        { "cut, side", makeDrumShaperParams(-0.9f, 20.0f, -0.6f, -1.0f, 1000.0f, -0.5f, 0.3f, 2, 2, 1.6f), 96, 13 },
        // Boosts wait for the block's conversions: calls that end inside a block, span two, or
        // hold one sample, with the shape's exponential from a short attack time on.
        { "kick click, calls across blocks", makeDrumShaperParams(0.6f, 5.0f, 0.0f, 0.0f, 200.0f, 0.0f, 0.6f, 1, 0), 48,
          33 },
        { "short shaped boost, one sample per call",
          makeDrumShaperParams(0.8f, 1.5f, 0.9f, 0.0f, 200.0f, 0.0f, 0.6f, 0, 0), 0, 1 },
        { "eased boost, sustain cut", makeDrumShaperParams(0.7f, 4.0f, -0.8f, -0.5f, 150.0f, 0.0f, 0.6f, 0, 1), 0,
          31 },
    };
    const Stereo in = drumBursts(30000, kRate, 7000, 0.95f, 80.0);
    for (const Case& c : cases)
    {
        DrumShaperEngine engine;
        engine.prepare(c.params, kRate);
        engine.lookahead.setDelay(c.delay);
        DrumShaperModel model(c.params, float(kRate), c.delay);
        DrumShaperParams changed = c.params;
        changed.attack = -c.params.attack;
        changed.sustain = 0.4f;
        changed.sensitivity = 0.02f; // a level floor near the hits' peaks, where the attack gate is partly open
        setChoice(changed.stereoMode, (int(c.params.stereoMode) + 1) % 3);

        SCOPED_TRACE(c.name);
        const auto modelChunk = engine_test::samplewiseChunk(model);
        ASSERT_NO_FATAL_FAILURE(engine_test::expectMatchesModel(
            engine, modelChunk, in,
            engine_test::ModelComparison { .chunk = c.chunk,
                                           .handOverAt = 15008,
                                           .handOver = engine_test::bothTake(engine, model, changed),
                                           .modelMeterDb = [&] { return model.reportedGainDb; },
                                           .meterTolerance = [](float) { return 0.0f; } },
            [](float) { return 0.0f; }));
    }
}
} // namespace brm
