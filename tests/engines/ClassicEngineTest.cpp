#include "engines/ClassicEngine.h"
#include "support/EnginePanel.h"
#include "support/EngineTestSupport.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace brm
{
using namespace test_signals;

namespace
{
using engine_test::setChoice;
using engine_test::settleOn;
constexpr double kFs = 48000.0;

ClassicParams makeClassic(float attack, float sustain, int speed = 1, float lengthMs = 150.0f, float clip = 0.0f,
                          float width = 1.0f)
{
    ClassicParams p;
    p.attack = attack;
    p.sustain = sustain;
    setChoice(p.speed, speed);
    p.lengthMs = lengthMs;
    p.clip = clip;
    p.width = width;
    return p;
}

/** A 1 kHz sine at levelDb that drops by dropDb at dropAt. */
Stereo sineStep(size_t n, size_t dropAt, double levelDb, double dropDb)
{
    Stereo s(n);
    for (size_t i = 0; i < n; ++i)
    {
        const double db = i < dropAt ? levelDb : levelDb - dropDb;
        const auto x = static_cast<float>(std::pow(10.0, db / 20.0) * std::sin(2.0 * kPi * 1000.0 * double(i) / kFs));
        s.left[i] = s.right[i] = x;
    }
    return s;
}

//==============================================================================
// Reference model: the per-sample algorithm restated step by step, scalar, same precision.
// A refactoring oracle, not an independent check: it shares the engine's constants and
// primitives, so a constant changed in both still agrees. The hand-worked tables in this file
// pin the numbers themselves.
// It shares only the detector primitives (Hilbert pair, transient detector, fast conversions).
class ClassicReference
{
public:
    void prepare(const ClassicParams& p, double fs, int delaySamples)
    {
        params = p;
        sampleRate = fs;
        smoothingCoefficient = 1.0 - std::exp(-1.0 / (fs * 0.02));
        const double targets[] = { p.attack, p.sustain, p.clip, p.width };
        for (int i = 0; i < 4; ++i)
            current[i] = target[i] = targets[i];
        recomputeCoefficients();
        delay = delaySamples;
        ring.assign(1024 * 2, 0.0f);
        writeIndex = 0;
    }

    void setParameters(const ClassicParams& p)
    {
        const bool recompute = p.speed != params.speed || ! exactlyEqual(p.lengthMs, params.lengthMs);
        params = p;
        const double targets[] = { p.attack, p.sustain, p.clip, p.width };
        for (int i = 0; i < 4; ++i)
            target[i] = targets[i];
        if (recompute)
            recomputeCoefficients();
    }

    void process(float* left, float* right, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            const float inL = left[i], inR = right[i];
            float v[4];
            for (int m = 0; m < 4; ++m)
            {
                if (! exactlyEqual(current[m], target[m]))
                {
                    current[m] += (target[m] - current[m]) * smoothingCoefficient;
                    if (std::max(std::fabs(target[m]), 1.0) * 1e-7 >= std::fabs(target[m] - current[m]))
                        current[m] = target[m];
                }
                v[m] = static_cast<float>(current[m]);
            }
            const float a = v[0], s = v[1], k = v[2], w = v[3];

            guard = -guard;
            const auto l = hilbertL.process(inL + guard);
            const auto r = hilbertR.process(inR + guard);
            const float power = (l.a * l.a + l.b * l.b + r.a * r.a + r.b * r.b) * 0.5f + 1e-30f;
            const float levelDb = std::max(powerToDb(power), -120.0f);

            const auto d = detector.process(levelDb, tc);
            const float T = d.transientDb, S = d.sustainDb, B = d.bodyDb;

            float sustainGain;
            if (s > 0.0f)
            {
                const float u = std::clamp((B + 90.0f) / 20.0f, 0.0f, 1.0f);
                sustainGain = u * u * (3.0f - 2.0f * u) * (s * 1.3f * S);
            }
            else
                sustainGain = s * 1.7f * S;
            const float attackGain = a * 1.5f * T;
            const float total = softLimitDb(sustainGain, 12.0f) + softLimitDb(attackGain, 7.5f);
            gainDb = gainDb + (total - gainDb) * tc.gainGlide;
            if (std::fabs(total - gainDb) < 1e-6f)
                gainDb = total;
            const float gain = fastDbToGain(gainDb);

            float dL = inL, dR = inR;
            if (delay > 0)
            {
                ring[size_t(writeIndex)] = inL;
                ring[size_t(1024 + writeIndex)] = inR;
                const int readIndex = (writeIndex - delay) & 1023;
                dL = ring[size_t(readIndex)];
                dR = ring[size_t(1024 + readIndex)];
                writeIndex = (writeIndex + 1) & 1023;
            }

            float yL = dL * gain, yR = dR * gain;
            engine_test::modelWidth(yL, yR, w);

            if (k > 0.0f)
            {
                const float t = fastDbToGain(-18.0f * std::min(k, 1.0f));
                const float room = 1.0f - t;
                for (float* y : { &yL, &yR })
                {
                    if (std::fabs(*y) <= t)
                        continue;
                    if (room <= 0.0f)
                        *y = *y < 0.0f ? -1.0f : 1.0f;
                    else
                    {
                        const float dd = (std::fabs(*y) - t) / room;
                        *y = std::copysign(t + room * dd / (dd + 1.0f), *y);
                    }
                }
            }

            const float mL = std::max(std::fabs(dL), 3.98f), mR = std::max(std::fabs(dR), 3.98f);
            left[i] = std::clamp(yL, -mL, mL);
            right[i] = std::clamp(yR, -mR, mR);
        }
        reportedGainDb = gainDb;
        hilbertL.flushDenormals();
        hilbertR.flushDenormals();
    }

    float reportedGainDb = 0.0f;

private:
    void recomputeCoefficients()
    {
        const float L = std::clamp(params.lengthMs, 5.0f, 5000.0f);
        tc = makeTransientCoefficients(TransientTimes::forSpeed(TransientSpeed(std::clamp(int(params.speed), 0, 2))),
                                       1.0, L, sampleRate);
    }

    ClassicParams params;
    double sampleRate = kFs;
    double smoothingCoefficient = 1.0;
    double current[4] {}, target[4] {};
    HilbertPair hilbertL, hilbertR;
    TransientDetector detector;
    TransientCoefficients tc;
    float guard = 1e-18f;
    float gainDb = 0.0f;
    std::vector<float> ring;
    int delay = 0;
    int writeIndex = 0;
};
} // namespace

//==============================================================================

TEST(ClassicEngine, SharpClickAttackBoostRisesWithinAMillisecondAndStaysUnder15Db)
{
    constexpr size_t kClickAt = 100;
    constexpr size_t kOneMs = 48;
    ClassicEngine engine;
    engine.prepare(makeClassic(1.0f, 0.0f, 0), kFs);
    Stereo s = click(4800, kClickAt);

    std::vector<float> gainDb(s.size());
    for (size_t i = 0; i < s.size(); ++i)
    {
        engine.process(&s.left[i], &s.right[i], 1);
        gainDb[i] = engine.meterValueDb();
    }
    EXPECT_EQ(gainDb[kClickAt - 1], 0.0f);
    // The click's rise is ~100 dB of transient, so 1.5 * T sits deep in the soft limit toward 15 dB.
    EXPECT_GT(gainDb[kClickAt + kOneMs], 14.0f);
    for (float g : gainDb)
        EXPECT_LT(g, 15.0f);
    // The click itself is scaled by the gain of its own sample.
    EXPECT_NEAR(s.left[kClickAt], fastDbToGain(gainDb[kClickAt]), 1e-6f);
}

TEST(ClassicEngine, SustainBoostFadesInBetweenMinus90AndMinus70Db)
{
    // A 12 dB drop in a steady sine holds S near 12 dB while the body falls to the new level.
    constexpr size_t kDropAt = 14400, kLength = 24000;
    const float fullBoostDb = softLimitDb(1.3f * 12.0f, 12.0f);
    const float fullCutDb = softLimitDb(-1.7f * 12.0f, 12.0f);
    enum class Expect
    {
        Full,
        Partial,
        None
    };
    struct Case
    {
        double levelDb;
        float sustain;
        Expect expect;
    };
    const Case cases[] = {
        { -20.0, 1.0f, Expect::Full },    { -50.0, 1.0f, Expect::Full },    // body stays above -70 dB
        { -75.0, 1.0f, Expect::Partial }, { -85.0, 1.0f, Expect::Partial }, // body between -90 and -70 dB
        { -92.0, 1.0f, Expect::None },    { -100.0, 1.0f, Expect::None },   // body below -90 dB
        { -20.0, -1.0f, Expect::Full },   { -100.0, -1.0f, Expect::Full },  // a cut is never gated
    };
    for (const Case& c : cases)
    {
        ClassicEngine engine;
        engine.prepare(makeClassic(0.0f, c.sustain), kFs);
        Stereo s = sineStep(kLength, kDropAt, c.levelDb, 12.0);
        const Stereo in = s;
        float extremeDb = 0.0f;
        for (size_t start = 0; start < kLength; start += 32)
        {
            engine.process(&s.left[start], &s.right[start], 32);
            if (std::fabs(engine.meterValueDb()) > std::fabs(extremeDb))
                extremeDb = engine.meterValueDb();
        }
        const float fullDb = c.sustain > 0.0f ? fullBoostDb : fullCutDb;
        switch (c.expect)
        {
            case Expect::Full:
                EXPECT_NEAR(extremeDb, fullDb, 0.05f) << c.levelDb; // the sine's envelope ripple moves S a little
                break;
            case Expect::Partial:
                EXPECT_GT(extremeDb, 0.1f) << c.levelDb;
                EXPECT_LT(extremeDb, fullDb - 1.0f) << c.levelDb;
                break;
            case Expect::None:
                EXPECT_EQ(extremeDb, 0.0f) << c.levelDb;
                EXPECT_EQ(s.left, in.left) << c.levelDb;
                break;
        }
    }
}

TEST(ClassicEngine, ClipperBendsPeaksAboveItsThresholdTowardButNeverToFullScale)
{
    struct Case
    {
        float clip;
        float amplitude;
    };
    for (const Case c : { Case { 1.0f, 1.0f }, Case { 1.0f, 3.0f }, Case { 0.5f, 1.0f }, Case { 1.0f, 0.1f } })
    {
        ClassicEngine engine;
        engine.prepare(makeClassic(0.0f, 0.0f, 1, 150.0f, c.clip), kFs);
        const Stereo in = sine(4800, 997.0, kFs, c.amplitude);
        Stereo out = in;
        runInChunks(engine, out);

        const double threshold = std::pow(10.0, -18.0 * c.clip / 20.0);
        const double room = 1.0 - threshold;
        for (size_t i = 0; i < in.size(); ++i)
        {
            const double x = in.left[i];
            double expected = x;
            if (std::fabs(x) > threshold)
            {
                const double d = (std::fabs(x) - threshold) / room;
                expected = std::copysign(threshold + room * d / (d + 1.0), x);
            }
            ASSERT_NEAR(out.left[i], expected, 5e-5) << i; // fastDbToGain places the threshold to ~2e-5
            ASSERT_LT(std::fabs(out.left[i]), 1.0f) << i;
        }
        if (c.amplitude > threshold)
            EXPECT_GT(peak(out.left), threshold);
        else
            EXPECT_EQ(out.left, in.left);
    }
}

TEST(ClassicEngine, LookaheadDelaysTheAudioWhileTheGainReactsToTheUndelayedInput)
{
    constexpr size_t kClickAt = 200;
    constexpr int kDelay = 48;
    ClassicEngine engine;
    engine.prepare(makeClassic(1.0f, 0.0f, 0), kFs);
    engine.lookahead.setDelay(kDelay);
    Stereo s = click(2000, kClickAt, 0.5f);
    std::vector<float> gainDb(s.size());
    for (size_t i = 0; i < s.size(); ++i)
    {
        engine.process(&s.left[i], &s.right[i], 1);
        gainDb[i] = engine.meterValueDb();
    }
    EXPECT_GT(gainDb[kClickAt], 0.0f);
    EXPECT_EQ(s.left[kClickAt], 0.0f);
    // The delayed click meets the gain that has built up over the lookahead.
    const size_t arrival = kClickAt + kDelay;
    EXPECT_NEAR(s.left[arrival], 0.5f * fastDbToGain(gainDb[arrival]), 1e-6f);
    EXPECT_GT(s.left[arrival], 0.5f * fastDbToGain(14.0f));
    for (size_t i = 0; i < s.size(); ++i)
        ASSERT_EQ(s.left[i], i == arrival ? s.left[arrival] : 0.0f) << i;
}

TEST(ClassicEngine, MatchesTheReferenceModelOnDrumBursts)
{
    struct Case
    {
        ClassicParams first;
        ClassicParams second;
        int delaySamples;
    };
    const Case cases[] = {
        { makeClassic(0.5f, -0.2f, 0), makeClassic(0.5f, -0.2f, 0), 0 },
        { makeClassic(-0.7f, 0.6f, 2, 400.0f, 0.3f, 1.4f), makeClassic(0.9f, 0.2f, 0, 60.0f, 0.0f, 0.5f), 0 },
        { makeClassic(1.0f, 1.0f, 1, 20.0f, 1.0f, 0.0f), makeClassic(-1.0f, -1.0f, 1, 20.0f, 0.6f, 2.0f), 48 },
        { makeClassic(0.15f, 0.45f, 1, 250.0f), makeClassic(0.15f, 0.45f, 2, 3.0f), 96 },
    };
    for (const Case& c : cases)
    {
        ClassicEngine engine;
        engine.prepare(c.first, kFs);
        engine.lookahead.setDelay(c.delaySamples);
        ClassicReference reference;
        reference.prepare(c.first, kFs, c.delaySamples);

        const Stereo in = drumBursts(48000, kFs, 9000, 0.9f);
        const engine_test::RelativeAboveUnity tolerance { 1e-5f };
        ASSERT_NO_FATAL_FAILURE(engine_test::expectMatchesModel(
            engine, [&](float* l, float* r, int n) { reference.process(l, r, n); }, in,
            engine_test::ModelComparison { .handOverAt = in.size() / 2,
                                           .handOver = engine_test::bothTake(engine, reference, c.second),
                                           .modelMeterDb = [&] { return reference.reportedGainDb; },
                                           .meterTolerance = tolerance },
            tolerance));
    }
}

TEST(ClassicEngine, SustainOnASteadyDecayFollowsTheHandWorkedHoldMinusBodyLag)
{
    // Worked by hand: on a level falling at r dB/s the fast and slow envelopes move together
    // (no transient), and once the hold has run out the hold and body followers each lag the
    // level by r times their time constant, so S = r * (holdTau - bodyTau) with
    // holdTau = max(0.35 * length, 10 ms) and bodyTau the speed's body release (Sharp 8 ms,
    // Medium 15 ms, Smooth 25 ms). A cut gains -1.7 * |sustain| * S, a boost 1.3 * sustain * S
    // (the body is far above -70 dB, so the boost is fully faded in).
    constexpr double r = 60.0; // dB per second
    struct Case
    {
        const char* what;
        float sustain;
        int speed;
        float lengthMs;
        double expectedDb;
    };
    const Case cases[] = {
        { "cut, Sharp, 150 ms", -1.0f, 0, 150.0f, -1.7 * r * (0.0525 - 0.008) },
        { "half cut, Smooth, 150 ms", -0.5f, 2, 150.0f, -0.5 * 1.7 * r * (0.0525 - 0.025) },
        { "boost, Medium, 150 ms", 1.0f, 1, 150.0f, 1.3 * r * (0.0525 - 0.015) },
        { "cut, Sharp, 20 ms: hold floor of 10 ms", -1.0f, 0, 20.0f, -1.7 * r * (0.010 - 0.008) },
    };
    for (const Case& c : cases)
    {
        ClassicParams p;
        p.sustain = c.sustain;
        setChoice(p.speed, c.speed);
        p.lengthMs = c.lengthMs;
        // One second: the 150 ms hold has run out and every follower has settled; the level is
        // then -60 dBFS, well above the -70 dB boost fade.
        const auto settled = settleOn<ClassicEngine>(p, kFs, { .samples = 48000, .startDb = 0.0, .dbPerSecond = -r });
        // The discrete followers, the Hilbert envelope and the polynomial log: ~1e-3 dB.
        EXPECT_NEAR(settled.meterDb, c.expectedDb, 0.005) << c.what;
    }
}

TEST(ClassicEngine, AttackOnASteadyRiseFollowsTheHandWorkedSlowEnvelopeLag)
{
    // Worked by hand: on a level rising at r dB/s the fast envelope follows the level and the
    // slow envelope follows the fast one, lagging it by r times the speed's slow rise (Sharp
    // 8 ms, Medium 15 ms, Smooth 28 ms), so T = r * slowRise. The attack gains 1.5 * attack * T,
    // soft-limited above 7.5 dB: 15 - 56.25 / x.
    // Each run lasts over ten slow rise time constants and ends at -20 dB.
    struct Case
    {
        const char* what;
        double r;
        double seconds;
        float attack;
        int speed;
        double expectedDb;
    };
    const Case cases[] = {
        { "boost, Sharp", 60.0, 1.0, 1.0f, 0, 1.5 * 60.0 * 0.008 },
        { "boost, Smooth", 60.0, 1.0, 1.0f, 2, 1.5 * 60.0 * 0.028 },
        { "cut, Medium", 60.0, 1.0, -1.0f, 1, -1.5 * 60.0 * 0.015 },
        { "boost, Medium, soft-limited", 400.0, 0.2, 1.0f, 1, 15.0 - 56.25 / (1.5 * 400.0 * 0.015) },
    };
    for (const Case& c : cases)
    {
        ClassicParams p;
        p.attack = c.attack;
        setChoice(p.speed, c.speed);
        const auto settled = settleOn<ClassicEngine>(
            p, kFs, { .samples = size_t(c.seconds * kFs), .startDb = -20.0 - c.r * c.seconds, .dbPerSecond = c.r });
        // Discrete envelopes on a sampled ramp, Hilbert envelope, polynomial log: under 0.01 dB.
        EXPECT_NEAR(settled.meterDb, c.expectedDb, 0.01) << c.what;
    }
}
} // namespace brm

namespace brm
{
// With attack and sustain at 0 the engine skips the gain stage once its gain rests on 0 dB; the
// output must stay the delayed input bit for bit, in any chunking, also after a boost glides out.
TEST(ClassicEngine, NeutralBlocksPassTheDelayedInputBitForBitAfterAGlideBack)
{
    struct Case
    {
        int chunk;
        int delaySamples;
    };
    const Case cases[] = { { 32, 0 }, { 7, 0 }, { 1, 48 }, { 31, 48 } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "chunk " << c.chunk << ", delay " << c.delaySamples);
        Stereo in = drumBursts(36000, kFs, 6000, 0.9f);
        // Values, after the smoothers have settled (about 16 time constants), the gain stage and the safety clamp must
        // pass untouched.
        in.left[31000] = -0.0f;
        in.right[31001] = 1e-30f;
        in.left[31002] = 3.97f;
        in.right[31003] = -5.0f;

        ClassicEngine engine;
        engine.prepare(makeClassic(0.8f, 0.4f, 0), kFs);
        engine.lookahead.setDelay(c.delaySamples);
        Stereo out = in;
        bool neutral = false;
        size_t restingFrom = out.size();
        for (size_t start = 0; start < out.size(); start += size_t(c.chunk))
        {
            if (! neutral && start >= 6000)
            {
                engine.setParameters(makeClassic(0.0f, 0.0f, 0));
                neutral = true;
            }
            const int n = int(std::min(size_t(c.chunk), out.size() - start));
            engine.process(out.left.data() + start, out.right.data() + start, n);
            if (neutral && restingFrom == out.size() && exactlyEqual(engine.meterValueDb(), 0.0f))
                restingFrom = start + size_t(n);
        }
        ASSERT_LT(restingFrom, size_t(31000)) << "the gain never came to rest on 0 dB";
        for (size_t i = restingFrom; i < out.size(); ++i)
        {
            const size_t from = i - size_t(c.delaySamples);
            ASSERT_EQ(std::memcmp(&out.left[i], &in.left[from], sizeof(float)), 0) << i;
            ASSERT_EQ(std::memcmp(&out.right[i], &in.right[from], sizeof(float)), 0) << i;
        }
    }
}
} // namespace brm
