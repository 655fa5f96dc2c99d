/*
 * Drives InputGate with synthetic signals and checks its state, its gain, the gain it publishes
 * per block and the frames it writes for the scope. A test prepares the gate for a sample rate,
 * hands it GateSettings through apply, then feeds it audio in blocks, or one sample at a time
 * where a state change must be timed. Some tests compare with values worked out by hand. Others
 * run ReferenceGate beside the gate on a copy of the signal and demand exact equality, so both
 * must do the same float operations in the same order.
 */
#include "dsp/InputGate.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace brm
{
namespace
{
constexpr double kFs = 48000.0;

/** The processor's arguments: hysteresis is max(threshold - close, 0). */
struct GateSettings
{
    // With these defaults the gate gets -43 - (-46) = 3 dB of hysteresis.
    float thresholdDb = -43.0f;
    float closeDb = -46.0f;
    float rangeDb = -40.0f;
    float attackMs = 1.0f;
    float holdMs = 50.0f;
    float releaseMs = 150.0f;
    float ratio = 8.0f;
    bool on = true;

    // A close level above the threshold would give a negative width: -40 - (-30) = -10, which
    // becomes 0, so the gate opens and closes at one level.
    float hysteresisDb() const { return std::max(thresholdDb - closeDb, 0.0f); }
};

// The gate takes a hysteresis width where the settings hold a close level, so the conversion
// happens here. The arguments are positional and nearly all floats: a swapped pair would compile
// without complaint.
void apply(InputGate& gate, const GateSettings& s)
{
    gate.setParameters(s.thresholdDb, s.hysteresisDb(), s.rangeDb, s.attackMs, s.holdMs, s.releaseMs, s.ratio, s.on);
}

/** Runs the gate in blocks as the processor does, setting the parameters before each block. */
void runBlocks(InputGate& gate, const GateSettings& s, test_signals::Stereo& x, int block = 512)
{
    const int n = int(x.size());
    // The last block may be short. Two seconds at 48 kHz are 96000 samples: 187 blocks of 512,
    // then one of 256.
    for (int start = 0; start < n; start += block)
    {
        apply(gate, s);
        gate.process(x.left.data() + start, x.right.data() + start, std::min(block, n - start));
    }
}

/** A sine whose RMS is levelDb. */
test_signals::Stereo toneAtRmsDb(size_t n, float levelDb)
{
    // A sine's peak is sqrt(2) times its RMS. For -43 dB the RMS is 0.00708, so the peak is about
    // 0.0100.
    const float amplitude = std::sqrt(2.0f) * std::pow(10.0f, levelDb / 20.0f);
    return test_signals::sine(n, 1000.0, kFs, amplitude);
}

/** A closing gate's float step stalls once (gain - floor) * k drops below half an ulp of the gain,
    a relative 2^-24 / k above the floor: about 4e-4 dB at release 150 ms, ratio 8, 48 kHz. */
constexpr float kFloorStallDb = 1e-3f;

// Needs a gain above zero, since log10(0) is minus infinity. The callers pass gains at unity or
// near a range floor.
float dbOf(float gain) { return 20.0f * std::log10(gain); }

//==============================================================================
// Independent model of the gate, written step by step from the algorithm.
struct ReferenceGate
{
    enum
    {
        Closed,
        Attack,
        Open,
        Hold,
        Release
    };
    // set derives the coefficients and the hold length from this rate, so a test at another rate
    // must assign it before calling set.
    double fs = 48000.0;
    bool on = false;
    float openLevel = 0, closeLevel = 0, floorGain = 0, ratioFactor = 0;
    float detectorCoeff = 0, attackCoeff = 0, releaseCoeff = 0;
    int holdSamples = 1;
    // The model starts as a freshly prepared gate does: open at unity gain with an empty detector.
    // Starting closed would make the first samples differ from the gate's.
    float msL = 0, msR = 0, gain = 1;
    int holdCounter = 0, state = Open;
    float publishedDb = 0, publishedGain = 1;
    std::vector<GateScopeFrame> frames;
    // The frame being collected lives across process calls, because 128 samples need not line up
    // with a block. The extremes start at zero, so a frame's minimum is never above 0 and its
    // maximum never below 0.
    float inMin = 0, inMax = 0, outMin = 0, outMax = 0, dbSum = 0;
    int count = 0;

    // Share of the remaining distance covered per sample. 10 ms at 48 kHz is 480 samples, giving 1
    // - exp(-1/480), about 0.00208. The arithmetic is double and rounds to float once at the end;
    // rounding earlier could change the last bit and break the exact comparisons.
    static float coeff(double ms, double fs) { return float(1.0 - std::exp(-1.0 / (ms * 0.001 * fs))); }

    void set(const GateSettings& s)
    {
        on = s.on;
        const float thr = std::min(std::max(s.thresholdDb, -80.0f), 0.0f);
        openLevel = std::pow(10.0f, thr / 20.0f);
        // The width is limited first, then the resulting level. A threshold of 6 dB with a close
        // level of -200 dB gives threshold 0, width 206 cut to 80, and a close level of -80 dB.
        const float hyst = std::min(std::max(s.hysteresisDb(), 0.0f), 80.0f);
        closeLevel = std::pow(10.0f, std::min(std::max(thr - hyst, -80.0f), 0.0f) / 20.0f);
        floorGain = std::pow(10.0f, std::min(std::max(s.rangeDb, -80.0f), 0.0f) / 20.0f);
        // Runs from 0 at ratio 1 towards 1 for large ratios; ratio 8 gives 0.875. Ratios below 1
        // count as 1, which keeps the factor from going negative and slowing the release.
        ratioFactor = 1.0f - 1.0f / std::max(s.ratio, 1.0f);
        detectorCoeff = coeff(10.0, fs);
        // The lower limits also keep the time constant off zero, where coeff would divide by zero.
        attackCoeff = coeff(std::min(std::max(s.attackMs, 0.1f), 50.0f), fs);
        releaseCoeff = coeff(std::min(std::max(s.releaseMs, 10.0f), 2000.0f), fs);
        // At least one sample, even for 0 ms. 50 ms at 48 kHz gives 2400 samples, and 900 ms is
        // cut to 500 ms, or 24000 samples.
        holdSamples = std::max(1, int(std::lround(std::min(std::max(s.holdMs, 0.0f), 500.0f) * 0.001 * fs)));
    }

    void scope(float in, float out, float db)
    {
        // The running value must stay the first argument. std::min and std::max return the first
        // one when neither compares smaller, so a NaN sample leaves the extremes alone and a -0
        // does not replace a stored +0. Swapping the arguments would change the frame's bits.
        inMin = std::min(inMin, in);
        inMax = std::max(inMax, in);
        outMin = std::min(outMin, out);
        outMax = std::max(outMax, out);
        dbSum += db;
        if (++count == 128)
        {
            // The gain is averaged in dB, not as a linear factor, while the four signal values are
            // true extremes.
            frames.push_back({ inMin, inMax, outMin, outMax, dbSum / 128.0f });
            inMin = inMax = outMin = outMax = dbSum = 0.0f;
            count = 0;
        }
    }

    void process(float* l, float* r, int n)
    {
        // An off gate touches neither the audio nor the detector, gain, state and hold counter.
        // They stand still, and the next block with the gate on goes on from them. The scope keeps
        // running with equal input and output.
        if (! on)
        {
            publishedDb = 0.0f;
            publishedGain = 1.0f;
            for (int i = 0; i < n; ++i)
            {
                const float m = (l[i] + r[i]) / 2.0f;
                scope(m, m, 0.0f);
            }
            return;
        }
        // Collects the lowest gain of the block, which is what gets published, so a short dip
        // shows even if the gate has reopened by the block's end.
        float lowest = 1.0f;
        for (int i = 0; i < n; ++i)
        {
            // Both inputs are copied before the outputs overwrite them in place, as the scope
            // needs the ungated values further down.
            const float L = l[i], R = r[i];
            msL = msL + (L * L - msL) * detectorCoeff;
            msR = msR + (R * R - msR) * detectorCoeff;
            // The louder channel drives a single gain for both, so the stereo image does not
            // shift. The small offset keeps the root's argument above zero: silence reads as 1e-9,
            // far below the lowest possible close level of 1e-4.
            const float level = std::sqrt(std::max(msL, msR) + 1e-18f);
            // The state moves before the gain does, so a sample that crosses a level is already
            // shaped by the new state.
            if (state == Closed || state == Release)
            {
                if (level >= openLevel)
                {
                    // Reopening from Release leaves the gain where it is, so the attack continues
                    // from there without a jump.
                    state = Attack;
                    holdCounter = 0;
                }
            }
            else if (state == Attack || state == Open)
            {
                // The gain approaches 1 ever more slowly, so the attack is declared finished at
                // 0.9999 and the rest is a jump to exactly 1.
                if (state == Attack && gain >= 0.9999f)
                {
                    gain = 1.0f;
                    state = Open;
                }
                // Tested in Attack as well as in Open, so a hit that ends early sends a half-open
                // gate straight to Hold. It also runs on the very sample that has just become
                // Open.
                if (level < closeLevel)
                {
                    state = Hold;
                    // The countdown begins on the next sample and Release comes one sample after
                    // it reaches 0. With a count of 1: sample 0 enters Hold, sample 1 counts to 0,
                    // sample 2 is Release.
                    holdCounter = holdSamples;
                }
            }
            else if (state == Hold)
            {
                // Within the hysteresis band the countdown goes on; the level has to reach the
                // opening level again to cancel it. A gate held during its attack then becomes
                // Open with the gain still below 1, and it keeps rising at the attack rate.
                if (level >= openLevel)
                {
                    state = Open;
                    holdCounter = 0;
                }
                else if (holdCounter > 0)
                    holdCounter = holdCounter - 1;
                else
                    state = Release;
            }
            float target, k;
            if (state == Closed || state == Release)
            {
                target = floorGain;
                // Ratio 1 leaves the release rate as set and ratio 8 multiplies it by 6.25. The
                // cap keeps the step below the full distance, so a short release at a low sample
                // rate cannot overshoot the floor.
                k = std::min((1.0f + 6.0f * ratioFactor) * releaseCoeff, 0.999f);
            }
            else
            {
                // Hold shares this branch, so the gain stays up, or goes on rising, until Release
                // begins.
                target = 1.0f;
                k = attackCoeff;
            }
            gain = gain + (target - gain) * k;
            if (gain < floorGain)
                gain = floorGain;
            else
                gain = std::min(gain, 1.0f);
            // The distance is absolute. With a floor of 1e-4 the gate counts as Closed from a gain
            // of about 0.0011, near -59 dB. Closed uses the same target and rate as Release, so
            // the gain keeps gliding down afterwards.
            if (state == Release && std::fabs(gain - target) < 0.001f)
                state = Closed;
            const float m = (L + R) / 2.0f;
            // The scope gets the average of both channels, before and after the gain. Limiting the
            // gain to 1e-4 keeps the dB value at or above about -80.
            scope(m, m * gain, std::max(20.0f * std::log10(std::max(gain, 1e-4f)), -100.0f));
            l[i] = L * gain;
            r[i] = R * gain;
            lowest = std::min(lowest, gain);
        }
        publishedDb = lowest > 0.0f ? std::max(20.0f * std::log10(lowest), -100.0f) : -100.0f;
        publishedGain = lowest;
    }
};

// These comparisons are exact but treat -0 and +0 as equal. A test that cares about the sign of
// zero has to compare bit patterns instead.
void expectFrameEq(const GateScopeFrame& a, const GateScopeFrame& b, int index)
{
    EXPECT_EQ(a.inputMin, b.inputMin) << index;
    EXPECT_EQ(a.inputMax, b.inputMax) << index;
    EXPECT_EQ(a.outputMin, b.outputMin) << index;
    EXPECT_EQ(a.outputMax, b.outputMax) << index;
    EXPECT_EQ(a.gainDb, b.gainDb) << index;
}

/** Puts the gate into Closed at the range floor with silence. */
void closeWithSilence(InputGate& gate, const GateSettings& s)
{
    // Two seconds leave ample time for the hold and for the gain to stall at its floor with the
    // default times: 150 ms at ratio 8 closes with a time constant of about 24 ms.
    auto silence = test_signals::silence(size_t(kFs * 2));
    runBlocks(gate, s, silence);
    // A failed assertion returns from this helper only, and the calling test goes on with a gate
    // that is not closed.
    ASSERT_EQ(gate.state, GateState::Closed);
}
} // namespace

TEST(InputGate, OffIsBitExactPassThroughWithUnityGainAndLiveScope)
{
    GateSettings s;
    s.on = false;
    s.thresholdDb = -10.0f; // would gate most of the signal if on
    s.rangeDb = -80.0f;
    InputGate gate;
    gate.prepare(kFs);
    auto x = test_signals::drumBursts(size_t(kFs), kFs, 12000);
    const auto input = x;
    // Blocks of 100 do not divide into frames of 128, so frames have to be carried over from block
    // to block.
    runBlocks(gate, s, x, 100);

    EXPECT_EQ(x.left, input.left);
    EXPECT_EQ(x.right, input.right);
    EXPECT_EQ(gate.gateGain.load(), 1.0f);
    EXPECT_EQ(gate.gateGainDb.load(), 0.0f);
    EXPECT_EQ(gate.state, GateState::Open); // stands still while off
    EXPECT_EQ(gate.gain, 1.0f);

    // One second gives 48000 / 128 = 375 frames, fewer than the history holds, so frame f still
    // sits at index f.
    const int frames = int(input.size()) / 128;
    EXPECT_EQ(gate.scopeWriteIndex.load(), frames);
    for (int f = 0; f < frames; ++f)
    {
        // Starting from zero follows the gate's own rule that a frame's range includes zero.
        float lo = 0.0f, hi = 0.0f;
        for (size_t i = size_t(f) * 128; i < size_t(f + 1) * 128; ++i)
        {
            const float m = (input.left[i] + input.right[i]) * 0.5f;
            lo = std::min(lo, m);
            hi = std::max(hi, m);
        }
        expectFrameEq(gate.scopeHistory[size_t(f)], { lo, hi, lo, hi, 0.0f }, f);
    }
}

TEST(InputGate, HysteresisBandKeepsBothAnOpenAndAClosedGate)
{
    // Defaults of the panel: open at -40 dB, close at -46 dB; the tone sits at -43 dB RMS.
    GateSettings s;
    s.thresholdDb = -40.0f;
    s.closeDb = -46.0f;
    struct Case
    {
        bool startOpen;
    };
    // The same tone is played to an open and to a closed gate. A gate with a single switching
    // level could not keep both states.
    for (const Case c : { Case { true }, Case { false } })
    {
        InputGate gate;
        gate.prepare(kFs);
        if (c.startOpen)
        {
            auto loud = toneAtRmsDb(size_t(kFs / 2), -30.0f);
            runBlocks(gate, s, loud);
            ASSERT_EQ(gate.state, GateState::Open);
        }
        else
            closeWithSilence(gate, s);

        auto tone = toneAtRmsDb(size_t(kFs), -43.0f);
        const float gainBefore = gate.gain; // 1 when open; the floor (within the stall) when closed
        const int n = int(tone.size());
        for (int start = 0; start < n; start += 512)
        {
            apply(gate, s);
            gate.process(tone.left.data() + start, tone.right.data() + start, std::min(512, n - start));
            // Exact equality works for both starts: an open gate has snapped to 1, and a closed
            // one has stalled, so another step no longer changes the float. Even a brief change of
            // state would move the gain.
            ASSERT_EQ(gate.gain, gainBefore) << (c.startOpen ? "open" : "closed") << " at " << start;
        }
        EXPECT_NEAR(dbOf(gainBefore), c.startOpen ? 0.0f : -40.0f, kFloorStallDb);
        EXPECT_EQ(gate.state, c.startOpen ? GateState::Open : GateState::Closed);
    }
}

TEST(InputGate, CloseLevelAboveThresholdClosesAtTheThreshold)
{
    // Open on a -35 dB tone, then drop to -42 dB: below the -40 dB threshold, above a -46 dB close level.
    GateSettings closeAbove;
    closeAbove.closeDb = -30.0f;
    closeAbove.thresholdDb = -40.0f;
    struct Case
    {
        const char* what;
        float hysteresisDb;
        bool closes;
    };
    // The first case is the control: with 6 dB of hysteresis the -42 dB tone lies above the close
    // level, so the gate stays open. In the other two the width ends up as 0 and the same tone
    // closes it.
    const Case cases[] = {
        { "close at -46 dB", 6.0f, false },
        { "close at -30 dB, above the threshold", closeAbove.hysteresisDb(), true },
        { "negative hysteresis handed in", -10.0f, true },
    };
    for (const Case& c : cases)
    {
        InputGate gate;
        gate.prepare(kFs);
        auto runTone = [&gate, &c](float levelDb) {
            auto tone = toneAtRmsDb(size_t(kFs / 2), levelDb);
            // Half a second is 24000 samples, exactly 48 blocks of 500, so no short last block has
            // to be handled.
            for (size_t start = 0; start < tone.size(); start += 500)
            {
                gate.setParameters(-40.0f, c.hysteresisDb, -40.0f, 1.0f, 10.0f, 150.0f, 8.0f, true);
                gate.process(tone.left.data() + start, tone.right.data() + start, 500);
            }
        };
        runTone(-35.0f);
        ASSERT_EQ(gate.state, GateState::Open) << c.what;
        runTone(-42.0f);
        EXPECT_EQ(gate.state, c.closes ? GateState::Closed : GateState::Open) << c.what;
        if (c.closes)
        {
            // With zero width both levels come from the same dB value, so they agree to the bit.
            EXPECT_EQ(gate.closeLevel, gate.openLevel) << c.what;
        }
    }
}

TEST(InputGate, RangeMinus80PublishesMinus80Db)
{
    GateSettings s;
    s.rangeDb = -80.0f;
    InputGate gate;
    gate.prepare(kFs);
    closeWithSilence(gate, s);
    // The tolerance of 1e-8 is a relative 1e-4, or about 9e-4 dB, in line with the dB tolerance
    // used next.
    EXPECT_NEAR(gate.gateGain.load(), 1e-4f, 1e-4f * 1e-4f); // within the stall above the floor
    EXPECT_NEAR(gate.gateGainDb.load(), -80.0f, kFloorStallDb);
    float lowestFrameDb = 0.0f;
    // Two seconds fill 750 frames, so the write index has not wrapped and also serves as the frame
    // count.
    for (int f = 0; f < gate.scopeWriteIndex.load(); ++f)
        lowestFrameDb = std::min(lowestFrameDb, gate.scopeHistory[size_t(f)].gainDb);
    EXPECT_NEAR(lowestFrameDb, -80.0f, kFloorStallDb);
    EXPECT_GE(lowestFrameDb, -80.0f - 1e-5f); // mean of 128 values at or above the floor
}

TEST(InputGate, ReleaseFollowsHoldAfterHoldSamplesPlusOne)
{
    // Hold 0 ms still holds one sample: Hold, one countdown sample, then Release.
    struct Case
    {
        float holdMs;
        int releaseAfterHold;
    };
    // The hold lengths are 1, 48 and 480 samples, and Release follows one sample after each has
    // been counted down: 2, 49 and 481.
    for (const Case c : { Case { 0.0f, 2 }, Case { 1.0f, 49 }, Case { 10.0f, 481 } })
    {
        GateSettings s;
        s.holdMs = c.holdMs;
        InputGate gate;
        gate.prepare(kFs);
        apply(gate, s);
        // An open gate meets silence: the level is already below the close level on the first sample.
        int holdAt = -1, releaseAt = -1;
        // Blocks of one sample expose the state after each sample. The limit of 2000 lies well
        // above the longest case and ends the loop if Release never comes.
        for (int i = 0; i < 2000 && releaseAt < 0; ++i)
        {
            float l = 0.0f, r = 0.0f;
            gate.process(&l, &r, 1);
            if (gate.state == GateState::Hold && holdAt < 0)
                holdAt = i;
            if (gate.state == GateState::Release)
                releaseAt = i;
        }
        EXPECT_EQ(holdAt, 0) << c.holdMs;
        EXPECT_EQ(releaseAt - holdAt, c.releaseAfterHold) << c.holdMs;
    }
}

TEST(InputGate, OpeningGateStartsItsHoldWhenTheLevelFallsDuringTheAttack)
{
    GateSettings s;
    s.thresholdDb = -30.0f;
    s.closeDb = -33.0f;
    s.rangeDb = -60.0f;
    s.attackMs = 50.0f; // takes far longer to reach 0.9999 than the hit lasts
    s.holdMs = 20.0f;
    InputGate gate;
    gate.prepare(kFs);
    closeWithSilence(gate, s);
    // The spacing of 48000 samples exceeds the 12000 generated, so a single hit is played. Closing
    // from a floor of 0.001, the attack would need about 9.2 time constants, 460 ms, to reach
    // 0.9999.
    auto hit = test_signals::drumBursts(size_t(kFs / 4), kFs, size_t(kFs), 0.8f, 2.0);
    bool sawAttack = false;
    // Attack stands for "not left yet" here, so the first exit is recorded and later passes
    // through Attack do not overwrite it.
    GateState afterAttack = GateState::Attack;
    float gainAtHold = 0.0f;
    for (size_t i = 0; i < hit.size(); ++i)
    {
        const GateState before = gate.state;
        gate.process(&hit.left[i], &hit.right[i], 1);
        if (before == GateState::Attack && gate.state != GateState::Attack && afterAttack == GateState::Attack)
        {
            afterAttack = gate.state;
            gainAtHold = gate.gain;
        }
        sawAttack = sawAttack || gate.state == GateState::Attack;
    }
    EXPECT_TRUE(sawAttack);
    EXPECT_EQ(afterAttack, GateState::Hold);
    // A gain well below 0.9999 shows that the hold began partway up and not after a finished
    // attack.
    EXPECT_LT(gainAtHold, 0.9f);
}

TEST(InputGate, RatioSpeedsUpTheReleaseBy1Plus6TimesRatioFactor)
{
    struct Case
    {
        double fs;
        float releaseMs;
        float ratio;
    };
    // The last case has a release of one sample at 100 Hz: 0.632 times 6.7 is about 4.2, so the
    // cap of 0.999 applies.
    const Case cases[] = {
        { 48000.0, 200.0f, 1.0f },  // factor 1
        { 48000.0, 200.0f, 20.0f }, // factor 6.7
        { 44100.0, 50.0f, 4.0f },   // factor 5.5
        { 100.0, 10.0f, 20.0f },    // capped at 0.999
    };
    for (const Case& c : cases)
    {
        GateSettings s;
        s.holdMs = 0.0f;
        s.rangeDb = -80.0f;
        s.releaseMs = c.releaseMs;
        s.ratio = c.ratio;
        InputGate gate;
        gate.prepare(c.fs);
        apply(gate, s);
        float l = 0.0f, r = 0.0f;
        for (int i = 0; i < 3; ++i) // Hold, countdown, then the first closing step from gain 1
            gate.process(&l, &r, 1);
        // The capped step lands within 0.001 of the floor at once, so that gate is already Closed.
        ASSERT_TRUE(gate.state == GateState::Release || gate.state == GateState::Closed);

        const double floorGain = 1e-4;
        // From gain 1 the first step gives 1 - (1 - floor) * k. Solving for k recovers the
        // coefficient from the gain alone.
        const double measured = (1.0 - double(gate.gain)) / (1.0 - floorGain);
        const double releaseCoeff = 1.0 - std::exp(-1.0 / (c.releaseMs * 0.001 * c.fs));
        const double ratioFactor = 1.0 - 1.0 / c.ratio;
        const double expected = std::min((1.0 + 6.0 * ratioFactor) * releaseCoeff, 0.999);
        // One float step from gain 1: 1 - gain carries about 6e-8 absolute rounding.
        EXPECT_NEAR(measured, expected, 1e-7 + 1e-5 * expected) << c.fs << " " << c.releaseMs << " " << c.ratio;
    }
}

TEST(InputGate, WritesAFrameEvery128SamplesAcross100SampleBlocks)
{
    GateSettings s;
    s.thresholdDb = -20.0f;
    s.rangeDb = -30.0f;
    InputGate gate;
    gate.prepare(kFs);
    ReferenceGate ref;
    ref.set(s);
    auto x = test_signals::drumBursts(2000, kFs, 700);
    auto y = x;
    for (int start = 0, block = 0; start < 2000; start += 100, ++block)
    {
        apply(gate, s);
        gate.process(x.left.data() + start, x.right.data() + start, 100);
        ref.process(y.left.data() + start, y.right.data() + start, 100);
        // The index counts finished frames: 0 after 100 samples, 1 after 200, 2 after 300 and 3
        // after 400.
        EXPECT_EQ(gate.scopeWriteIndex.load(), (start + 100) / 128) << "after block " << block;
    }
    // 2000 samples make 15 frames; the remaining 80 stay in the unfinished one and must not
    // appear.
    ASSERT_EQ(ref.frames.size(), size_t(2000 / 128));
    for (size_t f = 0; f < ref.frames.size(); ++f)
        expectFrameEq(gate.scopeHistory[f], ref.frames[f], int(f));
}

TEST(InputGate, ScopeIndexWrapsAfter2048Frames)
{
    GateSettings s;
    s.on = false;
    InputGate gate;
    gate.prepare(kFs);
    // 2049 full frames go one past the end of the history, so frame 0 is written twice and the
    // index ends at 1. The five extra samples leave a frame unfinished, which prepare must discard
    // as well.
    auto x = test_signals::sine(2049 * 128 + 5, 440.0, kFs, 0.5f);
    runBlocks(gate, s, x);
    EXPECT_EQ(gate.scopeWriteIndex.load(), 1);
    gate.prepare(kFs);
    EXPECT_EQ(gate.scopeWriteIndex.load(), 0);
    EXPECT_EQ(gate.scopeHistory[0].inputMax, 0.0f);
}

TEST(InputGate, MonoBufferDetectsAndScopesChannelZeroForBothSides)
{
    GateSettings s;
    s.thresholdDb = -25.0f;
    s.closeDb = -28.0f;
    s.rangeDb = -60.0f;
    s.holdMs = 5.0f;
    auto drum = test_signals::drumBursts(size_t(kFs), kFs, 24000);
    std::vector<float> mono = drum.left;
    test_signals::Stereo stereo(drum.size());
    // Equal channels give the stereo gate the same detector level and the same average as the mono
    // one, so their results can be compared exactly.
    stereo.left = stereo.right = drum.left;

    InputGate monoGate, stereoGate;
    monoGate.prepare(kFs);
    stereoGate.prepare(kFs);
    // Guards against an empty success: two gates that never closed would agree as well.
    float lowestGain = 1.0f;
    for (size_t start = 0; start < mono.size(); start += 480)
    {
        apply(monoGate, s);
        apply(stereoGate, s);
        monoGate.process(mono.data() + start, nullptr, 480);
        stereoGate.process(stereo.left.data() + start, stereo.right.data() + start, 480);
        ASSERT_EQ(monoGate.gateGain.load(), stereoGate.gateGain.load()) << start;
        ASSERT_EQ(monoGate.gateGainDb.load(), stereoGate.gateGainDb.load()) << start;
        lowestGain = std::min(lowestGain, monoGate.gateGain.load());
    }
    EXPECT_EQ(mono, stereo.left);
    EXPECT_LT(lowestGain, 0.01f); // the gate did close between the hits
    ASSERT_EQ(monoGate.scopeWriteIndex.load(), stereoGate.scopeWriteIndex.load());
    for (int f = 0; f < monoGate.scopeWriteIndex.load(); ++f)
        expectFrameEq(monoGate.scopeHistory[size_t(f)], stereoGate.scopeHistory[size_t(f)], f);
}

TEST(InputGate, EmptyBlockWithTheGateOnPublishesNothing)
{
    GateSettings s;
    InputGate gate;
    gate.prepare(kFs);
    closeWithSilence(gate, s);
    // A closed gate makes a stray publication visible, since a minimum over no samples would
    // probably stay at its starting value of unity, 0 dB, and not at -40 dB.
    const float publishedDb = gate.gateGainDb.load();
    apply(gate, s);
    // A block of no samples may come with null pointers. The second call has a valid left channel
    // and a null right one, the form used for mono.
    gate.process(nullptr, nullptr, 0);
    float l = 0.0f;
    gate.process(&l, nullptr, 0);
    EXPECT_EQ(gate.gateGainDb.load(), publishedDb);
    EXPECT_NEAR(publishedDb, -40.0f, kFloorStallDb);
}

TEST(InputGate, MatchesReferenceModelSampleBySample)
{
    GateSettings defaults;
    GateSettings fast;
    fast.thresholdDb = -30.0f;
    fast.closeDb = -40.0f;
    fast.rangeDb = -80.0f;
    fast.attackMs = 0.1f;
    fast.holdMs = 0.0f;
    fast.releaseMs = 10.0f;
    fast.ratio = 20.0f;
    // The close level lies above the threshold, so this case also runs with zero hysteresis, and
    // ratio 1 leaves the release unaccelerated.
    GateSettings slow;
    slow.thresholdDb = -60.0f;
    slow.closeDb = -20.0f;
    slow.rangeDb = -12.0f;
    slow.attackMs = 50.0f;
    slow.holdMs = 500.0f;
    slow.releaseMs = 2000.0f;
    slow.ratio = 1.0f;
    // After the limits this is threshold 0 dB, close -80 dB, attack 0.1 ms, hold 500 ms, release
    // 10 ms and ratio 1. The range becomes 0 dB, so the floor is unity and the gate cannot
    // attenuate.
    GateSettings extreme; // beyond the clamps
    extreme.thresholdDb = 6.0f;
    extreme.closeDb = -200.0f;
    extreme.rangeDb = 10.0f;
    extreme.attackMs = 0.0f;
    extreme.holdMs = 900.0f;
    extreme.releaseMs = 1.0f;
    extreme.ratio = 0.5f;

    GateSettings slowAttack; // short hits end while the gate is still opening
    slowAttack.thresholdDb = -30.0f;
    slowAttack.closeDb = -33.0f;
    slowAttack.rangeDb = -60.0f;
    slowAttack.attackMs = 50.0f;
    slowAttack.holdMs = 20.0f;
    slowAttack.releaseMs = 100.0f;

    struct Case
    {
        const char* name;
        double fs;
        GateSettings settings;
        int block;
        double decayMs;
    };
    const Case cases[] = {
        { "defaults", 48000.0, defaults, 512, 40.0 },
        { "fast", 44100.0, fast, 100, 40.0 },
        { "slow", 96000.0, slow, 333, 40.0 },
        { "extreme", 48000.0, extreme, 64, 40.0 },
        { "slow attack, short hits", 48000.0, slowAttack, 256, 2.0 },
    };
    for (const Case& c : cases)
    {
        InputGate gate;
        gate.prepare(c.fs);
        ReferenceGate ref;
        ref.fs = c.fs;
        auto x = test_signals::drumBursts(size_t(c.fs * 1.5), c.fs, size_t(c.fs / 3), 0.8f, c.decayMs);
        auto y = x;
        const int n = int(x.size());
        for (int start = 0, block = 0; start < n; start += c.block, ++block)
        {
            GateSettings s = c.settings;
            // Block 39, 79 and so on run with the gate off, which checks that its detector, gain
            // and state resume where they stood.
            s.on = block % 40 != 39; // switch the gate off now and then
            ref.set(s);
            apply(gate, s);
            const int count = std::min(c.block, n - start);
            gate.process(x.left.data() + start, x.right.data() + start, count);
            ref.process(y.left.data() + start, y.right.data() + start, count);
            // Published values are overwritten by the next block, so they are compared at once;
            // the audio can wait until the whole signal is done.
            ASSERT_EQ(gate.gateGain.load(), ref.publishedGain) << c.name << " block " << block;
            ASSERT_EQ(gate.gateGainDb.load(), ref.publishedDb) << c.name << " block " << block;
        }
        // Same single-precision steps in the same order: the results agree exactly.
        for (int i = 0; i < n; ++i)
        {
            ASSERT_EQ(x.left[size_t(i)], y.left[size_t(i)]) << c.name << " at " << i;
            ASSERT_EQ(x.right[size_t(i)], y.right[size_t(i)]) << c.name << " at " << i;
        }
        // The longest case is 1.5 s at 96 kHz, or 1125 frames, so nothing has been overwritten and
        // the frames can be compared by index.
        ASSERT_EQ(size_t(gate.scopeWriteIndex.load()), ref.frames.size() % 2048);
        for (size_t f = 0; f < ref.frames.size(); ++f)
            expectFrameEq(gate.scopeHistory[f], ref.frames[f], int(f));
    }
}

TEST(InputGate, OffScopeKeepsTheBitsOfSampleBySampleExtremesAcrossBlocksAndSwitches)
{
    // The scope's extremes of an off gate are taken a whole segment at a time. Frames that mix
    // on and off blocks, blocks of every size, exact zeros of both signs, quiet stretches that
    // stay above or below zero and a NaN sample must all give the reference's bits.
    auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
    auto x = test_signals::drumBursts(24000, kFs, 3000);
    for (size_t i = 4000; i < 4600; ++i)
        x.left[i] = x.right[i] = (i % 3 == 0) ? -0.0f : 0.0f;
    for (size_t i = 9000; i < 9400; ++i)
    {
        x.left[i] = 0.25f + float(i % 7) * 1e-3f; // a frame entirely above zero
        x.right[i] = 0.25f;
    }
    for (size_t i = 15000; i < 15400; ++i)
        x.left[i] = x.right[i] = -0.5f; // one below zero, with repeated equal values
    // At each block size below, this sample falls in a block with the gate off: at 128 it is block
    // 156, and 156 % 5 is 1. The NaN thus reaches the scope but not the detector, whose running
    // mean would keep it. Check this again when changing the sizes or the switching pattern.
    x.left[20001] = std::numeric_limits<float>::quiet_NaN();

    for (const int block : { 1, 7, 8, 33, 100, 128, 300, 512 })
    {
        InputGate gate;
        gate.prepare(kFs);
        ReferenceGate ref;
        auto y = x, z = x;
        GateSettings s;
        s.thresholdDb = -30.0f;
        for (int start = 0, n = int(x.size()), index = 0; start < n; start += block, ++index)
        {
            // Off blocks dominate because their segment-wise extremes are under test. Gated blocks
            // in between make a frame start in one mode and end in the other.
            s.on = (index % 5) == 3; // now and then a gated block inside a frame
            const int count = std::min(block, n - start);
            apply(gate, s);
            ref.set(s);
            gate.process(y.left.data() + start, y.right.data() + start, count);
            ref.process(z.left.data() + start, z.right.data() + start, count);
        }
        ASSERT_EQ(size_t(gate.scopeWriteIndex.load()), ref.frames.size()) << block;
        for (size_t f = 0; f < ref.frames.size(); ++f)
        {
            const GateScopeFrame& a = gate.scopeHistory[f];
            const GateScopeFrame& b = ref.frames[f];
            ASSERT_EQ(bits(a.inputMin), bits(b.inputMin)) << "block " << block << ", frame " << f;
            ASSERT_EQ(bits(a.inputMax), bits(b.inputMax)) << "block " << block << ", frame " << f;
            ASSERT_EQ(bits(a.outputMin), bits(b.outputMin)) << "block " << block << ", frame " << f;
            ASSERT_EQ(bits(a.outputMax), bits(b.outputMax)) << "block " << block << ", frame " << f;
        }
    }
}
} // namespace brm
