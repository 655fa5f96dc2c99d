#include "BenchSupport.h"

#include "dsp/ExactMath.h"
#include "dsp/Primitives.h"
#include "engines/DrumShaperEngine.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace brm
{
// Values in kParamTable order: attack, attack time, attack curve, sustain, sustain time, sustain curve,
// sensitivity, guard, stereo mode.
KETTLEBURN_ENGINE_BENCH(DrumShaperEngine_Default, DrumShaperEngine, 0, 8, 0, 0, 200, 0, 60, 0, 0);
KETTLEBURN_ENGINE_BENCH(DrumShaperEngine_KickClick, DrumShaperEngine, 60, 5, 0, 0, 200, 0, 60, 1, 0);
KETTLEBURN_ENGINE_BENCH(DrumShaperEngine_SnareWhack, DrumShaperEngine, 55, 10, 0, 20, 200, 0, 60, 1, 0);
KETTLEBURN_ENGINE_BENCH(DrumShaperEngine_TomGate, DrumShaperEngine, 20, 8, 0, -80, 400, 40, 60, 0, 0);
KETTLEBURN_ENGINE_BENCH(DrumShaperEngine_SnapAndChokeMidLimit, DrumShaperEngine, 100, 8, -50, -100, 200, 0, 60, 2, 1);

namespace
{
// What the attack boost without a curve (Kick Click: attack 60 %, 5 ms) must still compute on
// every sample of a hit's tail once the onset strength, the onset peak's level and the shape are
// skipped: the time since the onset and the boost base's argument, the base's logarithm over the
// block, the glide, and the dB-to-gain exponential over the block that scales both channels. The
// arithmetic and calls of the engine, in its order and its 32-sample blocks.
void DrumShaperFloor_AttackBaseAndGain(benchmark::State& state)
{
    constexpr float kSampleRate = static_cast<float>(bench::kSampleRate);
    const float a = 0.6f;
    const float Y = std::pow(5.0f, 0.725f) * 7.265f;
    const float glide = decayCoefficient(0.0005f, kSampleRate);
    long long samplesSinceOnset = 0;
    float gainDb = 0.0f;
    bench::LoopCursor block;
    for (auto _ : state)
    {
        block.loadNext();
        for (int start = 0; start < bench::kBlock; start += bench::kChunk)
        {
            std::array<float, bench::kChunk> baseLogs;
            for (size_t i = 0; i < bench::kChunk; ++i)
            {
                const auto t = std::max(
                    static_cast<float>(static_cast<double>(samplesSinceOnset) * 1000.0 / double(kSampleRate)), 0.0f);
                baseLogs[i] = 1.0f + Y / (t + 2.766f);
                samplesSinceOnset = samplesSinceOnset < 24000 ? samplesSinceOnset + 1 : 0; // a hit every 0.5 s
            }
            exact_math::logFloats(baseLogs.data(), baseLogs.data(), int(bench::kChunk));
            std::array<float, bench::kChunk> gain;
            for (size_t i = 0; i < bench::kChunk; ++i)
            {
                const float g = std::min(6.6f * baseLogs[i], 24.0f * a);
                gainDb = g + (gainDb - g) * glide;
                gain[i] = dbToGainExponent(gainDb);
            }
            exact_math::expFloats(gain.data(), gain.data(), int(bench::kChunk));
            float* l = block.left.data() + start;
            float* r = block.right.data() + start;
            for (size_t i = 0; i < bench::kChunk; ++i)
            {
                l[i] += l[i] * (gain[i] - 1.0f);
                r[i] += r[i] * (gain[i] - 1.0f);
            }
        }
        block.keep();
    }
    state.SetItemsProcessed(state.iterations() * bench::kBlock);
}
BENCHMARK(DrumShaperFloor_AttackBaseAndGain);
} // namespace
} // namespace brm
