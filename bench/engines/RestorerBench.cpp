#include "BenchSupport.h"

#include "dsp/Primitives.h"
#include "engines/EngineMath.h"
#include "engines/RepeatCache.h"
#include "engines/RestorerEngine.h"

#include <algorithm>

namespace brm
{
// threshold, amount, attack, release, range, detector
KETTLEBURN_ENGINE_BENCH(RestorerEngine_Default, RestorerEngine, -24, 0, 2, 80, 9, 0);
KETTLEBURN_ENGINE_BENCH(RestorerEngine_Unsquash, RestorerEngine, -24, 50, 2, 80, 9, 0); // the side-by-side benchmark's active setting
KETTLEBURN_ENGINE_BENCH(RestorerEngine_BringBackTheHits, RestorerEngine, -30, 70, 2, 80, 12, 0);
KETTLEBURN_ENGINE_BENCH(RestorerEngine_LoopLifeRms, RestorerEngine, -24, 40, 1, 50, 9, 1);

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
} // namespace

BENCHMARK(Floor_RestorerLevelDbOfItsReleasingEnvelope);
BENCHMARK(Floor_RestorerBoostGainWhileBoosting);
} // namespace brm
