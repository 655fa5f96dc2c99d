/*
 * Checks the stages the processor runs around its engine: input gate, wet trim, wet EQ and dry/wet
 * mix. Each test sets parameters on a fresh harness, prepares it, then renders in place and
 * compares the result with a reference: a directly run engine, a standalone gate or a computed
 * gain. Engine 0 at its defaults passes audio unchanged, so any difference comes from the stage
 * under test.
 */
#include "engines/ClassicEngine.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

namespace brm
{
using test_signals::Stereo;

namespace
{
Stereo drums(size_t n = 19200) { return test_signals::drumBursts(n, 48000.0, 12000, 0.8f); }

Stereo gated(const Stereo& in, float thresholdDb, float closeDb, float rangeDb)
{
    InputGate gate;
    gate.prepare(48000.0);
    Stereo out = in;
    for (size_t start = 0; start < out.size(); start += 512)
    {
        // The last block may be short: 19200 samples make 37 blocks of 512 and one of 256.
        const int n = int(std::min<size_t>(512, out.size() - start));
        // The gate takes the closing point as a distance below the threshold: -20 and -26 give 6
        // dB, and a closing level above the threshold gives 0.
        gate.setParameters(thresholdDb, std::max(thresholdDb - closeDb, 0.0f), rangeDb, 1.0f, 50.0f, 150.0f, 8.0f,
                           true);
        gate.process(out.left.data() + start, out.right.data() + start, n);
    }
    return out;
}
} // namespace

TEST(ProcessorFixedStages, FlatStagesGiveTheEngineOutputExactly)
{
    ProcessorHarness h;
    h.set("engine", 0);
    h.set("clAttack", 50);
    h.set("clSustain", -20);
    h.prepare();
    auto viaProcessor = drums();
    auto direct = viaProcessor;
    h.process(viaProcessor);

    // Values follow the order of kParamTable; those not set on the harness must equal the
    // processor's defaults, or the exact comparison fails.
    std::array<float, ClassicEngine::kParamTable.size()> raw { 50, -20, 1, 150, 0 };
    ClassicEngine engine;
    engine.prepare(ClassicEngine::makeParams(raw.data(), 100), 48000.0);
    test_signals::runInChunks(engine, direct);
    EXPECT_EQ(viaProcessor.left, direct.left);
    EXPECT_EQ(viaProcessor.right, direct.right);
}

TEST(ProcessorFixedStages, InputGateActsOnBothDryAndWetPaths)
{
    for (float mix : { 0.0f, 100.0f })
    {
        ProcessorHarness h;
        h.set("engine", 0); // an identity at its defaults
        h.set("mix", mix);
        h.set("gateOn", 1);
        h.set("gateThreshold", -20);
        h.set("gateClose", -26);
        h.set("gateRange", -60);
        h.prepare();
        auto s = drums();
        const auto expected = gated(s, -20, -26, -60);
        h.process(s);
        for (size_t i = 0; i < s.size(); ++i)
            ASSERT_NEAR(s.left[i], expected.left[i], 1e-6f) << "mix " << mix << " at " << i;
        // Without this, a gate that never closed would pass the loop above.
        EXPECT_LT(test_signals::rms(s.left), 0.99 * test_signals::rms(drums().left)) << "the gate must act";
    }
}

TEST(ProcessorFixedStages, TrimActsOnTheWetSignalOnly)
{
    struct Case
    {
        float mix;
        float expectedGain;
    };
    const float twice = std::pow(10.0f, 6.0f * 0.05f);
    // At 50 % mix, half the wet gain of about 1.995 plus half the dry signal gives about 1.498.
    for (const Case c : { Case { 100.0f, twice }, Case { 0.0f, 1.0f }, Case { 50.0f, 0.5f * twice + 0.5f } })
    {
        ProcessorHarness h;
        h.set("engine", 0);
        h.set("mix", c.mix);
        h.set("presetTrim", 6);
        h.prepare();
        auto s = drums(4096);
        const auto input = s;
        h.process(s);
        for (size_t i = 0; i < s.size(); ++i)
            ASSERT_NEAR(s.left[i], c.expectedGain * input.left[i], 1e-5f) << c.mix << " at " << i;
    }
}

TEST(ProcessorFixedStages, WetEqShapesTheWetSignal)
{
    ProcessorHarness h;
    h.set("engine", 0);
    h.set("eq2_gain", 12);
    h.set("eq2_freq", 1000);
    h.prepare();
    auto s = test_signals::sine(48000, 1000.0, 48000.0, 0.1f);
    h.process(s);
    // The first half second is skipped so the filter's onset stays out of the measurement; a
    // sine's RMS is its amplitude over root two.
    const double gainDb =
        20.0 * std::log10(test_signals::rms({ s.left.begin() + 24000, s.left.end() }) / (0.1 / std::sqrt(2.0)));
    EXPECT_NEAR(gainDb, 12.0, 0.05);
}
} // namespace brm
