#include "parameters/EngineTable.h"
#include "parameters/FactoryPresets.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace brm
{
// A NaN or Inf in the host's input must not reach any stage: the processor takes it as 0, so
// the output is finite and equals, sample for sample, the output for that input with those
// samples set to 0, and the processor keeps working afterwards.

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr size_t kLength = 9600;  // 200 ms: the fault, then long enough for any state to carry it
constexpr size_t kFaultAt = 1000; // the 64-frame burst crosses the first block boundary

struct Fault
{
    const char* name;
    size_t length;
    float (*value)(size_t i);
};

const Fault kFaults[] = {
    { "one NaN sample", 1, [](size_t) { return std::numeric_limits<float>::quiet_NaN(); } },
    { "64-frame NaN burst", 64, [](size_t) { return std::numeric_limits<float>::quiet_NaN(); } },
    { "+-Inf burst", 16,
      [](size_t i) { return (i % 2 == 0 ? 1.0f : -1.0f) * std::numeric_limits<float>::infinity(); } },
};

using Setup = std::function<void(ProcessorHarness&)>;

test_signals::Stereo render(const Setup& setup, test_signals::Stereo input)
{
    ProcessorHarness h;
    setup(h);
    h.prepare(kRate, kBlock);
    h.process(input);
    return input;
}

/** Every fault in either channel against the same input with the faulty samples at 0. */
void expectFaultsTakenAsSilence(const Setup& setup)
{
    const auto drums = test_signals::drumBursts(kLength, kRate, 4800, 0.8f);
    for (const Fault& fault : kFaults)
        for (int channel = 0; channel < 2; ++channel)
        {
            SCOPED_TRACE(::testing::Message()
                         << fault.name << " in the " << (channel == 0 ? "left" : "right") << " channel");
            auto faulty = drums;
            auto zeroed = drums;
            auto& faultyChannel = channel == 0 ? faulty.left : faulty.right;
            auto& zeroedChannel = channel == 0 ? zeroed.left : zeroed.right;
            for (size_t i = 0; i < fault.length; ++i)
            {
                faultyChannel[kFaultAt + i] = fault.value(i);
                zeroedChannel[kFaultAt + i] = 0.0f;
            }
            const auto out = render(setup, faulty);
            const auto expected = render(setup, zeroed);
            ASSERT_TRUE(test_signals::allFinite(out.left) && test_signals::allFinite(out.right));
            for (size_t i = 0; i < kLength; ++i)
            {
                ASSERT_EQ(out.left[i], expected.left[i]) << "left, sample " << i;
                ASSERT_EQ(out.right[i], expected.right[i]) << "right, sample " << i;
            }
            ASSERT_GT(test_signals::peak(out.left), 1e-3f) << "the processor goes on after the fault";
        }
}

/** Every control of the engine at 70 % of its range, with the fixed stages that hold state in use:
    input gate on, 1 ms of lookahead (dry and wet delays), 70 % mix and a wet EQ boost. */
void activeSetting(ProcessorHarness& h, int engine)
{
    const juce::String prefix = kEngineTable[size_t(engine)].prefix;
    h.set("engine", float(engine));
    for (auto* parameter : h.processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter))
            if (ranged->getParameterID().startsWith(prefix))
                ranged->setValueNotifyingHost(0.7f);
    h.set("width", 140.0f);
    h.set("gateOn", 1.0f);
    h.set("gateThreshold", -50.0f);
    h.set("lookahead", 1.0f);
    h.set("mix", 70.0f);
    h.set("eq2_gain", 6.0f);
}
} // namespace

class NonFiniteInputPerEngine : public ::testing::TestWithParam<int>
{};

TEST_P(NonFiniteInputPerEngine, IsTakenAsSilenceAtDefaults)
{
    const int engine = GetParam();
    expectFaultsTakenAsSilence([engine](ProcessorHarness& h) { h.set("engine", float(engine)); });
}

TEST_P(NonFiniteInputPerEngine, IsTakenAsSilenceWithEveryStageActive)
{
    const int engine = GetParam();
    expectFaultsTakenAsSilence([engine](ProcessorHarness& h) { activeSetting(h, engine); });
}

INSTANTIATE_TEST_SUITE_P(
    AllEngines, NonFiniteInputPerEngine, ::testing::Range(0, kNumEngines), [](const auto& paramInfo) {
        return juce::String(kEngineTable[size_t(paramInfo.param)].name).removeCharacters(" ").toStdString();
    });

TEST(NonFiniteInput, IsTakenAsSilenceUnderFactoryPresets)
{
    const auto& presets = factoryPresets();
    ASSERT_FALSE(presets.empty());
    for (size_t i = 0; i < presets.size(); i += 12)
    {
        SCOPED_TRACE(presets[i].name);
        expectFaultsTakenAsSilence([i](ProcessorHarness& h) { h.processor.setCurrentProgram(int(i)); });
    }
}

TEST(NonFiniteInput, MonoInputIsTakenAsSilenceOnBothOutputs)
{
    // A mono host fills channel 0 only and leaves channel 1 undefined, here NaN throughout.
    const auto renderMono = [](test_signals::Stereo s) {
        ProcessorHarness h;
        h.processor.setPlayConfigDetails(1, 2, kRate, kBlock);
        h.prepare(kRate, kBlock);
        std::fill(s.right.begin(), s.right.end(), std::numeric_limits<float>::quiet_NaN());
        h.process(s);
        return s;
    };
    auto faulty = test_signals::drumBursts(kLength, kRate, 4800, 0.8f);
    auto zeroed = faulty;
    for (size_t i = 0; i < 64; ++i)
    {
        faulty.left[kFaultAt + i] = std::numeric_limits<float>::quiet_NaN();
        zeroed.left[kFaultAt + i] = 0.0f;
    }
    const auto out = renderMono(faulty);
    const auto expected = renderMono(zeroed);
    ASSERT_TRUE(test_signals::allFinite(out.left) && test_signals::allFinite(out.right));
    EXPECT_EQ(out.left, expected.left);
    EXPECT_EQ(out.left, out.right);
}
} // namespace brm
