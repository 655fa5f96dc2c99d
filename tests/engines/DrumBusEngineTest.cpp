/*
 * Drives the drum bus engine with synthetic signals and checks gain, tone and tails against closed
 * formulas, then checks the whole chain against a scalar model. Panel values pass through
 * paramsFor into engine parameters, and a test either renders a signal in one go or prepares an
 * engine itself and feeds it piece by piece to watch the meter. Engine and model both keep
 * filters, envelopes and glides between calls, so comparisons give both the same parameters, rate
 * and chunks. The closed-form tests leave the other stages neutral, so that the output differs
 * from the input by the stage under test alone.
 */
#include "engines/DrumBusEngine.h"
#include "support/EnginePanel.h"
#include "support/EngineTestSupport.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <utility>
#include <vector>

namespace brm
{
using test_signals::Stereo;

namespace
{
constexpr double kRate = 48000.0;
constexpr double kPi = test_signals::kPi;

// Values in panel units. The defaults keep every stage neutral, so a test fills in just the
// leading members it needs. The tests initialise by position, so reordering members would silently
// change what they set.
struct Settings
{
    float drivePercent = 0.0f;
    float crunchPercent = 0.0f;
    float boomPercent = 0.0f;
    float boomFreqHz = 55.0f;
    float boomDecayPercent = 50.0f;
    float transientsPercent = 0.0f;
    float dampHz = 20000.0f;
    float compressPercent = 0.0f;
    float widthPercent = 100.0f;
};

DrumBusParams paramsFor(const Settings& s)
{
    return engine_test::panel<DrumBusEngine>({ s.drivePercent, s.crunchPercent, s.boomPercent, s.boomFreqHz,
                                               s.boomDecayPercent, s.transientsPercent, s.dampHz, s.compressPercent },
                                             s.widthPercent);
}

using engine_test::constant;
using engine_test::scaled;

// Takes the signal by value, so the caller still holds the dry input to compare with the result.
Stereo render(const Settings& settings, Stereo signal, double rate = kRate)
{
    return engine_test::renderFresh<DrumBusEngine>(paramsFor(settings), std::move(signal), rate);
}

using engine_test::toneAt;

// Complex gain of the second-order low-pass at the frequency `at`, found by putting z^-1 = e^(-j *
// 2 * pi * at / rate) into its transfer function. The numerator needs b0 alone because b1 = 2 * b0
// and b2 = b0. At 0 Hz, z1 is 1 and the gain works out to exactly 1.
std::complex<double> lowPassResponse(double frequencyHz, double q, double rate, double at)
{
    const double f = std::min(frequencyHz, 0.45 * rate);
    const double w = 2.0 * kPi * f / rate;
    const double alpha = std::sin(w) / (2.0 * q);
    const double b0 = (1.0 - std::cos(w)) / 2.0 / (1.0 + alpha);
    const double a1 = -2.0 * std::cos(w) / (1.0 + alpha);
    const double a2 = (1.0 - alpha) / (1.0 + alpha);
    const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * at / rate);
    return b0 * (1.0 + 2.0 * z1 + z1 * z1) / (1.0 + a1 * z1 + a2 * z1 * z1);
}

// The last stage of the chain: unchanged up to 2.5, then 2.5 + 1.5 * tanh((|x| - 2.5) / 1.5),
// which approaches 4. An input of 3 gives about 2.982.
float clipped(float x) { return engine_test::modelSoftLimit(x, 2.5f, 1.5f); }

//==============================================================================
// Reference model: the per-sample algorithm written out step by step, scalar.
// A refactoring oracle, not an independent check: it shares the engine's constants and
// primitives, so a constant changed in both still agrees. The hand-worked tables in this file
// pin the numbers themselves.
namespace reference
{
// Second-order filter in transposed direct form II, with two state values. lowPass replaces the
// coefficients and leaves the state alone, so a redesign in the middle of a signal carries on from
// the running filter instead of restarting it.
struct Biquad
{
    float b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0, s1 = 0, s2 = 0;
    void lowPass(double freq, double q, double fs)
    {
        // Keeps the corner below half the sample rate: at 44.1 kHz a request for 20000 Hz becomes
        // 19845 Hz.
        double f = std::min(freq, 0.45 * fs);
        double w = 2 * kPi * f / fs;
        double alpha = std::sin(w) / (2 * q);
        b0 = b2 = float((1 - std::cos(w)) / 2 / (1 + alpha));
        b1 = float(2 * ((1 - std::cos(w)) / 2 / (1 + alpha)));
        a1 = float(-2 * std::cos(w) / (1 + alpha));
        a2 = float((1 - alpha) / (1 + alpha));
    }
    float run(float x)
    {
        float y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        // A decaying state would otherwise shrink into subnormal floats, which are slow on many
        // processors.
        if (std::fabs(s1) < 1e-20f)
            s1 = 0;
        if (std::fabs(s2) < 1e-20f)
            s2 = 0;
        return y;
    }
};

struct DrumBus
{
    float fs = 48000;
    // Current and target values share one index order: drive, crunch, boom, boom frequency, boom
    // decay, transients, damp, compress, width. setParameters, update and process all rely on it.
    float cur[9] {}, tgt[9] {}, smoothK = 0;
    float fastPeak = 0, slowPeak = 0, fastPeakCoeff = 0, slowPeakCoeff = 0, transientGainDb = 0, transientGainCoeff = 0;
    float splitLowL = 0, splitLowR = 0, splitCoeff = 0, highEnvelope = 0, highEnvelopeCoeff = 0;
    Biquad side, dampL, dampR;
    float lowFast = 0, lowSlow = 0, lowFastCoeff = 0, lowSlowCoeff = 0;
    float sinOmega = 0, resA1 = 0, resA2 = 0, resY1 = 0, resY2 = 0;
    float meanSquare = 0, meanSquareCoeff = 0, compGainDb = 0, compAttackCoeff = 0, compReleaseCoeff = 0;
    // The three last values are those the present coefficients were computed from; process
    // compares against them to decide whether update has to run again.
    float dampMix = 0, lastFreq = -1, lastDecay = -1, lastDamp = -1;
    int counter = 0;
    float meterDb = 0;

    // Writes targets only, so a change during playback is heard as a glide in process. The clamps
    // also bound later arithmetic: compress within 0 to 1 keeps the compressor ratio between 1 and
    // 4.
    void setParameters(const DrumBusParams& p)
    {
        tgt[0] = std::clamp(p.drive, 0.0f, 1.0f);
        tgt[1] = std::clamp(p.crunch, 0.0f, 1.0f);
        tgt[2] = std::clamp(p.boom, 0.0f, 1.0f);
        tgt[3] = std::clamp(p.boomFreqHz, 30.0f, 150.0f);
        tgt[4] = std::clamp(p.boomDecay, 0.0f, 1.0f);
        tgt[5] = std::clamp(p.transients, -1.0f, 1.0f);
        tgt[6] = std::clamp(p.dampHz, 1000.0f, 20000.0f);
        tgt[7] = std::clamp(p.compress, 0.0f, 1.0f);
        tgt[8] = std::clamp(p.width, 0.0f, 2.0f);
    }

    // Order matters: reset copies the targets into the current values and designs the filters with
    // fs, so both must be set before it runs.
    void prepare(const DrumBusParams& p, double rate)
    {
        setParameters(p);
        fs = float(rate);
        // The exp(-1 / (seconds * fs)) form falls to 1/e after that many seconds: 0.05 s at 48 kHz
        // is 2400 samples.
        fastPeakCoeff = std::exp(-1.0f / (0.05f * fs));
        slowPeakCoeff = std::exp(-1.0f / (0.015f * fs));
        transientGainCoeff = std::exp(-1.0f / (0.0005f * fs));
        // One-pole coefficient written with an angular frequency; 15707.964 rad/s is 2 * pi *
        // 2500, so the bands split at 2500 Hz.
        splitCoeff = std::exp(-15707.964f / fs);
        highEnvelopeCoeff = std::exp(-1.0f / (0.02f * fs));
        lowFastCoeff = std::exp(-1.0f / (0.05f * fs));
        lowSlowCoeff = std::exp(-1.0f / (0.015f * fs));
        meanSquareCoeff = std::exp(-1.0f / (0.003f * fs));
        compAttackCoeff = std::exp(-1.0f / (0.01f * fs));
        compReleaseCoeff = std::exp(-1.0f / (0.15f * fs));
        side.lowPass(150, 0.7071, fs);
        smoothK = std::exp(-1.0f / (0.02f * fs));
        reset();
    }

    // Clears the signal state but keeps rate, targets and time constants. The current values jump
    // to their targets, so the first samples after it do not glide, and update then fits the
    // coefficients to them.
    void reset()
    {
        fastPeak = slowPeak = lowFast = lowSlow = splitLowL = splitLowR = highEnvelope = 0;
        side.s1 = side.s2 = 0;
        resY1 = resY2 = 0;
        dampL.s1 = dampL.s2 = dampR.s1 = dampR.s2 = 0;
        transientGainDb = meanSquare = compGainDb = meterDb = 0;
        counter = 0;
        for (int i = 0; i < 9; ++i)
            cur[i] = tgt[i];
        update();
    }

    void update()
    {
        lastFreq = cur[3];
        lastDecay = cur[4];
        lastDamp = cur[6];
        // Pole radius of the boom resonator, for a decay time of 0.04 s * 25^decay: 40 ms at 0,
        // 200 ms at 0.5 and 1 s at 1.
        double J = std::exp(-1.0 / (std::pow(25.0, double(cur[4])) * 0.04 * fs));
        double omega = 2 * kPi * cur[3] / fs;
        // Scaling the input by sin(omega) cancels the resonator's own 1 / sin(omega) gain, so a
        // unit impulse rings as J^n * sin((n + 1) * omega), with a peak near 1 at every tuning.
        sinOmega = float(std::sin(omega));
        resA1 = float(-2 * J * std::cos(omega));
        resA2 = float(J * J);
        // The low-pass fades in as damp falls: 20000 Hz gives 0, 18500 Hz gives 0.5, 17000 Hz and
        // below give 1. At 0 process skips the filters, so they need no new design.
        dampMix = std::clamp((20000.0f - cur[6]) / 3000.0f, 0.0f, 1.0f);
        if (dampMix > 0)
        {
            dampL.lowPass(cur[6], 0.7071, fs);
            dampR.lowPass(cur[6], 0.7071, fs);
        }
    }

    // Soft knee over 6 dB: decibels above the threshold in, decibels to act on out. The parabola
    // meets both straight parts without a step or a kink: 0 at -3, 0.75 at the threshold, 3 at +3.
    static float knee(float x) { return x <= -3 ? 0 : (x < 3 ? (x + 3) * (x + 3) / 12 : x); }

    // Works in place, in a fixed order: transients, drive, crunch, boom, compressor, damp, width,
    // clip. The transient and boom detectors listen to the untouched input, so drive and crunch do
    // not alter when they fire.
    void process(float* left, float* right, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            float inL = left[i], inR = right[i], L = inL, R = inR;
            for (int k = 0; k < 9; ++k)
            {
                if (exactlyEqual(cur[k], tgt[k]))
                    continue;
                float next = tgt[k] + (cur[k] - tgt[k]) * smoothK;
                // Lands on the target once the step no longer changes the float or the rest is
                // within 1e-6 of the target's size (at least 1e-6). Without the landing, the exact
                // tests for 0 and 1 further down might never hold and idle stages would keep
                // running. For 20000 Hz the margin is 0.02 Hz.
                cur[k] = (exactlyEqual(next, cur[k])
                          || std::max(std::fabs(tgt[k]), 1.0f) * 1e-6f >= std::fabs(next - tgt[k]))
                             ? tgt[k]
                             : next;
            }
            float drive = cur[0], crunch = cur[1], boom = cur[2], transients = cur[5], compress = cur[7],
                  width = cur[8];

            // Boom tuning, decay and damp are redesigned at most every 16 samples. The counter
            // lives on between calls, so the results do not depend on how the signal is cut into
            // chunks.
            counter++;
            if (counter == 16)
            {
                counter = 0;
                if (! exactlyEqual(cur[3], lastFreq) || ! exactlyEqual(cur[4], lastDecay)
                    || ! exactlyEqual(cur[6], lastDamp))
                    update();
            }

            float p = std::max(std::fabs(inL), std::fabs(inR));
            // Rises at once and releases over 50 ms, while slowPeak follows it with a 15 ms lag.
            // Their ratio is therefore large at an onset and near 1 on a steady signal.
            fastPeak = std::max(fastPeak * fastPeakCoeff, p);
            slowPeak = fastPeak + (slowPeak - fastPeak) * slowPeakCoeff;
            if (fastPeak < 1e-15f)
                fastPeak = 0;
            if (slowPeak < 1e-15f)
                slowPeak = 0;
            // The first 1 dB of difference is ignored. After silence a hit of 1.0 at 48 kHz puts
            // slowPeak near 1/720, about 57 dB lower, which drives the tanh to 1 and asks for the
            // full 12 dB * transients. The small offsets make silence a ratio of 1 rather than 0 /
            // 0.
            float d = 20 * std::log10((fastPeak + 1e-12f) / (slowPeak + 1e-12f)) - 1;
            float t = std::tanh(std::max(d, 0.0f) * 0.25f) * 12 * transients;
            transientGainDb = t + (transientGainDb - t) * transientGainCoeff;
            // Snaps to zero only when no gain is being asked for; the multiplication below is then
            // skipped and samples pass bit for bit.
            if (exactlyEqual(t, 0.0f) && std::fabs(transientGainDb) < 1e-5f)
                transientGainDb = 0;
            if (! exactlyEqual(transientGainDb, 0.0f))
            {
                L *= std::pow(10.0f, transientGainDb / 20);
                R *= std::pow(10.0f, transientGainDb / 20);
            }

            if (drive > 0)
            {
                // Up to 18 dB into the tanh, with 60 % of it in decibels taken back afterwards: at
                // full drive +18 dB in and -10.8 dB out. The blend reaches 1 at drive 0.25, so
                // small settings fade the shaping in.
                float g = std::pow(10.0f, 18 * drive / 20);
                float makeup = std::pow(g, -0.6f);
                float mix = std::min(4 * drive, 1.0f);
                L = L + (std::tanh(g * L) * makeup - L) * mix;
                R = R + (std::tanh(g * R) * makeup - R) * mix;
            }

            splitLowL = L + (splitLowL - L) * splitCoeff;
            if (std::fabs(splitLowL) < 1e-20f)
                splitLowL = 0;
            splitLowR = R + (splitLowR - R) * splitCoeff;
            if (std::fabs(splitLowR) < 1e-20f)
                splitLowR = 0;
            float hiL = L - splitLowL, hiR = R - splitLowR;
            // Shared by both channels and never below either high band, which keeps hi / e within
            // -1 to 1 in the crunch stage.
            highEnvelope = std::max(std::max(highEnvelope * highEnvelopeCoeff, std::fabs(hiL)), std::fabs(hiR));
            if (highEnvelope < 1e-15f)
                highEnvelope = 0;
            if (crunch > 0)
            {
                float q = 9 * crunch + 1, e = highEnvelope + 1e-9f;
                // Dividing by e and multiplying it back makes the shaping depend on the waveform
                // and not on its level; dividing by tanh(q) maps a sample at the envelope back to
                // itself. Only the difference from the clean high band is added, so the low band
                // stays as it was.
                L = L + (std::tanh(q * hiL / e) * e / std::tanh(q) - hiL) * crunch;
                R = R + (std::tanh(q * hiR / e) * e / std::tanh(q) - hiR) * crunch;
            }

            float m = 0.5f * (inL + inR);
            float y = side.run(m);
            float f = std::max(lowFast * lowFastCoeff, std::fabs(y));
            lowSlow = f + (lowSlow - f) * lowSlowCoeff;
            if (f < 1e-15f)
                f = 0;
            if (lowSlow < 1e-15f)
                lowSlow = 0;
            // Gate for the boom: 0 up to 1 dB of rise over the slow follower, 1 from 6 dB on, so
            // 3.5 dB gives 0.5.
            float w = std::clamp((20 * std::log10((f + 1e-12f) / (lowSlow + 1e-12f)) - 1) * 0.2f, 0.0f, 1.0f);
            // Only the growth of the low envelope since the previous sample excites the resonator,
            // so a held or falling level adds nothing. lowFast must still hold the old value here
            // and is replaced on the next line.
            float excitation = std::max(f - lowFast, 0.0f) * w;
            lowFast = f;
            // Runs even with boom at 0, so the resonator already holds its current ringing when
            // boom is turned up.
            float r = excitation * sinOmega - resA1 * resY1 - resA2 * resY2;
            resY2 = resY1;
            resY1 = std::fabs(r) < 1e-20f ? 0 : r;
            if (boom > 0)
            {
                L += 1.5f * boom * r;
                R += 1.5f * boom * r;
            }

            float ms = 0.5f * (L * L + R * R);
            // Power averaged over both channels with a 3 ms time constant. One gain follows from
            // it for left and right, so compression does not shift the stereo image.
            meanSquare = ms + (meanSquare - ms) * meanSquareCoeff;
            if (meanSquare < 1e-30f)
                meanSquare = 0;
            float gainDb = 0;
            if (compress > 0)
            {
                float threshold = -10 - 20 * compress;
                float over = 10 * std::log10(meanSquare + 1e-30f) - threshold;
                // Negative share of the overshoot to remove: at compress 1 the ratio is 4 and the
                // slope -0.75, so 12 dB over the threshold becomes -9 dB.
                float slope = 1 / (1 + 3 * compress) - 1;
                float target = knee(over) * slope;
                // Gives back half of the reduction that a level of -18 dB would receive. Near
                // compress 0 the threshold is about -10 dB, -18 lies below the knee and the
                // make-up is 0, so switching to the branch below causes no step.
                float makeup = -0.5f * knee(-18 - threshold) * slope;
                // A gain that has to fall further uses the 10 ms attack, one that recovers the 150
                // ms release.
                float k = compGainDb > target ? compAttackCoeff : compReleaseCoeff;
                compGainDb = target + (compGainDb - target) * k;
                gainDb = compGainDb + makeup;
            }
            else if (! exactlyEqual(compGainDb, 0.0f))
            {
                // With compress at 0 the leftover reduction fades with the 20 ms parameter
                // constant and then snaps to 0, after which the gain stage is skipped.
                compGainDb = compGainDb * smoothK;
                if (std::fabs(compGainDb) < 1e-5f)
                    compGainDb = 0;
                gainDb = compGainDb;
            }
            if (! exactlyEqual(gainDb, 0.0f))
            {
                L *= std::pow(10.0f, gainDb / 20);
                R *= std::pow(10.0f, gainDb / 20);
            }
            // Holds the value for the latest sample only: compressor gain with make-up plus
            // transient gain. Drive, crunch, boom and damp do not show in it.
            meterDb = gainDb + transientGainDb;

            if (dampMix > 0)
            {
                L = L + (dampL.run(L) - L) * dampMix;
                R = R + (dampR.run(R) - R) * dampMix;
            }
            // At exactly 1 the detour through mid and side is left out, since its rounding could
            // change the samples. Width 0 gives mono, 2 doubles the side signal.
            if (! exactlyEqual(width, 1.0f))
            {
                float sd = (L - R) * 0.5f * width, mid = (L + R) * 0.5f;
                L = mid + sd;
                R = mid - sd;
            }
            left[i] = clipped(L);
            right[i] = clipped(R);
        }
    }
};
} // namespace reference
} // namespace

//==============================================================================
TEST(DrumBusEngine, AllControlsAtZeroPassInputUnchangedAndClipSoftlyBeyond2Point5)
{
    Stereo input = scaled(test_signals::drumBursts(24000, kRate, 6000), 3.0f); // peaks near 2.4
    // Two planted samples of opposite sign reach past the clip point in both channels: 3 comes out
    // near 2.982 and -10 near -3.9999.
    input.left[20000] = 3.0f;
    input.right[20000] = -10.0f;
    const Stereo output = render({}, input);
    // Exact equality is possible because neutral stages are skipped rather than run with a gain of
    // 1.
    for (size_t i = 0; i < input.size(); ++i)
    {
        if (std::fabs(input.left[i]) <= 2.5f)
        {
            ASSERT_EQ(output.left[i], input.left[i]) << i;
        }
        if (std::fabs(input.right[i]) <= 2.5f)
        {
            ASSERT_EQ(output.right[i], input.right[i]) << i;
        }
    }
    EXPECT_NEAR(output.left[20000], 2.5f + 1.5f * std::tanh(0.5f / 1.5f), 1e-6f);
    EXPECT_NEAR(output.right[20000], -(2.5f + 1.5f * std::tanh(7.5f / 1.5f)), 1e-6f);
    EXPECT_GT(output.right[20000], -4.0f);
}

TEST(DrumBusEngine, PanelCurvesInterpolateBetweenTheirPoints)
{
    struct Case
    {
        float (*curve)(float);
        float percent;
        float expected;
    };
    // Values outside the panel range hold the end point and those between points lie on a straight
    // line: 37.5 is halfway from 25 to 50, and 90 is (90 - 75) / 25 = 0.6 of the way from 75 to
    // 100.
    const Case cases[] = {
        { DrumBusEngine::crunchCurve, -10.0f, 0.0f },
        { DrumBusEngine::crunchCurve, 25.0f, 0.150617f },
        { DrumBusEngine::crunchCurve, 37.5f, 0.5f * (0.150617f + 0.241975f) },
        { DrumBusEngine::crunchCurve, 100.0f, 0.411111f },
        { DrumBusEngine::crunchCurve, 150.0f, 0.411111f },
        { DrumBusEngine::transientsCurve, -100.0f, -1.0f }, // cuts reach -1
        { DrumBusEngine::transientsCurve, -30.0f, -0.3f },
        { DrumBusEngine::transientsCurve, 12.5f, 0.5f * 0.054321f },
        { DrumBusEngine::transientsCurve, 75.0f, 0.155556f },
        { DrumBusEngine::transientsCurve, 100.0f, 0.203704f }, // boosts stop here
        { DrumBusEngine::transientsCurve, 120.0f, 0.203704f },
        { DrumBusEngine::compressCurve, 0.0f, 0.0f },
        { DrumBusEngine::compressCurve, 25.0f, 0.0f },
        { DrumBusEngine::compressCurve, 62.5f, 0.5f * (0.291975f + 0.911111f) },
        { DrumBusEngine::compressCurve, 90.0f, 0.911111f + 0.6f * (1.0f - 0.911111f) },
        { DrumBusEngine::compressCurve, 100.0f, 1.0f },
    };
    for (const Case& c : cases)
        EXPECT_NEAR(c.curve(c.percent), c.expected, 1e-6f) << c.percent;

    // Drive, boom, boom decay and width are plain percentages divided by 100 and the two
    // frequencies pass unchanged; crunch, transients and compress go through their curves, so 50 %
    // crunch becomes 0.241975.
    const DrumBusParams p = paramsFor({ 40.0f, 50.0f, 60.0f, 80.0f, 30.0f, -50.0f, 9000.0f, 75.0f, 150.0f });
    EXPECT_FLOAT_EQ(p.drive, 0.4f);
    EXPECT_FLOAT_EQ(p.crunch, 0.241975f);
    EXPECT_FLOAT_EQ(p.boom, 0.6f);
    EXPECT_EQ(p.boomFreqHz, 80.0f);
    EXPECT_FLOAT_EQ(p.boomDecay, 0.3f);
    EXPECT_FLOAT_EQ(p.transients, -0.5f);
    EXPECT_EQ(p.dampHz, 9000.0f);
    EXPECT_FLOAT_EQ(p.compress, 0.911111f);
    EXPECT_FLOAT_EQ(p.width, 1.5f);
}

TEST(DrumBusEngine, TransientsCutUpToMinus12DbAndBoostAtMost2Point44Db)
{
    struct Case
    {
        float percent;
        float limitDb;
        float reachDb;
    };
    // The limit is 12 dB times the curve value, about 2.44 dB for the boost. The reach value also
    // makes the test fail when the stage does too little.
    const Case cases[] = {
        { -100.0f, -12.0f, -11.0f },
        { 100.0f, 12.0f * 0.203704f, 2.3f },
    };
    const Stereo input = test_signals::drumBursts(48000, kRate, 12000);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.percent);
        DrumBusEngine engine;
        engine.prepare(paramsFor({ 0, 0, 0, 55, 50, c.percent }), kRate);
        Stereo s = input;
        float extreme = 0.0f;
        // One sample per call, because the meter must be read after every sample to be compared
        // with the gain that sample received.
        for (size_t i = 0; i < s.size(); ++i)
        {
            engine.process(&s.left[i], &s.right[i], 1);
            const float gainDb = engine.meterValueDb();
            // With the other stages idle the meter is exactly the gain applied to the sample.
            ASSERT_NEAR(s.left[i], input.left[i] * std::pow(10.0f, gainDb / 20.0f), 1e-6f) << i;
            extreme = c.limitDb < 0 ? std::min(extreme, gainDb) : std::max(extreme, gainDb);
        }
        if (c.limitDb < 0)
        {
            EXPECT_GE(extreme, c.limitDb);
            EXPECT_LT(extreme, c.reachDb);
        }
        else
        {
            EXPECT_LE(extreme, c.limitDb);
            EXPECT_GT(extreme, c.reachDb);
        }
    }
}

TEST(DrumBusEngine, DriveAt25PercentFullyReplacesTheSignalWithTheShapedCurve)
{
    const Stereo input = test_signals::sine(4800, 220.0, kRate, 0.9f);
    const Stereo output = render({ 25.0f }, input);
    // Drive 0.25 gives 18 * 0.25 = 4.5 dB of gain and a blend of 4 * 0.25 = 1, so nothing of the
    // dry signal is left in the expected value.
    const float g = std::pow(10.0f, 4.5f / 20.0f);
    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_NEAR(output.left[i], std::tanh(g * input.left[i]) * std::pow(g, -0.6f), 1e-6f) << i;
}

TEST(DrumBusEngine, BoomAdds55HzToneDecayingWith200MsAfterAKick)
{
    // A 60 Hz kick decaying faster than the detector's 50 ms release excites the resonator once.
    Stereo kick(48000);
    for (size_t i = 0; i < kick.size(); ++i)
        kick.left[i] = kick.right[i] =
            0.9f * float(std::exp(-double(i) / (0.03 * kRate)) * std::sin(2.0 * kPi * 60.0 * double(i) / kRate));
    const Stereo out = render({ 0, 0, 100.0f, 55.0f, 50.0f }, kick);
    std::vector<float> tone(kick.size());
    // Boom is added on top of the signal and the other stages are neutral, so the difference is
    // the resonator's tone alone.
    for (size_t i = 0; i < kick.size(); ++i)
        tone[i] = out.left[i] - kick.left[i];

    // A sine changes sign twice per cycle: 55 Hz over 0.6 s should give about 66 crossings, and 66
    // / 2 / 0.6 is 55.
    int crossings = 0;
    const size_t from = 4800, to = 4800 + 28800; // 100 .. 700 ms
    for (size_t i = from + 1; i < to; ++i)
        crossings += (tone[i - 1] < 0.0f) != (tone[i] < 0.0f);
    EXPECT_NEAR(crossings / 2.0 / 0.6, 55.0, 1.0); // +-1 Hz: one crossing more or less at the window edges

    auto windowPeak = [&](size_t start) {
        float p = 0.0f;
        // 48000 / 55 is 872.7, rounded up so that the window holds both extremes of a cycle.
        for (size_t i = start; i < start + 873; ++i) // one period of 55 Hz
            p = std::max(p, std::fabs(tone[i]));
        return p;
    };
    EXPECT_GT(windowPeak(4800), 1e-3f);
    // Boom decay 0.5 means a 200 ms time constant, so 9600 samples later the peak should be e^-1,
    // about 0.368, of the first.
    EXPECT_NEAR(windowPeak(4800 + 9600) / windowPeak(4800), std::exp(-1.0f), 0.005f); // 200 ms apart
}

TEST(DrumBusEngine, BoomIgnoresASteadyLowToneThatDoesNotRise)
{
    const Stereo input = test_signals::sine(3 * 48000, 55.0, kRate, 0.5f);
    const Stereo out = render({ 0, 0, 100.0f, 55.0f, 50.0f }, input);
    double onset = 0.0, steady = 0.0;
    for (size_t i = 0; i < 4800; ++i)
        onset = std::max(onset, double(std::fabs(out.left[i] - input.left[i])));
    // The last half second, starting 2.5 s in, where only a response to the steady tone itself
    // could still be large.
    for (size_t i = input.size() - 24000; i < input.size(); ++i)
        steady = std::max(steady, double(std::fabs(out.left[i] - input.left[i])));
    EXPECT_GT(onset, 1e-3);
    // Only the remainder of the tone the first rise excited is left: e^-12.5 after 2.5 s.
    EXPECT_LT(steady, onset * 1e-5);
}

TEST(DrumBusEngine, CompressorFollowsItsSoftKneeWithHalfReductionMakeUp)
{
    struct Case
    {
        float compressPercent;
        float levelDb;
        float expectedGainDb;
    };
    // compress 100 %: threshold -30 dB, ratio 4:1, make-up = 0.5 * 12 * 0.75 = +4.5 dB.
    const Case cases[] = {
        { 100.0f, -50.0f, 4.5f },                  // below the knee: make-up alone
        { 100.0f, -18.0f, -9.0f + 4.5f },          // 12 dB over: -12 * 0.75
        { 100.0f, -30.0f, -0.75f * 0.75f + 4.5f }, // at the threshold: knee (3^2 / 12) * slope
        { 100.0f, 0.0f, -22.5f + 4.5f },
        { 50.0f, -6.0f,
          (-6.0f + 15.839506f) * (1.0f / 1.875926f - 1.0f)
              - 0.5f * (0.839506f * 0.839506f / 12.0f) * (1.0f / 1.875926f - 1.0f) },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.compressPercent << " % at " << c.levelDb << " dB");
        DrumBusEngine engine;
        engine.prepare(paramsFor({ 0, 0, 0, 55, 50, 0, 20000, c.compressPercent }), kRate);
        const float level = std::pow(10.0f, c.levelDb / 20.0f);
        Stereo s = constant(2 * 48000, level); // DC: the mean square is exactly level^2
        test_signals::runInChunks(engine, s);
        EXPECT_NEAR(engine.meterValueDb(), c.expectedGainDb, 2e-3f); // the 150 ms release leaves < 1e-3 dB
        EXPECT_NEAR(s.left.back(), level * std::pow(10.0f, engine.meterValueDb() / 20.0f), 1e-6f);
    }
}

TEST(DrumBusEngine, CompressBackToZeroReturnsToExactlyZeroDb)
{
    DrumBusEngine engine;
    engine.prepare(paramsFor({ 0, 0, 0, 55, 50, 0, 20000, 100.0f }), kRate);
    // A level of 0.5 is -6.02 dB, about 24 dB over the -30 dB threshold: -18 dB of reduction and
    // +4.5 dB of make-up settle near -13.5 dB.
    Stereo loud = constant(48000, 0.5f);
    test_signals::runInChunks(engine, loud);
    ASSERT_LT(engine.meterValueDb(), -10.0f);

    engine.setParameters(paramsFor({}));
    // One time constant of the parameter glide, so compress is still well above zero at the end of
    // it.
    Stereo release = constant(960, 0.5f); // 20 ms
    test_signals::runInChunks(engine, release);
    EXPECT_LT(engine.meterValueDb(), -0.5f); // a glide, not a jump

    Stereo settled = constant(48000, 0.5f);
    test_signals::runInChunks(engine, settled);
    // Exact zero depends on two snaps: compress has to land on 0, and the leftover gain then has
    // to drop under its 1e-5 dB threshold.
    EXPECT_EQ(engine.meterValueDb(), 0.0f);
    EXPECT_EQ(settled.left.back(), 0.5f);
    EXPECT_EQ(settled.right.back(), 0.5f);
}

TEST(DrumBusEngine, DampMixesLowPassInBetween20And17Khz)
{
    struct Case
    {
        float dampHz;
        double rate;
        double mix;
    };
    const Case cases[] = {
        { 17000.0f, 48000.0, 1.0 }, { 18500.0f, 48000.0, 0.5 }, { 9000.0f, 44100.0, 1.0 },
        { 19700.0f, 44100.0, 0.1 }, { 20000.0f, 48000.0, 0.0 },
    };
    for (const Case& c : cases)
        for (double frequency : { 1000.0, 10000.0, 16000.0 })
        {
            SCOPED_TRACE(::testing::Message() << c.dampHz << " Hz at " << c.rate << ", tone " << frequency);
            const size_t window = size_t(c.rate / 10.0); // whole cycles of every tone
            // Three windows are rendered and only the last is measured, which leaves the filter
            // two windows to settle.
            const Stereo out = render({ 0, 0, 0, 55, 50, 0, c.dampHz },
                                      test_signals::sine(3 * window, frequency, c.rate, 0.5f), c.rate);
            const auto measured = toneAt(out.left, 2 * window, window, frequency, c.rate) / 0.5;
            // Dry and filtered signals add with their phases, so the complex gains are blended
            // first and the magnitude is taken afterwards. Blending magnitudes would give too high
            // a level wherever the low-pass lags.
            const auto expected = (1.0 - c.mix) + c.mix * lowPassResponse(c.dampHz, 0.7071, c.rate, frequency);
            EXPECT_NEAR(20.0 * std::log10(std::abs(measured)), 20.0 * std::log10(std::abs(expected)), 0.01);
        }
}

TEST(DrumBusEngine, SilenceInGivesSilenceOut)
{
    const Settings all { 60, 80, 100, 70, 90, 100, 5000, 100, 150 };
    const Stereo quiet = render(all, Stereo(9600));
    EXPECT_EQ(test_signals::peak(quiet.left), 0.0f);
    EXPECT_EQ(test_signals::peak(quiet.right), 0.0f);

    // After a hit the tails die away without turning subnormal. The flush floors leave the
    // resonator and the biquads a residual limit cycle near 1e-18 (about -350 dB), so the
    // check is a floor rather than exact zero.
    Settings decaying = all;
    // At 90 % the resonator's time constant is about 0.72 s, and ten seconds would lower its ring
    // only to about 1e-6 of the start. At 50 % it is 0.2 s, so the tail has some fifty time
    // constants to fade.
    decaying.boomDecayPercent = 50.0f;
    const Stereo out = render(decaying, engine_test::hitThenSilence(10 * 48000, kRate));
    engine_test::expectTailBelowWithoutSubnormals(out, 48000, 1e-15f);
}

//==============================================================================
TEST(DrumBusEngine, MatchesReferenceModelSampleBySample)
{
    struct Case
    {
        const char* name;
        Settings first;
        Settings second; // handed over half way through: glides, redesigns and the compressor release
        double rate;
    };
    // The pairs cover the switches between stages: compression released to 0, transients changing
    // sign both ways, and damp opening from 1000 to 20000 Hz, where the low-pass drops out.
    const Case cases[] = {
        { "everything on",
          { 40, 60, 70, 55, 50, 60, 9000, 80, 100 },
          { 10, 20, 30, 120, 90, -40, 15000, 0, 130 },
          48000.0 },
        { "transients and boom",
          { 0, 0, 100, 45, 20, -100, 20000, 0, 100 },
          { 0, 0, 50, 90, 70, 100, 18500, 40, 100 },
          44100.0 },
        { "drive crunch damp",
          { 100, 100, 0, 55, 50, 0, 1000, 50, 60 },
          { 25, 50, 0, 55, 50, 0, 20000, 100, 60 },
          96000.0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DrumBusEngine engine;
        reference::DrumBus model;
        // Odd chunks cross the 16-sample updates.
        ASSERT_NO_FATAL_FAILURE(
            engine_test::expectMatchesModelWithHandOver(engine, model, paramsFor(c.first), paramsFor(c.second), c.rate,
                                                        scaled(test_signals::drumBursts(48000, c.rate, 7000), 1.5f), 29,
                                                        800, engine_test::RelativeAboveUnity { 1e-5f }));
    }
}
} // namespace brm

namespace brm
{
namespace
{
/** Pieces whose detectors sit on the edges the engine's shortcuts test: sines rising in dB at
    rates that hold a peak near 1 dB over its own average (the transient and boom onsets), a
    sine rising slowly through the compressor's knee, hits and silence between them. */
Stereo edgeWalkingSignal(double rate)
{
    Stereo s;
    const auto append = [&s](const Stereo& piece) {
        s.left.insert(s.left.end(), piece.left.begin(), piece.left.end());
        s.right.insert(s.right.end(), piece.right.begin(), piece.right.end());
    };
    const auto seconds = [rate](double t) { return size_t(t * rate); };
    // On a smooth rise of r dB per second the 15 ms follower trails by 20 * log10(1 + 0.015 * r /
    // 8.686) dB, which is 1 dB near r = 70.7. Rates of 55 to 80 give about 0.79 to 1.12 dB and so
    // fall on both sides of the onset.
    for (const double dbPerSecond : { 55.0, 62.0, 66.0, 70.0, 80.0 })
        for (const double hz : { 50.0, 140.0, 1000.0 })
        {
            append(engine_test::sineRampingInDb(seconds(0.4), hz, rate, -50.0, dbPerSecond));
            append(Stereo(seconds(0.05)));
        }
    // From -45 dB up to 0 dB in three seconds and back down, which carries the level slowly across
    // thresholds from -30 to -10 dB in both directions.
    append(engine_test::sineRampingInDb(seconds(3.0), 220.0, rate, -45.0, 15.0));
    append(engine_test::sineRampingInDb(seconds(3.0), 220.0, rate, 0.0, -15.0));
    append(scaled(test_signals::drumBursts(seconds(1.0), rate, seconds(0.25)), 1.5f));
    append(Stereo(seconds(0.2)));
    return s;
}

// Stricter than ==, which takes 0.0 and -0.0 as equal, and it also accepts two NaNs with the same
// pattern.
bool sameBits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }
} // namespace

TEST(DrumBusEngine, ShortcutsPastTheDetectorEdgesGiveTheBitsOfTheFullComputation)
{
    // Under the 1 dB onset, without a rising low level and below the compressor's knee the
    // engine leaves the logarithms (and tanh) out; the model always takes them. Odd chunks, both
    // signs of the transients and compress values with the knee at different levels.
    struct Case
    {
        const char* name;
        Settings settings;
        double rate;
    };
    const Case cases[] = {
        { "defaults", {}, 48000.0 },
        { "Weight And Snap", { 0, 0, 35, 55, 50, 100, 20000, 42, 100 }, 48000.0 },
        { "cut, full compress", { 0, 0, 100, 40, 80, -100, 20000, 100, 100 }, 44100.0 },
        { "everything, gentle compress", { 30, 50, 60, 90, 20, 40, 12000, 30, 120 }, 96000.0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Stereo in = edgeWalkingSignal(c.rate);
        DrumBusEngine engine;
        reference::DrumBus model;
        engine.prepare(paramsFor(c.settings), c.rate);
        model.prepare(paramsFor(c.settings), c.rate);
        Stereo actual = in;
        Stereo expected = in;
        // 23 shares no factor with 16, so the chunk borders fall on every position of the
        // 16-sample update cycle in turn.
        constexpr size_t kChunk = 23;
        for (size_t start = 0; start < in.size(); start += kChunk)
        {
            const int n = int(std::min(kChunk, in.size() - start));
            engine.process(actual.left.data() + start, actual.right.data() + start, n);
            model.process(expected.left.data() + start, expected.right.data() + start, n);
            // The meter shows just the last sample of a chunk, so it is compared inside the loop;
            // the audio is kept in full and compared afterwards.
            ASSERT_TRUE(sameBits(engine.meterValueDb(), model.meterDb)) << "chunk at " << start;
        }
        for (size_t i = 0; i < in.size(); ++i)
        {
            ASSERT_TRUE(sameBits(actual.left[i], expected.left[i])) << "left, sample " << i;
            ASSERT_TRUE(sameBits(actual.right[i], expected.right[i])) << "right, sample " << i;
        }
    }
}
} // namespace brm
