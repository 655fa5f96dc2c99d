// The steps of the shapers that cost the most and cannot be skipped or approximated without
// changing the sound, each run alone on the shared drum loop with the primitives and the
// operations the engine uses for it, in 32-sample chunks of 512-frame blocks.

#include "BenchSupport.h"

#include "dsp/Primitives.h"
#include "dsp/ThreeBandSplitter.h"
#include "engines/EngineMath.h"
#include "engines/SmoothEngine.h"

#include <array>
#include <cmath>
#include <vector>

namespace brm
{
namespace
{
constexpr int kChunk = bench::kChunk;
using Chunk = std::array<float, kChunk>;

/** Runs step(left, right) over every chunk of a block from the drum loop. */
template <typename Step>
void runChunks(benchmark::State& state, Step&& step)
{
    bench::LoopCursor block;
    for (auto _ : state)
    {
        block.loadNext();
        for (int start = 0; start < bench::kBlock; start += kChunk)
            step(block.left.data() + start, block.right.data() + start);
        block.keep();
    }
    state.SetItemsProcessed(state.iterations() * bench::kBlock);
}

/** The Multiband engine's quadrature filters, band splitter and band levels (its first passes). */
struct MultibandLevels
{
    DenormalGuard guard;
    StereoHilbertPair hilbert;
    ThreeBandSplitter splitter;
    std::array<Chunk, 3> levelDb {};

    MultibandLevels()
    {
        const auto low = ThreeBandSplitter::design(200.0, bench::kSampleRate);
        const auto mid = ThreeBandSplitter::design(3000.0, bench::kSampleRate);
        splitter.setCoefficients(low, mid);
    }

    void run(const float* left, const float* right) noexcept
    {
        Chunk xL, xR;
        for (size_t i = 0; i < kChunk; ++i)
        {
            const float g = guard.flip();
            xL[i] = left[i] + g;
            xR[i] = right[i] + g;
        }
        std::array<StereoHilbertPair::Output, kChunk> q;
        hilbert.processBlock(xL.data(), xR.data(), q.data(), kChunk);
        std::array<ThreeBandSplitter::Lanes, kChunk> in;
        for (size_t i = 0; i < kChunk; ++i)
            in[i] = { { xL[i], xR[i], q[i].aL, q[i].bL, q[i].aR, q[i].bR, 0.0f, 0.0f } };
        std::array<ThreeBandSplitter::Bands, kChunk> bands;
        splitter.processBlock(in.data(), bands.data(), kChunk);
        for (size_t i = 0; i < kChunk; ++i)
        {
            const ThreeBandSplitter::Lanes* perBand[3] = { &bands[i].low, &bands[i].mid, &bands[i].high };
            for (size_t j = 0; j < 3; ++j)
            {
                const auto& v = perBand[j]->v;
                levelDb[j][i] = (v[2] * v[2] + v[3] * v[3] + v[4] * v[4] + v[5] * v[5]) * 0.5f + 1e-30f;
            }
        }
        for (auto& band : levelDb)
            powerToDbFloored(band.data(), band.data(), kChunk);
    }
};

/** The three band detectors with their gain glides at Medium speed and the fixed band settings. */
struct MultibandDetectors
{
    std::array<TransientDetector, 3> detectors;
    std::array<TransientCoefficients, 3> coefficients;
    std::array<float, 3> gainDb {};

    MultibandDetectors()
    {
        constexpr double kLengthMs[3] = { 180.0, 140.0, 100.0 };
        constexpr double kTimeScale[3] = { 1.2, 1.0, 0.7 };
        for (size_t j = 0; j < 3; ++j)
            coefficients[j] = makeTransientCoefficients(TransientTimes::forSpeed(TransientSpeed::medium), kTimeScale[j],
                                                        kLengthMs[j], bench::kSampleRate);
    }

    void run(const std::array<Chunk, 3>& levelDb) noexcept
    {
        for (size_t i = 0; i < kChunk; ++i)
            for (size_t j = 0; j < 3; ++j)
            {
                const auto r = detectors[j].process(levelDb[j][i], coefficients[j]);
                const float total = softLimitDb(0.0f * r.sustainDb, 12.0f) + softLimitDb(0.0f * r.transientDb, 7.5f);
                gainDb[j] += (total - gainDb[j]) * coefficients[j].gainGlide;
                if (std::fabs(total - gainDb[j]) < 1e-6f)
                    gainDb[j] = total;
            }
        benchmark::DoNotOptimize(gainDb.data());
    }
};

// What a fresh instance (Drum Slam, every control 0) must run on every sample although its
// output equals its input: the state the band detectors and filters carry into later settings.
void MultibandFloor_FiltersAndLevels(benchmark::State& state)
{
    MultibandLevels levels;
    runChunks(state, [&](float* l, float* r) { levels.run(l, r); });
}
BENCHMARK(MultibandFloor_FiltersAndLevels);

void MultibandFloor_DetectorsAndGlides(benchmark::State& state)
{
    MultibandLevels levels;
    MultibandDetectors detectors;
    // The levels of one chunk, computed once: this case times the detectors alone.
    std::vector<float> l(kChunk, 0.3f), r(kChunk, -0.2f);
    levels.run(l.data(), r.data());
    runChunks(state, [&](float*, float*) { detectors.run(levels.levelDb); });
}
BENCHMARK(MultibandFloor_DetectorsAndGlides);

void MultibandFloor_StateChain(benchmark::State& state)
{
    MultibandLevels levels;
    MultibandDetectors detectors;
    runChunks(state, [&](float* l, float* r) {
        levels.run(l, r);
        detectors.run(levels.levelDb);
    });
}
BENCHMARK(MultibandFloor_StateChain);

// The Smooth engine's detector input: both channels' double-precision focus filters (high-pass
// then low-pass, rounded to float between), the quadrature pair and the focused power.
void SmoothFloor_FocusAndQuadrature(benchmark::State& state)
{
    FocusFilter highL, lowL, highR, lowR;
    for (auto* f : { &highL, &highR })
        f->setHighPass(1000.0 / 1024.0, bench::kSampleRate);
    for (auto* f : { &lowL, &lowR })
        f->setLowPass(std::min(0.45 * bench::kSampleRate, 1000.0 * 1024.0), bench::kSampleRate);
    StereoHilbertPair hilbert;
    DenormalGuard guard;
    Chunk power {};
    runChunks(state, [&](float* left, float* right) {
        Chunk fL, fR;
        for (size_t i = 0; i < kChunk; ++i)
        {
            const float g = guard.flip();
            fL[i] = static_cast<float>(lowL.process(static_cast<float>(highL.process(left[i] + g))));
            fR[i] = static_cast<float>(lowR.process(static_cast<float>(highR.process(right[i] + g))));
        }
        std::array<StereoHilbertPair::Output, kChunk> q;
        hilbert.processBlock(fL.data(), fR.data(), q.data(), kChunk);
        for (size_t i = 0; i < kChunk; ++i)
            power[i] = StereoHilbertPair::power(q[i], 1e-24f);
        benchmark::DoNotOptimize(power.data());
    });
}
BENCHMARK(SmoothFloor_FocusAndQuadrature);

// Smooth's per-sample envelope and gain computer on a settled block, with its constants at the
// default smoothing of 50 %: the four power envelopes, their level conversions, peak hold and
// follower, the gates, the soft limits and the glide. One recursive chain per sample.
void SmoothFloor_GainComputer(benchmark::State& state)
{
    const auto coefficient = [](double ms) { return smoothingCoefficient(ms, bench::kSampleRate); };
    const float fastCoef = coefficient(3.0), slowCoef = coefficient(75.0), holdDecay = coefficient(170.0);
    const float followRise = coefficient(500.0), followFall = coefficient(1800.0), glideNormal = coefficient(1.9);
    const float fullFastCoef = coefficient(0.3), fullSlowCoef = coefficient(5.0), glideFast = coefficient(0.6);
    float focusedFast = 1e-24f, focusedSlow = 1e-24f, fullFast = 1e-24f, fullSlow = 1e-24f;
    float peakHoldDb = -120.0f, followDb = -120.0f, gainDb = 0.0f;
    const float a = 0.3f, u = 0.4f;
    Chunk gain {};
    runChunks(state, [&](float* left, float* right) {
        Chunk fastDb, slowDb, fullFastDb, fullSlowDb;
        for (size_t i = 0; i < kChunk; ++i)
        {
            const float pf = left[i] * left[i] * 0.7f + 1e-24f; // stands in for the focused power
            const float pw = (left[i] * left[i] + right[i] * right[i]) * 0.5f + 1e-24f;
            focusedFast += (pf - focusedFast) * fastCoef;
            focusedSlow += (pf - focusedSlow) * slowCoef;
            fullFast += (pw - fullFast) * fullFastCoef;
            fullSlow += (pw - fullSlow) * fullSlowCoef;
            fastDb[i] = focusedFast + 1e-30f;
            slowDb[i] = focusedSlow + 1e-30f;
            fullFastDb[i] = fullFast + 1e-30f;
            fullSlowDb[i] = fullSlow + 1e-30f;
        }
        for (auto* levels : { &fastDb, &slowDb, &fullFastDb, &fullSlowDb })
            powerToDbFloored(levels->data(), levels->data(), kChunk);
        for (size_t i = 0; i < kChunk; ++i)
        {
            using engine_math::smoothstep;
            const float n = fastDb[i];
            peakHoldDb = std::max(peakHoldDb + (n - peakHoldDb) * holdDecay, n);
            followDb += (n - followDb) * (n > followDb ? followRise : followFall);
            const float m = std::max(n - slowDb[i], 0.0f);
            const float p = std::clamp((n + 90.0f) / 20.0f, 0.0f, 1.0f);
            const float t = std::clamp((m - 1.0f) / 3.0f, 0.0f, 1.0f);
            const float v = std::clamp((fullFastDb[i] - fullSlowDb[i] - 6.0f) / 6.0f, 0.0f, 1.0f);
            const float gate = (1.0f - smoothstep(v)) * (1.0f - smoothstep(t));
            float sus = std::max(std::max(peakHoldDb, followDb) - n, 0.0f) * 3.2f * u;
            sus *= smoothstep(p);
            sus *= gate;
            const float total = softLimitDb(sus, 6.0f) + softLimitDb(3.0f * a * m, 6.0f);
            engine_math::moveTowardAndSnap(gainDb, total, gate < 0.5f ? glideFast : glideNormal, 1e-6f);
            gain[i] = gainDb;
        }
        fastDbToGainBlock(gain.data(), gain.data(), kChunk);
        benchmark::DoNotOptimize(gain.data());
    });
}
BENCHMARK(SmoothFloor_GainComputer);

// The Drum Shaper's onset strength, which runs on every sample at any setting: its envelopes and
// the natural logarithm of their ratio, whose comparisons arm and trigger the onset state.
void DrumShaperFloor_OnsetStrength(benchmark::State& state)
{
    constexpr float kNepersToDb = 8.685889f;
    constexpr float kLevelEpsilon = 1e-12f;
    const float peakDecay = decayCoefficient(0.05f, float(bench::kSampleRate));
    const float envSmooth = decayCoefficient(0.01f, float(bench::kSampleRate));
    float peakEnv = 0.0f, smoothEnv = 0.0f;
    Chunk strength {};
    runChunks(state, [&](float* left, float* right) {
        for (size_t i = 0; i < kChunk; ++i)
        {
            const float x = std::max(std::fabs(left[i]), std::fabs(right[i]));
            peakEnv = std::max(peakEnv * peakDecay, x);
            smoothEnv = peakEnv + (smoothEnv - peakEnv) * envSmooth;
            if (peakEnv < 1e-15f)
                peakEnv = 0.0f;
            if (smoothEnv < 1e-15f)
                smoothEnv = 0.0f;
            strength[i] = kNepersToDb * std::log((peakEnv + kLevelEpsilon) / (smoothEnv + kLevelEpsilon));
        }
        benchmark::DoNotOptimize(strength.data());
    });
}
BENCHMARK(DrumShaperFloor_OnsetStrength);

// The Drum Shaper's per-sample natural logarithms and exponentials while a hit's attack boost
// is drawn (attack > 0, curve >= 0): onset strength, peak level, boost base, shape and the gain.
void DrumShaperFloor_AttackCurveTranscendentals(benchmark::State& state)
{
    constexpr float kNepersToDb = 8.685889f;
    constexpr float kLevelEpsilon = 1e-12f;
    const float tA = 10.0f;
    const float Y = std::pow(tA, 0.725f) * 7.265f;
    float peakEnv = 0.5f, smoothEnv = 0.1f, onsetPeak = 0.6f, t = 0.0f;
    Chunk out {};
    runChunks(state, [&](float* left, float* right) {
        for (size_t i = 0; i < kChunk; ++i)
        {
            peakEnv = std::max(peakEnv * 0.9996f, std::fabs(left[i]));
            smoothEnv = peakEnv + (smoothEnv - peakEnv) * 0.998f;
            const float k = kNepersToDb * std::log((peakEnv + kLevelEpsilon) / (smoothEnv + kLevelEpsilon));
            onsetPeak = std::max(onsetPeak, std::fabs(right[i]));
            const float peakDb = kNepersToDb * std::log(onsetPeak + kLevelEpsilon);
            const float base = 6.6f * std::log(1.0f + Y / (t + 2.766f));
            const float shape = t < tA ? 1.0f : 0.32f + 0.68f * std::exp(-(t - tA) / (0.5f * tA));
            const float gainDb = (base * shape + peakDb * 1e-3f) * (k > 4.0f ? 0.5f : 1.0f);
            out[i] = dbToGainExp(gainDb);
            t = t < 500.0f ? t + 0.0208333f : 0.0f;
        }
        benchmark::DoNotOptimize(out.data());
    });
}
BENCHMARK(DrumShaperFloor_AttackCurveTranscendentals);
} // namespace
} // namespace brm
