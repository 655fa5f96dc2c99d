#include "engines/GateShaperEngine.h"
#include "engines/EngineMath.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace brm
{
namespace
{
using engine_math::gainToDb;

constexpr float kControlSmoothingSeconds = 0.02f;
constexpr float kPeakReleaseSeconds = 0.003f;
constexpr float kEnvelopeHoldSeconds = 0.01f;

constexpr float kRelativeSnapDistance = 1e-5f;
constexpr float kStateFloor = 1e-20f;
constexpr float kEnvelopeFloor = 1e-12f;
constexpr float kLevelFloor = 1e-7f; // -140 dB before the logarithm
constexpr float kMeterGainFloor = 1e-6f;
constexpr float kMinAttackSamples = 2.0f;
constexpr float kMinReleaseSamples = 1.0f;
constexpr int kFilterUpdateInterval = 16;

constexpr float kHighPassOnHz = 20.0f;
constexpr float kLowPassOffHz = 19990.0f;
constexpr float kLowPassMaxNyquistFraction = 0.45f;
constexpr float kButterworthInverseQ = 0.70710677f; // 1 / (2Q) with Q = 1 / sqrt(2)


/** Decay-form glide with a relative snap. It also snaps when a step no longer moves the value:
    close to the target (v - t) * k rounds back to the same float a few hundred ulps short of
    the snap distance, and the work done only while gliding would run for ever. */
float glide(float value, float target, float coefficient) noexcept
{
    const float next = target + (value - target) * coefficient;
    if (exactlyEqual(next, value)
        || std::fabs(next - target) <= std::max(std::fabs(target), 1.0f) * kRelativeSnapDistance)
        return target;
    return next;
}

bool sameBits(float a, float b) noexcept { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

float targetThreshold(const GateShaperParams& p) noexcept { return std::clamp(p.thresholdDb, -80.0f, 0.0f); }
float targetHysteresis(const GateShaperParams& p) noexcept { return std::clamp(p.hysteresisDb, 0.0f, 12.0f); }
float targetRange(const GateShaperParams& p) noexcept { return std::clamp(p.rangeDb, 0.0f, 80.0f); }
float targetWidth(const GateShaperParams& p) noexcept { return std::clamp(p.width, 0.0f, 2.0f); }
float targetHpfHz(const GateShaperParams& p) noexcept { return std::clamp(p.sideHpfHz, 0.0f, 2000.0f); }
float targetLpfHz(const GateShaperParams& p) noexcept { return std::clamp(p.sideLpfHz, 1000.0f, 20000.0f); }

struct ButterworthTerms
{
    float cs;
    float alpha;
    float d;
};

ButterworthTerms butterworthTerms(float frequencyHz, float sampleRate) noexcept
{
    const float w = 2.0f * std::numbers::pi_v<float> * frequencyHz / sampleRate;
    const float cs = std::cos(w);
    const float alpha = std::sin(w) * kButterworthInverseQ;
    return { cs, alpha, 1.0f + alpha };
}
} // namespace


void GateShaperEngine::prepare(const Params& p, double newSampleRate) noexcept
{
    setParameters(p);
    sampleRate = static_cast<float>(newSampleRate);
    smoothCoeff = decayCoefficient(kControlSmoothingSeconds, sampleRate);
    peakReleaseCoeff = decayCoefficient(kPeakReleaseSeconds, sampleRate);
    envHoldSamples = static_cast<int>(kEnvelopeHoldSeconds * sampleRate);
    reset();
}

void GateShaperEngine::setParameters(const Params& p) noexcept { params = p; }

void GateShaperEngine::reset() noexcept
{
    lookahead.clear();
    for (auto* filters : { &highPass, &lowPass })
        for (auto& filter : *filters)
            filter.clear();
    envelope = 0.0f;
    envHoldCounter = 0;
    gateHoldCounter = 0;
    isOpen = false;

    threshold = targetThreshold(params);
    hysteresis = targetHysteresis(params);
    range = targetRange(params);
    widthNow = targetWidth(params);
    hpfHz = targetHpfHz(params);
    lpfHz = targetLpfHz(params);
    computeRangeGain();

    hpfActive = false;
    lpfActive = false;
    updateFilters();

    // Start closed at full attenuation.
    isRamping = false;
    rampCounter = 0.0f;
    gain = rangeGain;
    rampStart = gain;
    gainDb = range > 0.0f ? -range : 0.0f;
}

float GateShaperEngine::meterValueDb() const noexcept
{
    return gain < 1.0f ? gainToDb(std::max(gain, kMeterGainFloor)) : 0.0f;
}

void GateShaperEngine::process(float* left, float* right, int numSamples) noexcept
{
    const Timing timing = currentTiming();
    // Targets only change between calls, so controls that have arrived stay put for the whole call.
    if (controlsHaveArrived())
        for (int i = 0; i < numSamples; ++i)
            gateSample(left[i], right[i], timing);
    else
        for (int i = 0; i < numSamples; ++i)
        {
            glideControls();
            gateSample(left[i], right[i], timing);
        }
}

/** Nothing left for glideControls to do. The three values it always glides must hold their
    targets' very bits: a glide would turn -0 into +0. */
bool GateShaperEngine::controlsHaveArrived() const noexcept
{
    return sameBits(threshold, targetThreshold(params)) && sameBits(hysteresis, targetHysteresis(params))
           && sameBits(widthNow, targetWidth(params)) && exactlyEqual(range, targetRange(params))
           && exactlyEqual(hpfHz, targetHpfHz(params)) && exactlyEqual(lpfHz, targetLpfHz(params));
}

GateShaperEngine::Timing GateShaperEngine::currentTiming() const noexcept
{
    const float attackMs = std::clamp(params.attackMs, 0.01f, 50.0f);
    const float holdMs = std::clamp(params.holdMs, 0.0f, 2000.0f);
    const float releaseMs = std::clamp(params.releaseMs, 5.0f, 4000.0f);
    // The lookahead lengthens the hold so that the delayed onset still passes.
    return { std::max(attackMs * 0.001f * sampleRate, kMinAttackSamples),
             std::max(releaseMs * 0.001f * sampleRate, kMinReleaseSamples),
             lookahead.getDelay() + static_cast<int>(holdMs * 0.001f * sampleRate) };
}

void GateShaperEngine::glideControls() noexcept
{
    threshold = glide(threshold, targetThreshold(params), smoothCoeff);
    hysteresis = glide(hysteresis, targetHysteresis(params), smoothCoeff);
    widthNow = glide(widthNow, targetWidth(params), smoothCoeff);

    const float rangeTarget = targetRange(params);
    if (! exactlyEqual(range, rangeTarget))
    {
        range = glide(range, rangeTarget, smoothCoeff);
        computeRangeGain();
    }

    if (! exactlyEqual(hpfHz, targetHpfHz(params)) || ! exactlyEqual(lpfHz, targetLpfHz(params)))
        glideSideChainFrequencies();
}

void GateShaperEngine::gateSample(float& l, float& r, const Timing& timing) noexcept
{
    const float p = sideChainPeak(l, r);
    followEnvelope(p);
    decideGate(envelopeKeepsOpen(), timing);

    lookahead.process(l, r);
    if (gain != 1.0f)
    {
        l *= gain;
        r *= gain;
    }
    applyWidth(l, r, widthNow);
}

void GateShaperEngine::glideSideChainFrequencies() noexcept
{
    const float hpfTarget = targetHpfHz(params);
    const float lpfTarget = targetLpfHz(params);
    hpfHz = glide(hpfHz, hpfTarget, smoothCoeff);
    lpfHz = glide(lpfHz, lpfTarget, smoothCoeff);
    ++filterUpdateCounter;
    const bool bothReached = exactlyEqual(hpfHz, hpfTarget) && exactlyEqual(lpfHz, lpfTarget);
    if (filterUpdateCounter % kFilterUpdateInterval == 0 || bothReached)
        updateFilters();
}

void GateShaperEngine::updateFilters() noexcept
{
    const bool hpfNow = hpfHz >= kHighPassOnHz;
    const bool lpfNow = lpfHz < kLowPassOffHz && lpfHz < kLowPassMaxNyquistFraction * sampleRate;

    // A filter that turns on starts from silence, not from states left by its last run.
    if (hpfNow && ! hpfActive)
        for (auto& filter : highPass)
            filter.clear();
    if (lpfNow && ! lpfActive)
        for (auto& filter : lowPass)
            filter.clear();
    hpfActive = hpfNow;
    lpfActive = lpfNow;

    if (hpfActive)
    {
        const auto t = butterworthTerms(hpfHz, sampleRate);
        for (auto& filter : highPass)
        {
            filter.b0 = filter.b2 = (1.0f + t.cs) * 0.5f / t.d;
            filter.b1 = -(1.0f + t.cs) / t.d;
            filter.a1 = -2.0f * t.cs / t.d;
            filter.a2 = (1.0f - t.alpha) / t.d;
        }
    }
    if (lpfActive)
    {
        const auto t = butterworthTerms(lpfHz, sampleRate);
        for (auto& filter : lowPass)
        {
            filter.b0 = filter.b2 = (1.0f - t.cs) * 0.5f / t.d;
            filter.b1 = (1.0f - t.cs) / t.d;
            filter.a1 = -2.0f * t.cs / t.d;
            filter.a2 = (1.0f - t.alpha) / t.d;
        }
    }
}

float GateShaperEngine::SideChainFilter::process(float x) noexcept
{
    return processFlushingBelow(x, state, kStateFloor);
}

/** Peak of the band-limited copy of the input; the audio itself stays unfiltered. */
float GateShaperEngine::sideChainPeak(float l, float r) noexcept
{
    float xL = l;
    float xR = r;
    if (hpfActive)
    {
        xL = highPass[0].process(xL);
        xR = highPass[1].process(xR);
    }
    if (lpfActive)
    {
        xL = lowPass[0].process(xL);
        xR = lowPass[1].process(xR);
    }
    return std::max(std::fabs(xL), std::fabs(xR));
}

void GateShaperEngine::followEnvelope(float p) noexcept
{
    if (p >= envelope)
    {
        envelope = p;
        envHoldCounter = envHoldSamples;
    }
    else if (envHoldCounter > 0)
    {
        --envHoldCounter;
    }
    else
    {
        envelope = p + (envelope - p) * peakReleaseCoeff;
        if (envelope < kEnvelopeFloor)
            envelope = 0.0f;
    }
}

/** At or above the threshold, or within the hysteresis band below it while open. An envelope
    well clear of the limit that decides is judged on its linear level; only one near it
    takes the logarithm. */
bool GateShaperEngine::envelopeKeepsOpen() noexcept
{
    const float bandFloor = threshold - hysteresis;
    if (exactlyEqual(threshold, targetThreshold(params)) && exactlyEqual(hysteresis, targetHysteresis(params)))
    {
        if (envelope >= surelyAboveThreshold(threshold))
            return true;
        if (envelope < (isOpen ? surelyBelowBand(bandFloor) : surelyBelowThreshold(threshold)))
            return false;
    }
    const float levelDb = gainToDb(std::max(envelope, kLevelFloor));
    return levelDb >= threshold || (isOpen && levelDb >= bandFloor);
}

void GateShaperEngine::decideGate(bool keepsOpen, const Timing& timing) noexcept
{
    if (keepsOpen)
    {
        if (! isOpen)
        {
            rampStart = gain;
            isOpen = true;
            isRamping = true;
            rampCounter = 0.0f;
        }
        gateHoldCounter = timing.holdCount;
        followAttackRamp(timing.attackSamples);
    }
    else if (isOpen && gateHoldCounter > 0)
    {
        --gateHoldCounter;
        followAttackRamp(timing.attackSamples);
    }
    else
    {
        if (isOpen)
            close();
        releaseStep(timing.releaseSamples);
    }
}

/** Raised-cosine fade from the gain the gate had when it began to open up to 1. */
void GateShaperEngine::followAttackRamp(float attackSamples) noexcept
{
    if (! isRamping)
    {
        gain = 1.0f;
        return;
    }
    rampCounter += 1.0f;
    if (rampCounter >= attackSamples)
    {
        isRamping = false;
        gain = 1.0f;
        return;
    }
    gain = rampStart
           + (1.0f - rampStart) * (0.5f - 0.5f * std::cos(std::numbers::pi_v<float> * rampCounter / attackSamples));
}

/** The hold ran out: the release continues from wherever the gain is now, even mid-ramp. */
void GateShaperEngine::close() noexcept
{
    isOpen = false;
    isRamping = false;
    gainDb = gain >= 1.0f ? 0.0f : gainToDb(std::max(gain, kMeterGainFloor));
}

/** Falls linearly in dB, covering the whole range in the release time. */
void GateShaperEngine::releaseStep(float releaseSamples) noexcept
{
    if (gainDb > -range)
    {
        gainDb -= range / releaseSamples;
        gain = gainDb > -range ? dbToGainPow(gainDb) : rangeGain;
    }
    else
    {
        gainDb = -range;
        gain = rangeGain;
    }
}

void GateShaperEngine::computeRangeGain() noexcept { rangeGain = range > 0.0f ? dbToGainPow(-range) : 1.0f; }
} // namespace brm
