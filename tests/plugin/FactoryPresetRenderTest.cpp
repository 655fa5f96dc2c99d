#include "parameters/EngineTable.h"
#include "parameters/FactoryPresets.h"
#include "support/ProcessorHarness.h"
#include "support/RecordedDrums.h"

#include <gtest/gtest.h>

namespace brm
{
// Every factory preset on real drums: finite output, bounded like the engines promise, and
// the lookahead alignment every engine must keep.

TEST(FactoryPresetRender, EveryPresetRendersRecordedDrumsFinitelyAndBounded)
{
    const auto drums = recorded_drums::load();
    if (! drums.recorded)
        std::cout << "hydrogen-drumkits not installed: using synthetic drums" << std::endl;
    const auto& presets = factoryPresets();
    ASSERT_FALSE(presets.empty());
    for (size_t i = 0; i < presets.size(); ++i)
    {
        ProcessorHarness h;
        h.processor.setCurrentProgram(int(i));
        h.prepare(drums.sampleRate, 512);
        auto s = drums.audio;
        h.process(s);
        const auto name = h.processor.getProgramName(int(i));
        ASSERT_TRUE(test_signals::allFinite(s.left) && test_signals::allFinite(s.right)) << name;
        // Engines limit to max(|input|, 3.98) or soft-limit below 4; presets add at most +24 dB of
        // trim (none comes close) and the output stage is at 0 dB.
        EXPECT_LT(std::max(test_signals::peak(s.left), test_signals::peak(s.right)), 8.0f) << name;
        EXPECT_GT(test_signals::rms(s.left), 1e-3) << name << " must not silence the drums";
    }
}

TEST(FactoryPresetRender, EveryEngineKeepsTheLookaheadAlignment)
{
    // Silence, then a hit: with lookahead nothing may leave before the hit plus the latency
    // (the engine's own delay or the processor's wet-input delay), and the hit must arrive.
    const auto& presets = factoryPresets();
    for (int engine = 0; engine < kNumEngines; ++engine)
    {
        const auto preset = std::find_if(presets.begin(), presets.end(),
                                         [&](const auto& p) { return p.engine == engine; });
        ASSERT_NE(preset, presets.end()) << engine;
        for (int lookahead : { 1, 2 })
        {
            ProcessorHarness h;
            h.processor.setCurrentProgram(int(preset - presets.begin()));
            h.set("lookahead", float(lookahead));
            h.set("mix", 100);
            h.prepare();
            const size_t hitAt = 4800;
            auto s = test_signals::drumBursts(9600, 48000.0, 96000, 0.8f);
            test_signals::Stereo input(9600);
            std::copy(s.left.begin(), s.left.begin() + 4800, input.left.begin() + long(hitAt));
            std::copy(s.right.begin(), s.right.begin() + 4800, input.right.begin() + long(hitAt));
            h.process(input);
            const size_t latency = size_t(h.processor.getLatencySamples());
            ASSERT_EQ(latency, size_t(48 * lookahead));
            float early = 0.0f;
            for (size_t i = 0; i < hitAt + latency; ++i)
                early = std::max(early, std::fabs(input.left[i]));
            EXPECT_LT(early, 1e-9f) << kEngineTable[size_t(engine)].name << " lookahead " << lookahead;
            EXPECT_GT(std::fabs(input.left[hitAt + latency]) + std::fabs(input.left[hitAt + latency + 1]), 1e-6f)
                << kEngineTable[size_t(engine)].name << " lookahead " << lookahead;
        }
    }
}
} // namespace brm
