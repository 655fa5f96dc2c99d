// The fixed stages around every engine: the input gate over whole host blocks and the wet EQ
// per stereo frame, on the shared drum loop.

#include "BenchSupport.h"

#include "dsp/InputGate.h"
#include "dsp/WetEq.h"

#include <vector>

namespace brm
{
namespace
{
void runGate(benchmark::State& state, bool enabled)
{
    InputGate gate;
    gate.prepare(bench::kSampleRate);
    bench::LoopCursor block;
    for (auto _ : state)
    {
        block.loadNext();
        // The panel's defaults with a threshold the drum loop crosses, as the processor sets them per block.
        gate.setParameters(-30.0f, 3.0f, -40.0f, 1.0f, 50.0f, 150.0f, 8.0f, enabled);
        gate.process(block.left.data(), block.right.data(), bench::kBlock);
        block.keep();
    }
    state.SetItemsProcessed(state.iterations() * bench::kBlock);
}

void InputGate_On(benchmark::State& state) { runGate(state, true); }
void InputGate_Off(benchmark::State& state) { runGate(state, false); }

WetEqSettings threeActiveBands()
{
    WetEqSettings settings;
    settings[0] = { true, 1, 150.0f, 4.0f, 0.707f };
    settings[1] = { true, 0, 1200.0f, -3.0f, 1.2f };
    settings[2] = { true, 1, 7000.0f, 2.5f, 0.707f };
    return settings;
}

void WetEq_ThreeBands(benchmark::State& state)
{
    const WetEqSettings settings = threeActiveBands();
    WetEq eq;
    eq.prepare(bench::kSampleRate, settings);
    bench::LoopCursor block;
    for (auto _ : state)
    {
        block.loadNext();
        eq.setTargets(settings);
        for (size_t i = 0; i < size_t(bench::kBlock); ++i)
            eq.processStereo(block.left[i], block.right[i]);
        block.keep();
    }
    state.SetItemsProcessed(state.iterations() * bench::kBlock);
}

/** As the processor runs it: whole blocks, band by band, once the glides have settled. */
void runWetEqBlocks(benchmark::State& state, const WetEqSettings& settings)
{
    WetEq eq;
    eq.prepare(bench::kSampleRate, settings);
    bench::LoopCursor block;
    for (auto _ : state)
    {
        block.loadNext();
        eq.setTargets(settings);
        eq.processBlock(block.left.data(), block.right.data(), bench::kBlock);
        block.keep();
    }
    state.SetItemsProcessed(state.iterations() * bench::kBlock);
}

void WetEq_ThreeBandsInBlocks(benchmark::State& state) { runWetEqBlocks(state, threeActiveBands()); }
void WetEq_FlatInBlocks(benchmark::State& state) { runWetEqBlocks(state, WetEqSettings {}); }
} // namespace

BENCHMARK(InputGate_On);
BENCHMARK(InputGate_Off);
BENCHMARK(WetEq_ThreeBands);
BENCHMARK(WetEq_ThreeBandsInBlocks);
BENCHMARK(WetEq_FlatInBlocks);
} // namespace brm
