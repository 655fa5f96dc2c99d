#include "BenchSupport.h"

#include "engines/CompressorStages.h"
#include "engines/FetSnapEngine.h"
#include "dsp/ExactMath.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace brm
{
// feInput, feAttack, feRelease, feRatio, feMakeup, feColour
KETTLEBURN_ENGINE_BENCH(FetSnapEngine_Default, FetSnapEngine, -30, 3, 4, 0, -18, 71);
KETTLEBURN_ENGINE_BENCH(FetSnapEngine_RoomSmash, FetSnapEngine, -11.4f, 1, 7, 4, -25, 71);
KETTLEBURN_ENGINE_BENCH(FetSnapEngine_AllIn, FetSnapEngine, -6, 7, 7, 4, -18, 71);

// The floor: the conversions the engine cannot leave out on the bench's drum loop, alone. The
// arguments come from the input gain, gain computer and ballistics run over the loop with the
// engine's settings and helpers; a NaN marks a sample where the engine converts nothing (a peak
// surely under the knee, a gain change at 0 dB). Compare with FetSnapEngine_* of the same
// setting: what the engine costs beyond it is its colour stage and ordinary per-sample work. The
// engine converts this way only while a smoother glides; its settled runs convert as below.
namespace
{
constexpr float kRate = float(bench::kSampleRate);
constexpr float kNothing = std::numeric_limits<float>::quiet_NaN();
constexpr size_t kRecordedBlocks = 375; // 4 s of the loop, in the engine benchmark's block order

struct Conversions
{
    std::vector<float> peaks;  // to dB, 20 log10
    std::vector<float> gainDb; // to a linear gain
};

Conversions conversionsOnTheLoop(const FetSnapParams& p)
{
    const auto& setting = FetSnapEngine::ratioSetting(p.ratioIndex);
    const float inputGain = dbToGainExp(std::clamp(p.inputGainDb, -24.0f, 48.0f));
    const float attackCoef = onePoleCoefficient(setting.attackTimeFactor * std::clamp(p.attackMs, 0.005f, 10.0f),
                                                kRate);
    const float releaseCoef = onePoleCoefficient(setting.releaseTimeFactor * std::clamp(p.releaseMs, 10.0f, 5000.0f),
                                                 kRate);
    engine_math::BelowKnee belowKnee;
    float grDb = 0.0f;

    Conversions c;
    bench::LoopCursor cursor;
    for (size_t block = 0; block < kRecordedBlocks; ++block)
    {
        cursor.loadNext();
        for (int i = 0; i < bench::kBlock; ++i)
        {
            const float peak = std::max({ std::fabs(cursor.left[size_t(i)] * inputGain),
                                          std::fabs(cursor.right[size_t(i)] * inputGain), 1e-15f });
            float target = 0.0f;
            const bool under = belowKnee(peak, setting.thresholdDb, setting.kneeDb);
            if (! under)
                target = engine_math::softKneeGainDb(20.0f * std::log10(peak) - setting.thresholdDb, setting.slope,
                                                     setting.kneeDb);
            engine_math::decayTowardAndSettle(grDb, target, target < grDb ? attackCoef : releaseCoef, 1e-5f);
            c.peaks.push_back(under ? kNothing : peak);
            c.gainDb.push_back(grDb != 0.0f ? grDb : kNothing);
        }
    }
    return c;
}

const Conversions& conversionsOf(bool roomSmash)
{
    static const Conversions defaults = conversionsOnTheLoop(
        bench::paramsFrom<FetSnapEngine>({ -30, 3, 4, 0, -18, 71 }));
    static const Conversions smash = conversionsOnTheLoop(
        bench::paramsFrom<FetSnapEngine>({ -11.4f, 1, 7, 4, -25, 71 }));
    return roomSmash ? smash : defaults;
}

/** The level and gain conversions, sample by sample, as the engine meets them. */
void FetSnapFloor_LevelDbAndGain(benchmark::State& state, bool roomSmash)
{
    const Conversions& c = conversionsOf(roomSmash);
    float sink = 0.0f;
    size_t start = 0;
    for (auto _ : state)
    {
        for (size_t i = start; i < start + size_t(bench::kBlock); ++i)
        {
            if (c.peaks[i] == c.peaks[i]) // NaN: nothing to convert
                sink += 20.0f * std::log10(c.peaks[i]);
            if (c.gainDb[i] == c.gainDb[i])
                sink += dbToGainExp(c.gainDb[i]);
        }
        start = (start + size_t(bench::kBlock)) % c.peaks.size();
        benchmark::DoNotOptimize(sink);
    }
    state.SetItemsProcessed(state.iterations() * bench::kBlock);
}

// The conversions as the settled runs take them: each run of 32 samples (the processor's chunk)
// converts its peaks and gains as whole arrays. What the engine costs beyond them is mostly two
// recursions, the ballistics and the colour means (both channels side by side), each a chain
// from sample to sample.
constexpr int kRun = 32;

struct Run
{
    std::array<float, kRun> peaks {};  // floored, to dB as 20 log10
    std::array<float, kRun> gainDb {}; // to linear gains
    bool convertsPeaks = false;        // some peak over the knee
    bool convertsGains = false;        // some gain other than 0 dB
};

struct Runs
{
    std::vector<Run> runs;
    float attackCoef = 0.0f, releaseCoef = 0.0f;
};

Runs runsOnTheLoop(const FetSnapParams& p)
{
    const auto& setting = FetSnapEngine::ratioSetting(p.ratioIndex);
    const float inputGain = dbToGainExp(std::clamp(p.inputGainDb, -24.0f, 48.0f));
    Runs c;
    c.attackCoef = onePoleCoefficient(setting.attackTimeFactor * std::clamp(p.attackMs, 0.005f, 10.0f), kRate);
    c.releaseCoef = onePoleCoefficient(setting.releaseTimeFactor * std::clamp(p.releaseMs, 10.0f, 5000.0f), kRate);
    engine_math::BelowKnee belowKnee;
    float grDb = 0.0f;
    bench::LoopCursor cursor;
    for (size_t block = 0; block < kRecordedBlocks; ++block)
    {
        cursor.loadNext();
        for (int start = 0; start < bench::kBlock; start += kRun)
        {
            Run run;
            for (size_t i = 0; i < size_t(kRun); ++i)
            {
                const size_t s = size_t(start) + i;
                const float l = cursor.left[s] * inputGain, r = cursor.right[s] * inputGain;
                const float peak = std::max({ std::fabs(l), std::fabs(r), 1e-15f });
                run.peaks[i] = peak;
                float target = 0.0f;
                if (! belowKnee(peak, setting.thresholdDb, setting.kneeDb))
                {
                    run.convertsPeaks = true;
                    target = engine_math::softKneeGainDb(20.0f * std::log10(peak) - setting.thresholdDb,
                                                         setting.slope, setting.kneeDb);
                }
                engine_math::decayTowardAndSettle(grDb, target, target < grDb ? c.attackCoef : c.releaseCoef, 1e-5f);
                run.gainDb[i] = grDb;
                run.convertsGains |= grDb != 0.0f;
            }
            c.runs.push_back(run);
        }
    }
    return c;
}

const Runs& runsOf(bool roomSmash)
{
    static const Runs defaults = runsOnTheLoop(bench::paramsFrom<FetSnapEngine>({ -30, 3, 4, 0, -18, 71 }));
    static const Runs smash = runsOnTheLoop(bench::paramsFrom<FetSnapEngine>({ -11.4f, 1, 7, 4, -25, 71 }));
    return roomSmash ? smash : defaults;
}

/** The two conversions as whole arrays, each argument formed as the engine forms it. */
void FetSnapFloor_BatchedConversions(benchmark::State& state, bool roomSmash)
{
    std::array<float, kRun> out;
    bench::runRuns(state, runsOf(roomSmash).runs, kRun, [&out](const Run& run) {
        if (run.convertsPeaks)
            exact_math::log10Floats(run.peaks.data(), out.data(), kRun);
        if (run.convertsGains)
            dbToGainsExp(run.gainDb.data(), out.data(), kRun);
        benchmark::DoNotOptimize(out);
    });
}
} // namespace

BENCHMARK_CAPTURE(FetSnapFloor_LevelDbAndGain, Default, false);
BENCHMARK_CAPTURE(FetSnapFloor_LevelDbAndGain, RoomSmash, true);
BENCHMARK_CAPTURE(FetSnapFloor_BatchedConversions, Default, false);
BENCHMARK_CAPTURE(FetSnapFloor_BatchedConversions, RoomSmash, true);
} // namespace brm
