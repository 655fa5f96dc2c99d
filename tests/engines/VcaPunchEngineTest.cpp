#include "engines/VcaPunchEngine.h"
#include "support/EnginePanel.h"
#include "support/EngineTestSupport.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace brm
{
using namespace test_signals;

namespace
{
using engine_test::panel;
using engine_test::setChoice;

constexpr double kSampleRate = 48000.0;

float slopeForEffectiveRatio(float ratio) { return 1.0f - 1.0f / ratio; }

//==============================================================================
// Reference model: the per-sample algorithm written out step by step, scalar and in float.
// A refactoring oracle, not an independent check: it shares the engine's constants and
// primitives, so a constant changed in both still agrees. The hand-worked tables in this file
// pin the numbers themselves.

// Offset rule; a step that stalls short of the target snaps too.
using ModelSmoother = engine_test::ModelOffsetSmoother;

struct ModelHighpass
{
    float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, z1 = 0, z2 = 0;
    void design(double hz, double fs)
    {
        hz = std::min(hz, 0.45 * fs);
        const double w = 2.0 * 3.14159265358979323846 * hz / fs;
        const double alpha = std::sin(w) / (2.0 * (1.0 / std::sqrt(2.0)));
        const double a0 = 1.0 + alpha;
        b0 = float((1.0 + std::cos(w)) / 2.0 / a0);
        b1 = float(-(1.0 + std::cos(w)) / a0);
        b2 = float((1.0 + std::cos(w)) / 2.0 / a0);
        a1 = float(-2.0 * std::cos(w) / a0);
        a2 = float((1.0 - alpha) / a0);
    }
    float run(float x)
    {
        const float y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

struct VcaModel
{
    float fs = 48000.0f;
    int mode = 0;
    ModelSmoother threshold, slope, makeup, width;
    float attackCoef = 0, releaseMsClamped = 1, releaseCoef = 0;
    float hpfTarget = 0, hpfCurrent = 0, hpfDesigned = -1, hpfGlide = 0;
    ModelHighpass hpL, hpR;
    float peakEnv = 0, peakDecay = 0;
    int holdCounter = 0, holdSamples = 1;
    float rms1 = 0, rms2 = 0, rmsCoef = 0;
    float grDb = 0, compressing = 0, compressingCoef = 0;
    std::vector<float> delayL = std::vector<float>(1024, 0.0f), delayR = std::vector<float>(1024, 0.0f);
    int delay = 0, writeIndex = 0;

    void set(const VcaPunchParams& p)
    {
        mode = std::clamp(int(p.mode), 0, 1);
        threshold.target = std::clamp(p.thresholdDb, -60.0f, 6.0f);
        slope.target = 1.0f - 1.0f / std::clamp(p.ratio, 1.0f, 100.0f);
        makeup.target = std::clamp(p.makeupGainDb, -24.0f, 36.0f);
        width.target = std::clamp(p.width, 0.0f, 2.0f);
        attackCoef = std::exp(-1000.0f / (std::max(p.attackMs, 0.01f) * fs));
        releaseMsClamped = std::max(p.releaseMs, 1.0f);
        releaseCoef = std::exp(-1000.0f / (releaseMsClamped * fs));
        hpfTarget = p.sidechainHpfHz > 0.0f ? std::min(p.sidechainHpfHz, 2000.0f) : 0.0f;
    }

    void prepare(const VcaPunchParams& p, float sampleRate, int lookaheadSamples)
    {
        fs = sampleRate;
        const float c = std::exp(-1000.0f / (fs * 20.0f));
        threshold.coefficient = slope.coefficient = makeup.coefficient = width.coefficient = c;
        holdSamples = std::max(1, int(fs * 0.01f));
        peakDecay = std::exp(-1000.0f / (fs * 10.0f));
        rmsCoef = std::exp(-1000.0f / (fs * 6.0f));
        compressingCoef = std::exp(-1000.0f / (fs * 300.0f));
        hpfGlide = std::exp(-1000.0f / (fs * 20.0f));
        set(p);
        threshold.current = threshold.target;
        slope.current = slope.target;
        makeup.current = makeup.target;
        width.current = width.target;
        hpfCurrent = hpfTarget;
        hpfDesigned = -1.0f;
        delay = lookaheadSamples;
    }

    void process(float* left, float* right, int n)
    {
        if (hpfTarget > 0.0f)
        {
            if (hpfDesigned >= 0.0f)
                hpfCurrent = hpfTarget + (hpfCurrent - hpfTarget) * std::pow(hpfGlide, float(n));
            else
                hpfCurrent = hpfTarget;
            if (hpfDesigned < 0.0f || std::fabs(hpfCurrent - hpfDesigned) > 0.001f * hpfCurrent)
            {
                hpL.design(std::max(10.0f, hpfCurrent), fs);
                hpR.design(std::max(10.0f, hpfCurrent), fs);
                hpfDesigned = hpfCurrent;
            }
        }
        else if (hpfDesigned >= 0.0f)
        {
            hpL.z1 = hpL.z2 = hpR.z1 = hpR.z2 = 0.0f;
            hpfDesigned = -1.0f;
        }
        const float W = mode == 1 ? 10.0f : 2.0f;

        for (int i = 0; i < n; ++i)
        {
            float L = left[i], R = right[i];
            float sL = L, sR = R;
            if (hpfDesigned >= 0.0f)
            {
                sL = hpL.run(L);
                sR = hpR.run(R);
            }
            if (delay > 0)
            {
                delayL[size_t(writeIndex)] = L;
                delayR[size_t(writeIndex)] = R;
                const int readIndex = (writeIndex - delay) & 1023;
                L = delayL[size_t(readIndex)];
                R = delayR[size_t(readIndex)];
                writeIndex = (writeIndex + 1) & 1023;
            }
            float levelDb;
            if (mode == 1)
            {
                const float m = (sL * sL + sR * sR) * 0.5f;
                rms1 = m + (rms1 - m) * rmsCoef;
                rms2 = rms1 + (rms2 - rms1) * rmsCoef + 1e-30f;
                levelDb = 10.0f * std::log10(std::max(rms2, 1e-15f));
            }
            else
            {
                const float p = std::max(std::fabs(sL), std::fabs(sR));
                if (p >= peakEnv)
                {
                    peakEnv = p;
                    holdCounter = holdSamples;
                }
                else if (holdCounter > 0)
                    holdCounter--;
                else
                    peakEnv = peakEnv * peakDecay + 1e-30f;
                levelDb = 20.0f * std::log10(std::max(peakEnv, 1e-15f));
            }
            const float thr = threshold.step();
            const float s = slope.step();
            const float over = levelDb - thr;
            float target;
            if (-W < 2.0f * over && 2.0f * over < W)
                target = -s * ((over + W / 2.0f) * (over + W / 2.0f)) / (2.0f * W);
            else if (over > 0.0f)
                target = -s * over;
            else
                target = 0.0f;
            if (mode == 0)
            {
                const float u = target < -1.0f ? 1.0f : 0.0f;
                compressing = u + (compressing - u) * compressingCoef;
            }
            if (grDb > target)
                grDb = target + (grDb - target) * attackCoef;
            else
            {
                float k = releaseCoef;
                if (mode == 0)
                {
                    const float T = (0.3f + 0.7f * compressing) * releaseMsClamped;
                    k = T <= 0.0f ? 0.0f : std::exp(-1000.0f / (T * fs));
                }
                grDb = target + (grDb - target) * k;
            }
            if (std::fabs(grDb - target) < 1e-5f)
                grDb = target;
            const float total = grDb + makeup.step();
            if (total != 0.0f)
            {
                const float g = std::exp(total * std::log(10.0f) / 20.0f);
                L *= g;
                R *= g;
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

TEST(VcaPunchEngine, ThresholdVoltsFollowTheCalibrationCurveInLnVolts)
{
    struct Case
    {
        float volts;
        float expectedDb;
        float tolerance;
    };
    const Case cases[] = {
        // The calibration points themselves, exactly.
        { 0.01f, -51.1267f, 0.0f },
        { 0.03f, -44.963f, 0.0f },
        { 0.06f, -41.0741f, 0.0f },
        { 0.1f, -35.7408f, 0.0f },
        { 0.2f, -31.3519f, 0.0f },
        { 0.3f, -25.9506f, 0.0f },
        { 0.6f, -20.9383f, 0.0f },
        { 1.0f, -14.4568f, 0.0f },
        { 3.0f, -0.517326f, 0.0f },
        // Geometric midpoints land halfway in dB (interpolation in ln volts); float log rounding.
        { std::sqrt(0.01f * 0.03f), (-51.1267f - 44.963f) / 2.0f, 1e-4f },
        { std::sqrt(0.1f * 0.2f), (-35.7408f - 31.3519f) / 2.0f, 1e-4f },
        { std::sqrt(3.0f), (-14.4568f - 0.517326f) / 2.0f, 1e-4f },
        // A quarter of the way in ln volts from 0.3 V to 0.6 V.
        { 0.3f * std::pow(2.0f, 0.25f), -25.9506f + 0.25f * (-20.9383f + 25.9506f), 1e-4f },
        // Outside the control range the end values hold.
        { 0.001f, -51.1267f, 0.0f },
        { 0.0f, -51.1267f, 0.0f },
        { 10.0f, -0.517326f, 0.0f },
    };
    for (const Case& c : cases)
    {
        const auto p = panel<VcaPunchEngine>({ 0, c.volts, 4, 10, 100, 0, 0 });
        EXPECT_NEAR(p.thresholdDb, c.expectedDb, c.tolerance) << c.volts << " V";
    }
}

TEST(VcaPunchEngine, NominalRatioMapsOntoTheMeasuredEffectiveRatio)
{
    struct Case
    {
        float nominal;
        float effective;
        float tolerance;
    };
    const Case cases[] = {
        { 1.0f, 1.0f, 0.0f },
        { 1.5f, 1.49297f, 0.0f },
        { 2.0f, 2.05821f, 0.0f },
        { 3.0f, 2.91605f, 0.0f },
        { 4.0f, 4.0f, 0.0f },
        { 6.0f, 5.9204f, 0.0f },
        { 10.0f, 8.85913f, 0.0f },
        { 20.0f, 13.8742f, 0.0f },
        { 5.0f, (4.0f + 5.9204f) / 2.0f, 1e-6f }, // linear in the nominal value
        { 15.0f, (8.85913f + 13.8742f) / 2.0f, 1e-6f },
        { 2.5f, (2.05821f + 2.91605f) / 2.0f, 1e-6f },
        { 0.5f, 1.0f, 0.0f },
        { 40.0f, 13.8742f, 0.0f }, // ends held
    };
    for (const Case& c : cases)
        EXPECT_NEAR(panel<VcaPunchEngine>({ 0, 1, c.nominal, 10, 100, 0, 0 }).ratio, c.effective, c.tolerance)
            << c.nominal;

    // Nominal 20:1 therefore compresses with slope 1 - 1 / 13.8742.
    EXPECT_NEAR(slopeForEffectiveRatio(VcaPunchEngine::effectiveRatio(20.0f)), 0.92792f, 1e-5f);
}

//==============================================================================
// Gain computer

TEST(VcaPunchEngine, GainComputerMeetsTheLineAtTheKneeEdges)
{
    const float slope = 0.75f;
    struct Case
    {
        const char* what;
        float overDb;
        float kneeDb;
        float expected;
    };
    const Case cases[] = {
        { "Channel 1 dB over", 1.0f, 2.0f, -slope },
        { "Channel 0.5 dB over", 0.5f, 2.0f, -slope * 1.5f * 1.5f / 4.0f },
        { "Channel at threshold", 0.0f, 2.0f, -slope * 0.25f },
        { "Channel 1 dB under", -1.0f, 2.0f, 0.0f },
        { "Channel 10 dB over", 10.0f, 2.0f, -10.0f * slope },
        { "Bus 5 dB over", 5.0f, 10.0f, -5.0f * slope },
        { "Bus at threshold", 0.0f, 10.0f, -slope * 25.0f / 20.0f },
        { "Bus 5 dB under", -5.0f, 10.0f, 0.0f },
        { "Bus 2 dB under", -2.0f, 10.0f, -slope * 9.0f / 20.0f },
    };
    for (const Case& c : cases)
        EXPECT_NEAR(VcaPunchEngine::gainComputerDb(c.overDb, slope, c.kneeDb), c.expected, 1e-6f) << c.what;
    EXPECT_EQ(VcaPunchEngine::gainComputerDb(20.0f, 0.0f, 2.0f), 0.0f) << "ratio 1:1 never compresses";
}

TEST(VcaPunchEngine, SteadyLevelSettlesOnTheGainComputerAndMeterLeavesOutMakeup)
{
    // A constant level makes both detectors read it exactly: peak = |x|, mean square = x^2.
    const float thresholdDb = -20.0f;
    const float ratio = 4.0f;
    const float slope = slopeForEffectiveRatio(ratio);
    struct Case
    {
        VcaPunchMode mode;
        float overDb;
        float expectedDb;
    };
    const Case cases[] = {
        { VcaPunchMode::channel, 1.0f, -slope },     { VcaPunchMode::channel, 0.5f, -slope * 1.5f * 1.5f / 4.0f },
        { VcaPunchMode::channel, -1.0f, 0.0f },      { VcaPunchMode::bus, 5.0f, -5.0f * slope },
        { VcaPunchMode::bus, 0.0f, -1.25f * slope }, { VcaPunchMode::bus, 12.0f, -12.0f * slope },
    };
    for (const Case& c : cases)
    {
        VcaPunchParams p;
        setChoice(p.mode, c.mode);
        p.thresholdDb = thresholdDb;
        p.ratio = ratio;
        p.attackMs = 1.0f;
        p.makeupGainDb = 6.0f;
        const auto settled = engine_test::settleOn<VcaPunchEngine>(
            p, kSampleRate, { .samples = 48000, .startDb = thresholdDb + c.overDb, .frequency = 0.0 });
        // Channel: float log10 of the level, ~1e-6 dB. Bus: each 6 ms mean-square stage stalls
        // up to ~1 / (2 (1 - coefficient)) = 144 ulps short of a constant input, ~1.5e-4 dB.
        const float toleranceDb = c.mode == VcaPunchMode::bus ? 3e-4f : 1e-5f;
        // The meter leaves out the 6 dB makeup.
        EXPECT_NEAR(settled.meterDb, c.expectedDb, toleranceDb) << engine_params::indexOf(c.mode) << " " << c.overDb;
        const float level = std::pow(10.0f, (thresholdDb + c.overDb) / 20.0f);
        const float expectedOut = level * std::pow(10.0f, (c.expectedDb + 6.0f) / 20.0f);
        EXPECT_NEAR(settled.out.left.back(), expectedOut, 0.2f * toleranceDb * expectedOut); // dB to relative: x 0.115
    }
}

//==============================================================================
// Ballistics

namespace
{
/** Release time constant in ms the meter shows 50 ms after a full-scale burst 2 dB over the
    threshold ends; by then the detector has fallen and the target is 0, so grDb decays
    geometrically with the release coefficient of the moment. */
double releaseTimeAfterBurstMs(int burstSamples, float releaseMs)
{
    VcaPunchParams p;
    setChoice(p.mode, VcaPunchMode::channel);
    p.thresholdDb = -2.0f;
    p.ratio = 4.0f;
    p.attackMs = 0.1f;
    p.releaseMs = releaseMs;
    VcaPunchEngine engine;
    engine.prepare(p, kSampleRate);
    auto burst = engine_test::constant(size_t(burstSamples), 1.0f); // -1.5 dB of reduction
    runInChunks(engine, burst);
    auto gap = silence(2400);
    runInChunks(engine, gap);
    const double before = engine.meterValueDb();
    auto window = silence(48);
    runInChunks(engine, window);
    const double after = engine.meterValueDb();
    return -1000.0 * 48.0 / (kSampleRate * std::log(after / before));
}
} // namespace

TEST(VcaPunchEngine, ChannelReleaseRunsAtThirtyPercentAfterAShortPeakAndFullAfterSustainedReduction)
{
    const float releaseMs = 400.0f;
    const double shortPeakMs = releaseTimeAfterBurstMs(96, releaseMs);     // 2 ms
    const double sustainedMs = releaseTimeAfterBurstMs(144000, releaseMs); // 3 s
    // (0.3 + 0.7 c) of the set time, c the 300 ms compressing indicator: the 2 ms peak and the
    // detector's 10 ms hold leave c near 0.04, so the release runs at about a third.
    EXPECT_GT(shortPeakMs, 0.3 * releaseMs);
    EXPECT_LT(shortPeakMs, 0.35 * releaseMs);
    // After three seconds c is 1 and has decayed for about 40 ms: close to the full time.
    EXPECT_GT(sustainedMs, 0.85 * releaseMs);
    EXPECT_LT(sustainedMs, 1.0 * releaseMs);
}

TEST(VcaPunchEngine, BusReleaseIgnoresHowLongItCompressed)
{
    auto recovery = [](int burstSamples) {
        VcaPunchParams p;
        setChoice(p.mode, VcaPunchMode::bus);
        p.thresholdDb = -20.0f;
        p.attackMs = 0.1f;
        p.releaseMs = 200.0f;
        VcaPunchEngine engine;
        engine.prepare(p, kSampleRate);
        auto burst = engine_test::constant(size_t(burstSamples), 1.0f);
        runInChunks(engine, burst);
        auto tail = silence(48000);
        runInChunks(engine, tail);
        return engine.meterValueDb();
    };
    // The release coefficient is fixed, so a second of silence ends at the same place;
    // only the mean-square build-up differs, which the long release mostly hides.
    const float afterShort = recovery(4800);
    const float afterLong = recovery(4800 * 30);
    EXPECT_LT(afterShort, 0.0f);
    EXPECT_NEAR(afterShort, afterLong, 0.05f * std::fabs(afterLong));
}

//==============================================================================
// Side chain

namespace
{
Stereo renderWithSidechain(float hpfHz, int mode = 1)
{
    return engine_test::renderFresh<VcaPunchEngine>(panel<VcaPunchEngine>({ float(mode), 0.1f, 10, 1, 100, hpfHz, 0 }),
                                                    drumBursts(24000, kSampleRate, 6000, 0.8f), kSampleRate);
}
} // namespace

TEST(VcaPunchEngine, SidechainFrequencyIsCappedAt2000HzAndDesignedAtLeastAt10Hz)
{
    EXPECT_EQ(renderWithSidechain(3000.0f).left, renderWithSidechain(2000.0f).left);
    EXPECT_EQ(renderWithSidechain(5.0f).left, renderWithSidechain(10.0f).left);
    // The comparisons above can tell settings apart.
    EXPECT_NE(renderWithSidechain(20.0f).left, renderWithSidechain(10.0f).left);
    EXPECT_NE(renderWithSidechain(1500.0f).left, renderWithSidechain(2000.0f).left);

    VcaPunchEngine engine;
    engine.prepare(panel<VcaPunchEngine>({ 0, 1, 4, 10, 100, 3000, 0 }), kSampleRate);
    float l[32] {}, r[32] {};
    engine.process(l, r, 32);
    EXPECT_EQ(engine.sidechainDesignedHz(), 2000.0f);
}

TEST(VcaPunchEngine, SidechainHighPassKeepsLowNotesFromDrivingTheDetector)
{
    auto reductionOnBass = [](float hpfHz) {
        VcaPunchEngine engine;
        engine.prepare(panel<VcaPunchEngine>({ 1, 0.1f, 4, 1, 100, hpfHz, 0 }), kSampleRate);
        auto s = sine(48000, 40.0, kSampleRate, 0.5f);
        runInChunks(engine, s);
        return engine.meterValueDb();
    };
    const float open = reductionOnBass(0.0f);
    const float filtered = reductionOnBass(400.0f);
    EXPECT_LT(open, -15.0f);          // -9 dB rms against a -35.7 dB threshold
    EXPECT_GT(filtered, 0.2f * open); // 40 Hz sits 80 dB down at 400 Hz: little is left
}

TEST(VcaPunchEngine, SidechainTurnsOnAtOnceGlidesLaterAndBypassesAtTheNextCall)
{
    VcaPunchEngine engine;
    auto p = panel<VcaPunchEngine>({ 0, 1, 4, 10, 100, 0, 0 });
    engine.prepare(p, kSampleRate);
    float l[32] {}, r[32] {};
    engine.process(l, r, 32);
    EXPECT_EQ(engine.sidechainDesignedHz(), -1.0f);

    p.sidechainHpfHz = 100.0f;
    engine.setParameters(p);
    engine.process(l, r, 32);
    EXPECT_EQ(engine.sidechainDesignedHz(), 100.0f);

    p.sidechainHpfHz = 200.0f;
    engine.setParameters(p);
    engine.process(l, r, 32);
    const float glide = std::exp(-1000.0f / (48000.0f * 20.0f));
    EXPECT_NEAR(engine.sidechainDesignedHz(), 200.0f - 100.0f * std::pow(glide, 32.0f), 1e-3f);

    p.sidechainHpfHz = 0.0f;
    engine.setParameters(p);
    engine.process(l, r, 32);
    EXPECT_EQ(engine.sidechainDesignedHz(), -1.0f);
}

//==============================================================================
// Protection

//==============================================================================
// Settled runs

namespace
{
/** Loud hits that compress and release, quiet hits around the knee's lower edge, a sine rising
    through it float by float in dB, then silence where the reduction settles on exactly 0 dB.
    The right channel is a different mix, so the width and the stereo detectors both matter. */
Stereo boundaryWalk()
{
    Stereo s(0);
    const auto append = [&s](const Stereo& part) {
        s.left.insert(s.left.end(), part.left.begin(), part.left.end());
        s.right.insert(s.right.end(), part.right.begin(), part.right.end());
    };
    append(drumBursts(8000, kSampleRate, 2000, 0.9f));
    append(drumBursts(8000, kSampleRate, 3000, 0.15f));
    append(engine_test::sineRampingInDb(8000, 1000.0, kSampleRate, -40.0, 150.0));
    append(silence(8000));
    for (size_t i = 0; i < s.size(); ++i)
        s.right[i] = i % 3 == 0 ? -0.5f * s.right[i] : 0.8f * s.left[i];
    return s;
}

/** The engine's output and meter in calls of `chunk` samples, as engine_test::renderInCalls,
    with the lookahead set to `lookahead` samples. */
std::pair<Stereo, std::vector<float>> renderInCalls(const VcaPunchParams& first, const VcaPunchParams& later,
                                                    int lookahead, size_t handOverAt, const Stereo& s, int chunk)
{
    VcaPunchEngine engine;
    engine.prepare(first, kSampleRate);
    engine.lookahead.setDelay(lookahead);
    return engine_test::renderInCalls(engine, later, handOverAt, s, chunk);
}
} // namespace

TEST(VcaPunchEngine, SettledRunsGiveTheBitsOfThePerSampleFormula)
{
    // Once the smoothers rest, a call runs stage by stage over the whole run, skipping work
    // whose result cannot change (a level under the knee, a gain change resting on its target,
    // a repeated conversion). Every call length must give, bit for bit, the formula done sample
    // after sample as the reference model does it: across a settings change (which glides, then
    // rests within a call), odd lengths and calls longer than 32 samples. The side-chain
    // frequency stays put: its glide steps once per call, so it depends on the call lengths.
    struct Setting
    {
        const char* name;
        VcaPunchParams first;
        VcaPunchParams later;
        int lookahead;
    };
    const Setting settings[] = {
        { "Channel default, then Kick Thwack", panel<VcaPunchEngine>({ 0, 1, 4, 10.4f, 123, 0, 0 }),
          panel<VcaPunchEngine>({ 0, 0.67f, 4, 25, 80, 0, 4 }), 0 },
        { "Bus glue with side chain, then harder and wide", panel<VcaPunchEngine>({ 1, 0.84f, 2, 30, 300, 90, 2 }),
          panel<VcaPunchEngine>({ 1, 0.2f, 20, 3, 60, 90, -6 }, 160), 48 },
        { "Channel with high-pass, then Bus without", panel<VcaPunchEngine>({ 0, 0.3f, 6, 1, 40, 150, 0 }, 60),
          panel<VcaPunchEngine>({ 1, 0.1f, 4, 5, 200, 0, 3 }, 60), 0 },
        { "never over the threshold, then hot into the soft clip", panel<VcaPunchEngine>({ 0, 3, 4, 10.4f, 123, 0, 0 }),
          panel<VcaPunchEngine>({ 0, 0.01f, 20, 0.1f, 10, 0, 20 }), 96 },
        // Slope 0: a level over the threshold gives a target of -0, which grDb takes.
        { "ratio 1:1 in Channel, then in Bus", panel<VcaPunchEngine>({ 0, 0.01f, 1, 10.4f, 123, 0, 0 }),
          panel<VcaPunchEngine>({ 1, 0.01f, 1, 10.4f, 123, 0, 0 }), 0 },
    };
    const Stereo in = boundaryWalk();
    constexpr size_t kHandOverAt = 32 * 7 * 45; // a call boundary for every length below
    for (const Setting& setting : settings)
    {
        SCOPED_TRACE(setting.name);
        VcaModel model;
        model.prepare(setting.first, float(kSampleRate), setting.lookahead);
        const auto expected = engine_test::modelOneSampleAtATime(model, setting.later, kHandOverAt, in);
        for (int chunk : { 1, 32, 7, 45 })
        {
            ASSERT_NO_FATAL_FAILURE(engine_test::expectSameBitsAtCallEnds(
                renderInCalls(setting.first, setting.later, setting.lookahead, kHandOverAt, in, chunk), expected,
                chunk));
        }
    }
}

//==============================================================================
// Reference model

TEST(VcaPunchEngine, MatchesReferenceModelSampleBySampleOnDrumHits)
{
    struct Setting
    {
        const char* name;
        VcaPunchParams start;
        VcaPunchParams later;
        int lookahead;
    };
    const Setting settings[] = {
        { "Channel default", panel<VcaPunchEngine>({ 0, 1, 4, 10.4f, 123, 0, 0 }),
          panel<VcaPunchEngine>({ 0, 0.3f, 6, 5, 80, 0, 4 }), 0 },
        { "Bus glue with side-chain glide", panel<VcaPunchEngine>({ 1, 0.84f, 2, 30, 300, 90, 2 }),
          panel<VcaPunchEngine>({ 1, 0.2f, 10, 3, 60, 400, -3 }, 140), 48 },
        { "Channel heavy with high-pass switched off", panel<VcaPunchEngine>({ 0, 0.03f, 20, 0.1f, 40, 1000, 12 }, 60),
          panel<VcaPunchEngine>({ 0, 0.06f, 20, 0.5f, 1500, 0, 12 }, 60), 96 },
    };
    for (const Setting& setting : settings)
    {
        VcaPunchEngine engine;
        engine.prepare(setting.start, kSampleRate);
        engine.lookahead.setDelay(setting.lookahead);
        VcaModel model;
        model.prepare(setting.start, 48000.0f, setting.lookahead);

        const int chunk = 32;
        SCOPED_TRACE(setting.name);
        ASSERT_NO_FATAL_FAILURE(engine_test::expectMatchesModel(
            engine, [&](float* l, float* r, int n) { model.process(l, r, n); },
            drumBursts(48000, kSampleRate, 9000, 0.9f),
            engine_test::ModelComparison {
                .chunk = chunk, .handOverAt = 24000, .handOver = engine_test::bothTake(engine, model, setting.later) },
            engine_test::RelativePlusAbsolute { 1e-5f, 1e-7f }));
        EXPECT_NEAR(engine.meterValueDb(), model.grDb, 1e-4f) << setting.name;
    }
}
} // namespace brm
