#pragma once

// Shared harness: every benchmark processes 512 stereo frames per iteration at 48 kHz,
// in chunks of 32 as the processor runs engines, on a drum-like signal.

#include "tools/signals/TestSignals.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace brm
{
namespace bench
{
constexpr double kSampleRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kChunk = 32;

/** Two seconds of drum hits at 120 bpm, looped block by block. */
inline const test_signals::Stereo& drumLoop()
{
    static const test_signals::Stereo loop = test_signals::drumBursts(96000, kSampleRate, 24000, 0.8f);
    return loop;
}

/** The drum loop, one block at a time, into two channel buffers the benchmark processes in place. */
struct LoopCursor
{
    std::vector<float> left = std::vector<float>(kBlock);
    std::vector<float> right = std::vector<float>(kBlock);
    size_t position = 0;

    void loadNext()
    {
        const auto& loop = drumLoop();
        std::copy_n(loop.left.begin() + long(position), kBlock, left.begin());
        std::copy_n(loop.right.begin() + long(position), kBlock, right.begin());
        position = (position + kBlock) % (loop.size() - kBlock);
    }

    /** Keeps the compiler from dropping the work whose result nothing reads. */
    void keep()
    {
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        benchmark::ClobberMemory();
    }
};

/** Runs `step` on a block's worth of recorded runs (of `runLength` samples each) an iteration,
    through the recording, for floor cases that time a settled path's per-run conversions. */
template <typename Run, typename Step>
void runRuns(benchmark::State& state, const std::vector<Run>& runs, int runLength, Step step)
{
    const size_t runsPerBlock = size_t(kBlock / runLength);
    size_t first = 0;
    for (auto _ : state)
    {
        for (size_t r = first; r < first + runsPerBlock; ++r)
            step(runs[r]);
        first = (first + runsPerBlock) % runs.size();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}

template <typename Engine>
void runEngine(benchmark::State& state, const typename Engine::Params& params)
{
    Engine engine;
    engine.prepare(params, kSampleRate);
    LoopCursor block;
    for (auto _ : state)
    {
        block.loadNext();
        for (int start = 0; start < kBlock; start += kChunk)
            engine.process(block.left.data() + start, block.right.data() + start, kChunk);
        block.keep();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}

/** Builds a record from values in kParamTable order (width 100 %). */
template <typename Engine>
typename Engine::Params paramsFrom(std::initializer_list<float> values)
{
    std::array<float, Engine::kParamTable.size()> raw {};
    std::copy(values.begin(), values.end(), raw.begin());
    return Engine::makeParams(raw.data(), 100.0f);
}
} // namespace bench

/** Registers an engine benchmark; the name is what the ratio table prints. */
// clang-format off
#define KETTLEBURN_ENGINE_BENCH(name, Engine, ...)                                              \
    static void name(benchmark::State& state)                                                   \
    {                                                                                           \
        bench::runEngine<Engine>(state, bench::paramsFrom<Engine>({ __VA_ARGS__ }));            \
    }                                                                                           \
    BENCHMARK(name)
// clang-format on
} // namespace brm
