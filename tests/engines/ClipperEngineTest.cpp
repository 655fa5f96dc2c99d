/*
 * Checks the clipper engine against hand-worked curve values, filter and decay measurements, and a
 * scalar model that must agree sample by sample. Tests describe a setup in panel units, which
 * paramsFor turns into engine parameters; render then runs a signal through a fresh engine, while
 * tests of parameter changes keep one engine and its state. In the model a sample takes the
 * smoothed drive, goes through one shaping path or two during a crossfade, then through the
 * limiter, auto gain and width. The model needs prepare before process, and a new setting reaches
 * its smoothers at the start of the next process call.
 */
#include "engines/ClipperEngine.h"
#include "support/EnginePanel.h"
#include "support/EngineTestSupport.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <utility>
#include <vector>

namespace brm
{
using test_signals::Stereo;

namespace
{
constexpr double kRate = 48000.0;

// The order is fixed: the numbers go to the engine as its shape choice, the model's shapeSample
// branches on 0 to 4, and some tests loop from kHard to kFold, so the values must stay without
// gaps.
enum Shape
{
    kHard = 0,
    kSoft,
    kSmooth,
    kAnalog,
    kFold
};
// These are choice positions, not factors: k4x is 2. The model gets its factor of 1, 2 or 4 from
// the finished parameters through factorOf.
enum FactorChoice
{
    k1x = 0,
    k2x,
    k4x
};

// Values are in panel units, dB and percent, whereas the model clamps knee to 0..1 and width to
// 0..2. Tests fill this by position, so a new or moved field shifts the meaning of their braces;
// the width comes last because most setups leave it at 100 %.
struct Settings
{
    float driveDb = 0.0f;
    float ceilingDb = 0.0f;
    int shape = kHard;
    float kneePercent = 50.0f;
    int oversample = k1x;
    int autoGain = 0;
    float widthPercent = 100.0f;
};

// The list is positional and has to follow the engine's panel order. Shape, oversampling and auto
// gain travel as floats holding a choice position; width is passed separately.
ClipperParams paramsFor(const Settings& s)
{
    return engine_test::panel<ClipperEngine>(
        { s.driveDb, s.ceilingDb, float(s.shape), s.kneePercent, float(s.oversample), float(s.autoGain) },
        s.widthPercent);
}

using engine_test::constant;
using engine_test::scaled;

// Takes the signal by value and processes that copy, so a caller can render the same input with
// several settings and compare the results.
Stereo render(const Settings& settings, Stereo signal, double rate = kRate)
{
    return engine_test::renderFresh<ClipperEngine>(paramsFor(settings), std::move(signal), rate);
}

// Sums in double so that small offsets survive the addition of many floats. The range must lie
// inside x and count must not be 0. For a DC reading the range should span whole cycles, as 960
// samples do for 1 kHz at 48 kHz (20 cycles).
double mean(const std::vector<float>& x, size_t from, size_t count)
{
    double sum = 0.0;
    for (size_t i = from; i < from + count; ++i)
        sum += x[i];
    return sum / double(count);
}

//==============================================================================
// Reference model: the per-sample algorithm written out step by step, scalar.
// A refactoring oracle, not an independent check: it shares the engine's constants and
// primitives, so a constant changed in both still agrees. The hand-worked tables in this file
// pin the numbers themselves.
namespace reference
{
constexpr double kPi = 3.14159265358979323846;

// Computes the n allpass coefficients of an elliptic half-band filter with transition width tb,
// given as a fraction of the high rate. A narrower transition moves k closer to 1: tb = 0.05 gives
// tan(40.5 degrees)^2 = 0.729, tb = 0.27 gives 0.143. The work is done in double and rounded to
// float once per coefficient.
std::vector<float> designHalfBand(int n, double tb)
{
    const double k = std::pow(std::tan((1.0 - 2.0 * tb) * kPi / 4.0), 2.0);
    const double kp = std::pow(1.0 - k * k, 0.25);
    const double e = 0.5 * (1.0 - kp) / (1.0 + kp);
    // Truncated power series for the elliptic nome: e + 2e^5 + 15e^9 + 150e^13, written in nested
    // form.
    const double q = e * (1.0 + std::pow(e, 4.0) * (2.0 + std::pow(e, 4.0) * (15.0 + 150.0 * std::pow(e, 4.0))));
    const int order = 2 * n + 1;
    std::vector<float> c;
    for (int i = 1; i <= n; ++i)
    {
        // The exponent j * (j + 1) makes the terms shrink very fast, so the loop normally leaves
        // through the 1e-100 test; 63 is just an upper bound.
        double num = 0.0;
        for (int j = 0; j <= 63; ++j)
        {
            const double term = ((j % 2 == 0) ? 1.0 : -1.0) * std::pow(q, double(j * (j + 1)))
                                * std::sin((2 * j + 1) * i * kPi / order);
            num += term;
            if (std::fabs(term) < 1e-100)
                break;
        }
        // Starts at one half because the usual series 1 + 2 * sum is divided by 2 here, which
        // cancels the factor 2 that num also leaves out.
        double den = 0.5;
        for (int j = 1; j <= 63; ++j)
        {
            const double term = ((j % 2 == 0) ? 1.0 : -1.0) * std::pow(q, double(j * j))
                                * std::cos(2.0 * j * i * kPi / order);
            den += term;
            if (std::fabs(term) < 1e-100)
                break;
        }
        const double w = std::pow(q, 0.25) * num / den;
        const double x = std::sqrt((1.0 - w * w * k) * (1.0 - w * w / k)) / (1.0 + w * w);
        // Maps the section's value to an allpass coefficient. Coefficients rise with i, and
        // HalfBand::path relies on this order when it deals them out alternately to its two paths.
        c.push_back(float((1.0 - x) / (1.0 + x)));
    }
    return c;
}

// First-order allpass section with one sample of input and output memory. With a = 0.5 an impulse
// of 1 gives 0.5, then (0 - 0.5) * 0.5 + 1 = 0.75, then -0.375. A constant settles at gain 1.
struct Allpass
{
    float x1 = 0, y1 = 0;
    float run(float x, float a)
    {
        float y = (x - y1) * a + x1;
        x1 = x;
        // Only the stored state is flushed, not the returned value. Without the flush the feedback
        // would decay into subnormal numbers and never let silence become exactly 0.
        y1 = std::fabs(y) < 1e-25f ? 0.0f : y;
        return y;
    }
};

// Two allpass chains that together form a half-band filter between a rate and its double. The
// number of stages must be at least the number of coefficients passed in, since path indexes both
// with the same i.
struct HalfBand
{
    std::vector<Allpass> stages;
    explicit HalfBand(size_t n = 0) : stages(n) {}
    // Path 0 uses the even-numbered stages and path 1 the odd ones; with three coefficients that
    // is 0 and 2 against 1. The chains share no stage, so running one leaves the other's state
    // alone.
    float path(int which, float x, const std::vector<float>& c)
    {
        for (size_t i = size_t(which); i < c.size(); i += 2)
            x = stages[i].run(x, c[i]);
        return x;
    }
    // Both chains read the same input sample, and their outputs are two consecutive samples at the
    // double rate, u0 first. No factor of 2 is needed because each chain passes a constant at gain
    // 1.
    void up(float s, const std::vector<float>& c, float& u0, float& u1)
    {
        u0 = path(0, s, c);
        u1 = path(1, s, c);
    }
    // The pairing is the reverse of up: the newer sample u1 takes path 0 and the older u0 takes
    // path 1, which lines the two chains up in time. Swapping them would spoil the cancellation in
    // the stopband. The half keeps a constant c at 0.5 * (c + c) = c.
    float down(float u0, float u1, const std::vector<float>& c) { return 0.5f * (path(0, u1, c) + path(1, u0, c)); }
};

// Filter and blocker memory of one audio channel. The A filters work between the base rate and 2x
// with the 8 coefficients of a, the B filters between 2x and 4x with the 3 of b, so these sizes
// must match the designs made in prepare.
struct Channel
{
    HalfBand upA { 8 }, upB { 3 }, downB { 3 }, downA { 8 };
    float dcX1 = 0, dcY1 = 0;
};

// A complete shaping chain with its own state, so that the old and new settings can run side by
// side in a crossfade. clear wipes the channel memory but leaves shape and factor.
struct Path
{
    int shape = 0, factor = 1;
    Channel ch[2];
    void clear()
    {
        ch[0] = Channel {};
        ch[1] = Channel {};
    }
};

struct Clipper
{
    ClipperParams p {};
    float fs = 48000;
    float smoothCoef = 0;
    // One-pole glide towards target. At 48 kHz k is exp(-1/960) = 0.99896, so going from 1 to 2
    // the first step lands on 1.00104.
    struct Smooth
    {
        float current = 0, target = 0;
        void step(float k)
        {
            if (exactlyEqual(current, target))
                return;
            float next = target + (current - target) * k;
            // Snaps to the target when it is within tolerance or when the step is too small to
            // change the float. Otherwise the value could stall just short, and the exact
            // comparison at the top would never end the glide.
            if (exactlyEqual(next, current) || std::max(std::fabs(target), 1.0f) * 1e-6f >= std::fabs(next - target))
                current = target;
            else
                current = next;
        }
    } drive, ceiling, autoGain, knee, width;
    // Cached reciprocal of ceiling.current; whatever changes the ceiling has to refresh it before
    // the next sample is shaped.
    float inverseCeiling = 1;
    float kneeStart = 1, kneeLength = 0, kneeCubic = 0, foldRound = 0;
    std::vector<float> a, b;
    float dc[3] {};
    Path active, fading;
    // Equal values mean that no fade is running; setting fadePosition to 0 starts one.
    int fadeLength = 1, fadePosition = 1;
    float limiterGain = 1, limiterRelease = 0;
    int limiterHold = 0, limiterHoldSamples = 0;
    float inPeak = 0, outPeak = 0, meterRelease = 1, reportedGainDb = 0;

    static int factorOf(int f) { return f >= 4 ? 4 : (f >= 2 ? 2 : 1); }

    // Shape and factor are compared with the running path, so other changes start no fade and are
    // left to the smoothers.
    void setParameters(const ClipperParams& np)
    {
        int shape = std::clamp(int(np.shape), 0, 4), factor = factorOf(int(np.oversampling));
        if (shape != active.shape || factor != active.factor)
        {
            // Copies the whole path with its filter memory, so the old sound carries on without a
            // jump while it fades out.
            fading = active;
            // Filter memory belongs to one rate, so a new factor starts from silence. A shape
            // change alone keeps the rate, and its filters run on.
            if (factor != active.factor)
                active.clear();
            active.shape = shape;
            active.factor = factor;
            fadePosition = 0;
        }
        p = np;
    }

    // Turns the parameters into linear targets. The ceiling is clamped at -24 dB, about 0.063,
    // which keeps its reciprocal finite. Auto gain undoes half the drive in dB: 12 dB is d = 3.98
    // and gives 0.501.
    void targets()
    {
        float d = std::pow(10.0f, std::clamp(p.driveDb, 0.0f, 24.0f) / 20.0f);
        drive.target = d;
        ceiling.target = std::pow(10.0f, std::clamp(p.ceilingDb, -24.0f, 0.0f) / 20.0f);
        autoGain.target = p.autoGain != ClipperAutoGain::off ? 1.0f / std::sqrt(d) : 1.0f;
        knee.target = std::clamp(p.knee, 0.0f, 1.0f);
        width.target = std::clamp(p.width, 0.0f, 2.0f);
    }

    // Derives the curve constants from the smoothed knee. The soft curve ends flat at exactly 1:
    // with k = 0.5 it starts at 0.5, is 0.75 long, and 0.5 + 0.75 - 0.75 / 3 = 1. A knee near 0
    // would divide by zero, so the cubic term is then dropped.
    void kneeValues()
    {
        float k = knee.current;
        kneeStart = 1 - k;
        kneeLength = 1.5f * k;
        kneeCubic = kneeLength > 1e-6f ? 1.0f / (3.0f * (kneeLength * kneeLength)) : 0.0f;
        foldRound = 0.5f * k;
    }

    void prepare(const ClipperParams& np, double rate)
    {
        // Has to come before reset, which reads p. A fade that this call may open is cancelled
        // there.
        setParameters(np);
        fs = float(rate);
        smoothCoef = std::exp(-1.0f / (fs * 0.02f));
        meterRelease = 0.3f * fs;
        limiterRelease = smoothCoef;
        limiterHoldSamples = int(double(fs) * 0.005);
        a = designHalfBand(8, 0.05);
        b = designHalfBand(3, 0.27);
        // At least one sample, because the crossfade divides by this length; 48 kHz gives 480.
        fadeLength = std::max(1, int(double(fs) * 0.01));
        reset();
    }

    // Puts the smoothed values straight on their targets, so the first block has no glide. The
    // derived constants are computed after that since they read the current values, not the
    // targets.
    void reset()
    {
        active.clear();
        fading.clear();
        active.shape = std::clamp(int(p.shape), 0, 4);
        active.factor = factorOf(int(p.oversampling));
        fadePosition = fadeLength;
        targets();
        drive.current = drive.target;
        ceiling.current = ceiling.target;
        autoGain.current = autoGain.target;
        knee.current = knee.target;
        width.current = width.target;
        inverseCeiling = 1.0f / ceiling.current;
        kneeValues();
        // The pole of a 5 Hz high-pass (10 pi = 2 pi * 5), one for each factor. The blocker runs
        // once per oversampled sample, so the rate in the exponent has to grow with the factor to
        // keep the same decay time.
        dc[0] = float(std::exp(-10.0 * kPi / (double(fs) * 1.0)));
        dc[1] = float(std::exp(-10.0 * kPi / (double(fs) * 2.0)));
        dc[2] = float(std::exp(-10.0 * kPi / (double(fs) * 4.0)));
        reportedGainDb = 0;
        limiterGain = 1;
        limiterHold = 0;
    }

    // Straight line up to t, then a tanh bend that leaves t with slope 1 and approaches top. With
    // knee 0, t equals top and the division would fail, so the curve becomes a hard clip.
    static float soft(float x, float t, float top)
    {
        if (x <= t)
            return x;
        if (top - t < 1e-5f)
            return top;
        return t + (top - t) * std::tanh((x - t) / (top - t));
    }

    float shapeSample(float x, int shape, Channel& c, float dcCoef)
    {
        // The curves work in units of the ceiling, where full scale is 1; the result is scaled
        // back at the end.
        float v = x * inverseCeiling;
        float sigma = v < 0 ? -1.0f : 1.0f;
        float m = std::fabs(v);
        float y = v;
        if (shape == 0)
            y = std::clamp(v, -1.0f, 1.0f);
        else if (shape == 1)
        {
            if (m > kneeStart)
            {
                float d = m - kneeStart;
                // Past the end of the knee the cubic would bend down again, so the output is held
                // at full scale.
                y = d >= kneeLength ? sigma : sigma * (kneeStart + d - d * d * d * kneeCubic);
            }
        }
        else if (shape == 2)
            y = sigma * soft(m, kneeStart, 1.0f);
        else if (shape == 3)
        {
            // The negative half starts to bend at 80 % of the positive knee and levels off at 0.9,
            // which creates even harmonics and a DC offset.
            float r = v >= 0 ? soft(v, kneeStart, 1.0f) : -soft(-v, 0.8f * kneeStart, 0.9f);
            // Only the difference that the curve makes goes through the DC blocker. The straight
            // signal v is added back unfiltered, so its low frequencies stay intact.
            float residual = r - v;
            float blocked = residual - c.dcX1 + dcCoef * c.dcY1;
            c.dcX1 = residual;
            c.dcY1 = std::fabs(blocked) < 1e-25f ? 0.0f : blocked;
            y = v + blocked;
        }
        else
        {
            if (m > 1 - foldRound)
            {
                // Wraps v + 1 into 0..4, one period of the triangle: 2.5 gives g = 3.5 and y =
                // -0.5, and -1.5 wraps to the same g.
                float g = v + 1 - 4 * std::floor((v + 1) / 4);
                y = g < 2 ? g - 1 : 3 - g;
                if (foldRound > 1e-6f)
                {
                    // Distance to the upper corner at g = 2. The parabola meets the triangle at h
                    // = foldRound, where both give 1 - foldRound. foldRound is at most 0.5, so the
                    // upper and lower roundings cannot overlap.
                    float h = std::fabs(g - 2);
                    if (foldRound > h)
                        y = 1 - foldRound / 2 - h * h / (2 * foldRound);
                    else
                    {
                        float g2 = std::min(4 - g, g);
                        if (foldRound > g2)
                            y = -(1 - foldRound / 2 - g2 * g2 / (2 * foldRound));
                    }
                }
            }
        }
        float result = y * ceiling.current;
        // Peaks are taken at the oversampled rate, around the curve alone: after drive but before
        // limiter, auto gain and width. During a fade both paths add to them.
        inPeak = std::max(inPeak, std::fabs(x));
        outPeak = std::max(outPeak, std::fabs(result));
        return result;
    }

    float runPath(Path& path, int ch, float s)
    {
        Channel& c = path.ch[ch];
        float dcCoef = path.factor == 1 ? dc[0] : (path.factor == 2 ? dc[1] : dc[2]);
        if (path.factor == 1)
            return shapeSample(s, path.shape, c, dcCoef);
        float u0, u1;
        c.upA.up(s, a, u0, u1);
        if (path.factor == 2)
        {
            u0 = shapeSample(u0, path.shape, c, dcCoef);
            u1 = shapeSample(u1, path.shape, c, dcCoef);
            return c.downA.down(u0, u1, a);
        }
        float w0, w1, w2, w3;
        c.upB.up(u0, b, w0, w1);
        c.upB.up(u1, b, w2, w3);
        // w0 to w3 are in time order and must be shaped in that order, since Analog's blocker
        // carries its state from one to the next.
        w0 = shapeSample(w0, path.shape, c, dcCoef);
        w1 = shapeSample(w1, path.shape, c, dcCoef);
        w2 = shapeSample(w2, path.shape, c, dcCoef);
        w3 = shapeSample(w3, path.shape, c, dcCoef);
        float d0 = c.downB.down(w0, w1, b);
        float d1 = c.downB.down(w2, w3, b);
        return c.downA.down(d0, d1, a);
    }

    void process(float* L, float* R, int n)
    {
        targets();
        inPeak = outPeak = 0;
        for (int i = 0; i < n; ++i)
        {
            drive.step(smoothCoef);
            autoGain.step(smoothCoef);
            width.step(smoothCoef);
            // The old value is kept so that the division runs only while the ceiling moves. This
            // and the knee update come before runPath, which needs constants that fit the current
            // sample.
            float oldCeiling = ceiling.current;
            ceiling.step(smoothCoef);
            if (! exactlyEqual(ceiling.current, oldCeiling))
                inverseCeiling = 1.0f / ceiling.current;
            float oldKnee = knee.current;
            knee.step(smoothCoef);
            if (! exactlyEqual(knee.current, oldKnee))
                kneeValues();

            float xl = drive.current * L[i], xr = drive.current * R[i];
            float outL = runPath(active, 0, xl);
            float outR = runPath(active, 1, xr);
            if (fadePosition < fadeLength)
            {
                float prevL = runPath(fading, 0, xl);
                float prevR = runPath(fading, 1, xr);
                // Counting up first gives the new path a weight of 1 / fadeLength on the first
                // sample and a full 1 on the last.
                fadePosition++;
                outL = prevL + (outL - prevL) * (float(fadePosition) / float(fadeLength));
                outR = prevR + (outR - prevR) * (float(fadePosition) / float(fadeLength));
            }

            // Fold bypasses the limiter and resets its gain, so a later change to another shape
            // starts without old reduction.
            if (active.shape == 4)
                limiterGain = 1;
            else
            {
                // The louder channel sets one gain for both, which keeps the stereo image still.
                // The limiter works after downsampling because the half-band filters can overshoot
                // the ceiling.
                float peak = std::max(std::fabs(outL), std::fabs(outR));
                float g = 1;
                if (peak > ceiling.current)
                {
                    g = ceiling.current / peak;
                    // Restarts the hold for peaks that need nearly the present reduction too: at a
                    // gain of 0.8, anything needing 0.824 or less. Repeated peaks of similar
                    // height then do not make the gain pump.
                    if (g < 1 && g <= 1.03f * limiterGain)
                        limiterHold = limiterHoldSamples;
                }
                // Reduction applies at once, on the very sample that needs it; after that the hold
                // counts down, and only then does the gain recover.
                if (g < limiterGain)
                    limiterGain = g;
                else if (limiterHold > 0)
                    limiterHold--;
                else if (limiterGain < 1)
                {
                    // The minimum with g stops the recovery from passing the gain this sample
                    // needs. From 0.8 one step at 48 kHz gives 1 - 0.2 * 0.99896 = 0.8002.
                    limiterGain = std::min(1 - (1 - limiterGain) * limiterRelease, g);
                    if (limiterGain > 0.9999999f)
                        limiterGain = 1;
                }
                if (limiterGain < 1)
                {
                    outL *= limiterGain;
                    outR *= limiterGain;
                }
            }
            // Auto gain follows the limiter, so it turns down the finished signal and does not
            // affect how hard the limiter works.
            outL *= autoGain.current;
            outR *= autoGain.current;
            engine_test::modelWidth(outL, outR, width.current);
            L[i] = outL;
            R[i] = outR;
        }
        float gr = 0;
        if (inPeak > 1e-5f)
            gr = std::min(20.0f * std::log10(std::max(outPeak, 1e-9f) / inPeak), 0.0f);
        // The meter jumps to a deeper reduction and releases slowly. The release depends on the
        // block length: 32 samples at 48 kHz cover 1 - exp(-32 / 14400) = 0.22 % of the way. An
        // empty block moves nothing.
        if (gr < reportedGainDb)
            reportedGainDb = gr;
        else
            reportedGainDb = reportedGainDb + (gr - reportedGainDb) * (1 - std::exp(-float(n) / meterRelease));
        if (std::fabs(reportedGainDb) < 1e-4f)
            reportedGainDb = 0;
    }
};
} // namespace reference
} // namespace

//==============================================================================
TEST(ClipperEngine, ShapesGiveTheirCurveValuesAtStatedPoints)
{
    struct Case
    {
        int shape;
        float kneePercent;
        float ceilingDb;
        float input;
        float expected;
    };
    const float minus6 = std::pow(10.0f, -6.0f / 20.0f);
    // Analog has no row because its DC blocker makes the output drift under a constant input.
    const Case cases[] = {
        { kHard, 50, 0, 1.5f, 1.0f },
        { kHard, 50, 0, -3.0f, -1.0f },
        { kHard, 50, -6, 1.0f, minus6 }, // clipped at the ceiling
        { kSoft, 0, 0, 0.99f, 0.99f },   // knee 0: hard clip at 1
        { kSoft, 0, 0, 1.2f, 1.0f },
        { kSoft, 100, 0, 0.5f, 0.5f - 0.125f / 6.75f }, // bends from 0: d - d^3 / (3 * 1.5^2)
        { kSoft, 100, 0, 1.5f, 1.0f },                  // reaches 1 at 1.5
        { kSoft, 100, 0, -1.0f, -(1.0f - 1.0f / 6.75f) },
        { kSoft, 50, 0, 0.8f, 0.5f + 0.3f - 0.027f / 1.6875f },
        { kSoft, 50, 0, 1.25f, 1.0f },
        { kSmooth, 50, 0, 0.8f, 0.5f + 0.5f * std::tanh(0.6f) },
        { kSmooth, 50, 0, -0.4f, -0.4f },
        { kSmooth, 0, 0, 3.0f, 1.0f },
        { kFold, 0, 0, 1.5f, 0.5f }, // triangle fold
        { kFold, 0, 0, 2.5f, -0.5f },
        { kFold, 0, 0, 3.5f, -0.5f },
        { kFold, 0, 0, 4.0f, 0.0f },
        { kFold, 0, 0, -1.5f, -0.5f },
        { kFold, 0, 0, 0.9f, 0.9f },
        { kFold, 100, 0, 1.0f, 0.75f },                // rounded corner: 1 - r / 2 with r = 0.5
        { kFold, 100, 0, 0.6f, 1.0f - 0.25f - 0.16f }, // inside the rounding, h = 0.4
        { kFold, 100, 0, 0.4f, 0.4f },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "shape " << c.shape << " knee " << c.kneePercent << " input " << c.input);
        // At 1x there are no filters to settle, and drive and auto gain are neutral, so the last
        // sample shows the bare curve.
        const Stereo output = render({ 0.0f, c.ceilingDb, c.shape, c.kneePercent, k1x, 0 }, constant(64, c.input));
        EXPECT_NEAR(output.left.back(), c.expected, 2e-6f); // float rounding
        EXPECT_NEAR(output.right.back(), c.expected, 2e-6f);
    }
}

TEST(ClipperEngine, AutoGainCompensatesDriveByInverseSquareRoot)
{
    struct Case
    {
        float driveDb;
        float expectedFactor;
    };
    const Case cases[] = {
        { 0.0f, 1.0f },
        { 12.0f, 0.5011872f }, // 1 / sqrt(10^(12/20)), -6 dB
        { 24.0f, 0.2511886f }, // -12 dB
    };
    // Hard passes everything below 1 unchanged, so the ratio shows the factor alone.
    const Stereo input = test_signals::sine(4800, 997.0, kRate, 0.004f);
    // Even 24 dB of drive lifts the peak only to 0.004 * 15.85 = 0.063, far from the ceiling.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.driveDb);
        const Stereo off = render({ c.driveDb, 0.0f, kHard, 50.0f, k1x, 0 }, input);
        const Stereo on = render({ c.driveDb, 0.0f, kHard, 50.0f, k1x, 1 }, input);
        for (size_t i = 0; i < input.size(); i += 37)
            ASSERT_NEAR(on.left[i], off.left[i] * c.expectedFactor, 1e-7f) << i;
    }
}

TEST(ClipperEngine, HalfBandDesignsReachTheirStopbandAttenuation)
{
    // Design attenuation: about 106.6 dB for 8 coefficients at transition 0.05 and about 95.1 dB
    // for 3 at 0.27; the bounds below leave about 1 dB for float rounding in the allpass chains.
    ClipperEngine engine;
    engine.prepare(paramsFor({}), kRate);
    const auto a = engine.getHalfBandA();
    const auto b = engine.getHalfBandB();
    // The template called here is not reference::designHalfBand, so this pins the engine's orders
    // and transition widths, while the gain checks below test the response itself.
    EXPECT_EQ(a, designHalfBand<8>(0.05));
    EXPECT_EQ(b, designHalfBand<3>(0.27));
    for (size_t i = 1; i < a.size(); ++i)
        EXPECT_GT(a[i], a[i - 1]);
    EXPECT_GT(a.front(), 0.0f);
    EXPECT_LT(a.back(), 1.0f);

    // Feeds a unit sine at the high rate in pairs and measures the power that is left after
    // decimation. Dividing by 0.5, the power of such a sine, makes full passage 0 dB; the tiny
    // addend keeps the logarithm finite.
    auto gainDb = [](auto coefficients, double frequency) {
        HalfBandDownsampler<std::tuple_size_v<decltype(coefficients)>> down;
        double power = 0.0;
        const int settle = 20000, measure = 40000;
        for (int i = 0; i < settle + measure; ++i)
        {
            const float u0 = float(std::sin(2.0 * test_signals::kPi * frequency * double(2 * i)));
            const float u1 = float(std::sin(2.0 * test_signals::kPi * frequency * double(2 * i + 1)));
            const float y = down.process(u0, u1, coefficients);
            if (i >= settle)
                power += double(y) * double(y);
        }
        return 10.0 * std::log10(power / measure / 0.5 + 1e-300);
    };

    // Frequencies as fractions of the high rate; the stopband starts at 0.25 + transition / 2.
    for (double f : { 0.275, 0.3, 0.35, 0.4, 0.45, 0.49 })
        EXPECT_LT(gainDb(a, f), -105.0) << f;
    for (double f : { 0.385, 0.4, 0.45, 0.49 })
        EXPECT_LT(gainDb(b, f), -94.0) << f;
    // The passband mirrors the stopband around 0.25: it reaches 0.225 for the first design and
    // 0.115 for the second, so 0.22 and 0.11 lie just inside.
    for (double f : { 0.05, 0.15, 0.22 })
        EXPECT_NEAR(gainDb(a, f), 0.0, 1e-3) << f;
    for (double f : { 0.05, 0.11 })
        EXPECT_NEAR(gainDb(b, f), 0.0, 1e-3) << f;
}

TEST(ClipperEngine, ShapeChangeCrossfadesLinearlyOverTenMilliseconds)
{
    for (double rate : { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0 })
    {
        SCOPED_TRACE(rate);
        ClipperEngine engine;
        engine.prepare(paramsFor({ 0.0f, 0.0f, kHard, 0.0f, k1x, 0 }), rate);
        // Truncates, which matters at 22050 Hz: 220.5 becomes 220.
        const int fadeLength = int(0.01 * rate);
        ASSERT_EQ(engine.getFadeLength(), fadeLength);

        Stereo before = constant(64, 1.5f);
        test_signals::runInChunks(engine, before);
        EXPECT_EQ(before.left.back(), 1.0f);

        // Hard gives 1 and Fold gives 0.5 for an input of 1.5: the fade is a straight line between them.
        engine.setParameters(paramsFor({ 0.0f, 0.0f, kFold, 0.0f, k1x, 0 }));
        Stereo after = constant(size_t(fadeLength) + 64, 1.5f);
        test_signals::runInChunks(engine, after);
        for (int i = 0; i < fadeLength; ++i)
            ASSERT_NEAR(after.left[size_t(i)], 1.0f - 0.5f * float(i + 1) / float(fadeLength), 2e-6f) << i;
        // Together with the exact check that follows, this pins the end of the fade to one sample:
        // one before the last is still above 0.5, the last is on it.
        EXPECT_GT(after.left[size_t(fadeLength) - 2], 0.5f);
        for (size_t i = size_t(fadeLength) - 1; i < after.size(); ++i)
            ASSERT_EQ(after.left[i], 0.5f) << i;
    }
}

TEST(ClipperEngine, FactorChangeRunsTheNewFactorFromSilenceUnderTheFade)
{
    // Soft knee 50 % leaves this level linear, so both paths differ only by their filter delays.
    const Settings oneX { 0.0f, 0.0f, kSoft, 50.0f, k1x, 0 };
    const Settings fourX { 0.0f, 0.0f, kSoft, 50.0f, k4x, 0 };
    const size_t switchAt = 4800;
    const Stereo input = test_signals::sine(switchAt + 2400, 1234.0, kRate, 0.4f);

    ClipperEngine engine;
    engine.prepare(paramsFor(oneX), kRate);
    Stereo head(switchAt);
    std::copy_n(input.left.begin(), switchAt, head.left.begin());
    std::copy_n(input.right.begin(), switchAt, head.right.begin());
    test_signals::runInChunks(engine, head);
    engine.setParameters(paramsFor(fourX));
    Stereo tail(input.size() - switchAt);
    std::copy(input.left.begin() + long(switchAt), input.left.end(), tail.left.begin());
    std::copy(input.right.begin() + long(switchAt), input.right.end(), tail.right.begin());
    // Rendered before tail is processed in place; it shows what 4x gives when its filters start
    // empty at the switch.
    const Stereo fresh = render(fourX, tail);
    test_signals::runInChunks(engine, tail);

    const size_t fadeLength = 480;
    EXPECT_GT(std::fabs(tail.left[fadeLength / 2] - fresh.left[fadeLength / 2]), 1e-3f);
    // Exact equality holds only if the new path started with cleared filters and the old path
    // leaves nothing behind after the fade.
    for (size_t i = fadeLength; i < tail.size(); ++i)
        ASSERT_EQ(tail.left[i], fresh.left[i]) << i;
}

TEST(ClipperEngine, MeterReportsReductionAndNeverRisesAboveZero)
{
    const Stereo hot = scaled(test_signals::drumBursts(24000, kRate, 6000), 2.0f);
    for (int shape = kHard; shape <= kFold; ++shape)
        for (int oversample : { k1x, k2x, k4x })
        {
            SCOPED_TRACE(::testing::Message() << "shape " << shape << " oversample " << oversample);
            ClipperEngine engine;
            engine.prepare(paramsFor({ 18.0f, -3.0f, shape, 60.0f, oversample, 1 }), kRate);
            Stereo s = hot;
            float lowest = 0.0f;
            // Blocks are a fixed 32 samples with no remainder handling, so the signal length must
            // be a multiple of 32, as 24000 is.
            for (size_t start = 0; start < s.size(); start += 32)
            {
                engine.process(s.left.data() + start, s.right.data() + start, 32);
                ASSERT_LE(engine.meterValueDb(), 0.0f) << start;
                lowest = std::min(lowest, engine.meterValueDb());
            }
            EXPECT_LT(lowest, -6.0f);

            // After the signal stops the reading releases back to exactly 0 (0.3 s time constant).
            Stereo quiet(5 * 48000);
            // Five seconds leave room to spare: from -20 dB, reaching the model's snap level of
            // 1e-4 dB takes about 12.2 time constants, or 3.7 s.
            test_signals::runInChunks(engine, quiet);
            EXPECT_EQ(engine.meterValueDb(), 0.0f);
        }
}

TEST(ClipperEngine, FourTimesOversamplingLowersAliasingOfAHighSine)
{
    // A 5 kHz sine hard-clipped 12 dB: its harmonics above 24 kHz fold back between the
    // harmonics. Alias power is everything below 20 kHz except DC and the bins of 5 and 15 kHz.
    auto aliasRatioDb = [](int oversample) {
        const size_t settle = 4800, window = 4800; // 10 Hz bins; all components land on bins
        const Stereo out = render({ 12.0f, 0.0f, kHard, 50.0f, oversample, 0 },
                                  test_signals::sine(settle + window, 5000.0, kRate, 1.0f));
        std::vector<std::complex<double>> twiddle(window);
        for (size_t k = 0; k < window; ++k)
            twiddle[k] = std::polar(1.0, -2.0 * test_signals::kPi * double(k) / double(window));
        double alias = 0.0, harmonic = 0.0;
        // Starts at 1 to leave out DC. The 7th harmonic at 35 kHz, for example, folds to 13 kHz
        // and counts as alias in bin 1300.
        for (size_t bin = 1; bin < 2000; ++bin)
        {
            std::complex<double> sum = 0.0;
            // The phase repeats after a full turn, so the index modulo window replaces a sine and
            // cosine call for each term.
            for (size_t n = 0; n < window; ++n)
                sum += double(out.left[settle + n]) * twiddle[(bin * n) % window];
            const double power = std::norm(sum);
            (bin == 500 || bin == 1500 ? harmonic : alias) += power;
        }
        return 10.0 * std::log10(alias / harmonic);
    };
    const double at1x = aliasRatioDb(k1x);
    const double at2x = aliasRatioDb(k2x);
    const double at4x = aliasRatioDb(k4x);
    std::printf("alias to harmonic power: 1x %.1f dB, 2x %.1f dB, 4x %.1f dB\n", at1x, at2x, at4x);
    EXPECT_LT(at2x, at1x - 10.0); // measured about -21, -35 and -51 dB
    EXPECT_LT(at4x, at2x - 10.0);
}

TEST(ClipperEngine, AnalogDcOffsetDecaysWithFiveHzBlockerAtEveryFactor)
{
    // The asymmetric curve leaves a DC offset that the 5 Hz blocker (time constant 31.8 ms)
    // removes; every factor runs its blocker with the coefficient of its own rate.
    const double tau = 1.0 / (2.0 * test_signals::kPi * 5.0);
    for (int oversample : { k1x, k2x, k4x })
    {
        SCOPED_TRACE(oversample);
        const Stereo out = render({ 6.0f, 0.0f, kAnalog, 40.0f, oversample, 0 },
                                  test_signals::sine(9600, 1000.0, kRate, 0.5f));
        EXPECT_GT(test_signals::peak(out.left), 0.0f);
        float highest = 0.0f, lowest = 0.0f;
        for (size_t i = 4800; i < 9600; ++i)
        {
            highest = std::max(highest, out.left[i]);
            lowest = std::min(lowest, out.left[i]);
        }
        // The negative half bends earlier and lower: peaks about 0.905 and -0.835 before the DC shift.
        EXPECT_GT(highest + lowest, 0.02f);

        const double early = mean(out.left, 1920, 960); // 40..60 ms, whole cycles
        const double late = mean(out.left, 4800, 960);  // 100..120 ms
        EXPECT_GT(std::fabs(early), 1e-3);
        // The windows lie 60 ms apart, so the offset should shrink to exp(-1.885) = 0.152. A 2x
        // path using the 1x coefficient would decay twice as fast and give about 0.023.
        EXPECT_NEAR(late / early, std::exp(-0.06 / tau), 0.01);
    }
}

TEST(ClipperEngine, SilenceInGivesSilenceOutAndDecaysToExactZero)
{
    for (int shape = kHard; shape <= kFold; ++shape)
        for (int oversample : { k1x, k2x, k4x })
        {
            SCOPED_TRACE(::testing::Message() << "shape " << shape << " oversample " << oversample);
            const Settings settings { 12.0f, -3.0f, shape, 50.0f, oversample, 1 };
            const Stereo quiet = render(settings, Stereo(4800));
            EXPECT_EQ(test_signals::peak(quiet.left), 0.0f);
            EXPECT_EQ(test_signals::peak(quiet.right), 0.0f);

            // After a hit the filter and blocker states flush to exactly 0 instead of turning subnormal.
            const Stereo out = render(settings, engine_test::hitThenSilence(5 * 48000, kRate));
            // The blocker is the slowest to fade, yet it falls by a factor of 1e25 in about 58
            // time constants, 1.8 s, well before these last samples.
            for (size_t i = out.size() - 64; i < out.size(); ++i)
            {
                ASSERT_EQ(out.left[i], 0.0f) << i;
                ASSERT_EQ(out.right[i], 0.0f) << i;
            }
        }
}

//==============================================================================
TEST(ClipperEngine, MatchesReferenceModelSampleBySample)
{
    struct Case
    {
        const char* name;
        Settings first;
        Settings second; // handed over half way through
        double rate;
    };
    // The rows cover a change of shape and factor together, of factor alone and of shape alone,
    // and one of only drive and width, which runs no crossfade and so tests the smoothers.
    const Case cases[] = {
        { "soft 1x to smooth 2x",
          { 6.0f, 0.0f, kSoft, 50.0f, k1x, 1 },
          { 6.0f, -2.0f, kSmooth, 30.0f, k2x, 1 },
          48000.0 },
        { "hard 2x drive sweep",
          { 3.0f, -1.0f, kHard, 50.0f, k2x, 0 },
          { 15.0f, -1.0f, kHard, 50.0f, k2x, 0, 60.0f },
          44100.0 },
        { "analog 4x to 1x",
          { 12.0f, 0.0f, kAnalog, 70.0f, k4x, 1 },
          { 12.0f, 0.0f, kAnalog, 70.0f, k1x, 1 },
          48000.0 },
        { "fold 2x to soft 2x", { 9.0f, -4.0f, kFold, 30.0f, k2x, 0 }, { 9.0f, -4.0f, kSoft, 90.0f, k2x, 0 }, 96000.0 },
        { "smooth 4x wide",
          { 20.0f, -6.0f, kSmooth, 100.0f, k4x, 1, 140.0f },
          { 0.0f, 0.0f, kFold, 0.0f, k4x, 1, 140.0f },
          48000.0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ClipperEngine engine;
        reference::Clipper model;
        engine.prepare(paramsFor(c.first), c.rate);
        model.prepare(paramsFor(c.first), c.rate);
        Stereo actual = scaled(test_signals::drumBursts(24000, c.rate, 5000), 1.4f);
        Stereo expected = actual;
        // Gives 12007, so the handover falls in the block that starts at 12000, the only one whose
        // range contains it.
        const size_t half = actual.size() / 2 + 7;
        for (size_t start = 0; start < actual.size(); start += 32)
        {
            if (start <= half && half < start + 32)
            {
                engine.setParameters(paramsFor(c.second));
                model.setParameters(paramsFor(c.second));
            }
            // Splits each 32-sample block into 32 + 0, 30 + 2 or 31 + 1 samples. Engine and model
            // must get the same pieces, because the meter works from the peaks and length of each
            // call.
            const int n = int(std::min<size_t>(32, actual.size() - start)) - int(start % 3); // uneven chunks
            engine.process(actual.left.data() + start, actual.right.data() + start, n);
            model.process(expected.left.data() + start, expected.right.data() + start, n);
            const int rest = int(std::min<size_t>(32, actual.size() - start)) - n;
            engine.process(actual.left.data() + start + n, actual.right.data() + start + n, rest);
            model.process(expected.left.data() + start + n, expected.right.data() + start + n, rest);
            ASSERT_NEAR(engine.meterValueDb(), model.reportedGainDb, 1e-4f) << start;
        }
        for (size_t i = 0; i < actual.size(); ++i)
        {
            // The tolerance is absolute up to a magnitude of 1 and relative above it, as float
            // rounding grows with the value.
            ASSERT_NEAR(actual.left[i], expected.left[i], 1e-5f * std::max(1.0f, std::fabs(expected.left[i]))) << i;
            ASSERT_NEAR(actual.right[i], expected.right[i], 1e-5f * std::max(1.0f, std::fabs(expected.right[i]))) << i;
        }
    }
}
} // namespace brm
