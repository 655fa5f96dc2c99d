/*
 * Checks TapeRoundEngine in two complementary ways. The behaviour tests render sines, drum bursts,
 * steps or silence through an engine and compare the output with exact samples, bounds, or gains
 * worked out from closed-form transfer functions evaluated at one frequency. The last test runs
 * the same audio through the engine and a scalar model, with a parameter change on the way. The
 * model expects prepare() before process(): prepare() sets targets and rate-dependent
 * coefficients, then reset() jumps the glides to their targets and designs the filters.
 */
#include "engines/TapeRoundEngine.h"
#include "support/EnginePanel.h"
#include "support/EngineTestSupport.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <utility>
#include <vector>

namespace brm
{
using test_signals::Stereo;

namespace
{
constexpr double kRate = 48000.0;
constexpr double kPi = test_signals::kPi;
using Complex = std::complex<double>;

// The defaults are the neutral panel: no drive, rounding or bump, tone centred at 50 and width at
// 100 percent. A test therefore spells out only the leading controls it needs.
struct Settings
{
    float drivePercent = 0.0f;
    float roundPercent = 0.0f;
    int speed = 1;
    float bumpPercent = 0.0f;
    float tonePercent = 50.0f;
    float widthPercent = 100.0f;
};

TapeRoundParams paramsFor(const Settings& s)
{
    // The list is positional, so its order has to follow the engine's panel order. Width travels
    // as a separate argument.
    return engine_test::panel<TapeRoundEngine>(
        { s.drivePercent, s.roundPercent, float(s.speed), s.bumpPercent, s.tonePercent }, s.widthPercent);
}

using engine_test::scaled;

// Taking the signal by value leaves the caller's copy untouched, so tests can compare the output
// with the input they passed in.
Stereo render(const Settings& settings, Stereo signal, double rate = kRate)
{
    return engine_test::renderFresh<TapeRoundEngine>(paramsFor(settings), std::move(signal), rate);
}

/** Steady-state gain in dB of the left channel for a sine, measured over one second of whole cycles. */
double measuredGainDb(const Settings& settings, double frequency, double rate, float amplitude)
{
    // Two seconds are rendered and only the later one is measured, which gives glides and filters
    // a full second to settle. The window holds whole cycles only when the frequency is a whole
    // number of hertz, so callers keep to integers.
    const size_t second = size_t(rate);
    const Stereo out = render(settings, test_signals::sine(2 * second, frequency, rate, amplitude), rate);
    return 20.0 * std::log10(engine_test::toneAmplitude(out.left, second, second, frequency, rate) / amplitude);
}

// One sample of delay as a complex factor, z^-1 on the unit circle. Putting it into a filter's
// transfer function gives the response at that frequency; at 12 kHz and 48 kHz it is a quarter
// turn, -j.
Complex delay(double frequency, double rate) { return std::polar(1.0, -2.0 * kPi * frequency / rate); }

/** Decay-form one-pole low-pass v <- x + (v - x) k. */
Complex onePole(double k, Complex z1) { return (1.0 - k) / (1.0 - k * z1); }

double cornerCoefficient(double hz, double rate) { return std::exp(-2.0 * kPi * hz / rate); }

// Closed form of the model's band-pass, in double precision. Its gain is exactly 1 at the centre
// frequency, so adding (g - 1) times its output yields a gain of g there.
Complex bandPass(double hz, double q, double rate, Complex z1)
{
    const double w = 2.0 * kPi * hz / rate;
    const double alpha = std::sin(w) / (2.0 * q);
    const double b0 = alpha / (1.0 + alpha);
    const double a1 = -2.0 * std::cos(w) / (1.0 + alpha);
    const double a2 = (1.0 - alpha) / (1.0 + alpha);
    return b0 * (1.0 - z1 * z1) / (1.0 + a1 * z1 + a2 * z1 * z1);
}

double dB(Complex h) { return 20.0 * std::log10(std::abs(h)); }

// Transparent up to 2.5 in magnitude; beyond that the excess is bent by tanh and the output
// approaches 2.5 + 1.5 = 4.
float clipped(float x) { return engine_test::modelSoftLimit(x, 2.5f, 1.5f); }

//==============================================================================
// Reference model: the per-sample algorithm written out step by step, scalar.
// A refactoring oracle, not an independent check: it shares the engine's constants and
// primitives, so a constant changed in both still agrees. The hand-worked tables in this file
// pin the numbers themselves.
namespace reference
{
// Transposed two-state biquad. With s1 and s2 as the only memory, the coefficients can be
// redesigned while audio runs without clearing the state.
struct BandPass
{
    float b0 = 0, a1 = 0, a2 = 0, s1 = 0, s2 = 0;
    void design(double f, double q, double fs)
    {
        // Keeps the centre below half the sample rate, where the sine and cosine design would
        // otherwise fold over.
        f = std::min(0.45 * fs, f);
        double w = 2 * kPi * f / fs, alpha = std::sin(w) / (2 * q);
        b0 = float(alpha / (1 + alpha));
        a1 = float(-2 * std::cos(w) / (1 + alpha));
        a2 = float((1 - alpha) / (1 + alpha));
    }
    float run(float x)
    {
        // The middle feed-forward coefficient is zero, so s1 takes no input term, and the last one
        // is -b0, which is why x enters s2 negated.
        float y = b0 * x + s1;
        s1 = s2 - a1 * y;
        s2 = -b0 * x - a2 * y;
        // Flushing tiny state to zero stops a decaying tail from lingering in subnormal numbers.
        if (std::fabs(s1) < 1e-20f)
            s1 = 0;
        if (std::fabs(s2) < 1e-20f)
            s2 = 0;
        return y;
    }
};

// Per-channel memory. The coefficients sit beside the states they drive, while the level detector
// and the gains derived from it are shared by both channels.
struct Channel
{
    float sat = 0, softenCoeff = 0, soften = 0, darkenCoeff = 0, darken = 0, tiltCoeff = 0, tilt = 0;
    BandPass bump, second;
};

// Scalar model of the whole chain: saturator, onset gain, softening, two bump filters, darkening,
// tilt, then width and clip. Parameters live as targets in tgt and glide in cur, and the audio
// path reads only cur.
struct TapeRound
{
    float fs = 48000;
    float fastPeak = 0, slowPeak = 0, fastPeakCoeff = 0, slowPeakCoeff = 0;
    Channel ch[2];
    // drive, round, bump, tone, width, bumpHz, softenHz, darkenHz
    float cur[8] {}, tgt[8] {}, k20 = 0, k30 = 0;
    float roundCoeff = 0, satCoeff = 0, roundGainDb = 0, softenAmount = 0, meterDb = 0;
    // Frequencies the filters were last designed for. Comparing them with cur tells process()
    // whether a redesign is due.
    float lastBump = -1, lastSoften = -1, lastDarken = -1;
    int counter = 0;

    // Moves targets only, so a call between blocks starts a glide instead of a jump. Values are
    // clamped here, and the later formulas rely on those ranges; width alone may reach 2.
    void setParameters(const TapeRoundParams& p)
    {
        static const float table[3][3] = { { 40, 3000, 9000 }, { 55, 4500, 14000 }, { 100, 7000, 19000 } };
        tgt[0] = std::clamp(p.drive, 0.0f, 1.0f);
        tgt[1] = std::clamp(p.round, 0.0f, 1.0f);
        tgt[2] = std::clamp(p.bump, 0.0f, 1.0f);
        tgt[3] = std::clamp(p.tone, 0.0f, 1.0f);
        tgt[4] = std::clamp(p.width, 0.0f, 2.0f);
        int s = std::clamp(int(p.speed), 0, 2);
        tgt[5] = table[s][0];
        tgt[6] = table[s][1];
        tgt[7] = table[s][2];
    }

    // Parameters come first because reset() copies the targets into cur, and the rate must be
    // stored before reset() designs filters from it.
    void prepare(const TapeRoundParams& p, double rate)
    {
        setParameters(p);
        fs = float(rate);
        fastPeakCoeff = std::exp(-1.0f / (0.05f * fs));
        slowPeakCoeff = std::exp(-1.0f / (0.01f * fs));
        k20 = std::exp(-1.0f / (0.02f * fs));
        k30 = std::exp(-1.0f / (0.03f * fs));
        roundCoeff = std::exp(-1.0f / (0.0003f * fs));
        // This coefficient is the share of the new value taken in, one minus the pole, whereas the
        // other one-poles store the pole itself. At 48 kHz the 15 kHz corner gives about 0.86.
        satCoeff = float(1 - std::exp(-2 * kPi * std::min(0.45 * fs, 15000.0) / fs));
        for (auto& c : ch)
            c.tiltCoeff = float(std::exp(-2 * kPi * std::min(0.45 * fs, 1200.0) / fs));
        reset();
    }

    void reset()
    {
        fastPeak = slowPeak = roundGainDb = softenAmount = meterDb = 0;
        counter = 0;
        for (auto& c : ch)
        {
            c.sat = c.soften = c.darken = c.tilt = 0;
            c.bump.s1 = c.bump.s2 = c.second.s1 = c.second.s2 = 0;
        }
        // Jumping to the targets means a freshly prepared model starts with settled controls, and
        // update() then designs the filters for exactly these frequencies.
        for (int i = 0; i < 8; ++i)
            cur[i] = tgt[i];
        update();
    }

    void update()
    {
        lastBump = cur[5];
        lastSoften = cur[6];
        lastDarken = cur[7];
        for (auto& c : ch)
        {
            // The limit applies to the gliding value, not to the target. At 32 kHz a glide down
            // from 19000 Hz keeps the corner at 14400 Hz until cur itself falls below that.
            c.softenCoeff = float(std::exp(-2 * kPi * std::min(0.45 * fs, double(cur[6])) / fs));
            c.darkenCoeff = float(std::exp(-2 * kPi * std::min(0.45 * fs, double(cur[7])) / fs));
            c.bump.design(cur[5], 1.2, fs);
            c.second.design(2.2 * cur[5], 1.5, fs);
        }
    }

    void process(float* left, float* right, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            for (int k = 0; k < 8; ++k)
            {
                // A control that has arrived is skipped, so its value stays bit-exact.
                if (exactlyEqual(cur[k], tgt[k]))
                    continue;
                float coeff = k < 5 ? k20 : k30;
                float next = tgt[k] + (cur[k] - tgt[k]) * coeff;
                // Snaps to the target once a step no longer changes the float or the distance is
                // within one millionth of max(|target|, 1). Without it a control heading for zero
                // would only creep closer, and the exact bypasses below would come late. From 1 to
                // 0 with the 20 ms glide this takes about 0.28 s.
                cur[k] = (exactlyEqual(next, cur[k])
                          || std::max(std::fabs(tgt[k]), 1.0f) * 1e-6f >= std::fabs(next - tgt[k]))
                             ? tgt[k]
                             : next;
            }
            float d = cur[0], r = cur[1], b = cur[2], t = cur[3], w = cur[4];
            // Frequencies glide on each sample, but filters are redesigned at most once in 16, and
            // only if one has moved. The check precedes the audio, so the sixteenth sample already
            // uses the new coefficients.
            if (++counter == 16)
            {
                counter = 0;
                if (! exactlyEqual(cur[5], lastBump) || ! exactlyEqual(cur[6], lastSoften)
                    || ! exactlyEqual(cur[7], lastDarken))
                    update();
            }

            float inL = left[i], inR = right[i];
            // The peak rises at once to the louder channel and decays with a 50 ms time constant;
            // slowPeak follows it with a 10 ms lag. Sharing one detector gives both channels the
            // same cut and keeps the stereo image steady.
            fastPeak = std::max(std::max(fastPeak * fastPeakCoeff, std::fabs(inL)), std::fabs(inR));
            slowPeak = fastPeak + (slowPeak - fastPeak) * slowPeakCoeff;
            if (fastPeak < 1e-15f)
                fastPeak = 0;
            if (slowPeak < 1e-15f)
                slowPeak = 0;
            // Onset strength in dB, with a 1.5 dB dead zone. The 1e-12 terms make silence give a
            // ratio of 1, hence 0, instead of dividing by zero. A step from silence to 0.5 at 48
            // kHz leaves slowPeak near 0.00104, a ratio of about 53.6 dB, so e is about 52.1.
            float e = std::max(20 * std::log10((fastPeak + 1e-12f) / (slowPeak + 1e-12f)) - 1.5f, 0.0f);

            // The cut saturates at 9 dB while the softening grows linearly to full at e = 9. With
            // r = 1 and e = 6 the targets are about -6.85 dB and 0.67.
            float g = -9 * r * std::tanh(e / 6);
            float s = std::min(e / 9, 1.0f) * r;
            roundGainDb = g + (roundGainDb - g) * roundCoeff;
            // Snaps only when the target is zero, so the release ends in an exact bypass while a
            // small cut still being approached is kept.
            if (exactlyEqual(g, 0.0f) && std::fabs(roundGainDb) < 1e-5f)
                roundGainDb = 0;
            softenAmount = s + (softenAmount - s) * roundCoeff;
            if (exactlyEqual(s, 0.0f) && softenAmount < 1e-6f)
                softenAmount = 0;
            meterDb = roundGainDb;

            float base = 1, fb = 0, makeup = 1, mix = 0;
            // Higher drive raises the gain into tanh and lowers the makeup. At d = 0.25 base is
            // about 1.68, makeup about 0.64 and mix has just reached 1, so the dry signal is gone
            // from there up.
            if (d > 0)
            {
                base = std::pow(10.0f, 18 * d / 20);
                fb = 0.3f * d;
                makeup = std::pow(base, -0.7f) * (1 - 0.3f * d);
                mix = std::min(4 * d, 1.0f);
            }
            float roundGain = exactlyEqual(roundGainDb, 0.0f) ? 1 : std::pow(10.0f, roundGainDb / 20);
            float g1 = 0, g2 = 0;
            if (b > 0)
            {
                // Gains are stored minus one because the band-pass output is added to the signal.
                // At b = 1 they are about 0.585 and -0.159.
                g1 = std::pow(10.0f, 4 * b / 20) - 1;
                g2 = std::pow(10.0f, -1.5f * b / 20) - 1;
            }
            float m = (t - 0.5f) * 2, hg = 0, lg = 0;
            if (! exactlyEqual(m, 0.0f))
            {
                hg = std::pow(10.0f, 6 * m / 20) - 1;
                lg = std::pow(10.0f, -3 * m / 20) - 1;
            }

            float out[2];
            float in[2] = { inL, inR };
            for (int c = 0; c < 2; ++c)
            {
                Channel& C = ch[c];
                float x = in[c];
                if (d > 0)
                {
                    // The feedback uses the previous filtered output, so no equation has to be
                    // solved within the sample. The low-pass follows tanh and its state is also
                    // the saturator's output.
                    float y = std::tanh(x * base + C.sat * fb);
                    C.sat = C.sat + (y - C.sat) * satCoeff;
                    x = x + (C.sat * makeup - x) * mix;
                }
                else
                    C.sat = 0;
                if (! exactlyEqual(roundGain, 1.0f))
                    x = x * roundGain;
                // The filter runs even while softenAmount is zero, so its state follows the signal
                // and mixing it in causes no jump. The bump, darken and tilt filters below are
                // kept running for the same reason.
                C.soften = x + (C.soften - x) * C.softenCoeff;
                if (std::fabs(C.soften) < 1e-20f)
                    C.soften = 0;
                if (softenAmount > 0)
                    x = x + (C.soften - x) * softenAmount;
                float y1 = C.bump.run(x);
                if (! exactlyEqual(g1, 0.0f))
                    x = x + y1 * g1;
                // Fed with the already bumped signal, so the two band-pass stages are in series
                // and their responses multiply.
                float y2 = C.second.run(x);
                if (! exactlyEqual(g2, 0.0f))
                    x = x + y2 * g2;
                C.darken = x + (C.darken - x) * C.darkenCoeff;
                if (std::fabs(C.darken) < 1e-20f)
                    C.darken = 0;
                if (d > 0)
                    x = x + (C.darken - x) * d;
                C.tilt = x + (C.tilt - x) * C.tiltCoeff;
                if (std::fabs(C.tilt) < 1e-20f)
                    C.tilt = 0;
                // Splits the signal into a low part, C.tilt, and the remainder, then adds the
                // extra gain of each. The two parts sum to x, so zero gains would return the
                // input.
                if (! exactlyEqual(m, 0.0f))
                    x = x + (x - C.tilt) * hg + C.tilt * lg;
                out[c] = x;
            }
            // Width needs both finished channels, so it waits for the channel loop. Clipping comes
            // last and therefore also catches peaks that the widening creates.
            engine_test::modelWidth(out[0], out[1], w);
            left[i] = clipped(out[0]);
            right[i] = clipped(out[1]);
        }
    }
};
} // namespace reference
} // namespace

//==============================================================================
TEST(TapeRoundEngine, NeutralSettingsPassInputUnchangedAndClipSoftlyBeyond2Point5)
{
    Stereo input = scaled(test_signals::drumBursts(24000, kRate, 6000), 3.0f); // peaks near 2.4
    input.left[20000] = 3.0f;
    input.right[20000] = -6.0f;
    for (int speed : { 0, 1, 2 })
    {
        SCOPED_TRACE(speed);
        const Stereo output = render({ 0.0f, 0.0f, speed, 0.0f, 50.0f }, input);
        for (size_t i = 0; i < input.size(); ++i)
        {
            // Below the knee the comparison is bit-exact, which holds only if each neutral stage
            // is skipped or adds nothing. Samples above the knee are left to the two checks after
            // the loop.
            if (std::fabs(input.left[i]) <= 2.5f)
            {
                ASSERT_EQ(output.left[i], input.left[i]) << i;
            }
            if (std::fabs(input.right[i]) <= 2.5f)
            {
                ASSERT_EQ(output.right[i], input.right[i]) << i;
            }
        }
        // An input of 3.0 lies 0.5 above the knee and gives about 2.982; -6.0 lies 3.5 beyond it
        // and gives about -3.972.
        EXPECT_NEAR(output.left[20000], 2.5f + 1.5f * std::tanh(0.5f / 1.5f), 1e-6f);
        EXPECT_NEAR(output.right[20000], -(2.5f + 1.5f * std::tanh(3.5f / 1.5f)), 1e-6f);
    }
}

TEST(TapeRoundEngine, RoundCutsOnsetsByUpTo9DbAndLeavesSteadyMaterialAlone)
{
    TapeRoundEngine engine;
    engine.prepare(paramsFor({ 0.0f, 100.0f }), kRate);
    Stereo hits = test_signals::drumBursts(48000, kRate, 12000);
    float lowest = 0.0f;
    // 48000 divides evenly by 32, so the last block ends exactly at the buffer's end. The meter is
    // read once per block, so a deeper value inside a block can go unseen.
    for (size_t start = 0; start < hits.size(); start += 32)
    {
        engine.process(hits.left.data() + start, hits.right.data() + start, 32);
        ASSERT_LE(engine.meterValueDb(), 0.0f);
        lowest = std::min(lowest, engine.meterValueDb());
    }
    EXPECT_GE(lowest, -9.0f);
    EXPECT_LT(lowest, -6.0f);

    // A step from silence stands far above its slow level: the cut approaches 9 * tanh(e / 6) -> 9 dB
    // (the 0.3 ms gain glide meets the 10 ms slow level catching up near 8.9 dB).
    TapeRoundEngine stepEngine;
    stepEngine.prepare(paramsFor({ 0.0f, 100.0f }), kRate);
    Stereo step(96);
    std::fill(step.left.begin(), step.left.end(), 0.5f);
    std::fill(step.right.begin(), step.right.end(), 0.5f);
    float deepest = 0.0f;
    // Single-sample blocks expose the meter after each sample, since the deepest cut lasts only
    // briefly within these 2 ms.
    for (size_t i = 0; i < step.size(); ++i)
    {
        stepEngine.process(&step.left[i], &step.right[i], 1);
        deepest = std::min(deepest, stepEngine.meterValueDb());
    }
    EXPECT_LT(deepest, -8.8f);
    EXPECT_GE(deepest, -9.0f);

    // Once a steady sine has settled the gain and the softening are exactly off again.
    const Stereo sine = test_signals::sine(24000, 1000.0, kRate, 0.5f);
    const Stereo out = render({ 0.0f, 100.0f }, sine);
    // Exact equality works because the peak falls only about 0.09 dB between the half-cycles of a
    // 1 kHz sine, well inside the 1.5 dB dead zone, so the cut's target is zero and its remainder
    // snaps to zero.
    for (size_t i = 12000; i < sine.size(); ++i)
        ASSERT_EQ(out.left[i], sine.left[i]) << i;
}

TEST(TapeRoundEngine, DriveAt25PercentReplacesTheSignalAndMixesDarkenInAtAQuarter)
{
    // At a low level tanh is linear: the saturator is a one-pole with feedback 0.3 d, followed by
    // the makeup and the darken low-pass mixed in by d. Each row also pins the 0.45 * rate limit.
    struct Case
    {
        double rate;
        int speed;
        double darkenHz;
        double saturatorHz;
    };
    const Case cases[] = {
        { 48000.0, 1, 14000.0, 15000.0 },
        { 48000.0, 0, 9000.0, 15000.0 },
        { 44100.0, 2, 19000.0, 15000.0 },
        { 32000.0, 2, 14400.0, 14400.0 }, // 0.45 * 32 kHz
    };
    // The lowest drive at which the wet mix 4 d reaches 1, so the expected response needs no dry
    // path.
    const double d = 0.25;
    const double base = std::pow(10.0, 18.0 * d / 20.0);
    const double feedback = 0.3 * d;
    const double makeup = std::pow(base, -0.7) * (1.0 - 0.3 * d);
    for (const Case& c : cases)
        for (double frequency : { 100.0, 3000.0, 9000.0, 14000.0 })
        {
            SCOPED_TRACE(::testing::Message() << c.rate << " Hz, speed " << c.speed << ", tone " << frequency);
            const double satCoeff = 1.0 - cornerCoefficient(c.saturatorHz, c.rate);
            const Complex z1 = delay(frequency, c.rate);
            // From s = s' + c (base x + fb s' - s'), where s' is the previous output: the pole is
            // 1 - c + c fb, so feedback moves it closer to 1 and lifts the lows.
            const Complex saturator = satCoeff * base / (1.0 - (1.0 - satCoeff + satCoeff * feedback) * z1);
            const Complex darkened = (1.0 - d) + d * onePole(cornerCoefficient(c.darkenHz, c.rate), z1);
            const double expected = dB(makeup * saturator * darkened);
            EXPECT_NEAR(measuredGainDb({ 25.0f, 0.0f, c.speed }, frequency, c.rate, 1e-3f), expected,
                        0.005); // tanh curvature at 1e-3
        }
}

TEST(TapeRoundEngine, HeadBumpAddsTwoBandPassesPerTapeSpeed)
{
    // bump 100 %: +4 dB worth of band-pass at the bump frequency (Q 1.2), then -1.5 dB worth at 2.2 times it (Q 1.5).
    struct Case
    {
        int speed;
        double bumpHz;
    };
    const Case cases[] = { { 0, 40.0 }, { 1, 55.0 }, { 2, 100.0 } };
    const double gain1 = std::pow(10.0, 4.0 / 20.0) - 1.0;
    const double gain2 = std::pow(10.0, -1.5 / 20.0) - 1.0;
    // 2.2 times 55 is not exactly 121 in floating point; rounding gives a whole frequency, which
    // the one-second measuring window needs.
    for (const Case& c : cases)
        for (double frequency : { 20.0, c.bumpHz, std::round(2.2 * c.bumpHz), 1000.0 })
        {
            SCOPED_TRACE(::testing::Message() << "speed " << c.speed << ", tone " << frequency);
            const Complex z1 = delay(frequency, kRate);
            const Complex expected = (1.0 + gain1 * bandPass(c.bumpHz, 1.2, kRate, z1))
                                     * (1.0 + gain2 * bandPass(2.2 * c.bumpHz, 1.5, kRate, z1));
            EXPECT_NEAR(measuredGainDb({ 0.0f, 0.0f, c.speed, 100.0f }, frequency, kRate, 0.1f), dB(expected), 0.005);
        }

    // At 15 ips the bump itself lifts 55 Hz by close to 4 dB (the 121 Hz dip takes a little back).
    EXPECT_NEAR(measuredGainDb({ 0.0f, 0.0f, 1, 100.0f }, 55.0, kRate, 0.1f), 4.0, 0.5);
}

TEST(TapeRoundEngine, ToneTiltsAround1200Hz)
{
    struct Case
    {
        float tonePercent;
        double highDb;
        double lowDb;
    };
    const Case cases[] = {
        { 0.0f, -6.0, 3.0 }, // m = -1: highs down, lows up
        { 100.0f, 6.0, -3.0 },
        { 25.0f, -3.0, 1.5 },
    };
    // The tilt corner is the same at all tape speeds, so one coefficient serves all the cases.
    const double k = cornerCoefficient(1200.0, kRate);
    for (const Case& c : cases)
    {
        const double highGain = std::pow(10.0, c.highDb / 20.0) - 1.0;
        const double lowGain = std::pow(10.0, c.lowDb / 20.0) - 1.0;
        for (double frequency : { 30.0, 1200.0, 5000.0, 20000.0 })
        {
            SCOPED_TRACE(::testing::Message() << "tone " << c.tonePercent << ", at " << frequency);
            const Complex tilt = onePole(k, delay(frequency, kRate));
            // At low frequencies tilt is near 1 and the low gain remains; further up it shrinks
            // and the high gain takes over.
            const Complex expected = 1.0 + (1.0 - tilt) * highGain + tilt * lowGain;
            EXPECT_NEAR(measuredGainDb({ 0.0f, 0.0f, 1, 0.0f, c.tonePercent }, frequency, kRate, 0.2f), dB(expected),
                        0.005);
        }
        // Low tones get the full low-side gain (the one-pole still leaks at the top of the band).
        EXPECT_NEAR(measuredGainDb({ 0.0f, 0.0f, 1, 0.0f, c.tonePercent }, 30.0, kRate, 0.2f), c.lowDb, 0.05);
    }
}

TEST(TapeRoundEngine, SilenceInGivesSilenceOut)
{
    // Drive, rounding, bump, tone and width are all away from neutral, so no stage is bypassed by
    // its setting. Zeros must still come out as exact zeros.
    const Settings all { 80.0f, 100.0f, 0, 100.0f, 20.0f, 150.0f };
    const Stereo quiet = render(all, Stereo(9600));
    EXPECT_EQ(test_signals::peak(quiet.left), 0.0f);
    EXPECT_EQ(test_signals::peak(quiet.right), 0.0f);

    // After a hit the tails die away without turning subnormal (the band-pass flush floors can
    // leave a residual limit cycle far below audibility, so the check is a floor).
    const Stereo out = render(all, engine_test::hitThenSilence(5 * 48000, kRate));
    engine_test::expectTailBelowWithoutSubnormals(out, 48000, 1e-15f);
}

//==============================================================================
TEST(TapeRoundEngine, MatchesReferenceModelSampleBySample)
{
    struct Case
    {
        const char* name;
        Settings first;
        Settings second; // handed over half way through: the speed change glides the filters
        double rate;
    };
    // The cases cover all three speeds and three rates. The last one hands over from full settings
    // to neutral ones, so it exercises the glides down to zero and the bypasses that follow, with
    // corners that start above the 0.45 limit.
    const Case cases[] = {
        { "tape bus", { 40.0f, 40.0f, 1, 0.0f, 50.0f }, { 40.0f, 40.0f, 2, 30.0f, 70.0f }, 48000.0 },
        { "bass tape", { 45.0f, 30.0f, 0, 50.0f, 35.0f, 80.0f }, { 10.0f, 90.0f, 1, 100.0f, 0.0f, 120.0f }, 44100.0 },
        { "hot at 32 kHz", { 100.0f, 100.0f, 2, 100.0f, 100.0f }, { 0.0f, 0.0f, 0, 0.0f, 50.0f }, 32000.0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TapeRoundEngine engine;
        reference::TapeRound model;
        // Odd chunks cross the 16-sample updates.
        ASSERT_NO_FATAL_FAILURE(
            engine_test::expectMatchesModelWithHandOver(engine, model, paramsFor(c.first), paramsFor(c.second), c.rate,
                                                        scaled(test_signals::drumBursts(48000, c.rate, 7000), 1.5f), 27,
                                                        900, engine_test::RelativeAboveUnity { 1e-5f }));
    }
}
} // namespace brm
