#include "BenchSupport.h"

#include "engines/CompressorStages.h"
#include "engines/VcaPunchEngine.h"
#include "dsp/ExactMath.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace brm
{
// vcMode, vcThreshold, vcRatio, vcAttack, vcRelease, vcScHpf, vcMakeup
KETTLEBURN_ENGINE_BENCH(VcaPunchEngine_Default, VcaPunchEngine, 0, 1, 4, 10.4f, 123, 0, 0);
KETTLEBURN_ENGINE_BENCH(VcaPunchEngine_KickThwack, VcaPunchEngine, 0, 0.67f, 4, 25, 80, 0, 4);
KETTLEBURN_ENGINE_BENCH(VcaPunchEngine_BusGlueSidechain, VcaPunchEngine, 1, 0.84f, 2, 30, 300, 90, 2);

// The floor of Channel mode: the conversions the engine cannot leave out on the bench's drum
// loop, each alone. The arguments come from the channel detector, gain computer, indicator and
// ballistics run over the loop with the engine's settings and helpers; a NaN marks a sample where
// the engine converts nothing (a level surely under the knee, a gain change resting on its
// target or attacking, an argument its cache repeats). Compare with VcaPunchEngine_* of the same
// setting: what the engine costs beyond the sum is its ordinary per-sample work. The engine
// converts this way only while a smoother glides; its settled runs convert as further below.
namespace
{
constexpr float kRate = float(bench::kSampleRate);
constexpr float kNothing = std::numeric_limits<float>::quiet_NaN();
constexpr size_t kRecordedBlocks = 375; // 4 s of the loop, in the engine benchmark's block order

struct ChannelConversions
{
    std::vector<float> levels;    // to dB, 20 log10
    std::vector<float> releaseMs; // to a release coefficient
    std::vector<float> gainDb;    // to a linear gain, makeup included
};

/** Remembers the last argument as RepeatCache does: true for one the conversion must see. */
bool isNew(float argument, float& last)
{
    if (exactlyEqual(argument, last))
        return false;
    last = argument;
    return true;
}

ChannelConversions channelConversionsOnTheLoop(const VcaPunchParams& p)
{
    constexpr float kKneeDb = 2.0f;
    const float threshold = std::clamp(p.thresholdDb, -60.0f, 6.0f);
    const float slope = 1.0f - 1.0f / std::clamp(p.ratio, 1.0f, 100.0f);
    const float makeup = std::clamp(p.makeupGainDb, -24.0f, 36.0f);
    const float attackCoef = onePoleCoefficient(std::max(p.attackMs, 0.01f), kRate);
    const float releaseMsClamped = std::max(p.releaseMs, 1.0f);
    const float compressingCoef = onePoleCoefficient(300.0f, kRate);

    engine_math::PeakHoldDetector detector;
    detector.prepare(kRate, 0.01f, 10.0f);
    engine_math::BelowKnee belowKnee;
    float grDb = 0.0f, compressing = 0.0f;
    float lastLevel = kNothing, lastReleaseMs = kNothing, lastGainDb = kNothing;

    ChannelConversions c;
    bench::LoopCursor cursor;
    for (size_t block = 0; block < kRecordedBlocks; ++block)
    {
        cursor.loadNext();
        for (int i = 0; i < bench::kBlock; ++i)
        {
            detector.follow(std::max(std::fabs(cursor.left[size_t(i)]), std::fabs(cursor.right[size_t(i)])));
            float target = 0.0f;
            float level = kNothing;
            if (! belowKnee(detector.envelope, threshold, kKneeDb))
            {
                const float floored = std::max(detector.envelope, 1e-15f);
                level = isNew(floored, lastLevel) ? floored : kNothing;
                target = engine_math::softKneeGainDb(20.0f * std::log10(floored) - threshold, slope, kKneeDb);
            }
            const float u = target < -1.0f ? 1.0f : 0.0f;
            compressing = u + (compressing - u) * compressingCoef;
            float releaseMs = kNothing;
            if (! exactlyEqual(grDb, target))
            {
                float coefficient = attackCoef;
                if (! (grDb > target))
                {
                    const float ms = (0.3f + 0.7f * compressing) * releaseMsClamped;
                    releaseMs = isNew(ms, lastReleaseMs) ? ms : kNothing;
                    coefficient = onePoleCoefficient(ms, kRate);
                }
                engine_math::decayTowardAndSettle(grDb, target, coefficient, 1e-5f);
            }
            const float total = grDb + makeup;
            c.levels.push_back(level);
            c.releaseMs.push_back(releaseMs);
            c.gainDb.push_back(total != 0.0f && isNew(total, lastGainDb) ? total : kNothing);
        }
    }
    return c;
}

/** Runs `step` on every argument the engine converts, block by block through the recording. */
template <typename Step>
void runConversions(benchmark::State& state, const std::vector<float>& arguments, Step step)
{
    float sink = 0.0f;
    size_t start = 0;
    for (auto _ : state)
    {
        for (size_t i = start; i < start + size_t(bench::kBlock); ++i)
            if (arguments[i] == arguments[i]) // NaN: nothing to convert
                sink += step(arguments[i]);
        start = (start + size_t(bench::kBlock)) % arguments.size();
        benchmark::DoNotOptimize(sink);
    }
    state.SetItemsProcessed(state.iterations() * bench::kBlock);
}

const ChannelConversions& conversionsOf(bool kickThwack)
{
    static const ChannelConversions defaults = channelConversionsOnTheLoop(
        bench::paramsFrom<VcaPunchEngine>({ 0, 1, 4, 10.4f, 123, 0, 0 }));
    static const ChannelConversions thwack = channelConversionsOnTheLoop(
        bench::paramsFrom<VcaPunchEngine>({ 0, 0.67f, 4, 25, 80, 0, 4 }));
    return kickThwack ? thwack : defaults;
}

void VcaPunchFloor_LevelDb(benchmark::State& state, bool kickThwack)
{
    runConversions(state, conversionsOf(kickThwack).levels, [](float level) { return 20.0f * std::log10(level); });
}

void VcaPunchFloor_ReleaseCoefficient(benchmark::State& state, bool kickThwack)
{
    runConversions(state, conversionsOf(kickThwack).releaseMs, [](float ms) { return onePoleCoefficient(ms, kRate); });
}

void VcaPunchFloor_Gain(benchmark::State& state, bool kickThwack)
{
    runConversions(state, conversionsOf(kickThwack).gainDb, [](float db) { return dbToGainExp(db); });
}

/** The three together, sample by sample, as the engine meets them. */
void VcaPunchFloor_AllConversions(benchmark::State& state, bool kickThwack)
{
    const ChannelConversions& c = conversionsOf(kickThwack);
    float sink = 0.0f;
    size_t start = 0;
    for (auto _ : state)
    {
        for (size_t i = start; i < start + size_t(bench::kBlock); ++i)
        {
            if (c.levels[i] == c.levels[i])
                sink += 20.0f * std::log10(c.levels[i]);
            if (c.releaseMs[i] == c.releaseMs[i])
                sink += onePoleCoefficient(c.releaseMs[i], kRate);
            if (c.gainDb[i] == c.gainDb[i])
                sink += dbToGainExp(c.gainDb[i]);
        }
        start = (start + size_t(bench::kBlock)) % c.levels.size();
        benchmark::DoNotOptimize(sink);
    }
    state.SetItemsProcessed(state.iterations() * bench::kBlock);
}

// The conversions as the settled runs take them: each run of 32 samples (the processor's chunk)
// converts its levels, release times and gains as whole arrays. What the engine costs beyond them
// is mostly two recursions, the compressing indicator and the ballistics, each a chain from
// sample to sample.
constexpr int kRun = 32;

struct ChannelRun
{
    std::array<float, kRun> levels {};    // floored, to dB as 20 log10
    std::array<float, kRun> releaseMs {}; // to release coefficients
    std::array<float, kRun> gainDb {};    // to linear gains, makeup included
    bool convertsLevels = false;          // some level over the knee
    bool convertsRelease = false;         // grDb not resting on every target
    bool convertsGains = false;           // some gain other than 0 dB
};

struct ChannelRuns
{
    std::vector<ChannelRun> runs;
    float compressingCoef = 0.0f, attackCoef = 0.0f, releaseMsClamped = 0.0f, makeup = 0.0f;
};

ChannelRuns channelRunsOnTheLoop(const VcaPunchParams& p)
{
    constexpr float kKneeDb = 2.0f;
    const float threshold = std::clamp(p.thresholdDb, -60.0f, 6.0f);
    const float slope = 1.0f - 1.0f / std::clamp(p.ratio, 1.0f, 100.0f);
    ChannelRuns c;
    c.makeup = std::clamp(p.makeupGainDb, -24.0f, 36.0f);
    c.attackCoef = onePoleCoefficient(std::max(p.attackMs, 0.01f), kRate);
    c.releaseMsClamped = std::max(p.releaseMs, 1.0f);
    c.compressingCoef = onePoleCoefficient(300.0f, kRate);

    engine_math::PeakHoldDetector detector;
    detector.prepare(kRate, 0.01f, 10.0f);
    engine_math::BelowKnee belowKnee;
    float grDb = 0.0f, compressing = 0.0f;
    bench::LoopCursor cursor;
    for (size_t block = 0; block < kRecordedBlocks; ++block)
    {
        cursor.loadNext();
        for (int start = 0; start < bench::kBlock; start += kRun)
        {
            ChannelRun run;
            for (size_t i = 0; i < size_t(kRun); ++i)
            {
                const size_t s = size_t(start) + i;
                detector.follow(std::max(std::fabs(cursor.left[s]), std::fabs(cursor.right[s])));
                run.levels[i] = std::max(detector.envelope, 1e-15f);
                float target = 0.0f;
                if (! belowKnee(detector.envelope, threshold, kKneeDb))
                {
                    run.convertsLevels = true;
                    target = engine_math::softKneeGainDb(20.0f * std::log10(run.levels[i]) - threshold, slope, kKneeDb);
                }
                const float u = target < -1.0f ? 1.0f : 0.0f;
                compressing = u + (compressing - u) * c.compressingCoef;
                run.releaseMs[i] = (0.3f + 0.7f * compressing) * c.releaseMsClamped;
                if (! exactlyEqual(grDb, target))
                {
                    run.convertsRelease = true;
                    const float coefficient = grDb > target ? c.attackCoef : onePoleCoefficient(run.releaseMs[i], kRate);
                    engine_math::decayTowardAndSettle(grDb, target, coefficient, 1e-5f);
                }
                else
                {
                    grDb = target;
                }
                run.gainDb[i] = grDb + c.makeup;
                run.convertsGains |= run.gainDb[i] != 0.0f;
            }
            c.runs.push_back(run);
        }
    }
    return c;
}

const ChannelRuns& runsOf(bool kickThwack)
{
    static const ChannelRuns defaults = channelRunsOnTheLoop(
        bench::paramsFrom<VcaPunchEngine>({ 0, 1, 4, 10.4f, 123, 0, 0 }));
    static const ChannelRuns thwack = channelRunsOnTheLoop(
        bench::paramsFrom<VcaPunchEngine>({ 0, 0.67f, 4, 25, 80, 0, 4 }));
    return kickThwack ? thwack : defaults;
}

/** The three conversions as whole arrays, each argument formed as the engine forms it. */
void VcaPunchFloor_BatchedConversions(benchmark::State& state, bool kickThwack)
{
    std::array<float, kRun> out;
    bench::runRuns(state, runsOf(kickThwack).runs, kRun, [&out](const ChannelRun& run) {
        if (run.convertsLevels)
            exact_math::log10Floats(run.levels.data(), out.data(), kRun);
        if (run.convertsRelease)
            onePoleCoefficients(run.releaseMs.data(), kRate, out.data(), kRun);
        if (run.convertsGains)
            dbToGainsExp(run.gainDb.data(), out.data(), kRun);
        benchmark::DoNotOptimize(out);
    });
}
} // namespace

BENCHMARK_CAPTURE(VcaPunchFloor_LevelDb, Default, false);
BENCHMARK_CAPTURE(VcaPunchFloor_ReleaseCoefficient, Default, false);
BENCHMARK_CAPTURE(VcaPunchFloor_Gain, Default, false);
BENCHMARK_CAPTURE(VcaPunchFloor_AllConversions, Default, false);
BENCHMARK_CAPTURE(VcaPunchFloor_LevelDb, KickThwack, true);
BENCHMARK_CAPTURE(VcaPunchFloor_ReleaseCoefficient, KickThwack, true);
BENCHMARK_CAPTURE(VcaPunchFloor_Gain, KickThwack, true);
BENCHMARK_CAPTURE(VcaPunchFloor_AllConversions, KickThwack, true);
BENCHMARK_CAPTURE(VcaPunchFloor_BatchedConversions, Default, false);
BENCHMARK_CAPTURE(VcaPunchFloor_BatchedConversions, KickThwack, true);
} // namespace brm
