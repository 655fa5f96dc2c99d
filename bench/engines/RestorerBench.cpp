#include "BenchSupport.h"

#include "dsp/ExactMath.h"
#include "dsp/Primitives.h"
#include "engines/EngineMath.h"
#include "engines/RepeatCache.h"
#include "engines/RestorerEngine.h"

#include <algorithm>
#include <array>

namespace brm
{
// threshold, amount, attack, release, range, detector
KETTLEBURN_ENGINE_BENCH(RestorerEngine_Default, RestorerEngine, -24, 0, 2, 80, 9, 0);
KETTLEBURN_ENGINE_BENCH(RestorerEngine_Unsquash, RestorerEngine, -24, 50, 2, 80, 9, 0); // the side-by-side benchmark's active setting
KETTLEBURN_ENGINE_BENCH(RestorerEngine_BringBackTheHits, RestorerEngine, -30, 70, 2, 80, 12, 0);
KETTLEBURN_ENGINE_BENCH(RestorerEngine_LoopLifeRms, RestorerEngine, -24, 40, 1, 50, 9, 1);
// Unsquash at amount 0: what every setting runs to keep its state whether it boosts or not, the
// mean square, the held envelope, its level in dB, the slow level and the ceiling. Unsquash's cost
// beyond it is the boost steps, the gain's exp and the gain step.
KETTLEBURN_ENGINE_BENCH(RestorerFloor_StateWithoutBoost, RestorerEngine, -24, 0, 2, 80, 9, 0);

namespace
{
// The conversions the Restorer cannot leave out, alone, through the helpers the engine calls,
// 512 frames per iteration like the engine cases so the figures add up against them.

/** The envelope releasing after a hit with the default 80 ms, floored and taken to dB every
    sample as the slow level and the boost need it, whatever the amount. */
void Floor_RestorerLevelDbOfItsReleasingEnvelope(benchmark::State& state)
{
    const float release = decayCoefficient(0.08f, float(bench::kSampleRate));
    engine_math::RepeatCache levelDbCache;
    float sink = 0.0f;
    for (auto _ : state)
    {
        float envelope = 0.9f;
        for (int i = 0; i < bench::kBlock; ++i)
        {
            envelope = flushedBelow(0.0f + (envelope - 0.0f) * release, 1e-20f);
            sink += levelDbCache(std::max(envelope, 1e-6f), [](float x) { return engine_math::gainToDb(x); });
        }
        benchmark::DoNotOptimize(sink);
    }
    state.SetItemsProcessed(state.iterations() * bench::kBlock);
}

/** While it boosts: the boost in dB, which moves every sample, becomes a linear gain. */
void Floor_RestorerBoostGainWhileBoosting(benchmark::State& state)
{
    engine_math::RepeatCache boostGainCache;
    float sink = 0.0f;
    for (auto _ : state)
    {
        float boostDb = 9.0f;
        for (int i = 0; i < bench::kBlock; ++i)
        {
            boostDb *= 0.999f;
            sink += boostGainCache(boostDb, [](float db) { return dbToGainExp(db); });
        }
        benchmark::DoNotOptimize(sink);
    }
    state.SetItemsProcessed(state.iterations() * bench::kBlock);
}
/** The envelope's level in dB as a settled chunk takes it: the releasing envelope floored into an
    array, one exact_math call per 32-sample chunk, then the factor 20. */
void Floor_RestorerLevelDbInChunks(benchmark::State& state)
{
    const float release = decayCoefficient(0.08f, float(bench::kSampleRate));
    std::array<float, bench::kChunk> levels {};
    float sink = 0.0f;
    for (auto _ : state)
    {
        float envelope = 0.9f;
        for (int start = 0; start < bench::kBlock; start += bench::kChunk)
        {
            for (float& level : levels)
            {
                envelope = flushedBelow(0.0f + (envelope - 0.0f) * release, 1e-20f);
                level = std::max(envelope, 1e-6f);
            }
            exact_math::log10Floats(levels.data(), levels.data(), bench::kChunk);
            for (float level : levels)
                sink += 20.0f * level;
        }
        benchmark::DoNotOptimize(sink);
    }
    state.SetItemsProcessed(state.iterations() * bench::kBlock);
}

/** The boost's gain as a settled chunk takes it: one exact_math call per 32-sample chunk. */
void Floor_RestorerBoostGainInChunks(benchmark::State& state)
{
    std::array<float, bench::kChunk> exponents {};
    float sink = 0.0f;
    for (auto _ : state)
    {
        float boostDb = 9.0f;
        for (int start = 0; start < bench::kBlock; start += bench::kChunk)
        {
            for (float& exponent : exponents)
            {
                boostDb *= 0.999f;
                exponent = dbToGainExponent(boostDb);
            }
            exact_math::expFloats(exponents.data(), exponents.data(), bench::kChunk);
            for (float gain : exponents)
                sink += gain;
        }
        benchmark::DoNotOptimize(sink);
    }
    state.SetItemsProcessed(state.iterations() * bench::kBlock);
}
} // namespace

BENCHMARK(Floor_RestorerLevelDbOfItsReleasingEnvelope);
BENCHMARK(Floor_RestorerBoostGainWhileBoosting);
BENCHMARK(Floor_RestorerLevelDbInChunks);
BENCHMARK(Floor_RestorerBoostGainInChunks);
} // namespace brm
