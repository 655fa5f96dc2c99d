#include "BenchSupport.h"

#include "dsp/ExactMath.h"
#include "dsp/Primitives.h"
#include "engines/CompressorStages.h"
#include "engines/EngineMath.h"
#include "engines/OptoSustainEngine.h"

#include <array>
#include <vector>

namespace brm
{
// opReduction, opGain, opMode, opEmphasis, opColour
KETTLEBURN_ENGINE_BENCH(OptoSustainEngine_Default, OptoSustainEngine, 30, 30, 0, 25, 38);
KETTLEBURN_ENGINE_BENCH(OptoSustainEngine_BassRound, OptoSustainEngine, 53, 43, 0, 25, 65);
// The defaults without emphasis and colour: the peak detector, its level in dB, the gain computer,
// the fast and slow stages with the memory-driven release coefficient and the gain conversion,
// the recursive chain every sample runs; the engine's cost beyond it is emphasis and colour.
KETTLEBURN_ENGINE_BENCH(OptoSustainFloor_GainChain, OptoSustainEngine, 30, 30, 0, 0, 0);

namespace
{
constexpr float kRate = float(bench::kSampleRate);

/** The target reduction of every sample of the drum loop at the default peak reduction, without
    emphasis: what the engine's fast and slow stages follow. */
const std::vector<float>& defaultTargetsDb()
{
    static const std::vector<float> targets = [] {
        const auto& loop = bench::drumLoop();
        const float r = OptoSustainEngine::reductionForControl(30.0f);
        engine_math::PeakHoldDetector detector;
        detector.prepare(kRate, 0.01f, 10.0f);
        std::vector<float> out(loop.size());
        for (size_t i = 0; i < loop.size(); ++i)
        {
            detector.follow(std::max(std::fabs(loop.left[i]), std::fabs(loop.right[i])));
            const float v = detector.envelopeDb(1e-15f) + 48.0f * r;
            out[i] = -OptoSustainEngine::gainComputerDb(v, 0.5f, 6.0f) * std::min(20.0f * r, 1.0f);
        }
        return out;
    }();
    return targets;
}
} // namespace

// The one step of the settled path no restructuring shortens: the fast and slow stages and the
// memory, three recursions whose every sample waits on the one before, with the slow release
// coefficients converted a run at a time as the engine does. Their latency, not their operation
// count, sets the cost; everything else of the engine runs beside or between them.
static void OptoSustainFloor_StageRecursion(benchmark::State& state)
{
    const auto& targets = defaultTargetsDb();
    const float fastAttack = onePoleCoefficient(10.0f, kRate);
    const float fastRelease = onePoleCoefficient(60.0f, kRate);
    const float slowAttack = onePoleCoefficient(300.0f, kRate);
    const float memoryRise = onePoleCoefficient(1500.0f, kRate);
    const float memoryFall = onePoleCoefficient(5000.0f, kRate);
    float fast = 0.0f, slow = 0.0f, memory = 0.0f, sink = 0.0f;
    size_t position = 0;
    for (auto _ : state)
    {
        for (int start = 0; start < bench::kBlock; start += bench::kChunk)
        {
            const float* B = targets.data() + position + size_t(start);
            std::array<float, bench::kChunk> releaseExponents;
            for (int i = 0; i < bench::kChunk; ++i)
            {
                releaseExponents[size_t(i)] = -1000.0f / ((500.0f + 4500.0f * memory) * kRate);
                const float m = std::min(0.1f * B[i], 1.0f);
                memory = m + (memory - m) * (memory < m ? memoryRise : memoryFall);
            }
            exact_math::expFloats(releaseExponents.data(), releaseExponents.data(), bench::kChunk);
            for (int i = 0; i < bench::kChunk; ++i)
            {
                engine_math::decayTowardAndSettleRarely(fast, B[i], fast < B[i] ? fastAttack : fastRelease, 0.002f);
                if (B[i] > slow)
                    engine_math::decayTowardAndSettleRarely(slow, B[i], slowAttack, 0.002f);
                else if (exactlyEqual(slow, B[i]))
                    slow = B[i];
                else
                    engine_math::decayTowardAndSettleRarely(slow, B[i], releaseExponents[size_t(i)], 0.002f);
                sink += std::max(0.5f * slow, fast);
            }
        }
        benchmark::DoNotOptimize(sink);
        position = (position + bench::kBlock) % (targets.size() - bench::kBlock);
    }
    state.SetItemsProcessed(state.iterations() * bench::kBlock);
}
BENCHMARK(OptoSustainFloor_StageRecursion);
} // namespace brm
