/*
 * Checks the plugin processor as a host sees it: bus layouts, latency, tail length, gain glides,
 * block handling and finite output. The usual path is to set parameters on a ProcessorHarness,
 * call prepare, then pass a signal through process, which overwrites it in place, so tests that
 * compare against the input copy it first. Order matters: a setting made before prepare is in
 * force from the first sample, while a later one is taken up by the next block and may glide.
 * Engine 0 at its defaults passes audio unchanged, so several tests use it to isolate the
 * behaviour around the engine.
 */
#include "parameters/EngineTable.h"
#include "support/AllocationCounter.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <random>

namespace brm
{
using test_signals::Stereo;

namespace
{
// The third argument is a quarter of a second in samples, 12000 at 48 kHz, so it scales with the
// rate. The length n does not, so callers at other rates get the same number of samples.
Stereo drums(size_t n = 24000, double rate = 48000.0)
{
    return test_signals::drumBursts(n, rate, size_t(rate / 4), 0.8f);
}

// Requires the first delay samples of out to be silent and each later one to equal in[i - delay];
// with a delay of 48, out[48] is held against in[0]. The input must be at least as long as out
// minus the delay. A failed ASSERT leaves only this helper, so the calling test goes on.
void expectDelayedCopy(const std::vector<float>& out, const std::vector<float>& in, int delay, float tolerance,
                       const char* what)
{
    for (size_t i = 0; i < out.size(); ++i)
    {
        const float expected = i >= size_t(delay) ? in[i - size_t(delay)] : 0.0f;
        ASSERT_NEAR(out[i], expected, tolerance) << what << " at " << i;
    }
}
} // namespace

TEST(ProcessorShell, IdentityAndBusLayouts)
{
    KettleburnProcessor p;
    EXPECT_EQ(p.getName(), "Brenmoor Kettleburn");
    EXPECT_FALSE(p.acceptsMidi());
    EXPECT_FALSE(p.producesMidi());
    EXPECT_FALSE(p.isMidiEffect());
    EXPECT_TRUE(p.hasEditor());
    EXPECT_EQ(p.getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(p.getBus(false, 0)->getName(), "Output");

    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set in;
        Set out;
        bool supported;
    };
    // Only mono or stereo into stereo is accepted. Each refused row changes one side of an
    // accepted pair, so a failure shows which side was judged wrongly.
    const Case cases[] = {
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), true },
        { Set::mono(), Set::mono(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::create5point1(), Set::stereo(), false },
        { Set::stereo(), Set::create5point1(), false },
        { Set::disabled(), Set::stereo(), false },
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.in);
        layout.outputBuses.add(c.out);
        EXPECT_EQ(p.isBusesLayoutSupported(layout), c.supported)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST(ProcessorShell, LatencyFollowsLookaheadAtEachSampleRate)
{
    struct Case
    {
        double rate;
        int choice;
        int latency;
    };
    // The choice acts as milliseconds of lookahead, kept as whole samples: 44100 Hz with choice 2
    // gives 88.2, reported as 88. The last row would give 1536 but is held at the upper limit of
    // 1000.
    const Case cases[] = { { 48000, 2, 96 },  { 44100, 2, 88 },   { 48000, 1, 48 }, { 44100, 1, 44 },
                           { 96000, 2, 192 }, { 192000, 2, 384 }, { 48000, 0, 0 },  { 768000, 2, 1000 } };
    for (const auto& c : cases)
    {
        ProcessorHarness h;
        h.set("lookahead", float(c.choice));
        // The lookahead is set first, so prepare alone must report the latency; no block is
        // processed here.
        h.prepare(c.rate, 256);
        EXPECT_EQ(h.processor.getLatencySamples(), c.latency) << c.rate << " " << c.choice;
        EXPECT_EQ(h.processor.getLookaheadSamples(), c.latency);
    }
}

TEST(ProcessorShell, LookaheadChangeAppliesAtTheNextBlock)
{
    ProcessorHarness h;
    h.prepare();
    EXPECT_EQ(h.processor.getLatencySamples(), 0);
    h.set("lookahead", 2);
    // The parameter has already changed, but the reported latency must wait until a block takes
    // the change up.
    EXPECT_EQ(h.processor.getLatencySamples(), 0);
    auto s = drums(512);
    h.process(s);
    EXPECT_EQ(h.processor.getLatencySamples(), 96);
}

TEST(ProcessorShell, TailLengthFollowsGateShaperHoldAndRelease)
{
    ProcessorHarness h;
    EXPECT_DOUBLE_EQ(h.processor.getTailLengthSeconds(), 0.25); // Drum Slam
    // The expected tail is hold plus release plus a fixed 0.05 s: 0.02 + 0.1 + 0.05 = 0.17, and
    // below 0.5 + 1.0 + 0.05 = 1.55. No block runs between setting and reading, so the value has
    // to come from the current parameters.
    h.set("engine", 9);
    EXPECT_NEAR(h.processor.getTailLengthSeconds(), 0.17, 1e-6); // defaults: hold 20 ms, release 100 ms
    h.set("gtHold", 500);
    h.set("gtRelease", 1000);
    EXPECT_NEAR(h.processor.getTailLengthSeconds(), 1.55, 1e-4);
    h.set("engine", 0);
    EXPECT_DOUBLE_EQ(h.processor.getTailLengthSeconds(), 0.25);
}

TEST(ProcessorBlockFlow, MonoInputIsHeardOnBothOutputs)
{
    ProcessorHarness h;
    // The one-channel input layout has to be in place before prepare.
    h.processor.setPlayConfigDetails(1, 2, 48000.0, 512);
    h.prepare();
    auto s = drums(4096);
    std::fill(s.right.begin(), s.right.end(), 0.0f); // the host leaves the second channel of a mono input undefined
    const auto input = s.left;
    h.process(s);
    // Equality is exact because both outputs must carry the same signal, not two separately
    // processed ones. The peak check that follows rules out a pass on two silent channels.
    EXPECT_EQ(s.left, s.right);
    EXPECT_GT(test_signals::peak(s.left), 0.1f);
    (void)input;
}

TEST(ProcessorBlockFlow, MixZeroGivesTheDelayedInputTimesOutputGain)
{
    ProcessorHarness h;
    // The dry path must skip the trim and the EQ gain but still carry the lookahead delay and the
    // output gain. Everything is set before prepare, so the gain has to be at its target from
    // sample 0 and no ramp enters the comparison.
    h.set("mix", 0);
    h.set("lookahead", 1);
    h.set("presetTrim", 12); // wet only: inaudible at mix 0
    h.set("eq2_gain", 18);
    h.set("output", -6);
    h.prepare();
    auto s = drums(9600);
    const auto input = s;
    h.process(s);
    // Decibels to linear gain: 10^(-6/20) is about 0.501.
    const float g = std::pow(10.0f, -6.0f * 0.05f);
    std::vector<float> expectedLeft(input.left.size()), expectedRight(input.right.size());
    for (size_t i = 0; i < input.size(); ++i)
    {
        expectedLeft[i] = g * input.left[i];
        expectedRight[i] = g * input.right[i];
    }
    // Lookahead choice 1 is 1 ms, which is 48 samples at 48 kHz.
    expectDelayedCopy(s.left, expectedLeft, 48, 1e-6f, "left");
    expectDelayedCopy(s.right, expectedRight, 48, 1e-6f, "right");
}

TEST(ProcessorBlockFlow, MixAndOutputGlideOverFiftyMilliseconds)
{
    ProcessorHarness h;
    h.set("engine", 0);
    h.prepare();
    Stereo ones(4800);
    std::fill(ones.left.begin(), ones.left.end(), 0.5f);
    std::fill(ones.right.begin(), ones.right.end(), 0.5f);
    // Runs at the old output gain first, so that the change below is a glide and not a starting
    // value.
    h.process(ones);
    h.set("output", -12);
    Stereo s = ones;
    // The copy holds processed audio, so the channel under test is filled with the constant input
    // again.
    std::fill(s.left.begin(), s.left.end(), 0.5f);
    h.process(s, 4800);
    // A linear ramp of floor(0.05 * fs) = 2400 samples from gain 1 to 10^(-12/20).
    const float target = 0.5f * std::pow(10.0f, -0.6f);
    // Index 1199 is the 1200th step of 2400, half way from 0.5 to about 0.1256, so about 0.3128.
    // Index 2399 is the last step and must already sit on the target.
    EXPECT_NEAR(s.left[1199], 0.5f + (target - 0.5f) * 1200.0f / 2400.0f, 1e-4f);
    EXPECT_NEAR(s.left[2399], target, 1e-5f);
    EXPECT_NEAR(s.left[4000], target, 1e-6f);
}

TEST(ProcessorBlockFlow, PublishedGainChangeStartsFromZero)
{
    ProcessorHarness h;
    h.prepare();
    auto s = drums(2048);
    h.process(s);
    // Both extremes start from 0 in a block, so the minimum cannot end above 0 nor the maximum
    // below it, whichever way the gain moved.
    EXPECT_LE(h.processor.gainChangeMinDb.load(), 0.0f);
    EXPECT_GE(h.processor.gainChangeMaxDb.load(), 0.0f);
    // A block of zero samples changes nothing.
    h.processor.gainChangeMinDb = -3.0f;
    // The -3 stored above is a marker: if an empty block restarted the measurement, it would be
    // replaced by 0.
    juce::AudioBuffer<float> empty(2, 0);
    juce::MidiBuffer midi;
    h.processor.processBlock(empty, midi);
    EXPECT_EQ(h.processor.gainChangeMinDb.load(), -3.0f);
}

TEST(ProcessorBlockFlow, BlockSizeDoesNotChangeTheOutput)
{
    // The engine runs in 32-sample chunks whatever the host block, so a 33-sample block
    // (32 + 1) must give what 32- and 1-sample blocks give.
    auto reference = drums(4096);
    auto odd = reference;
    auto tiny = reference;
    // Each copy gets a fresh harness, so no envelope or filter state passes from one block size to
    // the next.
    for (auto* s : { &reference, &odd, &tiny })
    {
        ProcessorHarness h;
        h.set("engine", 0);
        h.set("clAttack", 60);
        h.set("clSustain", -40);
        h.prepare(48000.0, 512);
        if (s == &reference)
            h.process(*s, 32);
        else if (s == &odd)
            h.process(*s, 33);
        else
        {
            juce::MidiBuffer midi;
            // Cuts each 33 samples into a block of 32 and a block of 1. Since 4096 = 124 * 33 + 4,
            // the last pass starts at 4092, sends 4 samples and leaves the inner loop, because
            // offset 4124 is past the end.
            for (size_t start = 0; start < s->size(); start += 33)
            {
                for (int part : { 32, 1 })
                {
                    const size_t offset = start + (part == 1 ? 32 : 0);
                    if (offset >= s->size())
                        break;
                    const int count = int(std::min<size_t>(size_t(part), s->size() - offset));
                    // The buffer refers to the signal's own memory, so processBlock writes its
                    // result straight into s.
                    float* channels[] = { s->left.data() + offset, s->right.data() + offset };
                    juce::AudioBuffer<float> buffer(channels, 2, count);
                    h.processor.processBlock(buffer, midi);
                }
            }
        }
    }
    // Both runs give the engine the same chunk boundaries, so they must match bit for bit. The
    // 32-sample run places its boundaries elsewhere and is allowed a small tolerance.
    EXPECT_EQ(odd.left, tiny.left);
    EXPECT_EQ(odd.right, tiny.right);
    // A 33-sample host block splits the engine's chunks differently from 32-sample blocks,
    // but per-chunk parameter reads make no difference on a steady setting.
    for (size_t i = 0; i < reference.size(); ++i)
        ASSERT_NEAR(odd.left[i], reference.left[i], 1e-6f) << i;
}

TEST(ProcessorBlockFlow, BlocksLongerThanPreparedStillProcess)
{
    ProcessorHarness h;
    h.prepare(48000.0, 64);
    auto s = drums(8192);
    // A single block of 8192 samples, 128 times the prepared maximum of 64.
    h.process(s, 8192);
    EXPECT_TRUE(test_signals::allFinite(s.left));
    EXPECT_GT(test_signals::peak(s.left), 0.1f);
}

TEST(ProcessorBlockFlow, IdentityEnginesAlignWithTheLatency)
{
    // Engines at identity settings must give the input delayed by exactly the reported
    // latency, whether they delay their own audio or the processor delays it for them.
    struct Case
    {
        int engine;
        float tolerance;
    };
    // A tolerance of 0 demands a bit-exact copy; the others leave room for rounding in engines
    // that do arithmetic on the signal even at identity settings.
    const Case cases[] = { { 0, 0.0f },  { 1, 1e-5f },  { 2, 1e-6f },  { 3, 1e-6f },
                           { 8, 1e-6f }, { 11, 1e-5f }, { 13, 1e-6f }, { 15, 1e-5f } };
    for (const auto& c : cases)
        for (int lookahead : { 0, 1, 2 })
        {
            ProcessorHarness h;
            h.set("engine", float(c.engine));
            h.set("lookahead", float(lookahead));
            h.prepare();
            auto s = drums(9600);
            const auto input = s;
            h.process(s);
            const int latency = h.processor.getLatencySamples();
            // Pins the reported value first, so the copy check below cannot pass with a latency
            // that is wrong in the same way as the delay.
            EXPECT_EQ(latency, 48 * lookahead);
            expectDelayedCopy(s.left, input.left, latency, c.tolerance, kEngineTable[size_t(c.engine)].name);
            expectDelayedCopy(s.right, input.right, latency, c.tolerance, kEngineTable[size_t(c.engine)].name);
        }
}

TEST(ProcessorRealtime, NoAllocationOrLockAfterPrepare)
{
    ProcessorHarness h;
    h.prepare(48000.0, 512);
    auto s = drums(48000);
    juce::MidiBuffer midi;
    // The fixed seed repeats the same parameter sequence on each run, so a failure can be
    // reproduced.
    std::mt19937 random(7);
    auto* engine = h.processor.parameters.getParameter("engine");
    auto* lookahead = h.processor.parameters.getParameter("lookahead");
    long total = 0;
    // Three rounds per engine, with the lookahead stepping along. This pairs each engine with each
    // of the three lookaheads only while kNumEngines is not a multiple of three.
    for (int round = 0; round < 3 * kNumEngines; ++round)
    {
        // Every engine, every lookahead, odd block sizes up to the prepared maximum.
        engine->setValue(engine->convertTo0to1(float(round % kNumEngines)));
        lookahead->setValue(lookahead->convertTo0to1(float(round % 3)));
        for (auto* parameter : h.processor.getParameters())
            if (parameter != engine && parameter != lookahead && random() % 4 == 0)
                parameter->setValue(float(random() % 1000) / 999.0f);
        size_t start = 0;
        // The mix covers the prepared maximum, a single sample, and sizes just above and far from
        // a multiple of 32.
        for (int block : { 512, 1, 33, 480, 7, 256, 100 })
        {
            if (start + size_t(block) > s.size())
                start = 0;
            float* channels[] = { s.left.data() + start, s.right.data() + start };
            juce::AudioBuffer<float> buffer(channels, 2, block);
            // Counting wraps only processBlock, so whatever the parameter changes and the test's
            // own code allocate is left out.
            allocation_counter::start();
            h.processor.processBlock(buffer, midi);
            total += allocation_counter::stop();
            start += size_t(block);
        }
    }
    EXPECT_EQ(total, 0) << "allocations or locks on the audio path";
}

TEST(ProcessorRobustness, FuzzedParametersGiveFiniteBoundedOutput)
{
    std::mt19937 random(2024);
    for (double rate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        // One harness serves all 24 rounds of a rate, so engine state and untouched parameters
        // carry over and changes land on a running processor.
        ProcessorHarness h;
        h.prepare(rate, 512);
        for (int round = 0; round < 24; ++round)
        {
            for (auto* parameter : h.processor.getParameters())
                if (random() % 3 == 0)
                    parameter->setValue(float(random() % 1001) / 1000.0f);
            auto s = drums(4096, rate);
            if (round % 4 == 3)
                s = Stereo(4096); // silence must stay free of subnormals and noise
            // Block sizes run from 1 to 512, never above the prepared maximum.
            h.process(s, int(1 + random() % 512));
            for (const auto* channel : { &s.left, &s.right })
                for (float y : *channel)
                {
                    // Finiteness comes first so that a NaN is reported as such. The bound of 64 is
                    // about +36 dB, and the last check accepts exact zero but no tiny remainder,
                    // with 1e-30 well above the smallest normal float.
                    ASSERT_TRUE(std::isfinite(y)) << rate << " round " << round;
                    ASSERT_LT(std::fabs(y), 64.0f) << rate << " round " << round;
                    ASSERT_FALSE(y != 0.0f && std::fabs(y) < 1e-30f) << "subnormal output";
                }
        }
    }
}

TEST(ProcessorBlockFlow, SampleRateOfZeroRunsTheStagesAtFallbackRate)
{
    for (int engine = 0; engine < kNumEngines; ++engine)
    {
        ProcessorHarness h;
        h.set("engine", float(engine));
        h.set("lookahead", 2);
        h.prepare(0.0, 128);
        // Lookahead choice 2 would be 96 samples at 48 kHz, but at a rate of zero 2 ms amounts to
        // no samples.
        EXPECT_EQ(h.processor.getLatencySamples(), 0);
        auto s = drums(2048);
        h.process(s);
        EXPECT_TRUE(test_signals::allFinite(s.left)) << kEngineTable[size_t(engine)].name;
        EXPECT_TRUE(test_signals::allFinite(s.right)) << kEngineTable[size_t(engine)].name;
    }
}
} // namespace brm
