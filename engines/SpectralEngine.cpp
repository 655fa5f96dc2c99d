#include "engines/SpectralEngine.h"
#include "engines/EngineMath.h"

namespace brm
{
namespace
{
using engine_math::moveTowardAndSnap;
using engine_math::powerLevelDb;
using engine_math::safetyClamp;
using engine_math::smoothstep;

constexpr double kParamGlideSeconds = 0.02;
constexpr double kMinFocusHz = 10.0;
constexpr double kMaxFocusHz = 40000.0;
constexpr double kBroadbandLengthMs = 120.0;
constexpr double kBandHoldReleaseSeconds = 0.042;
constexpr double kBandHoldSeconds = 0.12;
constexpr float kBandRearmDb = 9.0f;
constexpr float kTimeScaleReferenceHz = 600.0f;
constexpr float kMinTimeScale = 0.6f;
constexpr float kMaxTimeScale = 1.4f;

constexpr float kSustainDbPerDb = 3.0f;
constexpr float kTransientDbPerDb = 2.0f;
constexpr float kSoftLimitKneeDb = 6.0f;
constexpr float kGainSnapDb = 1e-6f;

/** Sustain boosts fade in as the body rises from -90 to -70 dB. */
inline float bodyWeight(float bodyDb) noexcept { return smoothstep(std::clamp((bodyDb + 90.0f) / 20.0f, 0.0f, 1.0f)); }
} // namespace

SpectralEngine::SpectralEngine() noexcept { prepare(Params {}, 48000.0); }


void SpectralEngine::setParameters(const Params& p) noexcept
{
    // Compared with the record handed over before, so a speed change is seen after storing.
    const bool speedChanged = p.speed != params.speed;
    params = p;
    amountSmoother.setTarget(p.amount);
    sustainSmoother.setTarget(p.sustain);
    widthSmoother.setTarget(p.width);
    selectivitySmoother.setTarget(std::clamp(static_cast<double>(p.selectivity), 0.0, 1.0));
    focusLowSmoother.setTarget(std::log2(std::clamp(static_cast<double>(p.focusLowHz), kMinFocusHz, kMaxFocusHz)));
    focusHighSmoother.setTarget(std::log2(std::clamp(static_cast<double>(p.focusHighHz), kMinFocusHz, kMaxFocusHz)));
    if (speedChanged)
        computeDetectorCoefficients();
}

void SpectralEngine::prepare(const Params& p, double newSampleRate) noexcept
{
    setParameters(p);
    sampleRate = newSampleRate;
    for (auto* s : { &amountSmoother, &sustainSmoother, &selectivitySmoother, &widthSmoother, &focusLowSmoother,
                     &focusHighSmoother })
    {
        s->setTimeSeconds(kParamGlideSeconds, sampleRate);
        s->snap();
    }
    bandSplitter.setSampleRate(sampleRate);
    computeBandLayout();
    computeDetectorCoefficients();
    reset();
}

void SpectralEngine::reset() noexcept
{
    bandSplitter.reset();
    hilbert.reset();
    broadband.reset();
    for (auto& detector : bands)
        detector.reset();
    weightsValid = false;
    bandGainDb.fill(0.0f);
    meterDb = 0.0f;
}

void SpectralEngine::computeBandLayout() noexcept
{
    for (size_t j = 0; j < kBands; ++j)
    {
        const float centre = std::sqrt(kBandEdgesHz[j] * kBandEdgesHz[j + 1]);
        bandPosition[j] = std::log2(centre);
        // Lower bands get slower detectors.
        bandTimeScale[j] = std::clamp(std::sqrt(kTimeScaleReferenceHz / centre), kMinTimeScale, kMaxTimeScale);
    }
}

void SpectralEngine::computeDetectorCoefficients() noexcept
{
    const TransientTimes& times = TransientTimes::forSpeed(params.speed);
    broadbandCoefficients = makeTransientCoefficients(times, 1.0, kBroadbandLengthMs, sampleRate);

    const auto holdRelease = static_cast<float>(followCoefficientSeconds(kBandHoldReleaseSeconds, sampleRate));
    const auto holdSamples = static_cast<int>(std::lround(kBandHoldSeconds * sampleRate));
    for (size_t j = 0; j < kBands; ++j)
    {
        const double s = bandTimeScale[j];
        TransientCoefficients& tc = bandCoefficients[j];
        tc.attack = smoothingCoefficient(times.attackMs * s, sampleRate);
        tc.slowRise = smoothingCoefficient(times.slowRiseMs * s, sampleRate);
        tc.fastRelease = smoothingCoefficient(times.fastReleaseMs * s, sampleRate);
        tc.bodyRelease = smoothingCoefficient(times.bodyReleaseMs * s, sampleRate);
        tc.holdRelease = holdRelease;
        tc.holdSamples = holdSamples;
        tc.gainGlide = smoothingCoefficient(times.gainGlideMs * s, sampleRate);
        tc.rearmDb = kBandRearmDb;
    }
}

void SpectralEngine::updateBandWeights() noexcept
{
    const bool focusMoving = ! exactlyEqual(focusLowSmoother.current, focusLowSmoother.target)
                             || ! exactlyEqual(focusHighSmoother.current, focusHighSmoother.target);
    if (! focusMoving && weightsValid)
        return;
    // One-octave fades below the low edge and above the high edge.
    const auto lo = static_cast<float>(focusLowSmoother.next());
    const auto hi = static_cast<float>(focusHighSmoother.next());
    for (size_t j = 0; j < kBands; ++j)
        bandWeight[j] = smoothstep(std::clamp(bandPosition[j] - lo + 1.0f, 0.0f, 1.0f))
                        * smoothstep(std::clamp(hi - bandPosition[j] + 1.0f, 0.0f, 1.0f));
    weightsValid = true;
}

void SpectralEngine::updateMeter() noexcept { meterDb = engine_math::largestMagnitude(bandGainDb); }

// In passes over short blocks: quadrature filters and band split, the level conversions, the
// detectors with their gain glides, and the output. Only the filters, the detectors and the glides
// depend on the previous sample, so the conversions between them run as vector loops; every value
// is computed by the same operations as one sample at a time.
void SpectralEngine::process(float* left, float* right, int numSamples) noexcept
{
    for (int start = 0; start < numSamples; start += kBlockSamples)
        processBlock(left + start, right + start, std::min(kBlockSamples, numSamples - start));
    updateMeter();
    hilbert.flushDenormals();
    bandSplitter.flushDenormals();
}

void SpectralEngine::processBlock(float* left, float* right, int n) noexcept
{
    using Block = std::array<float, kBlockSamples>;
    // Row kBands holds the broadband level.
    std::array<Block, kBands + 1> levelDb;
    std::array<Block, kBands> bandL, bandR;

    for (int i = 0; i < n; ++i)
    {
        const auto t = static_cast<size_t>(i);
        const float g = guard.flip();
        const float xL = left[i] + g;
        const float xR = right[i] + g;
        const auto q = hilbert.process(xL, xR);
        bandSplitter.split({ { xL, xR, q.aL, q.bL, q.aR, q.bR, 0.0f, 0.0f } }, bandLanes);

        levelDb[kBands][t] = (q.aL * q.aL + q.bL * q.bL + q.aR * q.aR + q.bR * q.bR) * 0.5f + 1e-30f;
        for (size_t j = 0; j < kBands; ++j)
        {
            const auto& lanes = bandLanes[j].v;
            bandL[j][t] = lanes[0];
            bandR[j][t] = lanes[1];
            const float bandPower = lanes[2] * lanes[2] + lanes[3] * lanes[3] + lanes[4] * lanes[4]
                                    + lanes[5] * lanes[5];
            levelDb[j][t] = bandPower * 0.5f + 1e-30f;
        }
    }
    for (auto& row : levelDb)
        powerToDbFloored(row.data(), row.data(), n);

    for (int i = 0; i < n; ++i)
    {
        const auto t = static_cast<size_t>(i);
        const float inL = left[i];
        const float inR = right[i];

        const auto a = static_cast<float>(amountSmoother.next());
        const auto su = static_cast<float>(sustainSmoother.next());
        const auto sel = static_cast<float>(selectivitySmoother.next());
        const auto wd = static_cast<float>(widthSmoother.next());
        updateBandWeights();

        const auto [Tb, Sb, Bb] = broadband.process(levelDb[kBands][t], broadbandCoefficients);
        const float wb = su > 0.0f ? bodyWeight(Bb) : 1.0f;

        float yL = inL;
        float yR = inR;
        for (size_t j = 0; j < kBands; ++j)
        {
            const auto [Tj, Sj, Bj] = bands[j].process(levelDb[j][t], bandCoefficients[j]);

            float target = 0.0f;
            if (bandWeight[j] > 0.0f)
            {
                const float T = Tb + (Tj - Tb) * sel;
                float U = (Sb + (Sj - Sb) * sel) * kSustainDbPerDb * su;
                if (su > 0.0f)
                    U *= wb + (bodyWeight(Bj) - wb) * sel;
                target = (softLimitDb(U, kSoftLimitKneeDb) + softLimitDb(kTransientDbPerDb * a * T, kSoftLimitKneeDb))
                         * bandWeight[j];
            }

            float& gainDb = bandGainDb[j];
            moveTowardAndSnap(gainDb, target, bandCoefficients[j].gainGlide, kGainSnapDb);

            if (gainDb != 0.0f)
            {
                const float k = fastDbToGain(gainDb) - 1.0f;
                yL += bandL[j][t] * k;
                yR += bandR[j][t] * k;
            }
        }

        applyWidth(yL, yR, wd);
        left[i] = safetyClamp(yL, inL);
        right[i] = safetyClamp(yR, inR);
    }
}
} // namespace brm
