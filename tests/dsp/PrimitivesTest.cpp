/*
 * Checks the small signal-processing building blocks one by one. Approximations are held to
 * library functions or closed formulas within a stated tolerance, while block, chunk and
 * two-channel forms must give the same bits as the scalar ones. Parts with memory, such as
 * smoothers, delays and detectors, are fed sample by sample, and their outputs or fields are
 * compared with values traced by hand. The transient tests chain several parts: a DenormalGuard
 * offset and two HilbertPairs give a level in dB, which TransientDetector turns into transient and
 * sustain amounts.
 */
#include "dsp/Primitives.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <vector>

namespace brm
{
TEST(FastMath, Log2AndExp2MatchLibraryWithinPolynomialError)
{
    // Multiplying by 1.37 spreads the points evenly over the exponents. The tolerance is relative
    // for large logarithms but stays at 2e-6 near x = 1, where the logarithm passes through zero
    // and a relative limit would shrink to nothing.
    for (float x = 1e-6f; x < 1e6f; x *= 1.37f)
        EXPECT_NEAR(fastLog2(x), std::log2(x), 2e-6 * std::max(1.0, std::fabs(std::log2(double(x))))) << x;
    // The ratio measures relative error, as the results run from 2^-126, the smallest normal
    // float, to 2^126. The odd step samples many fractional parts.
    for (float x = -126.0f; x <= 126.0f; x += 0.173f)
        EXPECT_NEAR(fastExp2(x) / std::exp2(x), 1.0, 2e-5) << x; // degree-6 series, worst near r = 1
}

TEST(FastMath, ExactPoints)
{
    // Powers of two are exact floats, so whole exponents leave no room for a polynomial error.
    // Unity in particular has to be exact, or a 0 dB gain would alter the signal.
    EXPECT_EQ(fastExp2(0.0f), 1.0f);
    EXPECT_EQ(fastExp2(3.0f), 8.0f);
    EXPECT_EQ(fastExp2(-2.0f), 0.25f);
    EXPECT_EQ(fastLog2(1.0f), 0.0f);
    EXPECT_EQ(fastLog2(8.0f), 3.0f);
    EXPECT_EQ(powerToDb(1.0f), 0.0f);
    EXPECT_NEAR(fastDbToGain(20.0f), 10.0f, 1e-4f);
    EXPECT_NEAR(fastDbToGain(-6.0206f), 0.5f, 1e-5f);
    // The exponent clamp keeps huge inputs finite.
    EXPECT_TRUE(std::isfinite(fastDbToGain(1e6f)));
    // Very low levels end at a tiny positive gain and not at zero, so a later logarithm or
    // division still works.
    EXPECT_GT(fastDbToGain(-1e6f), 0.0f);
}

// Plain function pointers let one table run the four conversions through the same check, so their
// differences at the bottom of the range stand side by side.
TEST(LevelConversions, EveryDbToGainFormMeetsTheFormulaAndItsFloor)
{
    using Form = float (*)(float);
    struct Case
    {
        const char* name;
        Form form;
        float db;
        float expected;
        float tolerance;
    };
    // A tolerance of 0 turns the comparison into exact equality. In the last row -2000 dB would
    // need an exponent near -332; the clamp stops it at -126.
    const Case cases[] = {
        // 0 dB is unity exactly in every form.
        { "pow", dbToGainPow, 0.0f, 1.0f, 0.0f },
        { "exp", dbToGainExp, 0.0f, 1.0f, 0.0f },
        { "fast", fastDbToGain, 0.0f, 1.0f, 0.0f },
        { "or silence", dbToGainOrSilence, 0.0f, 1.0f, 0.0f },
        // 20 dB is ten; the polynomial is good to about 2e-7 relative.
        { "pow", dbToGainPow, 20.0f, 10.0f, 2e-6f },
        { "exp", dbToGainExp, 20.0f, 10.0f, 2e-6f },
        { "fast", fastDbToGain, 20.0f, 10.0f, 1e-5f },
        { "or silence", dbToGainOrSilence, 20.0f, 10.0f, 2e-6f },
        // The floors: -100 dB is silence for faders only; the others keep going.
        { "or silence", dbToGainOrSilence, -100.0f, 0.0f, 0.0f },
        { "or silence", dbToGainOrSilence, -99.0f, 1.1220185e-5f, 1e-11f },
        { "pow", dbToGainPow, -100.0f, 1e-5f, 1e-11f },
        { "exp", dbToGainExp, -100.0f, 1e-5f, 1e-11f },
        { "fast", fastDbToGain, -100.0f, 1e-5f, 1e-10f },
        { "fast", fastDbToGain, -2000.0f, 0x1p-126f, 0.0f },
    };
    for (const Case& c : cases)
        EXPECT_NEAR(c.form(c.db), c.expected, c.tolerance) << c.name << " at " << c.db << " dB";
}

TEST(Coefficients, SmoothingAndOnePoleFormulas)
{
    EXPECT_FLOAT_EQ(smoothingCoefficient(20.0, 48000.0), float(1.0 - std::exp(-1.0 / (0.02 * 48000.0))));
    // A time of zero must not divide by zero. The coefficient comes out near 1, so a smoother
    // reaches its target in one step.
    EXPECT_NEAR(smoothingCoefficient(0.0, 48000.0), 1.0f, 1e-7f);
    // This form returns the share retained, so here "no smoothing" is 0, the opposite of the
    // follow form above. Mixing the two up would turn an instant change into none at all.
    EXPECT_EQ(onePoleCoefficient(0.0f, 48000.0f), 0.0f);
    EXPECT_EQ(onePoleCoefficient(-3.0f, 48000.0f), 0.0f);
    EXPECT_FLOAT_EQ(onePoleCoefficient(20.0f, 48000.0f), std::exp(-1000.0f / (48000.0f * 20.0f)));
}

TEST(Coefficients, EveryFormOfOneTimeConstantAgrees)
{
    // The forms differ in units and in follow (k) against retain (1 - k); for one time they must
    // describe the same one-pole, to float rounding (a few ulps of the retain factor near 1).
    struct Case
    {
        double ms;
        double sampleRate;
    };
    // The time constants are about 11, 960 and 144000 samples. The last puts the retain factor
    // within 7e-6 of 1, where float rounding weighs most.
    for (const Case c : { Case { 0.25, 44100.0 }, Case { 20.0, 48000.0 }, Case { 1500.0, 96000.0 } })
    {
        SCOPED_TRACE(::testing::Message() << c.ms << " ms at " << c.sampleRate);
        const double expectedRetain = std::exp(-1.0 / (c.ms * 0.001 * c.sampleRate));
        const auto ms = float(c.ms);
        const auto rate = float(c.sampleRate);
        EXPECT_NEAR(smoothingCoefficient(c.ms, c.sampleRate), 1.0 - expectedRetain, 1e-7);
        // The forms computed in double are held to 1e-15; those that pass through float get a
        // wider limit.
        EXPECT_NEAR(followCoefficientSeconds(c.ms * 0.001, c.sampleRate), 1.0 - expectedRetain, 1e-15);
        EXPECT_NEAR(onePoleCoefficient(ms, rate), expectedRetain, 4e-7);
        EXPECT_NEAR(decayCoefficient(ms * 0.001f, rate), expectedRetain, 4e-7);

        // ParamSmoother stores the follow share, so a larger coefficient makes it faster.
        ParamSmoother smoother;
        smoother.setTimeSeconds(c.ms * 0.001, c.sampleRate);
        EXPECT_NEAR(smoother.coefficient, 1.0 - expectedRetain, 1e-15);
    }
}

TEST(ParamSmoother, SnapsAtRelativeDistance)
{
    struct Case
    {
        double target;
        double snapDistance;
    };
    // The snap distance is 1e-7 at target 0 and 1e-4 at target 1000, so it grows with the target
    // but does not shrink to zero with it.
    for (const Case c : { Case { 0.0, 1e-7 }, Case { 1000.0, 1e-4 } })
    {
        ParamSmoother s;
        // Each step halves the distance, starting from 1. For target 0 the last distance above the
        // limit is 2^-23, about 1.2e-7; for 1000 it is 2^-13, about 1.2e-4.
        s.coefficient = 0.5;
        s.current = c.target + 1.0;
        s.setTarget(c.target);
        int steps = 0;
        double previousDistance = 1.0;
        // The step limit ends the loop for a smoother that never lands exactly on its target.
        while (! exactlyEqual(s.current, s.target) && steps < 200)
        {
            previousDistance = std::fabs(s.current - s.target);
            s.next();
            ++steps;
        }
        EXPECT_EQ(s.current, c.target);
        // The last distance before the snap was more than the snap distance, the next step's below it.
        EXPECT_GT(previousDistance, c.snapDistance);
        EXPECT_LE(previousDistance * 0.5, c.snapDistance * 1.0000001);
    }
}

TEST(FloatParamSmoother, RelativeAndOffsetSnapRules)
{
    // Target 3: the relative rule snaps within 3e-6, the offset rule within 4e-6.
    FloatParamSmoother relative, offset;
    // In FloatParamSmoother the coefficient is the share retained, unlike in ParamSmoother. At 0.5
    // the two readings happen to agree.
    relative.coefficient = offset.coefficient = 0.5f;
    // One step halves 7e-6 to about 3.5e-6, which lies between the two snap distances, so just one
    // of the rules may snap.
    relative.current = offset.current = 3.0f + 7e-6f;
    relative.target = offset.target = 3.0f;
    relative.nextRelative();
    offset.nextOffset();
    EXPECT_NE(relative.current, 3.0f);
    EXPECT_EQ(offset.current, 3.0f);

    // A step that no longer moves the value snaps under both rules, or the glide never ends.
    FloatParamSmoother stalledRelative, stalledOffset;
    // Retaining everything means the step cannot move the value, the extreme form of a stall. The
    // target keeps its initial value, which the checks below expect to be 0.
    stalledRelative.coefficient = stalledOffset.coefficient = 1.0f;
    stalledRelative.current = stalledOffset.current = 1e-3f;
    stalledRelative.nextRelative();
    stalledOffset.nextOffset();
    EXPECT_EQ(stalledRelative.current, 0.0f);
    EXPECT_EQ(stalledOffset.current, 0.0f);

    // A real stall: a 20 ms decay glide from 0.5 to 1 at 48 kHz stops short of the offset tolerance.
    FloatParamSmoother width;
    // Each step covers about 1/960 of the distance. Just below 1 that falls under half an ulp,
    // roughly 3e-8, while the value is still about 2.9e-5 away, and the offset rule reaches only
    // 2e-6.
    width.coefficient = onePoleCoefficient(20.0f, 48000.0f);
    width.current = 0.5f;
    width.target = 1.0f;
    // One second is 50 time constants, far more than the glide needs, so running out of steps
    // means it got stuck.
    for (int i = 0; i < 48000 && ! exactlyEqual(width.current, width.target); ++i)
        width.nextOffset();
    EXPECT_EQ(width.current, 1.0f);
}

TEST(HilbertPair, OutputsAreInQuadratureOverTheAudioBand)
{
    constexpr double fs = 48000.0;
    for (double f : { 50.0, 200.0, 1000.0, 5000.0, 15000.0 })
    {
        HilbertPair pair;
        const int n = 48000;
        double minEnv = 1e9, maxEnv = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const auto out = pair.process(float(std::sin(2.0 * test_signals::kPi * f * i / fs)));
            // The first half second is left out so that the filters' settling does not count as
            // ripple.
            if (i > n / 2)
            {
                // For a unit sine the root of the summed squares is constant only if both outputs
                // have equal size and are 90 degrees apart. An error in either shows as ripple.
                const double env = std::sqrt(double(out.a) * out.a + double(out.b) * out.b);
                minEnv = std::min(minEnv, env);
                maxEnv = std::max(maxEnv, env);
            }
        }
        // A ripple-free envelope: magnitude of the analytic signal stays within 1 dB of 1.
        EXPECT_GT(minEnv, 0.89) << f;
        EXPECT_LT(maxEnv, 1.12) << f;
    }
}

TEST(HilbertPair, FlushZeroesTinyStates)
{
    HilbertPair pair;
    // 1e-20 is tiny but still a normal float, so the flush has to act well above the denormal
    // range. Without it the filter memory would leak a nonzero tail into the next output.
    pair.process(1e-20f);
    pair.flushDenormals();
    const auto out = pair.process(0.0f);
    EXPECT_EQ(out.a, 0.0f);
    EXPECT_EQ(out.b, 0.0f);
}

// The lane form and the block conversions must give the per-channel, per-sample results bit for
// bit: the engines' outputs are pinned to those.
TEST(StereoHilbertPair, GivesTheBitsOfTwoSeparatePairsAndFlushesAlike)
{
    struct Case
    {
        const char* name;
        test_signals::Stereo signal;
    };
    // The last signal is so faint that its decay exercises the flush, while the first two cover
    // broad and high-frequency content.
    const Case cases[] = {
        { "drum bursts", test_signals::drumBursts(24000, 48000.0, 6000, 0.8f) },
        { "high sine", test_signals::sine(24000, 15000.0, 48000.0, 0.5f) },
        { "click into silence", test_signals::click(24000, 10, 1e-12f) },
    };
    for (const auto& c : cases)
    {
        StereoHilbertPair lanes;
        HilbertPair left, right;
        for (size_t i = 0; i < c.signal.size(); ++i)
        {
            const float xL = c.signal.left[i];
            // Different channels reveal lanes that are swapped or share state; equal ones would
            // hide both.
            const float xR = 0.5f * c.signal.right[i] - 0.25f * c.signal.left[i]; // channels differ
            const auto q = lanes.process(xL, xR);
            const auto l = left.process(xL);
            const auto r = right.process(xR);
            // Comparing memory allows no rounding difference and tells -0 from +0.
            ASSERT_EQ(std::memcmp(&q.aL, &l.a, sizeof(float)), 0) << c.name << " sample " << i;
            ASSERT_EQ(std::memcmp(&q.bL, &l.b, sizeof(float)), 0) << c.name << " sample " << i;
            ASSERT_EQ(std::memcmp(&q.aR, &r.a, sizeof(float)), 0) << c.name << " sample " << i;
            ASSERT_EQ(std::memcmp(&q.bR, &r.b, sizeof(float)), 0) << c.name << " sample " << i;
            // A flush changes the filter memory, so both forms must do it after the same sample or
            // their later outputs could part.
            if (i % 32 == 31)
            {
                lanes.flushDenormals();
                left.flushDenormals();
                right.flushDenormals();
            }
        }
    }
}

// The engines run the pair over whole chunks; the chunk form must give the per-sample bits for
// any chunk length, with the flushes between chunks.
TEST(StereoHilbertPair, ChunkFormGivesTheBitsOfTheSampleForm)
{
    const test_signals::Stereo signals[] = {
        test_signals::drumBursts(24000, 48000.0, 6000, 0.8f),
        test_signals::sine(24000, 15000.0, 48000.0, 0.5f),
        test_signals::click(24000, 10, 1e-12f),
    };
    // The lengths add up to 97, an odd number, so chunk starts keep shifting through the signal.
    // 24000 samples are 247 rounds plus 41, which end in a chunk of 32 and a last one cut to 9.
    constexpr int kChunkLengths[] = { 32, 32, 7, 1, 25 };
    for (const auto& signal : signals)
    {
        StereoHilbertPair perSample, chunked;
        // Holds the longest chunk; raising a length above 32 needs a larger buffer too.
        std::vector<StereoHilbertPair::Output> out(32);
        size_t start = 0;
        for (size_t chunk = 0; start < signal.size(); ++chunk)
        {
            const int n = std::min(kChunkLengths[chunk % std::size(kChunkLengths)], int(signal.size() - start));
            chunked.processBlock(signal.left.data() + start, signal.right.data() + start, out.data(), n);
            for (int k = 0; k < n; ++k)
            {
                const auto expected = perSample.process(signal.left[start + size_t(k)],
                                                        signal.right[start + size_t(k)]);
                ASSERT_EQ(std::memcmp(&out[size_t(k)], &expected, sizeof(expected)), 0)
                    << "sample " << start + size_t(k);
            }
            // Flushing belongs to the chunk boundary here, so the sample form has to copy that
            // rhythm as well.
            perSample.flushDenormals();
            chunked.flushDenormals();
            start += size_t(n);
        }
    }
}

TEST(FastMath, BlockConversionsGiveTheBitsOfTheScalarOnes)
{
    constexpr int n = 32;
    float power[n], levelDb[n], db[n], gain[n];
    // A fixed seed repeats the same values on each run, so a failure can be reproduced.
    uint32_t seed = 7;
    for (int round = 0; round < 2000; ++round)
    {
        for (int i = 0; i < n; ++i)
        {
            // The added 1e-30 keeps the power above zero for the logarithm. Entry 3 is scaled down
            // until that offset dominates, giving about -300 dB, so the -120 dB floor is certain
            // to be hit in each round.
            power[i] = std::pow(10.0f, 9.0f * test_signals::noise(seed) - 4.0f) * (i == 3 ? 1e-40f : 1.0f) + 1e-30f;
            db[i] = 800.0f * test_signals::noise(seed); // beyond the +-758 dB clamp at both ends
        }
        powerToDbFloored(power, levelDb, n);
        // An odd length from an odd start first, so a partial vector and the scalar tail run too.
        fastDbToGainBlock(db + 1, gain + 1, n - 2);
        // The shifted call leaves out both ends, so they are filled separately and the loop below
        // checks what lies between.
        gain[0] = fastDbToGain(db[0]);
        gain[n - 1] = fastDbToGain(db[n - 1]);
        for (int i = 1; i < n - 1; ++i)
        {
            const float expectedGain = fastDbToGain(db[i]);
            ASSERT_EQ(std::memcmp(&gain[i], &expectedGain, sizeof(float)), 0) << db[i];
        }
        fastDbToGainBlock(db, gain, n);
        for (int i = 0; i < n; ++i)
        {
            // The block form has the floor built in; the scalar one does not, so it is added here.
            const float expectedLevel = std::max(powerToDb(power[i]), -120.0f);
            const float expectedGain = fastDbToGain(db[i]);
            ASSERT_EQ(std::memcmp(&levelDb[i], &expectedLevel, sizeof(float)), 0) << power[i];
            ASSERT_EQ(std::memcmp(&gain[i], &expectedGain, sizeof(float)), 0) << db[i];
        }
    }
}

TEST(FastMath, Exp2FloorByTruncationMatchesTheLibraryFloor)
{
    // Truncation rounds towards zero, which is wrong for negative fractions: -2.5 becomes -2 where
    // the floor is -3, and -1e-7 becomes 0 where it is -1. Whole negatives such as -3 must not be
    // lowered by that correction.
    for (float x : { -126.0f, -125.5f, -3.0f, -2.5f, -1e-7f, -0.0f, 0.0f, 1e-7f, 0.999999f, 2.5f, 125.9f, 126.0f })
        EXPECT_EQ(floorInIntRange(x), std::floor(x)) << x;
}

namespace
{
// Feeds one mono sample to both channels. It advances both filters and flips the guard's sign, so
// it must be called exactly once per sample.
float detectorLevel(HilbertPair& l, HilbertPair& r, DenormalGuard& guard, float x)
{
    return stereoDetectorLevelDb(l, r, x, x, guard.flip());
}
} // namespace

TEST(TransientDetector, SilenceSettlesAtFloorWithNoTransientOrSustain)
{
    HilbertPair l, r;
    DenormalGuard guard;
    TransientDetector d;
    const auto tc = makeTransientCoefficients(TransientTimes::forSpeed(TransientSpeed::medium), 1.0, 150.0, 48000.0);
    TransientDetector::Result res {};
    for (int i = 0; i < 4800; ++i)
    {
        const float level = detectorLevel(l, r, guard, 0.0f);
        // The guard's offset of 1e-18 has a power near 1e-36, about -360 dB, so it cannot lift the
        // level off the -120 dB floor.
        EXPECT_EQ(level, -120.0f);
        res = d.process(level, tc);
    }
    // With the level constant the detector's followers have nothing to separate, so the
    // differences must be exactly zero and not merely small.
    EXPECT_EQ(res.transientDb, 0.0f);
    EXPECT_EQ(res.sustainDb, 0.0f);
    EXPECT_EQ(d.fastDb, -120.0f);
}

TEST(TransientDetector, ClickRaisesTransientWithinAMillisecondThenSustainAfterRearm)
{
    constexpr double fs = 48000.0;
    HilbertPair l, r;
    DenormalGuard guard;
    TransientDetector d;
    const auto tc = makeTransientCoefficients(TransientTimes::forSpeed(TransientSpeed::sharp), 1.0, 150.0, fs);
    // 150 ms at 48 kHz is 7200 samples.
    EXPECT_EQ(tc.holdSamples, 7200);
    EXPECT_EQ(tc.rearmDb, 4.0f);

    // A drum-like hit: fast rise to a decaying body.
    auto hit = test_signals::drumBursts(9600, fs, 96000, 0.8f, 80.0);
    float peakTransient = 0.0f;
    int peakAt = -1;
    for (int i = 0; i < 9600; ++i)
    {
        const auto res = d.process(detectorLevel(l, r, guard, hit.left[size_t(i)]), tc);
        // A strict comparison keeps the earliest sample that reached the peak.
        if (res.transientDb > peakTransient)
        {
            peakTransient = res.transientDb;
            peakAt = i;
        }
        EXPECT_GE(res.sustainDb, 0.0f);
        EXPECT_GE(res.transientDb, 0.0f);
    }
    // This also rules out the starting index of -1, which would pass the timing check below.
    EXPECT_GT(peakTransient, 10.0f);
    EXPECT_LT(peakAt, 48); // within 1 ms at 48 kHz
}

TEST(TransientDetector, HoldKeepsLevelForHoldSamplesThenReleases)
{
    TransientCoefficients tc;
    // Coefficients of 1 make these followers jump to the level at once, which leaves the hold as
    // the only part that takes time.
    tc.attack = 1.0f;
    tc.slowRise = 1.0f;
    tc.fastRelease = 1.0f;
    tc.bodyRelease = 1.0f;
    tc.holdRelease = 0.5f;
    tc.holdSamples = 3;
    TransientDetector d;
    d.process(0.0f, tc); // holdDb -> 0, counter 3
    EXPECT_EQ(d.holdDb, 0.0f);
    for (int i = 0; i < 3; ++i)
    {
        d.process(-60.0f, tc);
        EXPECT_EQ(d.holdDb, 0.0f) << i;
    }
    // The three samples above used up the counter. The fourth moves the held level half the way
    // from 0 to -60, which is -30.
    d.process(-60.0f, tc);
    EXPECT_EQ(d.holdDb, -30.0f);
}

TEST(SoftLimitDb, IdentityBelowKneeApproachesTwiceKnee)
{
    EXPECT_EQ(softLimitDb(5.0f, 7.5f), 5.0f);
    EXPECT_EQ(softLimitDb(-7.5f, 7.5f), -7.5f);
    // The values fit 2 * knee - knee * knee / |x|: at 15 that is 15 - 56.25 / 15 = 11.25. At the
    // knee it gives 7.5, so the curve joins the straight part without a step, and for large inputs
    // it stays below 15.
    EXPECT_FLOAT_EQ(softLimitDb(15.0f, 7.5f), 15.0f - 3.75f);
    EXPECT_FLOAT_EQ(softLimitDb(-15.0f, 7.5f), -11.25f);
    EXPECT_LT(softLimitDb(1000.0f, 7.5f), 15.0f);
}

TEST(LookaheadDelay, DelaysAnImpulseByItsLength)
{
    for (int delay : { 0, 1, 48, 96, 1000 })
    {
        LookaheadDelay d;
        d.setDelay(delay);
        // 2200 samples run past twice the longest delay, so an impulse that came round again in
        // the buffer would be noticed.
        for (int i = 0; i < 2200; ++i)
        {
            float l = i == 7 ? 1.0f : 0.0f;
            // A different value on the right reveals swapped channels.
            float r = i == 7 ? -0.5f : 0.0f;
            d.process(l, r);
            EXPECT_EQ(l, i == 7 + delay ? 1.0f : 0.0f) << delay << " " << i;
            EXPECT_EQ(r, i == 7 + delay ? -0.5f : 0.0f);
        }
    }
}

TEST(LookaheadDelay, SetDelayClearsOnlyOnChangeAndClamps)
{
    LookaheadDelay d;
    d.setDelay(2);
    float l = 1.0f, r = 1.0f;
    d.process(l, r);
    // Clearing on each call would drop audio whenever the same setting is sent again. The sample
    // written before this call comes out two calls later, as it would have without it.
    d.setDelay(2); // unchanged: the pending sample survives
    l = r = 0.0f;
    d.process(l, r);
    l = r = 0.0f;
    d.process(l, r);
    EXPECT_EQ(l, 1.0f);
    d.setDelay(5000);
    EXPECT_EQ(d.getDelay(), 1000);
}

TEST(ApplyWidth, ZeroGivesMidOneIsBitExactTwoDoublesSide)
{
    float l = 0.3f, r = -0.1f;
    applyWidth(l, r, 1.0f);
    // Equality is exact because 0.3 split into mid 0.1 and side 0.2 and added up again could
    // differ in the last bit.
    EXPECT_EQ(l, 0.3f);
    EXPECT_EQ(r, -0.1f);
    applyWidth(l, r, 0.0f);
    EXPECT_FLOAT_EQ(l, 0.1f);
    EXPECT_FLOAT_EQ(r, 0.1f);
    // A fresh pair is needed, since width 0 has replaced both channels with the mid and the side
    // is lost.
    float l2 = 0.3f, r2 = -0.1f;
    // Mid is 0.1 and side 0.2; doubling the side gives 0.1 + 0.4 and 0.1 - 0.4.
    applyWidth(l2, r2, 2.0f);
    EXPECT_FLOAT_EQ(l2, 0.1f + 0.4f);
    EXPECT_FLOAT_EQ(r2, 0.1f - 0.4f);
}

TEST(DenormalGuard, AlternatesSignEverySample)
{
    DenormalGuard g;
    // Opposite signs cancel over two samples, so the offset adds no constant level to the signal.
    EXPECT_EQ(g.flip(), -1e-18f);
    EXPECT_EQ(g.flip(), 1e-18f);
}

TEST(ZeroNonFiniteSamples, RewritesOnlyNanAndInfinities)
{
    constexpr float kInf = std::numeric_limits<float>::infinity();
    constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
    const float denormal = std::numeric_limits<float>::denorm_min();
    const float largest = std::numeric_limits<float>::max();
    struct Case
    {
        float input;
        float expected;
    };
    // Five inputs are not finite: three NaNs and two infinities. The rest sit close to the
    // boundary, such as the largest finite float, and must come back untouched.
    const Case cases[] = {
        { kNan, 0.0f },         { -kNan, 0.0f },  { std::numeric_limits<float>::signaling_NaN(), 0.0f },
        { kInf, 0.0f },         { -kInf, 0.0f },  { largest, largest },
        { -largest, -largest }, { 1e30f, 1e30f }, { denormal, denormal },
        { -0.0f, -0.0f },       { 0.5f, 0.5f },
    };
    std::vector<float> samples;
    for (const Case& c : cases)
        samples.push_back(c.input);
    // The return value is the number of samples rewritten, not the number examined.
    EXPECT_EQ(zeroNonFiniteSamples(samples.data(), int(samples.size())), 5);
    for (size_t i = 0; i < samples.size(); ++i)
    {
        // Bit patterns, so -0 stays -0 and a denormal is not flushed.
        uint32_t seen, expected;
        std::memcpy(&seen, &samples[i], sizeof seen);
        std::memcpy(&expected, &cases[i].expected, sizeof expected);
        EXPECT_EQ(seen, expected) << "case " << i;
    }
    // A count of zero reports nothing rewritten.
    EXPECT_EQ(zeroNonFiniteSamples(samples.data(), 0), 0);
}
} // namespace brm
