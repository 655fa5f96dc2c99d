/*
 * Checks a three-band attack and sustain processor against hand-worked gains, against its own
 * renders under other settings, and against a scalar restatement of the algorithm. Most tests
 * build a parameter record, prepare an engine with it, push a synthetic stereo signal through
 * process in small blocks and compare the samples or the meter reading. The reference class
 * follows the same path: prepare sets the targets and clears the states, setParameters moves the
 * targets, and process glides towards them while it splits, detects and applies gains. Both carry
 * state from block to block, so a parameter change has to reach engine and reference at the same
 * block boundary.
 */
#include "engines/MultibandEngine.h"
#include "support/EnginePanel.h"
#include "support/EngineTestSupport.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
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
using engine_test::settleOn;
constexpr double kFs = 48000.0;

// The six amounts are ordered as attack then sustain for low, mid and high, so band j uses entries
// 2j and 2j + 1, the same layout the reference model keeps in its target array. Solo 0 gives the
// full mix and 1 to 3 give a single band.
MultibandParams makeMultiband(std::array<float, 6> amounts, float lowHz = 200.0f, float highHz = 3000.0f, int speed = 1,
                              int solo = 0, float width = 1.0f)
{
    MultibandParams p;
    p.lowAttack = amounts[0];
    p.lowSustain = amounts[1];
    p.midAttack = amounts[2];
    p.midSustain = amounts[3];
    p.highAttack = amounts[4];
    p.highSustain = amounts[5];
    p.lowCrossoverHz = lowHz;
    p.highCrossoverHz = highHz;
    setChoice(p.speed, speed);
    setChoice(p.solo, solo);
    p.width = width;
    return p;
}

// Takes the record by value, so the caller's record stays usable as the unsoloed side of a
// comparison while only the solo choice differs.
MultibandParams withSolo(MultibandParams p, int solo)
{
    setChoice(p.solo, solo);
    return p;
}

constexpr std::array<float, 6> kNeutral {};
constexpr std::array<float, 6> kBusSnap { 0.25f, 0.0f, 0.4f, 0.0f, 0.2f, 0.0f };
constexpr std::array<float, 6> kMixed { 0.5f, -0.4f, -0.3f, 0.6f, 0.9f, -1.0f };

/** Runs one engine over a copy of the signal in 32-sample chunks, applying `change` at `changeAt`. */
Stereo render(MultibandEngine& engine, const Stereo& in, int changeAt = -1, const MultibandParams* change = nullptr)
{
    Stereo out = in;
    const int n = int(in.size());
    for (int start = 0; start < n; start += 32)
    {
        // The change is applied only when a chunk starts exactly at changeAt, so changeAt has to
        // be a multiple of 32: 3200 is hit by the chunk at 100 * 32, while 3210 would be skipped
        // without any sign of it. The default of -1 matches no chunk.
        if (change != nullptr && start == changeAt)
            engine.setParameters(*change);
        engine.process(&out.left[size_t(start)], &out.right[size_t(start)], std::min(32, n - start));
    }
    return out;
}

Stereo renderFresh(const MultibandParams& p, const Stereo& in, double fs = kFs)
{
    return engine_test::renderFresh<MultibandEngine>(p, in, fs);
}

//==============================================================================
// Reference model: the per-sample algorithm restated step by step, scalar, same precision.
// A refactoring oracle, not an independent check: it shares the engine's constants and
// primitives, so a constant changed in both still agrees. The hand-worked tables in this file
// pin the numbers themselves.
// It shares only the detector primitives (Hilbert pair, transient detector, fast conversions).
class MultibandReference
{
public:
    // The order matters. setParameters runs first and still sees the previous sample rate, so the
    // crossover targets and detector coefficients are worked out again once the new rate is
    // stored. It may also start a solo fade, which the end of this method cancels. The current
    // values are then copied from the targets, so the first block starts settled instead of
    // gliding in.
    void prepare(const MultibandParams& p, double fs)
    {
        setParameters(p);
        sampleRate = fs;
        // One-pole coefficients for time constants of 20 ms and 60 ms. At 48 kHz the amounts cover
        // 1 - exp(-1/960), about 0.00104 of the remaining distance per sample, and the crossovers
        // about 0.00035.
        amountCoefficient = 1.0 - std::exp(-1.0 / (fs * 0.02));
        crossoverCoefficient = 1.0 - std::exp(-1.0 / (fs * 0.06));
        crossoverTargets();
        for (int m = 0; m < 7; ++m)
            current[m] = target[m];
        lowX = lowXTarget;
        highX = highXTarget;
        const int fade = int(fs * 0.01);
        // The fade length is the truncated hundredth of the rate, 480 samples at 48 kHz and 220 at
        // 22.05 kHz. The lower bound of 1 keeps the division by the length in process defined.
        soloFadeLength = fade < 2 ? 1 : fade;
        detectorCoefficients();
        for (auto& s : splitterStates)
            s = {};
        hilbertL.reset();
        hilbertR.reset();
        for (auto& d : detectors)
            d.reset();
        for (float& g : bandGainDb)
            g = 0.0f;
        reportedGainDb = 0.0f;
        soloCurrent = soloPrevious = std::clamp(int(params.solo), 0, 3);
        soloFadeCounter = 0;
        splitterCoefficients();
    }

    void setParameters(const MultibandParams& p)
    {
        // Has to be read before params is overwritten, otherwise the comparison would find the new
        // speed on both sides and the detectors would keep their old coefficients.
        const bool speedChanged = p.speed != params.speed;
        params = p;
        const float amounts[7] = { p.lowAttack,  p.lowSustain,  p.midAttack, p.midSustain,
                                   p.highAttack, p.highSustain, p.width };
        for (int m = 0; m < 7; ++m)
            target[m] = amounts[m];
        crossoverTargets();
        const int s = std::clamp(int(p.solo), 0, 3);
        if (s != soloCurrent)
        {
            // While a fade is running the outgoing choice is kept and only the incoming one is
            // replaced. Going from the full mix to high and, 224 samples later, to mid leaves 256
            // on the counter, so soloPrevious stays at 0 and a full-length fade from the full mix
            // to mid begins. With no fade running, the choice in use becomes the outgoing one.
            if (soloFadeCounter < 1)
                soloPrevious = soloCurrent;
            soloFadeCounter = soloFadeLength;
            soloCurrent = s;
        }
        if (speedChanged)
            detectorCoefficients();
    }

    void process(float* left, float* right, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            const float inL = left[i], inR = right[i];
            float v[7];
            for (int m = 0; m < 7; ++m)
                v[m] = static_cast<float>(step(current[m], target[m], amountCoefficient));

            // Both crossovers glide together, and the filter coefficients follow on every
            // sixteenth gliding sample, because each update costs two exponentials and two
            // tangents. The extra update when both arrive is needed: without it a glide ending
            // between two multiples of 16 would leave the filters on the coefficients of an
            // earlier position for good. The counter is not reset between glides, so the grid of
            // 16 carries on from the last one.
            if (! exactlyEqual(lowX, lowXTarget) || ! exactlyEqual(highX, highXTarget))
            {
                step(lowX, lowXTarget, crossoverCoefficient);
                step(highX, highXTarget, crossoverCoefficient);
                ++crossoverCounter;
                if (crossoverCounter % 16 == 0 || (exactlyEqual(lowX, lowXTarget) && exactlyEqual(highX, highXTarget)))
                    splitterCoefficients();
            }

            // The guard flips its sign on every sample, so it feeds the filters a tiny signal
            // without an offset even during silence. It goes only into the Hilbert pairs and the
            // splitters. The full mix starts from the untouched input, whereas a soloed band
            // carries the guard.
            guard = -guard;
            const float xL = inL + guard, xR = inR + guard;
            const auto hl = hilbertL.process(xL);
            const auto hr = hilbertR.process(xR);

            float bandL[3], bandR[3], bandAL[3], bandBL[3], bandAR[3], bandBR[3];
            // Splitters 0 and 1 produce the bands that are heard. Splitters 2 to 5 split the two
            // Hilbert outputs of each channel with the same coefficients, so the detectors see the
            // envelope of exactly the band that the gain is applied to.
            split(0, xL, bandL);
            split(1, xR, bandR);
            split(2, hl.a, bandAL);
            split(3, hl.b, bandBL);
            split(4, hr.a, bandAR);
            split(5, hr.b, bandBR);

            float g[3];
            for (int j = 0; j < 3; ++j)
            {
                // Squaring and adding the two Hilbert outputs gives the squared envelope of a
                // channel, and the factor 0.5 averages left and right. Both channels therefore
                // share one gain per band and the stereo image does not shift. The 1e-30 keeps the
                // logarithm finite in silence, where the level then rests on the -120 dB floor.
                const float power = (bandAL[j] * bandAL[j] + bandBL[j] * bandBL[j] + bandAR[j] * bandAR[j]
                                     + bandBR[j] * bandBR[j])
                                        * 0.5f
                                    + 1e-30f;
                const float levelDb = std::max(powerToDb(power), -120.0f);
                const auto d = detectors[j].process(levelDb, tc[j]);
                const float alpha = v[2 * j], sigma = v[2 * j + 1];
                float sustainGain;
                if (sigma > 0.0f)
                {
                    // A sustain boost is faded in by a smoothstep over body levels from -90 to -70
                    // dB, so that it does not lift the noise floor. At -80 dB u is 0.5 and the
                    // weight 0.5 * 0.5 * (3 - 1) = 0.5; from -70 dB upwards it is 1. A cut takes
                    // the other branch and has no such fade.
                    const float u = std::clamp((d.bodyDb + 90.0f) / 20.0f, 0.0f, 1.0f);
                    sustainGain = u * u * (3.0f - 2.0f * u) * (sigma * 1.3f * d.sustainDb);
                }
                else
                    sustainGain = 2.0f * sigma * d.sustainDb;
                const float attackGain = 2.0f * alpha * d.transientDb;
                const float total = softLimitDb(sustainGain, 12.0f) + softLimitDb(attackGain, 7.5f);
                bandGainDb[j] = bandGainDb[j] + (total - bandGainDb[j]) * tc[j].gainGlide;
                // Within 1e-6 dB the gain takes the target itself, so a constant total is met
                // exactly instead of being approached without end.
                if (std::fabs(total - bandGainDb[j]) < 1e-6f)
                    bandGainDb[j] = total;
                g[j] = fastDbToGain(bandGainDb[j]);
            }

            float outL = output(soloCurrent, inL, bandL, g);
            float outR = output(soloCurrent, inR, bandR, g);
            if (soloFadeCounter > 0)
            {
                const float prevL = output(soloPrevious, inL, bandL, g);
                const float prevR = output(soloPrevious, inR, bandR, g);
                // The weight of the outgoing choice runs from length / length on the first sample
                // after a switch down to 1 / length on the last, so the first sample is still
                // entirely the old choice. Both outputs are built from the same bands and gains,
                // so only the selection is faded and the detectors are not disturbed.
                outL = outL + (prevL - outL) * (float(soloFadeCounter) / float(soloFadeLength));
                outR = outR + (prevR - outR) * (float(soloFadeCounter) / float(soloFadeLength));
                --soloFadeCounter;
            }

            const float w = v[6];
            engine_test::modelWidth(outL, outR, w);
            // The output is limited to a magnitude of 3.98, about 12 dB above full scale, or to
            // the input's own magnitude where that is larger. An input that is already louder than
            // the ceiling is therefore not clipped when the gains are at rest.
            const float mL = std::max(std::fabs(inL), 3.98f), mR = std::max(std::fabs(inR), 3.98f);
            left[i] = std::clamp(outL, -mL, mL);
            right[i] = std::clamp(outR, -mR, mR);
        }

        // A soloed band reports its own gain. Otherwise the band with the largest magnitude is
        // reported with its sign kept, so gains of -4, 3 and 2 dB give -4. The strict comparison
        // lets the lower band win a tie.
        if (soloCurrent > 0)
            reportedGainDb = bandGainDb[soloCurrent - 1];
        else
        {
            reportedGainDb = bandGainDb[0];
            for (int j = 1; j < 3; ++j)
                if (std::fabs(bandGainDb[j]) > std::fabs(reportedGainDb))
                    reportedGainDb = bandGainDb[j];
        }
        // Small states are cleared once per call, not per sample, so where the blocks end is part
        // of the result. The 1e-15 limit lies above the 1e-18 guard, which means that what the
        // guard alone leaves in the splitters is cleared as well.
        hilbertL.flushDenormals();
        hilbertR.flushDenormals();
        for (auto& s : splitterStates)
            for (float& z : s)
                if (std::fabs(z) < 1e-15f)
                    z = 0.0f;
    }

    float reportedGainDb = 0.0f;

private:
    // Moves current a fraction k towards target and lands on it exactly once the distance is at
    // most 1e-7, taken relative to targets above 1. The exact landing is what ends the crossover
    // updates in process. An amount going from 0 to 1 at 48 kHz gets there after about 960 *
    // ln(1e7), or 15500 samples, roughly a third of a second.
    static double step(double& current, double target, double k)
    {
        if (! exactlyEqual(current, target))
        {
            current = current + (target - current) * k;
            if (std::max(std::fabs(target), 1.0) * 1e-7 >= std::fabs(target - current))
                current = target;
        }
        return current;
    }

    void crossoverTargets()
    {
        // High is clamped first because low is bounded by it. The 30 Hz floor of high makes high /
        // 1.5 at least 20, so the range given to the second clamp is never reversed, which
        // std::clamp does not allow. The targets are kept as log2 of the frequency, so a glide
        // moves evenly in octaves.
        const float high = std::clamp(params.highCrossoverHz, 30.0f, 0.45f * float(sampleRate));
        const float low = std::clamp(params.lowCrossoverHz, 20.0f, high / 1.5f);
        lowXTarget = std::log2(double(low));
        highXTarget = std::log2(double(high));
    }

    void detectorCoefficients()
    {
        // Lengths in milliseconds and time scales for low, mid and high: the lower the band, the
        // slower its detector. These numbers reappear in the hand-worked sustain and attack tests
        // below, so they have to change together.
        const double lengths[3] = { 180.0, 140.0, 100.0 };
        const double scales[3] = { 1.2, 1.0, 0.7 };
        for (int j = 0; j < 3; ++j)
            tc[j] = makeTransientCoefficients(
                TransientTimes::forSpeed(TransientSpeed(std::clamp(int(params.speed), 0, 2))), scales[j], lengths[j],
                sampleRate);
    }

    void splitterCoefficients()
    {
        const double fs[2] = { std::exp2(lowX), std::exp2(highX) };
        for (int s = 0; s < 2; ++s)
        {
            // Bilinear first-order low-pass. The cap at 0.49 of the rate keeps the tangent away
            // from its pole at half the rate. For 200 Hz at 48 kHz e is about 0.0131, b0 about
            // 0.0129 and a1 about -0.974, which gives a gain of exactly 2 * b0 / (1 + a1) = 1 at 0
            // Hz.
            const double e = std::tan(3.14159265358979323846 * std::min(0.49 * sampleRate, fs[s]) / sampleRate);
            b0[s] = float(e / (e + 1.0));
            a1[s] = float((e - 1.0) / (e + 1.0));
        }
    }

    // Splitter `index`: states 0..2 are the low sections, 3..5 the mid sections.
    void split(int index, float x, float* bands)
    {
        auto& z = splitterStates[size_t(index)];
        auto section = [&](int k, int c, float in) {
            const float y = b0[c] * in + z[size_t(k)];
            z[size_t(k)] = b0[c] * in - a1[c] * y;
            return y;
        };
        const float p1 = section(0, 0, x);
        const float p2 = section(1, 0, p1);
        const float p3 = section(2, 0, p2);
        // With p as the response of one section, low is 3p^2 - 2p^3, which is 1 where p is 1. What
        // remains after subtraction is (1 - p)^2 (1 + 2p), so the rest falls off with second order
        // towards 0 Hz. Mid is cut out of that remainder in the same way, and high is whatever is
        // left, so the three bands add back to x up to float rounding.
        const float low = 3.0f * p2 - 2.0f * p3;
        const float r = x - low;
        const float q1 = section(3, 1, r);
        const float q2 = section(4, 1, q1);
        const float q3 = section(5, 1, q2);
        const float mid = 3.0f * q2 - 2.0f * q3;
        bands[0] = low;
        bands[1] = mid;
        bands[2] = r - mid;
    }

    static float output(int solo, float in, const float* band, const float* g)
    {
        // The full mix adds only the change each band makes to the input. With all gains at 1 the
        // added terms are zero and the input comes through without the rounding of a split and a
        // sum.
        if (solo == 0)
            return in + (g[0] - 1.0f) * band[0] + (g[1] - 1.0f) * band[1] + (g[2] - 1.0f) * band[2];
        return g[solo - 1] * band[solo - 1];
    }

    MultibandParams params;
    // setParameters uses this before prepare has stored the real rate, so it needs a starting
    // value large enough to keep the upper crossover limit above 30 Hz.
    double sampleRate = kFs;
    double amountCoefficient = 1.0, crossoverCoefficient = 1.0;
    // Entries 0 to 5 are the attack and sustain amounts in band order, and entry 6 is the width.
    double current[7] {}, target[7] {};
    double lowX = 0, highX = 0, lowXTarget = 0, highXTarget = 0;
    long crossoverCounter = 0;
    float b0[2] {}, a1[2] {};
    std::array<std::array<float, 6>, 6> splitterStates {};
    HilbertPair hilbertL, hilbertR;
    TransientDetector detectors[3];
    TransientCoefficients tc[3];
    float guard = 1e-18f;
    float bandGainDb[3] {};
    int soloCurrent = 0, soloPrevious = 0, soloFadeCounter = 0, soloFadeLength = 1;
};
} // namespace

//==============================================================================

TEST(MultibandEngine, SoloedBandsAddBackToTheInput)
{
    const Stereo in = drumBursts(24000, kFs, 6000);
    std::array<Stereo, 3> bands;
    for (int solo = 1; solo <= 3; ++solo)
        bands[size_t(solo - 1)] = renderFresh(makeMultiband(kNeutral, 200.0f, 3000.0f, 1, solo), in);
    for (size_t i = 0; i < in.size(); ++i)
    {
        // The bands carry the +-1e-18 detector guard; the rest is float rounding of the split.
        ASSERT_NEAR(bands[0].left[i] + bands[1].left[i] + bands[2].left[i], in.left[i], 1e-6f) << i;
        ASSERT_NEAR(bands[0].right[i] + bands[1].right[i] + bands[2].right[i], in.right[i], 1e-6f) << i;
    }
}

TEST(MultibandEngine, SoloedBandsHoldTheirOwnFrequencies)
{
    struct Case
    {
        double frequency;
        int solo;
    };
    for (const Case c : { Case { 30.0, 1 }, Case { 1000.0, 2 }, Case { 12000.0, 3 } })
    {
        const Stereo in = sine(24000, c.frequency, kFs, 0.5f);
        std::array<double, 3> bandRms {};
        for (int solo = 1; solo <= 3; ++solo)
        {
            const Stereo out = renderFresh(makeMultiband(kNeutral, 200.0f, 3000.0f, 1, solo), in);
            // The first quarter of a second is left out so that the filters' start-up does not
            // count towards the level.
            bandRms[size_t(solo - 1)] = rms(std::vector<float>(out.left.begin() + 12000, out.left.end()));
        }
        const double inRms = rms(std::vector<float>(in.left.begin() + 12000, in.left.end()));
        for (int solo = 1; solo <= 3; ++solo)
        {
            if (solo == c.solo)
                EXPECT_GT(bandRms[size_t(solo - 1)], 0.9 * inRms) << c.frequency;
            else
                EXPECT_LT(bandRms[size_t(solo - 1)], 0.35 * inRms) << c.frequency << " in band " << solo;
        }
    }
}

TEST(MultibandEngine, SoloChangeCrossfadesOverOneHundredthOfTheSampleRate)
{
    for (const double fs : { 22050.0, 44100.0, 48000.0, 96000.0 })
    {
        const auto fadeLength = size_t(std::trunc(0.01 * fs));
        const MultibandParams off = makeMultiband(kMixed);
        const MultibandParams high = withSolo(off, 3);
        const Stereo in = drumBursts(size_t(fs / 2), fs, size_t(fs / 8));
        const int switchAt = 32 * 100;

        // The detectors and band gains do not depend on the solo choice, so two uninterrupted
        // renders supply both ends of the crossfade. The switched render has to equal the first
        // before the switch, the second after the fade, and their weighted mix in between.
        const Stereo offOut = renderFresh(off, in, fs);
        const Stereo highOut = renderFresh(high, in, fs);
        MultibandEngine engine;
        engine.prepare(off, fs);
        const Stereo out = render(engine, in, switchAt, &high);

        for (size_t i = 0; i < in.size(); ++i)
        {
            const size_t s = size_t(switchAt);
            if (i < s)
            {
                ASSERT_EQ(out.left[i], offOut.left[i]) << fs << " at " << i;
                continue;
            }
            const size_t m = i - s;
            if (m >= fadeLength)
            {
                ASSERT_EQ(out.left[i], highOut.left[i]) << fs << " at " << i;
                continue;
            }
            const float fade = float(fadeLength - m) / float(fadeLength);
            ASSERT_NEAR(out.left[i], highOut.left[i] + (offOut.left[i] - highOut.left[i]) * fade, 1e-6f)
                << fs << " at " << i;
            ASSERT_NEAR(out.right[i], highOut.right[i] + (offOut.right[i] - highOut.right[i]) * fade, 1e-6f)
                << fs << " at " << i;
        }
        // The last faded sample still differs from the new choice.
        EXPECT_NE(out.left[size_t(switchAt) + fadeLength - 1], highOut.left[size_t(switchAt) + fadeLength - 1]) << fs;
    }
}

TEST(MultibandEngine, SoloChangeDuringAFadeFadesFromTheChoiceThatWasFadingOut)
{
    const MultibandParams off = makeMultiband(kBusSnap);
    const MultibandParams high = withSolo(off, 3);
    const MultibandParams mid = withSolo(off, 2);
    const Stereo in = drumBursts(24000, kFs, 6000);
    constexpr size_t kFadeLength = 480;
    // The second switch comes 224 samples into the 480-sample fade. The check below then expects a
    // whole new fade from the full mix to mid, with nothing of the high band in it, plus one more
    // block on mid alone.
    constexpr int kFirstSwitch = 32 * 100, kSecondSwitch = kFirstSwitch + 32 * 7; // mid-fade

    const Stereo offOut = renderFresh(off, in);
    const Stereo midOut = renderFresh(mid, in);
    MultibandEngine engine;
    engine.prepare(off, kFs);
    Stereo out = in;
    for (int start = 0; start < int(in.size()); start += 32)
    {
        if (start == kFirstSwitch)
            engine.setParameters(high);
        if (start == kSecondSwitch)
            engine.setParameters(mid);
        engine.process(&out.left[size_t(start)], &out.right[size_t(start)], 32);
    }
    for (size_t m = 0; m < kFadeLength + 32; ++m)
    {
        const size_t i = size_t(kSecondSwitch) + m;
        const float fade = m < kFadeLength ? float(kFadeLength - m) / float(kFadeLength) : 0.0f;
        ASSERT_NEAR(out.left[i], midOut.left[i] + (offOut.left[i] - midOut.left[i]) * fade, 1e-6f) << m;
    }
}

TEST(MultibandEngine, CrossoversAreClampedToTheirLegalRange)
{
    struct Case
    {
        float lowHz;
        float highHz;
        float clampedLowHz;
        float clampedHighHz;
    };
    const Case cases[] = {
        { 5000.0f, 3000.0f, 2000.0f, 3000.0f }, // low pulled down to high / 1.5
        { 5.0f, 3000.0f, 20.0f, 3000.0f },      // low at least 20 Hz
        { 200.0f, 30000.0f, 200.0f, 21600.0f }, // high at most 0.45 * fs
        { 10.0f, 10.0f, 20.0f, 30.0f },         // high at least 30 Hz
    };
    const Stereo in = drumBursts(9600, kFs, 2400);
    for (const Case& c : cases)
    {
        // Soloing low exposes the lower crossover, and soloing mid depends on both. Equality can
        // be exact because the legal pair and the out-of-range pair lead to the same clamped
        // targets.
        for (int solo : { 1, 2 })
        {
            const Stereo out = renderFresh(makeMultiband(kMixed, c.lowHz, c.highHz, 1, solo), in);
            const Stereo expected = renderFresh(makeMultiband(kMixed, c.clampedLowHz, c.clampedHighHz, 1, solo), in);
            EXPECT_EQ(out.left, expected.left) << c.lowHz << " / " << c.highHz << " solo " << solo;
        }
    }
}

TEST(MultibandEngine, MatchesTheReferenceModelOnDrumBursts)
{
    struct Case
    {
        MultibandParams first;
        MultibandParams second;
    };
    // The first case never changes, so it covers settled running. The others change speed, solo,
    // width and crossovers half-way. A two-octave crossover move such as 150 to 600 Hz needs about
    // 42000 samples to land in the reference, so the second half of that case is compared entirely
    // during the glide.
    const Case cases[] = {
        { makeMultiband(kBusSnap), makeMultiband(kBusSnap) },
        { makeMultiband(kMixed, 150.0f, 4000.0f, 0), makeMultiband(kMixed, 600.0f, 1500.0f, 2, 0, 1.6f) },
        { makeMultiband(kMixed, 200.0f, 3000.0f, 1, 2, 0.5f), makeMultiband(kBusSnap, 90.0f, 8000.0f, 0, 3) },
        { makeMultiband({ 1.0f, 1.0f, -1.0f, -1.0f, 1.0f, 1.0f }, 40.0f, 12000.0f, 2, 0),
          makeMultiband(kNeutral, 400.0f, 2000.0f, 2, 1) },
    };
    for (const Case& c : cases)
    {
        MultibandEngine engine;
        engine.prepare(c.first, kFs);
        MultibandReference reference;
        reference.prepare(c.first, kFs);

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

TEST(MultibandEngine, BandSustainOnASteadyDecayFollowsTheHandWorkedHoldMinusBodyLag)
{
    // Worked by hand: on a level falling at r dB/s each band's hold and body followers lag the
    // band level by r times their time constant, so S = r * (holdTau - bodyTau), with
    // holdTau = max(0.35 * L, 10 ms) and bodyTau = 15 ms (Medium) * s for the band's length L
    // and time scale s: low 180 ms / 1.2, mid 140 ms / 1.0, high 100 ms / 0.7. A cut gains
    // 2 * sustain * S, a boost 1.3 * sustain * S; the bands without amounts stay at 0 dB.
    constexpr double r = 60.0; // dB per second
    struct Case
    {
        const char* what;
        double hz;
        float low;
        float mid;
        float high;
        double expectedDb;
    };
    // The expected gains come to -5.4, -2.04, -2.94 and 2.652 dB. The formula contains no
    // limiting, so the amounts and the slope must stay small enough for softLimitDb to leave the
    // gain alone.
    const Case cases[] = {
        { "low cut at 80 Hz", 80.0, -1.0f, 0.0f, 0.0f, -2.0 * r * (0.063 - 0.018) },
        { "mid cut at 1 kHz", 1000.0, 0.0f, -0.5f, 0.0f, -0.5 * 2.0 * r * (0.049 - 0.015) },
        { "high cut at 10 kHz", 10000.0, 0.0f, 0.0f, -1.0f, -2.0 * r * (0.035 - 0.0105) },
        { "mid boost at 1 kHz", 1000.0, 0.0f, 1.0f, 0.0f, 1.3 * r * (0.049 - 0.015) },
    };
    for (const Case& c : cases)
    {
        MultibandParams p;
        p.lowSustain = c.low;
        p.midSustain = c.mid;
        p.highSustain = c.high;
        // After one second the holds have run out and the followers settled; the level is then
        // near -60 dB, far above the -70 dB boost fade.
        const auto settled = settleOn<MultibandEngine>(
            p, kFs, { .samples = 48000, .startDb = 0.0, .dbPerSecond = -r, .frequency = c.hz });
        // Discrete followers, Hilbert envelope, polynomial log: ~3e-4 dB.
        EXPECT_NEAR(settled.meterDb, c.expectedDb, 0.003) << c.what;
    }
}

TEST(MultibandEngine, BandAttackOnASteadyRiseFollowsTheHandWorkedSlowEnvelopeLag)
{
    // Worked by hand: on a level rising at r dB/s each band's slow envelope follows its fast
    // one, lagging it by r times the slow rise, 15 ms (Medium) * the band's time scale (low 1.2,
    // mid 1.0, high 0.7), so T = r * 15 ms * s. The band gains 2 * attack * T. The crossovers sit
    // at 1.5 and 6 kHz so that every tone is well inside the detector's quadrature band, where
    // the envelope has no ripple.
    constexpr double r = 60.0; // dB per second
    struct Case
    {
        const char* what;
        double hz;
        float low;
        float mid;
        float high;
        double expectedDb;
    };
    // These come to 2.16, -0.9 and 1.26 dB. The ramp starts at -80 dB and gains 60 dB in its one
    // second, so it ends near -20 dB, well short of full scale.
    const Case cases[] = {
        { "low boost at 500 Hz", 500.0, 1.0f, 0.0f, 0.0f, 2.0 * r * 0.015 * 1.2 },
        { "mid cut at 3 kHz", 3000.0, 0.0f, -0.5f, 0.0f, -0.5 * 2.0 * r * 0.015 },
        { "high boost at 12 kHz", 12000.0, 0.0f, 0.0f, 1.0f, 2.0 * r * 0.015 * 0.7 },
    };
    for (const Case& c : cases)
    {
        MultibandParams p;
        p.lowAttack = c.low;
        p.midAttack = c.mid;
        p.highAttack = c.high;
        p.lowCrossoverHz = 1500.0f;
        p.highCrossoverHz = 6000.0f;
        const auto settled = settleOn<MultibandEngine>(
            p, kFs, { .samples = 48000, .startDb = -80.0, .dbPerSecond = r, .frequency = c.hz });
        // Discrete envelopes, band split, Hilbert envelope, polynomial log: under 0.01 dB.
        EXPECT_NEAR(settled.meterDb, c.expectedDb, 0.01) << c.what;
    }
}
} // namespace brm

namespace brm
{
// With every amount at rest on 0 the engine hands the input back without the output pass. Amounts
// resting on 1e-30 keep that pass running without changing a sample (the band gains round to
// exactly 1), so both engines must give the same bits: through drum hits, -0 samples (which the
// pass turns into +0 next to a negative band) and silence, and after the knobs move.
TEST(MultibandEngine, InputPassedUnchangedAtRestMatchesTheOutputPass)
{
    Stereo in = drumBursts(48000, kFs, 6000, 0.9f);
    for (size_t i = 0; i < in.size(); i += 97)
        in.left[i] = -0.0f;
    for (size_t i = 50; i < in.size(); i += 89)
        in.right[i] = -0.0f;
    // The silent stretch is +0 on the left and -0 on the right, so both signs of zero are held
    // over many blocks in a row.
    in.left.insert(in.left.end(), 24000, 0.0f);
    in.right.insert(in.right.end(), 24000, -0.0f);
    const Stereo more = drumBursts(24000, kFs, 5000, 0.7f);
    in.left.insert(in.left.end(), more.left.begin(), more.left.end());
    in.right.insert(in.right.end(), more.right.begin(), more.right.end());
    const size_t moveAt = in.size() - 12000;
    const int chunks[] = { 32, 17, 1, 64, 100, 31 };

    std::array<float, 6> whisper;
    whisper.fill(1e-30f);
    MultibandEngine atRest, passRunning;
    atRest.prepare(makeMultiband(kNeutral), kFs);
    passRunning.prepare(makeMultiband(whisper), kFs);
    Stereo a = in, b = in;
    bool moved = false;
    for (size_t start = 0, c = 0; start < in.size(); ++c)
    {
        const size_t count = std::min(size_t(chunks[c % std::size(chunks)]), in.size() - start);
        // The knobs move at the first chunk starting at or after moveAt, and both engines share
        // that boundary. The chunk sizes repeat every 245 samples, so with moveAt at 84000 the
        // move happens at sample 84004.
        if (! moved && start >= moveAt)
        {
            atRest.setParameters(makeMultiband(kMixed));
            passRunning.setParameters(makeMultiband(kMixed));
            moved = true;
        }
        atRest.process(a.left.data() + start, a.right.data() + start, int(count));
        passRunning.process(b.left.data() + start, b.right.data() + start, int(count));
        start += count;
    }
    // Compared as bits because == treats -0 and +0 as equal and would hide the very difference
    // this test is after.
    EXPECT_EQ(engine_test::bitsOf(a.left), engine_test::bitsOf(b.left));
    EXPECT_EQ(engine_test::bitsOf(a.right), engine_test::bitsOf(b.right));
    EXPECT_EQ(atRest.meterValueDb(), passRunning.meterValueDb());
    // The pass did turn some -0 into +0 at rest, and the moved knobs changed the tail.
    EXPECT_NE(engine_test::bitsOf(std::vector<float>(a.left.begin(), a.left.begin() + 48000)),
              engine_test::bitsOf(std::vector<float>(in.left.begin(), in.left.begin() + 48000)));
    EXPECT_NE(engine_test::bitsOf(std::vector<float>(a.left.begin() + long(moveAt), a.left.end())),
              engine_test::bitsOf(std::vector<float>(in.left.begin() + long(moveAt), in.left.end())));
}
} // namespace brm
