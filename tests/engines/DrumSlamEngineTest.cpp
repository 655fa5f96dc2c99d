/*
 * Checks DrumSlamEngine against levels worked out in closed form, against a scalar model that
 * repeats its stage sample by sample, and against second runs that must leave identical bits.
 * Tests describe knob positions as Controls, which makeSlam turns into the engine's record. In the
 * model the signal passes the band shaper, pound, crush, the two shelves, width and the output
 * clip, in that order. Closed-form tests keep the other parts neutral to isolate one. Engine and
 * model carry state from call to call, so the comparisons change parameters on both at the same
 * sample.
 */
#include "engines/DrumSlamEngine.h"
#include "support/EnginePanel.h"
#include "support/EngineTestSupport.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

namespace brm
{
using namespace test_signals;

namespace
{
using engine_test::setChoice;
constexpr double kFs = 48000.0;

// Members are ordered for brace initialisation: a test lists the leading knobs and the rest stay
// neutral. Controls { 0.5f, 0.2f } means pound 0.5, crush 0.2, flat shelves and bands, width 1.
// Reordering them would silently change the test tables.
struct Controls
{
    float pound = 0, crush = 0, thump = 0, fizz = 0;
    std::array<float, 6> bands {}; // low, mid, high attack and sustain, record order
    float width = 1.0f;
};

DrumSlamParams makeSlam(const Controls& c)
{
    DrumSlamParams p;
    p.pound = c.pound;
    p.crush = c.crush;
    p.thump = c.thump;
    p.fizz = c.fizz;
    p.lowAttack = c.bands[0];
    p.lowSustain = c.bands[1];
    p.midAttack = c.bands[2];
    p.midSustain = c.bands[3];
    p.highAttack = c.bands[4];
    p.highSustain = c.bands[5];
    p.width = c.width;
    return p;
}

using engine_test::constant;

Stereo renderFresh(const DrumSlamParams& p, const Stereo& in)
{
    return engine_test::renderFresh<DrumSlamEngine>(p, in, kFs);
}

// Copies x from index from to the end. The index must not exceed x.size(), since the iterator is
// not checked.
std::vector<float> tail(const std::vector<float>& x, size_t from) { return { x.begin() + long(from), x.end() }; }

//==============================================================================
// Reference model of the engine's own stage, restated step by step, scalar, same precision.
// A refactoring oracle, not an independent check: it shares the engine's constants and
// primitives, so a constant changed in both still agrees. The hand-worked tables in this file
// pin the numbers themselves.
// The band shaper in front of it is a MultibandEngine driven with the record the stage defines.
struct ShelfDesign
{
    // Coefficients are already divided by a0, so the filter's leading denominator term is an
    // implied 1. a1 and a2 keep their denominator sign and are subtracted in the recursion.
    float b0, b1, b2, a1, a2;

    // Designs a second-order shelf whose plateau gain is A squared. For 10 dB, A is 10^0.25 =
    // 1.778 and the plateau 3.162. The low shelf reaches that gain at 0 Hz and the high shelf at
    // Nyquist; the opposite end stays at unity.
    static ShelfDesign make(bool low, double gainDb, double f, double fs)
    {
        const double A = std::pow(10.0, gainDb / 40.0);
        // The cap keeps the corner below Nyquist at low sample rates. At 48 kHz it lies at 21600
        // Hz, so corners of 100 and 8000 Hz pass unchanged.
        const double w = 2.0 * kPi * std::min(f, 0.45 * fs) / fs;
        const double cs = std::cos(w), sn = std::sin(w);
        const double beta = std::sqrt(2.0) * std::sqrt(A) * sn;
        if (low)
        {
            const double a0 = (A + 1) + (A - 1) * cs + beta;
            return { float(A * ((A + 1) - (A - 1) * cs + beta) / a0), float(2 * A * ((A - 1) - (A + 1) * cs) / a0),
                     float(A * ((A + 1) - (A - 1) * cs - beta) / a0), float(-2 * ((A - 1) + (A + 1) * cs) / a0),
                     float(((A + 1) + (A - 1) * cs - beta) / a0) };
        }
        const double a0 = (A + 1) - (A - 1) * cs + beta;
        return { float(A * ((A + 1) + (A - 1) * cs + beta) / a0), float(-2 * A * ((A - 1) + (A + 1) * cs) / a0),
                 float(A * ((A + 1) + (A - 1) * cs - beta) / a0), float(2 * ((A - 1) - (A + 1) * cs) / a0),
                 float(((A + 1) - (A - 1) * cs - beta) / a0) };
    }

    // Evaluates the transfer function on the unit circle at f. It starts from the stored float
    // coefficients, so their rounding is part of the predicted level.
    double magnitudeDb(double f, double fs) const
    {
        const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * f / fs);
        const auto h = (double(b0) + double(b1) * z1 + double(b2) * z1 * z1)
                       / (1.0 + double(a1) * z1 + double(a2) * z1 * z1);
        return 20.0 * std::log10(std::abs(h));
    }
};

// Call prepare before process. Later parameter changes move targets only, and the stage glides
// towards them one sample at a time.
class DrumSlamReference
{
public:
    // Starts with current equal to target, so the first sample already has the full settings and
    // nothing glides in. shelfUpdate comes last because it designs from current and sampleRate.
    void prepare(const DrumSlamParams& p, double fs)
    {
        sampleRate = float(fs);
        setTargets(p);
        bandShaper.prepare(bandRecord(p), fs);
        // One-pole factors per sample, with time constants of 30 ms for the peak's fall, 6 ms for
        // gain going down and 120 ms for gain coming back. At 48 kHz the attack spans 288 samples,
        // a factor of about 0.9965.
        peakDecay = std::exp(-1.0f / (0.03f * sampleRate));
        attackCoeff = std::exp(-1.0f / (0.006f * sampleRate));
        releaseCoeff = std::exp(-1.0f / (0.12f * sampleRate));
        // Share of the remaining distance a control covers per sample, with a 20 ms time constant:
        // about 0.00104 at 48 kHz.
        coefficient = 1.0 - std::exp(-1.0 / (double(sampleRate) * 0.02));
        for (int m = 0; m < 5; ++m)
            current[m] = target[m];
        peak = poundGainDb = meterDb = 0.0f;
        counter = 0;
        for (auto& s : thumpState)
            s = {};
        for (auto& s : fizzState)
            s = {};
        shelfUpdate();
    }

    // Leaves current, the followers and the filter states alone, so a change in mid-signal
    // continues from where the stage stands.
    void setParameters(const DrumSlamParams& p)
    {
        bandShaper.setParameters(bandRecord(p));
        setTargets(p);
    }

    // Runs the shaper and then the stage on blocks of at most 64 samples; n = 100 becomes 64 and
    // 36. The stage's state lives in members, so block borders don't restart it. The meter is
    // published once, after the last sample.
    void process(float* left, float* right, int n)
    {
        for (int start = 0; start < n; start += 64)
        {
            const int count = std::min(64, n - start);
            bandShaper.process(left + start, right + start, count);
            for (int i = start; i < start + count; ++i)
                stage(left[i], right[i]);
        }
        meterDb = poundGainDb;
    }

    // Pound's gain in dB after the last processed sample: 0 or negative, and 0 while pound is off.
    float meterDb = 0.0f;

private:
    // A band knob at 1 reaches the shaper as 0.5. The knobs go in unclamped here, unlike those in
    // setTargets.
    static MultibandParams bandRecord(const DrumSlamParams& p)
    {
        MultibandParams b;
        b.lowAttack = p.lowAttack * 0.5f;
        b.lowSustain = p.lowSustain * 0.5f;
        b.midAttack = p.midAttack * 0.5f;
        b.midSustain = p.midSustain * 0.5f;
        b.highAttack = p.highAttack * 0.5f;
        b.highSustain = p.highSustain * 0.5f;
        b.lowCrossoverHz = 200.0f;
        b.highCrossoverHz = 3000.0f;
        setChoice(b.speed, 1);
        setChoice(b.solo, 0);
        b.width = 1.0f;
        return b;
    }

    // Fixes the index order used by current, target and v: pound, crush, thump, fizz, width.
    void setTargets(const DrumSlamParams& p)
    {
        target[0] = std::clamp(p.pound, 0.0f, 1.0f);
        target[1] = std::clamp(p.crush, 0.0f, 1.0f);
        target[2] = std::clamp(p.thump, -1.0f, 1.0f);
        target[3] = std::clamp(p.fizz, -1.0f, 1.0f);
        target[4] = std::clamp(p.width, 0.0f, 2.0f);
    }

    // Records the values the shelves are designed for, so the stage can tell when they are stale.
    // A control at exactly 0 switches its shelf off and clears its history, so a later return
    // starts from silence instead of old samples.
    void shelfUpdate()
    {
        lastThump = float(current[2]);
        lastFizz = float(current[3]);
        thumpOn = lastThump != 0.0f;
        fizzOn = lastFizz != 0.0f;
        // Full travel is 10 dB either way, so thump 0.5 gives a 5 dB low shelf.
        if (thumpOn)
            thump = ShelfDesign::make(true, double(lastThump * 10.0f), 100.0, double(sampleRate));
        else
            for (auto& s : thumpState)
                s = {};
        if (fizzOn)
            fizz = ShelfDesign::make(false, double(lastFizz * 10.0f), 8000.0, double(sampleRate));
        else
            for (auto& s : fizzState)
                s = {};
    }

    // Transposed direct form II, with one state pair per channel. s[0] must be updated before
    // s[1], because it needs the previous s[1].
    static float shelf(const ShelfDesign& d, std::array<float, 2>& s, float x)
    {
        const float y = d.b0 * x + s[0];
        s[0] = d.b1 * x - d.a1 * y + s[1];
        s[1] = d.b2 * x - d.a2 * y;
        // Flushing tiny states lets a decaying tail reach exact zero instead of lingering in
        // denormal numbers.
        for (float& v : s)
            if (std::fabs(v) < 1e-20f)
                v = 0.0f;
        return y;
    }

    void stage(float& outL, float& outR)
    {
        float L = outL, R = outR;
        float v[5];
        for (int m = 0; m < 5; ++m)
        {
            // Glides in double and snaps once within 1e-7 of the target, scaled up for targets
            // above 1. From 1 to 0 that takes about 16 time constants, or 0.32 s. The snap matters
            // because pound, crush and the shelves are bypassed only at exactly 0.
            if (! exactlyEqual(current[m], target[m]))
            {
                current[m] += (target[m] - current[m]) * coefficient;
                if (std::max(std::fabs(target[m]), 1.0) * 1e-7 >= std::fabs(target[m] - current[m]))
                    current[m] = target[m];
            }
            v[m] = float(current[m]);
        }
        const float pound = v[0], crush = v[1], w = v[4];

        // Shelves are redesigned at most once in 16 samples and keep their previous coefficients
        // in between. The count runs on across process calls, so the grid doesn't depend on chunk
        // sizes.
        counter = counter + 1;
        if (counter == 16)
        {
            counter = 0;
            if (! exactlyEqual(v[2], lastThump) || ! exactlyEqual(v[3], lastFizz))
                shelfUpdate();
        }

        // The peak rises at once and falls exponentially. It follows the louder channel, so both
        // channels get the same gain and the stereo balance holds.
        peak = std::max(std::max(peak * peakDecay, std::fabs(L)), std::fabs(R));
        if (peak < 1e-15f)
            peak = 0.0f;

        // Once pound is exactly 0 the gain is reset, so the next use starts without leftover
        // reduction.
        if (pound > 0.0f)
        {
            // x is the level above -40 dBFS. The 1e-9 keeps the logarithm finite in silence, where
            // x is about -140 and the target 0.
            const float x = 20.0f * std::log10(peak + 1e-9f) + 40.0f;
            float t;
            // A 12 dB wide quadratic knee leads into 4:1 compression. At x = 6 the curve and the
            // line both give -4.5 dB with slope -0.75, so the join has no corner.
            if (x <= -6.0f)
                t = 0.0f;
            else if (x < 6.0f)
                t = -0.75f * ((x + 6.0f) * (x + 6.0f)) / 24.0f;
            else
                t = -0.75f * x;
            // A gain above its target still has to fall, which takes the fast attack; otherwise it
            // recovers with the slow release.
            const float k = poundGainDb > t ? attackCoeff : releaseCoeff;
            poundGainDb = t + (poundGainDb - t) * k;
            // The compressed copy is lifted by 16 dB and added to the dry signal, so quiet
            // passages gain more than loud ones. With pound 0.5 and no reduction, p is 10^0.8 =
            // 6.31 and the sample grows 7.31 times.
            const float p = 2.0f * pound * std::pow(10.0f, (poundGainDb + 16.0f) / 20.0f);
            L = L + p * L;
            R = R + p * R;
        }
        else
            poundGainDb = 0.0f;

        if (crush > 0.0f)
        {
            // Drive rises to 18 dB along a curve that keeps low settings gentle, about 1.8 dB at
            // crush 0.25. That is also where the mix reaches 1, and from there the output of this
            // step stays within 0.7.
            const float g = std::pow(10.0f, 18.0f * std::pow(crush, 1.65f) / 20.0f);
            const float mix = std::min(4.0f * crush, 1.0f);
            L = L + (0.7f * std::tanh(g * L / 0.7f) - L) * mix;
            R = R + (0.7f * std::tanh(g * R / 0.7f) - R) * mix;
        }
        if (thumpOn)
        {
            L = shelf(thump, thumpState[0], L);
            R = shelf(thump, thumpState[1], R);
        }
        if (fizzOn)
        {
            L = shelf(fizz, fizzState[0], L);
            R = shelf(fizz, fizzState[1], R);
        }
        // Width comes before the limiter, so peaks it creates are still bent by the clip.
        engine_test::modelWidth(L, R, w);
        L = engine_test::modelSoftLimit(L, 2.5f, 1.5f);
        R = engine_test::modelSoftLimit(R, 2.5f, 1.5f);
        outL = L;
        outR = R;
    }

    MultibandEngine bandShaper;
    float sampleRate = 48000.0f;
    double coefficient = 1.0;
    double current[5] {}, target[5] {};
    float peakDecay = 0, attackCoeff = 0, releaseCoeff = 0;
    float peak = 0, poundGainDb = 0;
    int counter = 0;
    ShelfDesign thump {}, fizz {};
    std::array<std::array<float, 2>, 2> thumpState {}, fizzState {};
    bool thumpOn = false, fizzOn = false;
    // Lies outside the clamped -1 to 1 range, so no glided control can match it before shelfUpdate
    // stores a real value.
    float lastThump = 1e9f, lastFizz = 1e9f;
};
} // namespace

//==============================================================================

TEST(DrumSlamEngine, OutputClipBendsSamplesBeyond2p5TowardButUnder4)
{
    // 2.5 sits on the knee and must pass unchanged. For 4.0 the excess is 1.5, giving 2.5 + 1.5 *
    // tanh(1) = 3.642.
    for (const float x : { 2.5f, 2.6f, -3.0f, 4.0f, -10.0f, 1000.0f })
    {
        const Stereo out = renderFresh(makeSlam({}), constant(256, x));
        const double m = std::fabs(double(x));
        const double expected = m <= 2.5 ? x : std::copysign(2.5 + 1.5 * std::tanh((m - 2.5) / 1.5), double(x));
        EXPECT_NEAR(out.left.back(), expected, 1e-6) << x;
        EXPECT_LE(std::fabs(out.left.back()), 4.0f) << x; // float tanh saturates to 1 for huge inputs
    }
}

TEST(DrumSlamEngine, PoundFollowsItsSoftKneeAroundMinus40DbfsAndAddsTheLiftedCopy)
{
    struct Case
    {
        float pound;
        double peakDbfs;
        double targetDb;
    };
    const Case cases[] = {
        { 1.0f, -40.0, -1.125 },   // x = 0: -0.75 * 36 / 24
        { 1.0f, -60.0, 0.0 },      // below the knee
        { 1.0f, -46.0, 0.0 },      // x = -6: knee start
        { 0.5f, -43.0, -0.28125 }, // x = -3: -0.75 * 9 / 24
        { 1.0f, -34.0, -4.5 },     // x = 6: knee end meets 4:1
        { 0.3f, -28.0, -9.0 },     // x = 12: -0.75 * 12
        { 0.0f, -20.0, 0.0 },      // off: gain 0 and no copy
    };
    for (const Case& c : cases)
    {
        // A constant level is a steady peak; the band shaper passes it untouched.
        const auto level = float(std::pow(10.0, c.peakDbfs / 20.0));
        DrumSlamEngine engine;
        engine.prepare(makeSlam({ c.pound }), kFs);
        // One second is about 166 attack time constants, long enough for the gain to settle from 0
        // down to its target.
        Stereo s = constant(48000, level);
        runInChunks(engine, s);
        // The float one-pole stalls within ulp(target) / (1 - attack coefficient), ~1.4e-4 dB at -9 dB.
        EXPECT_NEAR(engine.meterValueDb(), c.targetDb, 2e-4) << c.peakDbfs;
        // For the -28 dBFS row, 0.6 * 10^(7/20) = 1.343, so the output is 2.343 times the input.
        // The lifted levels in the table stay far below 2.5, so the clip doesn't disturb the
        // ratio.
        const double lift = 2.0 * c.pound * std::pow(10.0, (c.targetDb + 16.0) / 20.0);
        EXPECT_NEAR(s.left.back() / level, 1.0 + lift, 1e-4 * (1.0 + lift)) << c.peakDbfs;
        if (c.pound == 0.0f)
        {
            EXPECT_EQ(s.left.back(), level);
        }
    }
}

TEST(DrumSlamEngine, CrushBlendsTheTanhSaturatorByItsMix)
{
    // The values cover both sides of the full mix: 0.1 gives 0.4, 0.25 just reaches 1, and the
    // higher ones change the drive alone.
    for (const float crush : { 0.1f, 0.25f, 0.6f, 1.0f })
    {
        const Stereo in = sine(4800, 220.0, kFs, 0.5f);
        const Stereo out = renderFresh(makeSlam({ 0.0f, crush }), in);
        const double drive = std::pow(10.0, 18.0 * std::pow(double(crush), 1.65) / 20.0);
        const double mix = std::min(4.0 * crush, 1.0);
        for (size_t i = 0; i < in.size(); ++i)
        {
            const double x = in.left[i];
            const double expected = x + (0.7 * std::tanh(drive * x / 0.7) - x) * mix;
            ASSERT_NEAR(out.left[i], expected, 2e-6) << crush << " at " << i;
        }
    }
}

TEST(DrumSlamEngine, ShelvesMatchTheirDesignAt10DbPerFullControl)
{
    struct Case
    {
        float thump;
        float fizz;
        double frequency;
    };
    const Case cases[] = {
        { 1.0f, 0.0f, 30.0 },    { 1.0f, 0.0f, 5000.0 }, { -1.0f, 0.0f, 50.0 },    { 0.5f, 0.0f, 100.0 },
        { 0.0f, 1.0f, 15000.0 }, { 0.0f, 1.0f, 200.0 },  { 0.0f, -0.4f, 12000.0 },
    };
    for (const Case& c : cases)
    {
        // An amplitude of 0.1 boosted by 10 dB is about 0.32, well under the clip.
        const Stereo in = sine(48000, c.frequency, kFs, 0.1f);
        const Stereo out = renderFresh(makeSlam({ 0.0f, 0.0f, c.thump, c.fizz }), in);
        // Rows move one shelf at a time, so a nonzero thump identifies the low one.
        const bool low = c.thump != 0.0f;
        const auto design = ShelfDesign::make(low, 10.0 * (low ? c.thump : c.fizz), low ? 100.0 : 8000.0, kFs);
        // The first half second is dropped to let the filter settle. The remaining half second
        // holds whole cycles of the tested frequencies, 15 of them at 30 Hz, so the RMS ratio is
        // the gain.
        const double measuredDb = 20.0 * std::log10(rms(tail(out.left, 24000)) / rms(tail(in.left, 24000)));
        EXPECT_NEAR(measuredDb, design.magnitudeDb(c.frequency, kFs), 0.02)
            << c.thump << " " << c.fizz << " " << c.frequency;
    }
}

TEST(DrumSlamEngine, ShelvesSwitchOffExactlyWhenTheirControlReachesZero)
{
    const Stereo in = drumBursts(96000, kFs, 6000, 0.5f);
    DrumSlamEngine engine;
    engine.prepare(makeSlam({ 0.0f, 0.0f, 1.0f, -1.0f }), kFs);
    Stereo out = in;
    // Must be a multiple of the 32-sample chunk, or the equality test in the loop would never hit
    // and the knobs would stay put.
    constexpr size_t kSwitchAt = 9600;
    for (size_t start = 0; start < in.size(); start += 32)
    {
        if (start == kSwitchAt)
            engine.setParameters(makeSlam({}));
        engine.process(&out.left[start], &out.right[start], 32);
    }
    // Shows that the shelves were audible before the switch; without this, the equalities below
    // could pass on an engine that ignores them.
    EXPECT_NE(std::vector<float>(out.left.begin(), out.left.begin() + long(kSwitchAt)),
              std::vector<float>(in.left.begin(), in.left.begin() + long(kSwitchAt)));
    // The 20 ms glides reach 0 within half a second; from then on both shelves are bypassed.
    constexpr size_t kSettled = kSwitchAt + 24000;
    EXPECT_EQ(tail(out.left, kSettled), tail(in.left, kSettled));
    EXPECT_EQ(tail(out.right, kSettled), tail(in.right, kSettled));
}

TEST(DrumSlamEngine, BandControlsDriveTheBandShaperAtHalfStrength)
{
    const std::array<float, 6> bands { 1.0f, -1.0f, 0.6f, 0.4f, -0.2f, 1.0f };
    Controls slam;
    slam.bands = bands;
    // Crossovers, speed, solo and width keep their defaults, so the bit equality also depends on
    // those defaults giving the same result as the engine's own record.
    MultibandParams half;
    half.lowAttack = 0.5f;
    half.lowSustain = -0.5f;
    half.midAttack = 0.3f;
    half.midSustain = 0.2f;
    half.highAttack = -0.1f;
    half.highSustain = 0.5f;

    const Stereo in = drumBursts(48000, kFs, 6000, 0.3f);
    const Stereo out = renderFresh(makeSlam(slam), in);
    MultibandEngine shaper;
    shaper.prepare(half, kFs);
    Stereo expected = in;
    runInChunks(shaper, expected);
    EXPECT_EQ(out.left, expected.left);
    EXPECT_EQ(out.right, expected.right);
}

// Knobs jump halfway through, so glides, shelf redesigns and switching off are compared as well as
// steady settings. The chunk of 100 exceeds the model's 64-sample block, and 17 falls out of step
// with the 16-sample shelf grid.
TEST(DrumSlamEngine, MatchesTheReferenceModelOnDrumBursts)
{
    struct Case
    {
        Controls first;
        Controls second;
        int chunk;
    };
    const Case cases[] = {
        { { 0.3f, 0.2f, 0.2f, 0.15f }, { 0.3f, 0.2f, 0.2f, 0.15f }, 32 },   // Bus Slam
        { { 0.6f, 0.45f, 0.35f, 0.25f }, { 0.0f, 0.1f, 0.0f, -0.3f }, 32 }, // Full Slam, then pound and thump off
        { { 0.3f, 0.25f, 0.45f, -0.2f, { 0.12f, 0, 0, 0, 0, 0 } },
          { 0.7f, 0.6f, 0.0f, -0.1f, { 0, 0, 0, 0.3f, 0, 0.3f }, 0.5f },
          100 },
        { { 0.15f, 0.15f, 0, 0, { 0.12f, -0.2f, 0.18f, -0.2f, 0.12f, 0 }, 1.5f },
          { 1.0f, 1.0f, -1.0f, 1.0f, { 1, 1, -1, -1, 1, 1 }, 0.0f },
          17 },
    };
    for (const Case& c : cases)
    {
        DrumSlamEngine engine;
        engine.prepare(makeSlam(c.first), kFs);
        DrumSlamReference reference;
        reference.prepare(makeSlam(c.first), kFs);

        const Stereo in = drumBursts(48000, kFs, 9000, 0.9f);
        const engine_test::RelativeAboveUnity tolerance { 1e-5f };
        // A fatal assertion inside a helper returns from the helper alone; this wrapper ends the
        // test too, instead of going on to the next case.
        ASSERT_NO_FATAL_FAILURE(engine_test::expectMatchesModel(
            engine, [&](float* l, float* r, int n) { reference.process(l, r, n); }, in,
            engine_test::ModelComparison { .chunk = c.chunk,
                                           .handOverAt = in.size() / 2,
                                           .handOver = engine_test::bothTake(engine, reference, makeSlam(c.second)),
                                           .modelMeterDb = [&] { return reference.meterDb; },
                                           .meterTolerance = tolerance },
            tolerance));
    }
}
} // namespace brm

namespace brm
{
namespace
{
/** Bursts beyond the clip's knee, samples on both sides of it, a silence long enough for the
    peak to decay through its floor, then quieter bursts. */
Stereo restSignal()
{
    const Stereo loud = drumBursts(24000, kFs, 7000, 3.4f);
    const Stereo quiet = drumBursts(36000, kFs, 9000, 0.6f);
    Stereo s;
    const auto append = [&s](const std::vector<float>& l, const std::vector<float>& r) {
        for (size_t i = 0; i < l.size(); ++i)
        {
            s.left.push_back(l[i]);
            s.right.push_back(r[i]);
        }
    };
    append(loud.left, loud.right);
    const float knee = 2.5f;
    const std::vector<float> edge {
        knee, std::nextafter(knee, 3.0f), -knee, std::nextafter(-knee, -3.0f), std::nextafter(knee, 0.0f), -0.0f, 0.0f
    };
    // Reversing the list pairs different values across the channels, such as 2.5 on the left with
    // 0.0 on the right, so one side can sit at the knee while the other is far below it.
    std::vector<float> edgeRight(edge.rbegin(), edge.rend());
    append(edge, edgeRight);
    // From a peak near 3, falling to the 1e-15 floor takes about 36 time constants of 30 ms, or
    // 1.07 s.
    append(std::vector<float>(72000, 0.0f), std::vector<float>(72000, 0.0f)); // 1.5 s: the peak flushes to 0
    append(quiet.left, quiet.right);
    return s;
}
} // namespace

// At rest the stage takes its shortcut. Pound resting on 1e-30 keeps the general loop running
// without changing a sample (p * x is far below half an ulp of x); pound snaps back to 0 one
// chunk before the knobs move. Both must leave the same samples and the same state behind.
TEST(DrumSlamEngine, RestShortcutMatchesTheGeneralLoopBeforeAndAfterTheKnobsMove)
{
    Controls whisper;
    whisper.pound = 1e-30f;
    Controls moved { 0.5f, 0.2f, 0.3f, -0.2f, { 0.4f, -0.3f, 0.2f, 0.1f, -0.4f, 0.3f }, 0.8f };
    const Stereo in = restSignal();
    // Falls inside the quieter bursts, so the moved knobs act on real signal and not on the
    // silence.
    const size_t moveAt = in.size() - 20000;
    // Mixed sizes, including a single sample, vary where chunk borders fall relative to the bursts
    // and the edge values.
    const int chunks[] = { 32, 17, 1, 64, 100, 31 };

    DrumSlamEngine shortcut, general;
    shortcut.prepare(makeSlam({}), kFs);
    general.prepare(makeSlam({}), kFs);
    general.setParameters(makeSlam(whisper));
    Stereo a = in, b = in;
    int phase = 0; // 0 resting, 1 the general loop's pound back on 0, 2 the knobs moved
    for (size_t start = 0, c = 0; start < in.size(); ++c)
    {
        const size_t count = std::min(size_t(chunks[c % std::size(chunks)]), in.size() - start);
        // Phase 1 is checked first, so the general engine runs one chunk with pound at 0 before
        // both move. That chunk clears the reduction its follower had built up; otherwise the two
        // would start the move from different gains.
        if (phase == 1)
        {
            shortcut.setParameters(makeSlam(moved));
            general.setParameters(makeSlam(moved));
            phase = 2;
        }
        else if (phase == 0 && start + count >= moveAt)
        {
            general.setParameters(makeSlam({}));
            phase = 1;
        }
        shortcut.process(a.left.data() + start, a.right.data() + start, int(count));
        general.process(b.left.data() + start, b.right.data() + start, int(count));
        // Earlier the meters may differ, since pound at 1e-30 still computes real reduction while
        // the resting engine has none.
        if (phase == 2)
        {
            ASSERT_EQ(shortcut.meterValueDb(), general.meterValueDb()) << start;
        }
        start += count;
    }
    // Comparing bits tells -0.0 from 0.0, which float equality would treat as the same; the edge
    // samples contain both.
    EXPECT_EQ(engine_test::bitsOf(a.left), engine_test::bitsOf(b.left));
    EXPECT_EQ(engine_test::bitsOf(a.right), engine_test::bitsOf(b.right));
    // The clip bent the loud bursts and the moved knobs changed the tail: both paths ran.
    const size_t loud = 24000;
    EXPECT_NE(engine_test::bitsOf(std::vector<float>(a.left.begin(), a.left.begin() + long(loud))),
              engine_test::bitsOf(std::vector<float>(in.left.begin(), in.left.begin() + long(loud))));
    EXPECT_NE(engine_test::bitsOf(tail(a.left, moveAt)), engine_test::bitsOf(tail(in.left, moveAt)));
}
} // namespace brm

namespace brm
{
// Below the knee's lower edge (-46 dBFS) the pound's target is exactly 0 and the engine skips the
// logarithm; the reference model always takes it. A tone gliding through the edge and back, then
// peaks on the floats around the edge itself, must give the same bits either way.
TEST(DrumSlamEngine, PoundBelowItsKneeGivesTheBitsOfTheLogarithm)
{
    Stereo in = engine_test::sineRampingInDb(48000, 220.0, kFs, -70.0, 60.0);
    const Stereo down = engine_test::sineRampingInDb(48000, 220.0, kFs, -10.0, -60.0);
    in.left.insert(in.left.end(), down.left.begin(), down.left.end());
    in.right.insert(in.right.end(), down.right.begin(), down.right.end());
    // The logarithm sees peak + 1e-9, so that offset is taken off to put the peak itself on the
    // knee's start, about 0.00501.
    const float edge = std::pow(10.0f, -46.0f / 20.0f) - 1e-9f;
    // Visits 81 neighbouring floats, 40 on either side of the edge, where rounding could make a
    // shortcut and the logarithm disagree.
    for (int step = -40; step <= 40; ++step)
    {
        float x = edge;
        for (int k = 0; k < std::abs(step); ++k)
            x = std::nextafter(x, step < 0 ? 0.0f : 1.0f);
        // One peak, then silence: the held peak decays through the edge sample by sample.
        for (int k = 0; k < 200; ++k)
        {
            in.left.push_back(k == 0 ? x : 0.0f);
            in.right.push_back(k == 0 ? -x : 0.0f);
        }
    }
    // The first set isolates pound; the second sends its result through crush and both shelves,
    // where a differing gain would spread into later samples.
    for (const Controls& c : { Controls { 0.5f }, Controls { 1.0f, 0.3f, 0.2f, -0.1f } })
    {
        DrumSlamEngine engine;
        engine.prepare(makeSlam(c), kFs);
        DrumSlamReference reference;
        reference.prepare(makeSlam(c), kFs);
        Stereo a = in, b = in;
        for (size_t start = 0; start < in.size(); start += 32)
        {
            const int n = int(std::min<size_t>(32, in.size() - start));
            engine.process(a.left.data() + start, a.right.data() + start, n);
            reference.process(b.left.data() + start, b.right.data() + start, n);
            // Checking the meter after each chunk stops at the first one that differs, before the
            // full buffers are compared.
            ASSERT_EQ(engine.meterValueDb(), reference.meterDb) << start;
        }
        EXPECT_EQ(engine_test::bitsOf(a.left), engine_test::bitsOf(b.left));
        EXPECT_EQ(engine_test::bitsOf(a.right), engine_test::bitsOf(b.right));
    }
}
} // namespace brm
