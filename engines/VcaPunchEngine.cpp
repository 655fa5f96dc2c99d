#include "engines/VcaPunchEngine.h"
#include "engines/CompressorStages.h"
#include "engines/EngineMath.h"
#include "dsp/ExactMath.h"

#include <algorithm>
#include <cmath>

namespace brm
{
namespace
{
using engine_math::applyGainDb;
using engine_math::decayTowardAndSettle;
using engine_math::widthAndSoftClip;

constexpr std::array<float, 9> kThresholdVolts { 0.01f, 0.03f, 0.06f, 0.1f, 0.2f, 0.3f, 0.6f, 1.0f, 3.0f };
constexpr std::array<float, 9> kThresholdDb { -51.1267f, -44.963f,  -41.0741f, -35.7408f, -31.3519f,
                                              -25.9506f, -20.9383f, -14.4568f, -0.517326f };

constexpr std::array<float, 8> kNominalRatio { 1.0f, 1.5f, 2.0f, 3.0f, 4.0f, 6.0f, 10.0f, 20.0f };
constexpr std::array<float, 8> kEffectiveRatio {
    1.0f, 1.49297f, 2.05821f, 2.91605f, 4.0f, 5.9204f, 8.85913f, 13.8742f
};

constexpr float kSmootherMs = 20.0f;
constexpr float kHpfGlideMs = 20.0f;
constexpr float kPeakDecayMs = 10.0f;
constexpr float kHoldSeconds = 0.01f;
constexpr float kMeanSquareMs = 6.0f;
constexpr float kCompressingMs = 300.0f;
constexpr float kCompressingAboveDb = -1.0f; // reduction deeper than this counts as compressing
constexpr float kBusKneeDb = 10.0f;
constexpr float kChannelKneeDb = 2.0f;
constexpr float kLevelFloor = 1e-15f;
constexpr float kSettleDb = 1e-5f;

/** The soft-knee targets of a run of levels; a level under the edge gives 0 dB unconverted. */
void targetsOfLevels(const float* level, float* targetDb, float scale, float kneeEdge, float threshold, float slope,
                     float kneeDb, int n) noexcept
{
    if (! engine_math::anyNotBelow(level, kneeEdge, n))
    {
        std::fill(targetDb, targetDb + n, 0.0f);
        return;
    }
    engine_math::levelsToDb(level, targetDb, scale, kLevelFloor, n);
    for (int i = 0; i < n; ++i)
        targetDb[i] = level[i] < kneeEdge ? 0.0f : engine_math::softKneeGainDb(targetDb[i] - threshold, slope, kneeDb);
}

} // namespace

float VcaPunchEngine::thresholdDbForVolts(float volts) noexcept
{
    if (! (volts > kThresholdVolts.front()))
        return kThresholdDb.front();
    if (volts >= kThresholdVolts.back())
        return kThresholdDb.back();
    const size_t i = engine_math::segmentOf(kThresholdVolts, volts);
    const float lnLow = std::log(kThresholdVolts[i]);
    const float lnHigh = std::log(kThresholdVolts[i + 1]);
    const float t = (std::log(volts) - lnLow) / (lnHigh - lnLow);
    return std::lerp(kThresholdDb[i], kThresholdDb[i + 1], t);
}

float VcaPunchEngine::effectiveRatio(float nominal) noexcept
{
    return engine_math::interpolate(kNominalRatio, kEffectiveRatio, nominal);
}

float VcaPunchEngine::gainComputerDb(float overDb, float slope, float kneeDb) noexcept
{
    return engine_math::softKneeGainDb(overDb, slope, kneeDb);
}


void VcaPunchEngine::setParameters(const Params& p) noexcept
{
    params = p;
    modeClamped = engine_params::clampedChoice(p.mode, VcaPunchMode::bus);
    thresholdSmoother.setTarget(std::clamp(p.thresholdDb, -60.0f, 6.0f));
    slopeSmoother.setTarget(1.0f - 1.0f / std::clamp(p.ratio, 1.0f, 100.0f));
    makeupSmoother.setTarget(std::clamp(p.makeupGainDb, -24.0f, 36.0f));
    widthSmoother.setTarget(std::clamp(p.width, 0.0f, 2.0f));
    attackCoef = onePoleCoefficient(std::max(p.attackMs, 0.01f), sampleRate);
    releaseMsClamped = std::max(p.releaseMs, 1.0f);
    releaseCoef = onePoleCoefficient(releaseMsClamped, sampleRate);
    hpfTargetHz = p.sidechainHpfHz > 0.0f ? std::min(p.sidechainHpfHz, kMaxSidechainHz) : 0.0f;
}

void VcaPunchEngine::prepare(const Params& p, double newSampleRate) noexcept
{
    setParameters(p);
    sampleRate = static_cast<float>(newSampleRate);
    const float smootherCoefficient = onePoleCoefficient(kSmootherMs, sampleRate);
    for (auto* s : { &thresholdSmoother, &slopeSmoother, &makeupSmoother, &widthSmoother })
        s->coefficient = smootherCoefficient;
    peakDetector.prepare(sampleRate, kHoldSeconds, kPeakDecayMs);
    rmsCoef = onePoleCoefficient(kMeanSquareMs, sampleRate);
    compressingCoef = onePoleCoefficient(kCompressingMs, sampleRate);
    hpfGlide = onePoleCoefficient(kHpfGlideMs, sampleRate);
    channelReleaseCache.forget();
    setParameters(p);
    for (auto* s : { &thresholdSmoother, &slopeSmoother, &makeupSmoother, &widthSmoother })
        s->snap();
    hpfCurrentHz = hpfTargetHz;
    hpfDesignedHz = -1.0f;
    reset();
}

void VcaPunchEngine::reset() noexcept
{
    lookahead.clear();
    hpfLeft.reset();
    hpfRight.reset();
    peakDetector.reset();
    rmsStage1 = 0.0f;
    rmsStage2 = 0.0f;
    grDb = 0.0f;
    reportedGainDb = 0.0f;
    compressing = 0.0f;
}

void VcaPunchEngine::updateSidechainFilter(int numSamples) noexcept
{
    const bool designed = hpfDesignedHz >= 0.0f;
    if (hpfTargetHz > 0.0f)
    {
        if (designed)
            hpfCurrentHz = hpfTargetHz
                           + (hpfCurrentHz - hpfTargetHz) * std::pow(hpfGlide, static_cast<float>(numSamples));
        else
            hpfCurrentHz = hpfTargetHz;
        if (! designed || std::fabs(hpfCurrentHz - hpfDesignedHz) > 0.001f * hpfCurrentHz)
        {
            const double designHz = std::max(kMinDesignHz, hpfCurrentHz);
            hpfLeft.design(designHz, sampleRate);
            hpfRight.design(designHz, sampleRate);
            hpfDesignedHz = hpfCurrentHz;
        }
    }
    else if (designed)
    {
        hpfLeft.reset();
        hpfRight.reset();
        hpfDesignedHz = -1.0f;
    }
}

void VcaPunchEngine::followMeanSquare(float sL, float sR) noexcept
{
    const float m = (sL * sL + sR * sR) * 0.5f;
    rmsStage1 = m + (rmsStage1 - m) * rmsCoef;
    rmsStage2 = rmsStage1 + (rmsStage2 - rmsStage1) * rmsCoef + 1e-30f;
}

/** The gain computer on the detected level. A peak envelope or mean square surely under the
    knee gives 0 dB without its conversion to dB. */
float VcaPunchEngine::targetGainDb(float sL, float sR, float threshold, float slope, float kneeDb) noexcept
{
    if (modeClamped == VcaPunchMode::channel)
    {
        peakDetector.follow(std::max(std::fabs(sL), std::fabs(sR)));
        if (exactlyEqual(threshold, thresholdSmoother.target) && belowKnee(peakDetector.envelope, threshold, kneeDb))
            return 0.0f;
        return gainComputerDb(peakDetector.envelopeDb(kLevelFloor) - threshold, slope, kneeDb);
    }
    followMeanSquare(sL, sR);
    if (exactlyEqual(threshold, thresholdSmoother.target) && belowKnee.power(rmsStage2, threshold, kneeDb))
        return 0.0f;
    return gainComputerDb(10.0f * std::log10(std::max(rmsStage2, kLevelFloor)) - threshold, slope, kneeDb);
}

// Channel mode releases at 30 % of the set time after brief reduction and at the full time
// once the reduction has been sustained. The indicator rests at 0 or 1 between hits, so the
// coefficient is remembered for a repeated time (while gliding; settled runs convert whole runs).
float VcaPunchEngine::releaseCoefficient() noexcept
{
    if (modeClamped == VcaPunchMode::bus)
        return releaseCoef;
    return channelReleaseCoefficient(compressing);
}

float VcaPunchEngine::channelReleaseCoefficient(float indicator) noexcept
{
    const float releaseMs = (0.3f + 0.7f * indicator) * releaseMsClamped;
    return channelReleaseCache(releaseMs, [this](float ms) { return onePoleCoefficient(ms, sampleRate); });
}

/** Ballistics. A gain change resting on its target stays there whatever the coefficient,
    so the release time is not converted then. */
void VcaPunchEngine::followTarget(float target) noexcept
{
    if (exactlyEqual(grDb, target))
        grDb = target;
    else
        decayTowardAndSettle(grDb, target, grDb > target ? attackCoef : releaseCoefficient(), kSettleDb);
}

void VcaPunchEngine::process(float* left, float* right, int numSamples) noexcept
{
    updateSidechainFilter(numSamples);
    const bool filterActive = hpfDesignedHz >= 0.0f;
    const float kneeDb = modeClamped == VcaPunchMode::bus ? kBusKneeDb : kChannelKneeDb;
    // Targets only change between calls, so smoothers that have arrived stay put for the whole call.
    if (engine_math::allArrived(thresholdSmoother, slopeSmoother, makeupSmoother, widthSmoother))
    {
        for (int start = 0; start < numSamples; start += kRunLength)
            processSettledRun(left + start, right + start, std::min(kRunLength, numSamples - start), filterActive,
                              kneeDb);
    }
    else
    {
        processGliding(left, right, numSamples, filterActive, kneeDb);
    }
    reportedGainDb = grDb;
}

// With every smoother at rest the detector, the compressing indicator and grDb are the only
// values carried from sample to sample, and none of them depends on the audio path after it.
// So the run goes stage by stage: the carried values stay in registers, the loops without one
// vectorise and each conversion takes the run's whole array at once. Each sample sees the
// operations of the per-sample form in the same order.
void VcaPunchEngine::processSettledRun(float* left, float* right, int n, bool filterActive, float kneeDb) noexcept
{
    std::array<float, kRunLength> targetDb;
    std::array<float, kRunLength> gainDb;
    std::array<float, kRunLength> gain;

    if (filterActive)
    {
        std::array<float, kRunLength> sideLeft;
        std::array<float, kRunLength> sideRight;
        // Local copies, which the compiler keeps in registers: the members could alias the audio.
        ButterworthHighpass filterLeft = hpfLeft;
        ButterworthHighpass filterRight = hpfRight;
        for (size_t i = 0; i < size_t(n); ++i)
        {
            sideLeft[i] = filterLeft.process(left[i]);
            sideRight[i] = filterRight.process(right[i]);
        }
        hpfLeft.state = filterLeft.state;
        hpfRight.state = filterRight.state;
        gainTargets(sideLeft.data(), sideRight.data(), targetDb.data(), n, kneeDb);
    }
    else
    {
        gainTargets(left, right, targetDb.data(), n, kneeDb);
    }
    followTargets(targetDb.data(), gainDb.data(), n);

    if (lookahead.getDelay() > 0)
        for (int i = 0; i < n; ++i)
            lookahead.process(left[i], right[i]);

    if (! engine_math::allEqualTo(gainDb.data(), 0.0f, n))
    {
        dbToGainsExp(gainDb.data(), gain.data(), n);
        engine_math::applyRunGains(left, right, gainDb.data(), gain.data(), n);
    }

    const float width = widthSmoother.current;
    if (width != 1.0f)
        for (int i = 0; i < n; ++i)
            applyWidth(left[i], right[i], width);
    engine_math::softClipBoth(left, right, n);
}

/** The gain computer on the detected level of each sample of the side chain. A peak envelope
    or mean square surely under the knee gives 0 dB without its conversion to dB. */
void VcaPunchEngine::gainTargets(const float* sideLeft, const float* sideRight, float* targetDb, int n,
                                 float kneeDb) noexcept
{
    const float threshold = thresholdSmoother.current;
    const float slope = slopeSmoother.current;
    const float kneeEdge = belowKnee.amplitudeEdge(threshold, kneeDb);
    std::array<float, kRunLength> level;
    if (modeClamped == VcaPunchMode::channel)
    {
        engine_math::PeakHoldDetector detector = peakDetector; // in registers, as the filters
        for (size_t i = 0; i < size_t(n); ++i)
        {
            detector.follow(std::max(std::fabs(sideLeft[i]), std::fabs(sideRight[i])));
            level[i] = detector.envelope;
        }
        peakDetector.envelope = detector.envelope;
        peakDetector.holdCounter = detector.holdCounter;
        targetsOfLevels(level.data(), targetDb, 20.0f, kneeEdge, threshold, slope, kneeDb, n);
        return;
    }
    float stage1 = rmsStage1;
    float stage2 = rmsStage2;
    const float coefficient = rmsCoef;
    for (size_t i = 0; i < size_t(n); ++i)
    {
        const float m = (sideLeft[i] * sideLeft[i] + sideRight[i] * sideRight[i]) * 0.5f;
        stage1 = m + (stage1 - m) * coefficient;
        stage2 = stage1 + (stage2 - stage1) * coefficient + 1e-30f;
        level[i] = stage2;
    }
    rmsStage1 = stage1;
    rmsStage2 = stage2;
    // As BelowKnee::power, against the amplitude bound squared.
    targetsOfLevels(level.data(), targetDb, 10.0f, kneeEdge * kneeEdge, threshold, slope, kneeDb, n);
}

/** The compressing indicator and the ballistics over the run; gainDb takes grDb plus the
    makeup after every sample. */
void VcaPunchEngine::followTargets(const float* targetDb, float* gainDb, int n) noexcept
{
    const float makeup = makeupSmoother.current;
    const float attack = attackCoef;
    float gr = grDb;
    if (modeClamped == VcaPunchMode::channel)
    {
        // The indicator follows the targets alone, so every sample's release time is known
        // before the ballistics run and the run converts them at once.
        const float indicatorCoef = compressingCoef;
        float indicator = compressing;
        std::array<float, kRunLength> releaseMs;
        for (size_t i = 0; i < size_t(n); ++i)
        {
            const float u = targetDb[i] < kCompressingAboveDb ? 1.0f : 0.0f;
            indicator = u + (indicator - u) * indicatorCoef;
            releaseMs[i] = (0.3f + 0.7f * indicator) * releaseMsClamped;
        }
        compressing = indicator;
        // Resting on the target all through, grDb takes each target (the sign of a zero with it)
        // and no coefficient is read.
        if (engine_math::allEqualTo(targetDb, gr, n))
        {
            for (size_t i = 0; i < size_t(n); ++i)
                gainDb[i] = targetDb[i] + makeup;
            grDb = targetDb[n - 1];
            return;
        }
        std::array<float, kRunLength> release;
        onePoleCoefficients(releaseMs.data(), sampleRate, release.data(), n);
        for (size_t i = 0; i < size_t(n); ++i)
        {
            const float target = targetDb[i];
            if (exactlyEqual(gr, target))
                gr = target;
            else
                engine_math::decayTowardAndSettleRarely(gr, target, gr > target ? attack : release[i], kSettleDb);
            gainDb[i] = gr + makeup;
        }
    }
    else
    {
        const float release = releaseCoef;
        for (size_t i = 0; i < size_t(n); ++i)
        {
            const float target = targetDb[i];
            if (exactlyEqual(gr, target))
                gr = target;
            else
                engine_math::decayTowardAndSettleRarely(gr, target, gr > target ? attack : release, kSettleDb);
            gainDb[i] = gr + makeup;
        }
    }
    grDb = gr;
}

void VcaPunchEngine::processGliding(float* left, float* right, int numSamples, bool filterActive, float kneeDb) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        float L = left[i];
        float R = right[i];

        const float sL = filterActive ? hpfLeft.process(L) : L;
        const float sR = filterActive ? hpfRight.process(R) : R;

        lookahead.process(L, R);

        const float threshold = thresholdSmoother.nextOffset();
        const float slope = slopeSmoother.nextOffset();
        const float target = targetGainDb(sL, sR, threshold, slope, kneeDb);

        if (modeClamped == VcaPunchMode::channel)
        {
            const float u = target < kCompressingAboveDb ? 1.0f : 0.0f;
            compressing = u + (compressing - u) * compressingCoef;
        }

        followTarget(target);

        const float makeup = makeupSmoother.nextOffset();
        applyGainDb(L, R, grDb + makeup, gainCache);

        widthAndSoftClip(L, R, widthSmoother.nextOffset());
        left[i] = L;
        right[i] = R;
    }
}
} // namespace brm
