// The per-sample steps the compressors, the Restorer and the Gate Shaper cannot leave out while
// they release: their conversions between dB, linear gains and time constants, with arguments that move every
// sample as they do after a hit (so no remembered result can stand in), through the same
// helpers the engines call. Each runs 512 frames per iteration, like the engine benchmarks, so
// the figures add up against an engine's cost per stereo frame.

#include "BenchSupport.h"

#include "dsp/Primitives.h"
#include "engines/EngineMath.h"

#include <algorithm>
#include <cmath>

namespace brm
{
namespace
{
constexpr float kRate = float(bench::kSampleRate);

/** A value gliding from `from` toward `to` by a retain factor per sample, restarted every block. */
struct Glide
{
    float from, to, retain;
    float value = from;

    float next() noexcept { return value = to + (value - to) * retain; }
    void restart() noexcept { value = from; }
};

template <typename Step>
void runPerSample(benchmark::State& state, Glide glide, Step step)
{
    float sink = 0.0f;
    for (auto _ : state)
    {
        glide.restart();
        for (int i = 0; i < bench::kBlock; ++i)
            sink += step(glide.next());
        benchmark::DoNotOptimize(sink);
    }
    state.SetItemsProcessed(state.iterations() * bench::kBlock);
}

// A peak envelope decaying after a hit with the 10 ms time of VCA Punch's and Opto Sustain's
// detectors, in dB as their gain computers need it (FET Snap, Restorer, FET Feedback and the
// Gate Shaper take the same 20 log10 of a level that moves every sample).
void Floor_LevelDbOfADecayingPeak(benchmark::State& state)
{
    runPerSample(state, { 0.9f, 0.0f, onePoleCoefficient(10.0f, kRate) },
                 [](float level) { return 20.0f * std::log10(std::max(level, 1e-15f)); });
}

// VCA Punch, channel mode: the release time follows the compressing indicator (300 ms) and is
// converted to a coefficient every releasing sample.
void Floor_VcaPunchReleaseCoefficient(benchmark::State& state)
{
    runPerSample(state, { 1.0f, 0.0f, onePoleCoefficient(300.0f, kRate) },
                 [](float compressing) { return onePoleCoefficient((0.3f + 0.7f * compressing) * 123.0f, kRate); });
}

// Opto Sustain: the slow stage's release time follows the memory (5 s fall).
void Floor_OptoSlowReleaseCoefficient(benchmark::State& state)
{
    runPerSample(state, { 0.8f, 0.0f, onePoleCoefficient(5000.0f, kRate) },
                 [](float memory) { return onePoleCoefficient(500.0f + 4500.0f * memory, kRate); });
}

// VCA Punch, FET Snap and Opto Sustain: a gain change releasing toward 0 dB becomes a linear
// gain every sample.
void Floor_GainOfAReleasingReductionExp(benchmark::State& state)
{
    runPerSample(state, { -12.0f, 0.0f, onePoleCoefficient(123.0f, kRate) },
                 [](float gainDb) { return dbToGainExp(gainDb); });
}

// FET Feedback: the reduction's gain (10^(-dB / 20)) and its depth-dependent release step, in
// double, every releasing sample.
void Floor_FetFeedbackGainAndReleaseStep(benchmark::State& state)
{
    runPerSample(state, { 12.0f, 0.0f, 0.9995f }, [](float reductionDb) {
        const double releaseSamples = (reductionDb * 0.04 + 1.0) * 120.0 * 0.001 * bench::kSampleRate;
        const auto step = static_cast<float>(1.0 - std::exp(-1.0 / std::max(releaseSamples, 1.0)));
        return dbToGainPow(-reductionDb) + step;
    });
}

// Gate Shaper: a release falls linearly in dB over the range and becomes a linear gain every
// releasing sample (Kick Gate: 40 dB in 80 ms).
void Floor_GateShaperReleaseGain(benchmark::State& state)
{
    const float stepDb = 40.0f / (0.08f * kRate);
    runPerSample(state, { 0.0f, -1e9f, 1.0f }, [stepDb, gainDb = 0.0f](float) mutable {
        gainDb = gainDb > -40.0f ? gainDb - stepDb : 0.0f;
        return dbToGainPow(gainDb);
    });
}
} // namespace

BENCHMARK(Floor_LevelDbOfADecayingPeak);
BENCHMARK(Floor_GateShaperReleaseGain);
BENCHMARK(Floor_VcaPunchReleaseCoefficient);
BENCHMARK(Floor_OptoSlowReleaseCoefficient);
BENCHMARK(Floor_GainOfAReleasingReductionExp);
BENCHMARK(Floor_FetFeedbackGainAndReleaseStep);
} // namespace brm
