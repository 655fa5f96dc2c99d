#include "engines/SmoothEngine.h"
#include "support/EngineTestSupport.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace brm
{
using namespace test_signals;
using engine_test::settleOn;

namespace
{
constexpr double kRate = 48000.0;

SmoothParams makeSmoothParams(float attack, float sustain, float smoothing = 0.5f, float focusHz = 1000.0f,
                              float focusWidth = 1.0f, float width = 1.0f)
{
    SmoothParams p;
    p.attack = attack;
    p.sustain = sustain;
    p.smoothing = smoothing;
    p.focusHz = focusHz;
    p.focusWidth = focusWidth;
    p.width = width;
    return p;
}

/** A sine starting abruptly at `at` with an exponential decay (decayMs = 0: steady). */
void addTone(Stereo& s, size_t at, double frequency, float amplitude, double decayMs)
{
    const double decay = decayMs > 0.0 ? std::exp(-1.0 / (decayMs * 0.001 * kRate)) : 1.0;
    double envelope = amplitude;
    for (size_t i = at; i < s.size(); ++i)
    {
        const float x = static_cast<float>(envelope * std::sin(2.0 * kPi * frequency * double(i - at) / kRate));
        s.left[i] += x;
        s.right[i] += x;
        envelope *= decay;
    }
}

//==============================================================================
// Reference model: the per-sample algorithm written out step by step, scalar.
// A refactoring oracle, not an independent check: it shares the engine's constants and
// primitives, so a constant changed in both still agrees. The hand-worked tables in this file
// pin the numbers themselves.
class SmoothModel
{
public:
    SmoothModel(const SmoothParams& p, double rate, int delay) : fs(rate), delaySamples(delay)
    {
        set(p);
        for (auto* s : { &att, &sus, &wid, &smo, &foc, &fwd })
        {
            s->coefficient = 1.0 - std::exp(-1.0 / (fs * 0.02));
            s->current = s->target;
        }
        recompute();
        if (delay > 0)
            ring.assign(size_t(delay) * 2, 0.0f);
    }

    void set(const SmoothParams& p)
    {
        att.target = p.attack;
        sus.target = p.sustain;
        wid.target = p.width;
        smo.target = std::clamp(double(p.smoothing), 0.0, 1.0);
        foc.target = std::log2(std::clamp(double(p.focusHz), 20.0, 20000.0));
        fwd.target = std::clamp(double(p.focusWidth), 0.0, 1.0);
    }

    void process(float& L, float& R)
    {
        // 1
        const float a = float(att.next()), u = float(sus.next()), w = float(wid.next());
        // 2
        const bool focusMoving = ! exactlyEqual(foc.current, foc.target) || ! exactlyEqual(fwd.current, fwd.target);
        if (! exactlyEqual(smo.current, smo.target) || ! exactlyEqual(foc.current, foc.target)
            || ! exactlyEqual(fwd.current, fwd.target))
        {
            smo.next();
            foc.next();
            fwd.next();
            ++counter;
            if (counter % 16 == 0
                || (exactlyEqual(smo.current, smo.target) && exactlyEqual(foc.current, foc.target)
                    && exactlyEqual(fwd.current, fwd.target)))
                recompute();
        }
        // 3
        guard = -guard;
        const float xL = L + guard, xR = R + guard;
        // 4
        const float fL = float(lp[0].run(float(hp[0].run(xL))));
        const float fR = float(lp[1].run(float(hp[1].run(xR))));
        // 5
        const auto hl = hilbertL.process(fL);
        const auto hr = hilbertR.process(fR);
        const float pf = (hl.a * hl.a + hl.b * hl.b + hr.a * hr.a + hr.b * hr.b) * 0.5f + 1e-24f;
        const float pw = (L * L + R * R) * 0.5f + 1e-24f;
        // 6
        focusedFast += (pf - focusedFast) * fastCoef;
        focusedSlow += (pf - focusedSlow) * slowCoef;
        fullFast += (pw - fullFast) * fullFastCoef;
        fullSlow += (pw - fullSlow) * fullSlowCoef;
        // 7
        const float n = std::max(powerToDb(focusedFast + 1e-30f), -120.0f);
        const float ns = std::max(powerToDb(focusedSlow + 1e-30f), -120.0f);
        // 8
        if (focusMoving)
        {
            focusedSlow += (focusedFast - focusedSlow) * catchUpCoef;
            peakHoldDb += (n - peakHoldDb) * catchUpCoef;
            followDb += (n - followDb) * catchUpCoef;
        }
        // 9, 10
        peakHoldDb = std::max(peakHoldDb + (n - peakHoldDb) * holdDecay, n);
        followDb += (n - followDb) * (n > followDb ? followRise : followFall);
        // 11
        const float m = std::max(n - ns, 0.0f);
        // 12
        const float p = std::clamp((n + 90.0f) / 20.0f, 0.0f, 1.0f);
        const float t = std::clamp((m - 1.0f) / 3.0f, 0.0f, 1.0f);
        const float v = std::clamp(
            (std::max(powerToDb(fullFast + 1e-30f), -120.0f) - std::max(powerToDb(fullSlow + 1e-30f), -120.0f) - 6.0f)
                / 6.0f,
            0.0f, 1.0f);
        const float gate = (1.0f - v * v * (3.0f - 2.0f * v)) * (1.0f - t * t * (3.0f - 2.0f * t));
        // 13
        float sustainDb = std::max(std::max(peakHoldDb, followDb) - n, 0.0f) * 3.2f * u;
        if (u > 0.0f)
            sustainDb *= p * p * (3.0f - 2.0f * p);
        sustainDb *= gate;
        // 14, 15
        const float attackDb = 3.0f * a * m;
        const float total = softLimitDb(sustainDb, 6.0f) + softLimitDb(attackDb, 6.0f);
        // 16, 17
        gainDb += (total - gainDb) * (gate < 0.5f ? glideFast : glideNormal);
        if (std::fabs(total - gainDb) < 1e-6f)
            gainDb = total;
        const float g = fastDbToGain(gainDb);
        // 18
        float dL = L, dR = R;
        if (delaySamples > 0)
        {
            const size_t slot = position * 2;
            dL = ring[slot];
            dR = ring[slot + 1];
            ring[slot] = L;
            ring[slot + 1] = R;
            position = (position + 1) % size_t(delaySamples);
        }
        float yL = dL * g, yR = dR * g;
        engine_test::modelWidth(yL, yR, w);
        // 19
        const float mL = std::max(std::fabs(dL), 3.98f), mR = std::max(std::fabs(dR), 3.98f);
        L = std::clamp(yL, -mL, mL);
        R = std::clamp(yR, -mR, mR);
        reportedGainDb = gainDb;
    }

    void endBlock()
    {
        hilbertL.flushDenormals();
        hilbertR.flushDenormals();
        for (auto* f : { &hp[0], &hp[1], &lp[0], &lp[1] })
        {
            if (std::fabs(f->z1) < 1e-30)
                f->z1 = 0.0;
            if (std::fabs(f->z2) < 1e-30)
                f->z2 = 0.0;
        }
    }

    float reportedGainDb = 0.0f;

private:
    struct Biquad
    {
        double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0, z1 = 0, z2 = 0;
        void design(double f, double rate, bool highPass)
        {
            f = std::clamp(f, 5.0, 0.45 * rate);
            const double w0 = 2.0 * 3.14159265358979323846 * f / rate;
            const double cs = std::cos(w0), al = std::sin(w0) / 1.41421356, e = 1.0 + al;
            const double d = highPass ? (1.0 + cs) / 2.0 : (1.0 - cs) / 2.0;
            b1 = highPass ? -2.0 * d / e : 2.0 * d / e;
            b0 = b2 = d / e;
            a1 = -2.0 * cs / e;
            a2 = (1.0 - al) / e;
        }
        double run(double x)
        {
            const double y = b0 * x + z1;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            return y;
        }
    };

    void recompute()
    {
        const double s = smo.current;
        fastCoef = smoothingCoefficient(1.0 + 4.0 * s, fs);
        slowCoef = smoothingCoefficient(25.0 + 100.0 * s, fs);
        holdDecay = smoothingCoefficient(80.0 + 180.0 * s, fs);
        followRise = smoothingCoefficient(250.0 + 500.0 * s, fs);
        followFall = smoothingCoefficient(600.0 + 2400.0 * s, fs);
        glideNormal = smoothingCoefficient(0.8 + 2.2 * s, fs);
        fullFastCoef = smoothingCoefficient(0.3, fs);
        fullSlowCoef = smoothingCoefficient(5.0, fs);
        glideFast = smoothingCoefficient(0.6, fs);
        catchUpCoef = smoothingCoefficient(5.0, fs);
        const double fc = std::exp2(foc.current);
        const double wv = fwd.current;
        const double r = std::exp2(9.5 * wv * wv + 0.5);
        for (int c = 0; c < 2; ++c)
        {
            hp[c].design(fc / r, fs, true);
            lp[c].design(std::min(0.45 * fs, fc * r), fs, false);
        }
    }

    double fs;
    int delaySamples;
    ParamSmoother att, sus, wid, smo, foc, fwd;
    Biquad hp[2], lp[2];
    HilbertPair hilbertL, hilbertR;
    float guard = 1e-18f;
    float focusedFast = 1e-24f, focusedSlow = 1e-24f, fullFast = 1e-24f, fullSlow = 1e-24f;
    float peakHoldDb = -120.0f, followDb = -120.0f, gainDb = 0.0f;
    float fastCoef = 0, slowCoef = 0, holdDecay = 0, followRise = 0, followFall = 0, glideNormal = 0;
    float fullFastCoef = 0, fullSlowCoef = 0, glideFast = 0, catchUpCoef = 0;
    int counter = 0;
    std::vector<float> ring;
    size_t position = 0;
};
} // namespace

//==============================================================================
TEST(SmoothEngine, DetectorHearsOnlyTheFocusRegion)
{
    // Kicks at 55 Hz over a steady 1 kHz tone 12 dB below them. Width 0 at 1 kHz hears about 707 to 1414 Hz, where
    // only the steady tone lives; a wide or low focus hears the kicks.
    struct Case
    {
        float focusHz;
        float focusWidth;
        bool shapes;
    };
    const Case cases[] = { { 1000.0f, 0.0f, false }, { 1000.0f, 1.0f, true }, { 60.0f, 0.0f, true } };
    for (const Case& c : cases)
    {
        Stereo in(72000);
        addTone(in, 0, 1000.0, 0.2f, 0.0);
        for (size_t at = 36000; at < in.size(); at += 12000)
            addTone(in, at, 55.0, 0.8f, 40.0);

        SmoothEngine engine;
        engine.prepare(makeSmoothParams(1.0f, 0.0f, 0.5f, c.focusHz, c.focusWidth), kRate);
        const std::vector<float> gain = engine_test::meterTrace(engine, in);
        // Skip the 700 ms in which the slow envelope settles on the tone.
        const float largest = *std::max_element(gain.begin() + 33600, gain.end());
        if (c.shapes)
            EXPECT_GT(largest, 3.0f) << c.focusHz << " Hz, width " << c.focusWidth;
        else
            EXPECT_LT(largest, 0.5f) << c.focusHz << " Hz, width " << c.focusWidth;
    }
}

TEST(SmoothEngine, SustainRaisesTheTailAfterAHitBelowTwelveDb)
{
    Stereo in(48000);
    addTone(in, 2400, 300.0, 0.8f, 150.0);
    SmoothEngine engine;
    engine.prepare(makeSmoothParams(0.0f, 1.0f), kRate);
    const std::vector<float> gain = engine_test::meterTrace(engine, in);

    // During the onset the sustain is suppressed; afterwards the tail is raised, never by 12 dB.
    for (size_t i = 2400; i < 2400 + 48; ++i)
        ASSERT_LT(gain[i], 0.5f) << i;
    const float tailLow = *std::min_element(gain.begin() + 2400 + 4800, gain.begin() + 2400 + 24000);
    const float tailHigh = *std::max_element(gain.begin(), gain.end());
    EXPECT_GT(tailLow, 1.0f);
    EXPECT_GT(tailHigh, 6.0f);
    EXPECT_LT(tailHigh, 12.0f);
    EXPECT_TRUE(allFinite(in.left));
}

TEST(SmoothEngine, HitSuppressesSustainAndGlidesFast)
{
    // A boosted decaying tail, then a much louder hit: the full-band jump and the focused transient
    // close the gate, and the gain falls to 0 dB with the 0.6 ms glide instead of the 1.9 ms one.
    Stereo in(36000);
    addTone(in, 0, 300.0, 0.5f, 100.0);
    const size_t hitAt = 24000;
    addTone(in, hitAt, 300.0, 0.9f, 30.0);

    SmoothEngine engine;
    engine.prepare(makeSmoothParams(0.0f, 1.0f), kRate);
    const std::vector<float> gain = engine_test::meterTrace(engine, in);

    const float before = gain[hitAt - 1];
    ASSERT_GT(before, 6.0f);
    // 2 ms after the hit: 0.6 ms glide leaves at most e^(-3.3) of the gain (with a few samples for
    // the gate to close); the 1.9 ms glide would still hold a third of it.
    const float after2Ms = gain[hitAt + 96];
    EXPECT_LT(after2Ms, 0.08f * before);
    EXPECT_LT(*std::max_element(gain.begin() + long(hitAt) + 240, gain.begin() + long(hitAt) + 480), 0.05f);
}

TEST(SmoothEngine, MatchesReferenceModelOnDrumHits)
{
    struct Case
    {
        const char* name;
        SmoothParams params;
        SmoothParams changed;
        int delay;
    };
    const Case cases[] = {
        { "attack", makeSmoothParams(0.3f, 0.0f, 0.5f, 2500.0f, 0.6f),
          makeSmoothParams(-0.5f, 0.0f, 0.5f, 400.0f, 0.6f), 0 },
        { "sustain", makeSmoothParams(0.0f, 0.45f, 0.7f), makeSmoothParams(0.0f, -0.8f, 0.1f), 48 },
        { "both", makeSmoothParams(-0.3f, 0.2f, 0.3f, 150.0f, 0.5f, 1.4f),
          makeSmoothParams(1.0f, 1.0f, 0.9f, 6000.0f, 0.0f, 0.3f), 96 },
    };
    const Stereo in = drumBursts(30000, kRate, 7000, 0.9f, 80.0);
    for (const Case& c : cases)
    {
        SmoothEngine engine;
        engine.prepare(c.params, kRate);
        engine.lookahead.setDelay(c.delay);
        SmoothModel model(c.params, kRate, c.delay);
        SCOPED_TRACE(c.name);
        const auto modelChunk = engine_test::samplewiseChunk(model);
        // The change sweeps focus and smoothing, exercising the 16-sample coefficient refresh.
        ASSERT_NO_FATAL_FAILURE(engine_test::expectMatchesModel(
            engine, modelChunk, in,
            engine_test::ModelComparison { .handOverAt = 14016,
                                           .handOver = engine_test::bothTake(engine, model, c.changed),
                                           .modelMeterDb = [&] { return model.reportedGainDb; } },
            engine_test::RelativeAboveUnity { 1e-5f }));
    }
}

TEST(SmoothEngine, SustainOnASteadyDecayFollowsTheHandWorkedFollowerLag)
{
    // Worked by hand: on a level falling at r dB/s the focused level n has no rise over its slow
    // envelope (no transient, gate open), the peak hold decays toward n with 80 + 180 s ms and
    // the follower with 600 + 2400 s ms; each then lags n by r times its time constant, so the
    // follower sets the distance: sus = r * (0.6 + 2.4 s) * 3.2 * sustain. A cut is not faded by
    // level; each part is soft-limited above 6 dB: 12 - 36 / |x|.
    // Each run lasts at least six follower time constants, so its start has died away, and
    // keeps the level within +-40 dB, where a float follower stalls at most
    // 0.5 ulp(40) / coefficient short of its exact lag: 0.05 dB at 600 ms, 0.11 dB at 1.2 s.
    struct Case
    {
        const char* what;
        float sustain;
        float smoothing;
        double startDb;
        size_t seconds;
        double expectedDb;
    };
    constexpr double r = 10.0; // dB per second
    const Case cases[] = {
        { "quarter cut, smoothing 0", -0.25f, 0.0f, 20.0, 6, -r * 0.6 * 3.2 * 0.25 },
        { "twentieth cut, smoothing 0.25", -0.05f, 0.25f, 40.0, 8, -r * (0.6 + 2.4 * 0.25) * 3.2 * 0.05 },
        { "full cut, soft-limited", -1.0f, 0.0f, 20.0, 6, -(12.0 - 36.0 / (r * 0.6 * 3.2)) },
    };
    for (const Case& c : cases)
    {
        SmoothParams p;
        p.sustain = c.sustain;
        p.smoothing = c.smoothing;
        const auto settled = settleOn<SmoothEngine>(
            p, kRate, { .samples = c.seconds * 48000, .startDb = c.startDb, .dbPerSecond = -r });
        // The follower's float stall (see above) scaled by 3.2 * |sustain|: under 1 %.
        EXPECT_NEAR(settled.meterDb, c.expectedDb, 0.01 * std::fabs(c.expectedDb)) << c.what;
    }
}

TEST(SmoothEngine, AttackOnASteadyRiseFollowsTheHandWorkedPowerEnvelopeLag)
{
    // Worked by hand: on a level rising at r dB/s the focused power grows as e^(b t) with
    // b = r ln(10) / 10, and a one-pole follower of time constant tau settles at 1 / (1 + b tau)
    // of it. The transient is the fast (1 + 4 s ms) over the slow (25 + 100 s ms) envelope,
    // m = 10 log10((1 + b slowTau) / (1 + b fastTau)), and the attack gains 3 * attack * m.
    constexpr double r = 20.0; // dB per second
    const double b = r * std::log(10.0) / 10.0;
    const auto transientDb = [b](double fastTau, double slowTau) {
        return 10.0 * std::log10((1.0 + b * slowTau) / (1.0 + b * fastTau));
    };
    struct Case
    {
        const char* what;
        float attack;
        float smoothing;
        double expectedDb;
    };
    const Case cases[] = {
        { "boost, smoothing 0", 1.0f, 0.0f, 3.0 * transientDb(0.001, 0.025) },
        { "half cut, smoothing 1", -0.5f, 1.0f, -0.5 * 3.0 * transientDb(0.005, 0.125) },
        { "boost, smoothing 0.5", 1.0f, 0.5f, 3.0 * transientDb(0.003, 0.075) },
    };
    for (const Case& c : cases)
    {
        SmoothParams p;
        p.attack = c.attack;
        p.smoothing = c.smoothing;
        // Two seconds, over ten slow time constants, ending at -10 dB.
        const auto settled = settleOn<SmoothEngine>(p, kRate,
                                                    { .samples = 96000, .startDb = -10.0 - 2.0 * r, .dbPerSecond = r });
        // Discrete followers and the polynomial log: ~1e-4 dB.
        EXPECT_NEAR(settled.meterDb, c.expectedDb, 0.002) << c.what;
    }
}
} // namespace brm

namespace brm
{
// At rest (attack and sustain on +0, gain on 0 dB) the engine skips the gain computer; its level
// holds must still follow, so the first shaping after the rest and the return to rest (the glide
// snapping onto 0 dB) come out as the per-sample model's, bit for bit. Odd chunks cross the
// engine's 32-sample blocks; -0 controls must not take the resting path.
TEST(SmoothEngine, RestingGainMatchesTheModelBitForBit)
{
    struct Case
    {
        const char* name;
        SmoothParams params;
        SmoothParams changed;
    };
    const Case cases[] = {
        { "rest then shaping", makeSmoothParams(0.0f, 0.0f), makeSmoothParams(0.4f, 0.6f) },
        { "shaping then rest", makeSmoothParams(-0.7f, 0.5f, 0.2f, 300.0f, 0.3f),
          makeSmoothParams(0.0f, 0.0f, 0.2f, 300.0f, 0.3f) },
        { "negative zero", makeSmoothParams(-0.0f, -0.0f), makeSmoothParams(0.0f, 0.3f) },
        { "rest with width", makeSmoothParams(0.0f, 0.0f, 0.5f, 1000.0f, 1.0f, 1.6f),
          makeSmoothParams(0.0f, -0.4f, 0.5f, 1000.0f, 1.0f, 0.5f) },
    };
    const Stereo in = drumBursts(40000, kRate, 5000, 0.9f, 60.0);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SmoothEngine engine;
        engine.prepare(c.params, kRate);
        SmoothModel model(c.params, kRate, 0);
        const auto modelChunk = engine_test::samplewiseChunk(model);
        ASSERT_NO_FATAL_FAILURE(engine_test::expectMatchesModel(
            engine, modelChunk, in,
            engine_test::ModelComparison { .chunk = 29,
                                           .handOverAt = 17000,
                                           .handOver = engine_test::bothTake(engine, model, c.changed),
                                           .modelMeterDb = [&] { return model.reportedGainDb; },
                                           .meterTolerance = [](float) { return 0.0f; } },
            engine_test::RelativeAboveUnity { 0.0f }));
    }
}
} // namespace brm
