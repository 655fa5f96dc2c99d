#include "BenchSupport.h"

#include "dsp/Primitives.h"
#include "engines/EngineMath.h"
#include "engines/FetFeedbackEngine.h"

#include <algorithm>
#include <cmath>

namespace brm
{
// fbInput, fbAttack, fbRelease, fbRatio, fbOutput
KETTLEBURN_ENGINE_BENCH(FetFeedbackEngine_Default, FetFeedbackEngine, 30, 1.6f, 1.8f, 0, 13);
KETTLEBURN_ENGINE_BENCH(FetFeedbackEngine_RoomExplode, FetFeedbackEngine, 44, 7, 7, 3, 16.6f);

namespace
{
// The loop every sample closes at the defaults: the detector level the previous output left, its
// dB (skipped surely under the knee), the wanted reduction, the ballistics with the depth-dependent
// release step, the reduction's gain, the gained input and from it the next detector level. No
// sample can start before the one before has ended, so this chain alone sets the engine's pace;
// the output gain, saturation, width and clip sit beside it. The engine's constants, restated.
void FetFeedbackFloor_FeedbackLoop(benchmark::State& state)
{
    constexpr float kThresholdDb = -24.0f;
    constexpr float kKneeHalfDb = 2.0f;
    constexpr float kDetectorFloor = 1e-9f;
    constexpr float kReleaseStretchPerDb = 0.04f;
    const float ratio = FetFeedbackEngine::ratioForIndex(FetFeedbackRatio::ratio4);
    const float attack = FetFeedbackEngine::attackCoefficientFor(1.6f, ratio, bench::kSampleRate);
    const float releaseMs = FetFeedbackEngine::releaseMsForKnob(1.8f);
    const float inputGain = dbToGainPow(FetFeedbackEngine::inputDbForKnob(30.0f));
    engine_math::LevelBeyondDb<-1> lowerEdge;
    const float quietLevel = lowerEdge(kThresholdDb - kKneeHalfDb);

    bench::LoopCursor block;
    float detector = 0.0f;
    float grDb = 0.0f;
    for (auto _ : state)
    {
        block.loadNext();
        for (int i = 0; i < bench::kBlock; ++i)
        {
            const float level = detector + kDetectorFloor;
            const float wanted = level < quietLevel
                                     ? 0.0f
                                     : FetFeedbackEngine::wantedReductionDb(20.0f * std::log10(level) - kThresholdDb, ratio);
            if (! exactlyEqual(grDb, wanted))
            {
                const double releaseSamples = (grDb * kReleaseStretchPerDb + 1.0) * releaseMs * 0.001 * bench::kSampleRate;
                const float release = static_cast<float>(1.0 - std::exp(-1.0 / std::max(releaseSamples, 1.0)));
                const float k = wanted > grDb ? attack : release;
                grDb = std::min(grDb + k * (wanted - grDb), FetFeedbackEngine::kMaxReductionDb);
            }
            const float g = dbToGainPow(-grDb);
            const float l = inputGain * block.left[size_t(i)] * g;
            const float r = inputGain * block.right[size_t(i)] * g;
            detector = (std::fabs(l) + std::fabs(r)) / 2.0f;
            block.left[size_t(i)] = l;
            block.right[size_t(i)] = r;
        }
        block.keep();
    }
    state.SetItemsProcessed(state.iterations() * bench::kBlock);
}
} // namespace

BENCHMARK(FetFeedbackFloor_FeedbackLoop);
} // namespace brm
