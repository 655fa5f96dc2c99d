#include "engines/OptoSustainEngine.h"
#include "support/EnginePanel.h"
#include "support/EngineTestSupport.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

namespace brm
{
using namespace test_signals;

namespace
{
using engine_test::panel;
using engine_test::setChoice;

constexpr double kSampleRate = 48000.0;

OptoSustainParams plainRecord(float reduction, int mode)
{
    OptoSustainParams p;
    p.reduction = reduction;
    p.makeupGainDb = 0.0f;
    setChoice(p.mode, mode);
    p.emphasis = 0.0f;
    p.colour = 0.0f;
    return p;
}

//==============================================================================
// Reference model: the per-sample algorithm written out step by step, scalar and in float.
// A refactoring oracle, not an independent check: it shares the engine's constants and
// primitives, so a constant changed in both still agrees. The hand-worked tables in this file
// pin the numbers themselves.

// Offset rule; a step that stalls short of the target snaps too.
using ModelSmoother = engine_test::ModelOffsetSmoother;

struct OptoModel
{
    float fs = 48000.0f;
    ModelSmoother reduction, makeup, emphasis, colour, width, slope, knee;
    float lpL = 0, lpR = 0, emphasisCoef = 0, peakEnv = 0, peakDecay = 0;
    int holdCounter = 0, holdSamples = 1;
    float fast = 0, slow = 0, memory = 0;
    float fastAttack = 0, fastRelease = 0, slowAttack = 0, memoryRise = 0, memoryFall = 0;
    float meanL = 0, meanR = 0, colourCoef = 0;

    void set(const OptoSustainParams& p)
    {
        reduction.target = std::clamp(p.reduction, 0.0f, 1.0f);
        makeup.target = std::clamp(p.makeupGainDb, -24.0f, 48.0f);
        emphasis.target = std::clamp(p.emphasis, 0.0f, 1.0f);
        colour.target = std::clamp(p.colour, 0.0f, 1.0f);
        width.target = std::clamp(p.width, 0.0f, 2.0f);
        slope.target = int(p.mode) == 1 ? 0.95f : 0.5f;
        knee.target = 6.0f;
    }

    void prepare(const OptoSustainParams& p)
    {
        auto coef = [this](float ms) { return std::exp(-1000.0f / (fs * ms)); };
        for (auto* s : { &reduction, &makeup, &emphasis, &colour, &width, &slope, &knee })
            s->coefficient = coef(20.0f);
        emphasisCoef = std::exp(-2.0f * 3.14159265f * 1500.0f / fs);
        holdSamples = std::max(1, int(fs * 0.01f));
        peakDecay = coef(10.0f);
        fastAttack = coef(10.0f);
        fastRelease = coef(60.0f);
        slowAttack = coef(300.0f);
        memoryRise = coef(1500.0f);
        memoryFall = coef(5000.0f);
        colourCoef = coef(16.0f);
        set(p);
        for (auto* s : { &reduction, &makeup, &emphasis, &colour, &width, &slope, &knee })
            s->current = s->target;
    }

    void process(float* left, float* right, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            float L = left[i], R = right[i];
            const float e = emphasis.step();
            float sideL = L, sideR = R;
            if (e > 0)
            {
                lpL = L + (lpL - L) * emphasisCoef + 1e-30f;
                lpR = R + (lpR - R) * emphasisCoef + 1e-30f;
                sideL = L + 3 * e * (L - lpL);
                sideR = R + 3 * e * (R - lpR);
            }
            const float p = std::max(std::fabs(sideL), std::fabs(sideR));
            if (p >= peakEnv)
            {
                peakEnv = p;
                holdCounter = holdSamples;
            }
            else if (holdCounter > 0)
                holdCounter--;
            else
                peakEnv = peakEnv * peakDecay + 1e-30f;
            const float r = reduction.step();
            const float W = knee.step();
            const float s = slope.step();
            const float v = 20.0f * std::log10(std::max(peakEnv, 1e-15f)) + 48.0f * r;
            float gc = 0;
            if (W > 0 && -W < 2 * v && 2 * v < W)
                gc = -s * ((v + W / 2) * (v + W / 2)) / (2 * W);
            else if (v > 0)
                gc = -s * v;
            const float B = -gc * std::min(20.0f * r, 1.0f);

            fast = B + (fast - B) * (fast < B ? fastAttack : fastRelease);
            if (std::fabs(fast - B) < 0.002f)
                fast = B;
            if (B > slow)
                slow = B + (slow - B) * slowAttack;
            else
                slow = B + (slow - B) * std::exp(-1000.0f / ((500.0f + 4500.0f * memory) * fs));
            if (std::fabs(slow - B) < 0.002f)
                slow = B;
            const float m = std::min(0.1f * B, 1.0f);
            memory = m + (memory - m) * (memory < m ? memoryRise : memoryFall);

            const float g = makeup.step();
            const float total = g - std::max(0.5f * slow, fast);
            if (! exactlyEqual(total, 0.0f))
            {
                const float gain = std::exp(total * std::log(10.0f) / 20.0f);
                L *= gain;
                R *= gain;
            }
            const float k = colour.step();
            if (k > 0)
            {
                for (auto [x, mean] :
                     { std::pair<float*, float*> { &L, &meanL }, std::pair<float*, float*> { &R, &meanR } })
                {
                    const float q = *x * *x / (0.25f * (*x * *x) + 1.0f);
                    *mean = q + (*mean - q) * colourCoef + 1e-30f;
                    *x = *x + ((q - *mean) * 0.06f - *x * 0.025f * q) * k;
                }
            }
            const float w = width.step();
            engine_test::modelWidth(L, R, w);
            L = engine_test::modelSoftLimit(L, 2.0f, 2.0f);
            R = engine_test::modelSoftLimit(R, 2.0f, 2.0f);
            left[i] = L;
            right[i] = R;
        }
    }
    float meter() const { return -std::max(0.5f * slow, fast); }
};
} // namespace

//==============================================================================
// Calibration

TEST(OptoSustainEngine, PeakReductionAndGainFollowTheirCalibrationTables)
{
    struct Case
    {
        bool gain;
        float control;
        float expected;
        float tolerance;
    };
    const Case cases[] = {
        { false, 0, 0.0f, 0 },
        { false, 10, 0.041358f, 0 },
        { false, 20, 0.135802f, 0 },
        { false, 30, 0.267284f, 0 },
        { false, 40, 0.393827f, 0 },
        { false, 50, 0.51166f, 0 },
        { false, 60, 0.641975f, 0 },
        { false, 70, 0.758025f, 0 },
        { false, 80, 0.865432f, 0 },
        { false, 90, 0.971605f, 0 },
        { false, 100, 1.0f, 0 },
        { false, 45, (0.393827f + 0.51166f) / 2, 1e-7f },
        { false, 95, (0.971605f + 1.0f) / 2, 1e-7f },
        { false, 2.5f, 0.25f * 0.041358f, 1e-8f },
        { false, -5, 0.0f, 0 },
        { false, 120, 1.0f, 0 },
        { true, 0, -12.5926f, 0 },
        { true, 10, -8.79012f, 0 },
        { true, 30, 0.0f, 0 },
        { true, 70, 15.7037f, 0 },
        { true, 100, 27.4815f, 0 },
        { true, 20, -8.79012f / 2, 1e-6f },
        { true, 40, 15.7037f / 4, 1e-6f },
        { true, 85, (15.7037f + 27.4815f) / 2, 1e-5f },
        { true, -10, -12.5926f, 0 },
        { true, 150, 27.4815f, 0 },
    };
    for (const Case& c : cases)
    {
        const auto p = c.gain ? panel<OptoSustainEngine>({ 30, c.control, 0, 25, 38 })
                              : panel<OptoSustainEngine>({ c.control, 30, 0, 25, 38 });
        EXPECT_NEAR(c.gain ? p.makeupGainDb : p.reduction, c.expected, c.tolerance)
            << (c.gain ? "gain " : "reduction ") << c.control;
    }
    const auto p = panel<OptoSustainEngine>({ 30, 30, 1.5f, 40, 65 }, 50);
    EXPECT_EQ(p.makeupGainDb, 0.0f); // gain control 30 is exactly 0 dB
    EXPECT_EQ(int(p.mode), 1);
    EXPECT_FLOAT_EQ(p.emphasis, 0.4f);
    EXPECT_FLOAT_EQ(p.colour, 0.65f);
    EXPECT_FLOAT_EQ(p.width, 0.5f);
}

//==============================================================================
// Gain computer

TEST(OptoSustainEngine, GainComputerHasASixDbKneeAroundZero)
{
    struct Case
    {
        float v;
        float slope;
        float expected;
    };
    const Case cases[] = {
        { 28.0f, 0.5f, -14.0f }, { 28.0f, 0.95f, -26.6f },
        { 3.0f, 0.5f, -1.5f },   { 0.0f, 0.5f, -0.5f * 9.0f / 12.0f },
        { -3.0f, 0.5f, 0.0f },   { -1.0f, 0.95f, -0.95f * 4.0f / 12.0f },
    };
    for (const Case& c : cases)
        EXPECT_NEAR(OptoSustainEngine::gainComputerDb(c.v, c.slope, 6.0f), c.expected, 1e-5f) << c.v;
}

TEST(OptoSustainEngine, SteadySineSettlesOnTheTargetReduction)
{
    // A 1 kHz sine has exact sample peaks (48 samples per cycle), held by the 10 ms hold.
    struct Case
    {
        const char* what;
        float reduction;
        int mode;
        float amplitude;
        float expectedDb;
    };
    const Case cases[] = {
        { "full drive, Compress, -20 dBFS", 1.0f, 0, 0.1f, -14.0f },
        { "full drive, Limit, -20 dBFS", 1.0f, 1, 0.1f, -26.6f },
        { "r = 0.025 scales B by half", 0.025f, 0, 1.0f, -0.5f * 0.5f * 4.2f * 4.2f / 12.0f },
        { "no drive: nothing", 0.0f, 1, 1.0f, 0.0f },
    };
    for (const Case& c : cases)
    {
        const auto settled = engine_test::settleOn<OptoSustainEngine>(
            plainRecord(c.reduction, c.mode), kSampleRate,
            { .samples = 4800, .startDb = 20.0 * std::log10(double(c.amplitude)), .frequency = 1000.0 });
        // The fast stage (10 ms) has landed within 100 ms; it settles once within 0.002 dB.
        EXPECT_NEAR(settled.meterDb, c.expectedDb, 1e-4f) << c.what;
        const double gainIn = std::pow(10.0, c.expectedDb / 20.0);
        const std::vector<float>& out = settled.out.left;
        EXPECT_NEAR(peak(std::vector<float>(out.end() - 480, out.end())), c.amplitude * gainIn, 1e-4 * c.amplitude)
            << c.what;
    }
}

TEST(OptoSustainEngine, ZeroPeakReductionLeavesOnlyTheMakeup)
{
    for (const float gainControl : { 30.0f, 70.0f, 0.0f })
    {
        const auto p = panel<OptoSustainEngine>({ 0, gainControl, 1, 100, 0 });
        OptoSustainEngine engine;
        engine.prepare(p, kSampleRate);
        const auto input = drumBursts(24000, kSampleRate, 6000, 0.35f); // x 6.1 stays under the soft limit
        auto s = input;
        runInChunks(engine, s);
        const float gain = p.makeupGainDb == 0.0f ? 1.0f : std::exp(p.makeupGainDb * 2.302585093f / 20.0f);
        for (size_t i = 0; i < s.size(); ++i)
        {
            const float expected = input.left[i] * gain;
            ASSERT_NEAR(s.left[i], expected, 1e-6f * std::fabs(expected)) << gainControl << " " << i;
        }
        EXPECT_EQ(engine.meterValueDb(), 0.0f);
    }
}

//==============================================================================
// Two-stage release

namespace
{
/** Slow-stage release time constant (ms) seen on the meter `atMs` after a -20 dBFS burst at full drive. */
double slowReleaseMsAfter(int burstMs, double atMs)
{
    OptoSustainEngine engine;
    engine.prepare(plainRecord(1.0f, 0), kSampleRate);
    auto burst = sine(size_t(burstMs * 48), 1000.0, kSampleRate, 0.1f);
    runInChunks(engine, burst);
    auto gap = silence(size_t(atMs * 48));
    runInChunks(engine, gap);
    const double before = engine.meterValueDb();
    auto window = silence(4800);
    runInChunks(engine, window);
    const double after = engine.meterValueDb();
    return -100.0 / std::log(after / before);
}
} // namespace

TEST(OptoSustainEngine, SlowStageReleasesOverFiveSecondsAfterLongCompressionAndHalfASecondAfterABurst)
{
    // 14 dB of reduction fills the memory (1500 ms) toward 1: the slow release is then
    // 500 + 4500 * memory ms, the memory itself falling with 5 s. 400 ms after the end the
    // fast stage (60 ms) has long gone and the meter shows half the slow stage.
    const double afterLong = slowReleaseMsAfter(12000, 400.0);
    const double afterBurst = slowReleaseMsAfter(20, 400.0);
    EXPECT_GT(afterLong, 4000.0); // memory ~0.92 after 0.45 s of falling
    EXPECT_LT(afterLong, 5000.0);
    EXPECT_GT(afterBurst, 500.0); // ~60 ms of reduction fill the memory to a few percent
    EXPECT_LT(afterBurst, 750.0);
}

TEST(OptoSustainEngine, AppliedReductionIsTheLargerOfFastAndHalfTheSlowStage)
{
    OptoSustainEngine engine;
    engine.prepare(plainRecord(1.0f, 0), kSampleRate);
    auto hold = sine(48000 * 3, 1000.0, kSampleRate, 0.1f);
    runInChunks(engine, hold);
    EXPECT_NEAR(engine.meterValueDb(), -14.0f, 1e-4f); // fast at B, slow at B: max(B, B / 2)
    auto tail = silence(48000 / 2);
    runInChunks(engine, tail);
    // Half a second later the fast stage is near 0 and the meter is -slow / 2, slow still close to B.
    EXPECT_LT(engine.meterValueDb(), -0.5f * 14.0f * 0.85f);
    EXPECT_GT(engine.meterValueDb(), -0.5f * 14.0f);
}

//==============================================================================
// Side-chain emphasis

TEST(OptoSustainEngine, HfEmphasisRaisesTheDetectedLevelByTheShelfResponse)
{
    auto reductionDb = [](double frequency, float emphasis) {
        auto p = plainRecord(1.0f, 0);
        p.emphasis = emphasis;
        OptoSustainEngine engine;
        engine.prepare(p, kSampleRate);
        auto s = sine(48000, frequency, kSampleRate, 0.05f);
        runInChunks(engine, s);
        return double(engine.meterValueDb());
    };
    const double c = std::exp(-2.0 * kPi * 1500.0 / kSampleRate);
    for (const double frequency : { 100.0, 1000.0, 2950.0, 9950.0 })
    {
        // x + 3 (x - lowpass): the one-pole's complementary part, three times, on top of the input.
        const auto z = std::polar(1.0, -2.0 * kPi * frequency / kSampleRate);
        const auto lowpass = (1.0 - c) / (1.0 - c * z);
        const double shelfDb = 20.0 * std::log10(std::abs(1.0 + 3.0 * (1.0 - lowpass)));
        const double extra = reductionDb(frequency, 0.0f) - reductionDb(frequency, 1.0f);
        // Slope 0.5 halves the level difference; sampled sine peaks are within ~0.05 dB.
        EXPECT_NEAR(extra, 0.5 * shelfDb, 0.05) << frequency;
    }
}

//==============================================================================
// Colour

TEST(OptoSustainEngine, ColourAddsSecondAndThirdHarmonicsToAFullScaleSine)
{
    // No drive and 0 dB makeup: the colour stage alone acts on the sine.
    auto render = [](float colourPercent) {
        OptoSustainEngine engine;
        engine.prepare(panel<OptoSustainEngine>({ 0, 30, 0, 0, colourPercent }), kSampleRate);
        auto s = sine(72000, 1000.0, kSampleRate, 1.0f);
        runInChunks(engine, s);
        return s;
    };
    // Expected harmonics of the static curve x + ((q - mean q) * 0.06 - 0.025 x q), q = x^2 / (0.25 x^2 + 1),
    // on one cycle of a unit sine; the 16 ms mean holds mean q with a ripple of ~0.5 %.
    std::complex<double> expected[4] {};
    const int steps = 4800;
    double meanQ = 0.0;
    for (int i = 0; i < steps; ++i)
    {
        const double x = std::sin(2.0 * kPi * i / steps);
        meanQ += x * x / (0.25 * x * x + 1.0) / steps;
    }
    for (int i = 0; i < steps; ++i)
    {
        const double x = std::sin(2.0 * kPi * i / steps);
        const double q = x * x / (0.25 * x * x + 1.0);
        const double y = x + ((q - meanQ) * 0.06 - x * 0.025 * q);
        for (int h = 1; h <= 3; ++h)
            expected[h] += y * std::polar(2.0 / steps, -2.0 * kPi * h * i / steps);
    }
    const auto coloured = render(100.0f);
    const auto clean = render(0.0f);
    const size_t from = 24000, count = 48000;
    for (int h = 1; h <= 3; ++h)
    {
        const double tolerance = h == 1 ? 1e-4 : 0.01 * std::abs(expected[h]);
        EXPECT_NEAR(engine_test::toneAmplitude(coloured.left, from, count, 1000.0 * h, kSampleRate),
                    std::abs(expected[h]), tolerance)
            << h;
    }
    EXPECT_GT(std::abs(expected[2]), 0.01);  // second harmonic from the square's ripple, about -38 dB
    EXPECT_GT(std::abs(expected[3]), 0.003); // third from the cubic term, about -50 dB
    EXPECT_LT(engine_test::toneAmplitude(clean.left, from, count, 2000.0, kSampleRate), 1e-6);
    EXPECT_LT(engine_test::toneAmplitude(clean.left, from, count, 3000.0, kSampleRate), 1e-6);
}

//==============================================================================
// Protection

TEST(OptoSustainEngine, HotInputWithFullGainStaysFiniteAndWithinFour)
{
    OptoSustainParams p;
    p.reduction = 0.0f;
    p.makeupGainDb = 100.0f; // clamped to +48 dB
    p.colour = 3.0f;         // clamped to 1
    p.width = -1.0f;         // clamped to 0
    OptoSustainEngine engine;
    engine.prepare(p, kSampleRate);
    auto s = drumBursts(48000, kSampleRate, 12000, 2.0f);
    runInChunks(engine, s);
    EXPECT_TRUE(allFinite(s.left) && allFinite(s.right));
    EXPECT_LE(peak(s.left), 4.0f); // tanh of a large overshoot rounds to 1 in float
    EXPECT_EQ(s.left, s.right);    // width 0: both channels carry the mid
}

//==============================================================================
// Reference model

TEST(OptoSustainEngine, MatchesReferenceModelSampleBySampleOnDrumHits)
{
    struct Setting
    {
        const char* name;
        OptoSustainParams start;
        OptoSustainParams later;
    };
    const Setting settings[] = {
        { "defaults then Limit", panel<OptoSustainEngine>({ 30, 30, 0, 25, 38 }),
          panel<OptoSustainEngine>({ 30, 30, 1, 25, 38 }) },
        { "Bass Round then more drive", panel<OptoSustainEngine>({ 53, 43, 0, 25, 65 }),
          panel<OptoSustainEngine>({ 90, 20, 0, 0, 65 }, 150) },
        { "Limit gently, no emphasis then emphasis", panel<OptoSustainEngine>({ 33, 35, 1, 0, 0 }, 70),
          panel<OptoSustainEngine>({ 33, 35, 1, 100, 100 }, 70) },
    };
    for (const Setting& setting : settings)
    {
        OptoSustainEngine engine;
        engine.prepare(setting.start, kSampleRate);
        OptoModel model;
        model.prepare(setting.start);
        SCOPED_TRACE(setting.name);
        ASSERT_NO_FATAL_FAILURE(engine_test::expectMatchesModel(
            engine, [&](float* l, float* r, int n) { model.process(l, r, n); },
            drumBursts(96000, kSampleRate, 9000, 0.9f),
            engine_test::ModelComparison { .handOverAt = 48000,
                                           .handOver = engine_test::bothTake(engine, model, setting.later) },
            engine_test::RelativePlusAbsolute { 1e-5f, 1e-7f }));
        EXPECT_NEAR(engine.meterValueDb(), model.meter(), 1e-4f) << setting.name;
    }
}

//==============================================================================
// Bit for bit against the per-sample algorithm

namespace
{
/** A 1 kHz sine whose level climbs through the knee from -40 dB to +5 dB and falls back: the
    detector walks both edges of the knee, the slow stage attacks while it climbs and releases
    while it falls, then rests in the silence after. */
Stereo kneeWalk()
{
    Stereo up = engine_test::sineRampingInDb(72000, 1000.0, kSampleRate, -40.0, 30.0);
    const Stereo down = engine_test::sineRampingInDb(72000, 1000.0, kSampleRate, 5.0, -30.0);
    up.left.insert(up.left.end(), down.left.begin(), down.left.end());
    up.right.insert(up.right.end(), down.right.begin(), down.right.end());
    up.left.resize(up.left.size() + 24000, 0.0f);
    up.right.resize(up.right.size() + 24000, 0.0f);
    return up;
}

/** Single clicks of the amplitudes next to every edge the gain computer has for a peak reduction
    r (without emphasis the click is the envelope): the bound under which the level skips its
    conversion (0.01 dB under the knee), the knee's two edges and the threshold, each as the
    nearest floats below, at and above; 20 ms of silence after each lets the hold end and the
    stages release. */
Stereo clicksAtTheEdges(float r)
{
    const float driveDb = 48.0f * r;
    const float kneeLowerDb = -driveDb - 6.0f / 2.0f;
    const float edges[] = {
        static_cast<float>(std::pow(10.0, (double(kneeLowerDb) - 0.01) / 20.0)),
        static_cast<float>(std::pow(10.0, double(kneeLowerDb) / 20.0)),
        static_cast<float>(std::pow(10.0, double(-driveDb) / 20.0)),
        static_cast<float>(std::pow(10.0, double(-driveDb + 3.0f) / 20.0)),
    };
    constexpr size_t kGap = 960;
    Stereo s(0);
    for (const float edge : edges)
        for (const float a : { std::nextafter(std::nextafter(edge, 0.0f), 0.0f), std::nextafter(edge, 0.0f), edge,
                               std::nextafter(edge, 1.0f), std::nextafter(std::nextafter(edge, 1.0f), 1.0f) })
        {
            s.left.push_back(a);
            s.right.push_back(-a * 0.5f);
            s.left.resize(s.left.size() + kGap, 0.0f);
            s.right.resize(s.right.size() + kGap, 0.0f);
        }
    return s;
}
} // namespace

// The engine converts levels and gains for whole runs of samples once its controls have settled;
// every output sample and the meter after every call must still be the per-sample algorithm's,
// bit for bit, in calls of any length, across controls that glide and settle again.
TEST(OptoSustainEngine, RunsTheAlgorithmBitForBitInCallsOfAnyLength)
{
    struct Setting
    {
        const char* name;
        OptoSustainParams start;
        OptoSustainParams later;
    };
    const auto defaults = panel<OptoSustainEngine>({ 30, 30, 0, 25, 38 });
    const auto plainDefaults = panel<OptoSustainEngine>({ 30, 30, 0, 0, 0 });
    const Setting settings[] = {
        { "defaults", defaults, defaults },
        { "defaults, no emphasis, then Limit", plainDefaults, panel<OptoSustainEngine>({ 30, 30, 1, 0, 0 }) },
        { "full drive Limit with makeup and width", panel<OptoSustainEngine>({ 100, 70, 1, 60, 100 }, 40),
          panel<OptoSustainEngine>({ 100, 70, 1, 60, 100 }, 40) },
        { "light drive scales the reduction down", panel<OptoSustainEngine>({ 1, 10, 0, 0, 0 }),
          panel<OptoSustainEngine>({ 3, 10, 0, 0, 0 }) },
        { "no drive, makeup only", panel<OptoSustainEngine>({ 0, 45, 0, 50, 20 }),
          panel<OptoSustainEngine>({ 0, 45, 0, 50, 20 }) },
    };
    struct Signal
    {
        const char* name;
        Stereo samples;
    };
    for (const Setting& setting : settings)
    {
        const Signal signals[] = {
            { "knee walk", kneeWalk() },
            { "clicks at the edges", clicksAtTheEdges(setting.start.reduction) },
            { "drum bursts", drumBursts(96000, kSampleRate, 9000, 0.9f) },
        };
        for (const Signal& signal : signals)
            for (const int chunk : { 1, 2, 3, 5, 7, 13, 31, 32, 45 })
            {
                SCOPED_TRACE(testing::Message() << setting.name << ", " << signal.name << ", chunk " << chunk);
                const size_t handOverAt = signal.samples.size() / 2 / size_t(chunk) * size_t(chunk);
                OptoSustainEngine engine;
                engine.prepare(setting.start, kSampleRate);
                const auto actual = engine_test::renderInCalls(engine, setting.later, handOverAt, signal.samples,
                                                               chunk);

                OptoModel model;
                model.prepare(setting.start);
                Stereo expected = signal.samples;
                std::vector<float> meter(expected.size());
                for (size_t i = 0; i < expected.size(); ++i)
                {
                    if (i == handOverAt)
                        model.set(setting.later);
                    model.process(&expected.left[i], &expected.right[i], 1);
                    meter[i] = model.meter();
                }
                ASSERT_NO_FATAL_FAILURE(engine_test::expectSameBitsAtCallEnds(actual, { expected, meter }, chunk));
            }
    }
}
} // namespace brm
