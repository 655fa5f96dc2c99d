#include "engines/VcaPunchEngine.h"
#include "engines/CompressorStages.h"
#include "engines/EngineMath.h"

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
// coefficient is remembered for a repeated time.
float VcaPunchEngine::releaseCoefficient() noexcept
{
    if (modeClamped == VcaPunchMode::bus)
        return releaseCoef;
    const float releaseMs = (0.3f + 0.7f * compressing) * releaseMsClamped;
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
        processSamples<false>(left, right, numSamples, filterActive, kneeDb);
    else
        processSamples<true>(left, right, numSamples, filterActive, kneeDb);
    reportedGainDb = grDb;
}

template <bool Gliding>
void VcaPunchEngine::processSamples(float* left, float* right, int numSamples, bool filterActive, float kneeDb) noexcept
{
    using engine_math::nextOffsetValue;
    for (int i = 0; i < numSamples; ++i)
    {
        float L = left[i];
        float R = right[i];

        const float sL = filterActive ? hpfLeft.process(L) : L;
        const float sR = filterActive ? hpfRight.process(R) : R;

        lookahead.process(L, R);

        const float threshold = nextOffsetValue<Gliding>(thresholdSmoother);
        const float slope = nextOffsetValue<Gliding>(slopeSmoother);
        const float target = targetGainDb(sL, sR, threshold, slope, kneeDb);

        if (modeClamped == VcaPunchMode::channel)
        {
            const float u = target < kCompressingAboveDb ? 1.0f : 0.0f;
            compressing = u + (compressing - u) * compressingCoef;
        }

        followTarget(target);

        const float makeup = nextOffsetValue<Gliding>(makeupSmoother);
        applyGainDb(L, R, grDb + makeup, gainCache);

        widthAndSoftClip(L, R, nextOffsetValue<Gliding>(widthSmoother));
        left[i] = L;
        right[i] = R;
    }
}
} // namespace brm
