#include "engines/SustainerEngine.h"
#include "dsp/ExactMath.h"
#include "engines/EngineMath.h"

#include <algorithm>
#include <cmath>

namespace brm
{
namespace
{
using engine_math::gainToDb;
using engine_math::smoothstep;

constexpr float kControlSmoothingMs = 20.0f;
constexpr float kPeakDecayMs = 5.0f;
constexpr float kWindowSeconds = 0.01f;
constexpr float kStateOffset = 1e-30f;
constexpr float kLevelFloor = 1e-15f;
constexpr float kKneeHalfDb = 3.0f;
constexpr float kFloorFadeDb = 12.0f;
constexpr float kMaxGainKneeDb = 3.0f;
constexpr float kCeilingAboveThresholdDb = 3.0f;

/** The complement of 1 / ratio for a ratio of 1 + 3 * amount: 0 at amount 0, 0.75 at 1. */
float depthFromAmount(float amount) noexcept { return 1.0f - 1.0f / (3.0f * std::clamp(amount, 0.0f, 1.0f) + 1.0f); }

// The per-sample steps are inline or local, so they fold into the sample loop whatever the build
// says about interposing default-visibility functions.

inline float boostWantedDb(float levelDb, float dp, float th, float mg, float fl) noexcept
{
    const float d = th - levelDb; // how far the level lies below the threshold
    float u = 0.0f;
    if (d >= kKneeHalfDb)
        u = dp * d;
    else if (d > -kKneeHalfDb)
        u = dp * ((d + kKneeHalfDb) * (d + kKneeHalfDb)) / 12.0f;

    // Fades the boost in over the 12 dB above the noise floor.
    const float q = std::clamp((levelDb - fl) / kFloorFadeDb, 0.0f, 1.0f);
    float want = smoothstep(q) * u;

    // Smooth minimum of want and the max gain, with a knee of up to 3 dB.
    if (mg > 0.0f)
    {
        const float e = std::min(mg, kMaxGainKneeDb);
        if (want > mg - e)
        {
            const float h = std::clamp((mg - want) * 0.5f / e + 0.5f, 0.0f, 1.0f);
            want = (want - mg) * h + mg - e * h * (1.0f - h);
        }
    }
    return want;
}

} // namespace


void SustainerEngine::prepare(const Params& p, double newSampleRate) noexcept
{
    setParameters(p);
    sampleRate = static_cast<float>(newSampleRate);
    const float smoothing = onePoleCoefficient(kControlSmoothingMs, sampleRate);
    for (auto* s : { &depth, &threshold, &maxGain, &floor, &widthNow })
        s->coefficient = smoothing;
    windowLength = static_cast<int>(kWindowSeconds * sampleRate);
    if (windowLength < 2)
        windowLength = 1;
    peakDecayCoeff = onePoleCoefficient(kPeakDecayMs, sampleRate);
    setTargetsAndCoefficients();
    for (auto* s : { &depth, &threshold, &maxGain, &floor, &widthNow })
        s->snap();
    reset();
}

void SustainerEngine::setParameters(const Params& p) noexcept
{
    params = p;
    setTargetsAndCoefficients();
}

void SustainerEngine::setTargetsAndCoefficients() noexcept
{
    depth.setTarget(depthFromAmount(params.amount));
    threshold.setTarget(std::clamp(params.thresholdDb, -90.0f, 0.0f));
    maxGain.setTarget(std::clamp(params.maxGainDb, 0.0f, 40.0f));
    floor.setTarget(std::clamp(params.floorDb, -120.0f, 0.0f));
    widthNow.setTarget(std::clamp(params.width, 0.0f, 2.0f));
    attackCoeff = onePoleCoefficient(std::clamp(params.attackMs, 0.1f, 1000.0f), sampleRate);
    releaseCoeff = onePoleCoefficient(std::clamp(params.releaseMs, 1.0f, 10000.0f), sampleRate);
}

void SustainerEngine::reset() noexcept
{
    lookahead.clear();
    windowCounter = 0;
    windowPeak = 0.0f;
    lastWindowPeak = 0.0f;
    level = 0.0f;
    fastPeak = 0.0f;
    meterDb = 0.0f;
}

void SustainerEngine::process(float* left, float* right, int numSamples) noexcept
{
    float gain = 1.0f;
    if (smoothersHaveArrived())
    {
        for (int start = 0; start < numSamples; start += kChunk)
            gain = processSettledChunk(left + start, right + start, std::min(kChunk, numSamples - start));
    }
    else
    {
        for (int i = 0; i < numSamples; ++i)
            gain = processSample(left[i], right[i]);
    }
    if (numSamples > 0)
        meterDb = gainToDb(std::max(gain, kLevelFloor));
}

/** Targets only change between calls, so smoothers resting on theirs stay put for the whole call. */
inline bool SustainerEngine::smoothersHaveArrived() const noexcept
{
    for (const auto* s : { &depth, &threshold, &maxGain, &floor, &widthNow })
        if (! exactlyEqual(s->current, s->target))
            return false;
    return true;
}

/**
    The per-sample steps regrouped into passes over a chunk, so the level converts to dB a chunk
    at a time: the detector and the fast peak never read the gain. Every value takes the float
    operations of processSample in the same order. Returns the gain of the chunk's last sample.
*/
float SustainerEngine::processSettledChunk(float* left, float* right, int n) noexcept
{
    const float dp = depth.current;
    if (! (dp > 0.0f))
    {
        for (int i = 0; i < n; ++i)
        {
            const float p = std::max(std::fabs(left[i]), std::fabs(right[i]));
            detectLevel(p);
            fastPeak = std::max(fastPeak * peakDecayCoeff + kStateOffset, p);
        }
        passWithoutGain(left, right, n);
        return 1.0f;
    }

    std::array<float, kChunk> levelsDb;
    std::array<float, kChunk> fastPeaks;
    for (int i = 0; i < n; ++i)
    {
        const float p = std::max(std::fabs(left[i]), std::fabs(right[i]));
        detectLevel(p);
        fastPeak = std::max(fastPeak * peakDecayCoeff + kStateOffset, p);
        levelsDb[size_t(i)] = std::max(level, kLevelFloor);
        fastPeaks[size_t(i)] = fastPeak;
    }
    exact_math::log10Floats(levelsDb.data(), levelsDb.data(), n);

    const float th = threshold.current;
    const float mg = maxGain.current;
    const float fl = floor.current;
    const float width = widthNow.current;
    float gain = 1.0f;
    for (int i = 0; i < n; ++i)
    {
        gain = gainForLevel(20.0f * levelsDb[size_t(i)], fastPeaks[size_t(i)], dp, th, mg, fl);
        float l = left[i];
        float r = right[i];
        lookahead.process(l, r);
        if (gain != 1.0f)
        {
            l *= gain;
            r *= gain;
        }
        applyWidth(l, r, width);
        left[i] = l;
        right[i] = r;
    }
    return gain;
}

/** The delayed samples with the width, as processSample leaves them for a gain of 1. */
inline void SustainerEngine::passWithoutGain(float* left, float* right, int n) noexcept
{
    const float width = widthNow.current;
    if (lookahead.getDelay() == 0 && exactlyEqual(width, 1.0f))
        return;
    for (int i = 0; i < n; ++i)
    {
        lookahead.process(left[i], right[i]);
        applyWidth(left[i], right[i], width);
    }
}

inline float SustainerEngine::processSample(float& l, float& r) noexcept
{
    const float p = std::max(std::fabs(l), std::fabs(r));
    detectLevel(p);
    fastPeak = std::max(fastPeak * peakDecayCoeff + kStateOffset, p);
    const float gain = computeGain();
    lookahead.process(l, r);
    if (gain != 1.0f)
    {
        l *= gain;
        r *= gain;
    }
    applyWidth(l, r, widthNow.nextOffset());
    return gain;
}

/** Peak over 10 ms windows, held for one to two windows, then smoothed with attack and release. */
inline void SustainerEngine::detectLevel(float p) noexcept
{
    windowPeak = std::max(windowPeak, p);
    ++windowCounter;
    if (windowCounter >= windowLength)
    {
        lastWindowPeak = windowPeak;
        windowCounter = 0;
        windowPeak = 0.0f;
    }
    const float m = std::max(windowPeak, lastWindowPeak);
    const float k = level < m ? attackCoeff : releaseCoeff;
    level = m + (level - m) * k + kStateOffset;
}

inline float SustainerEngine::computeGain() noexcept
{
    const float dp = depth.nextOffset();
    const float th = threshold.nextOffset();
    const float mg = maxGain.nextOffset();
    const float fl = floor.nextOffset();
    if (! (dp > 0.0f))
        return 1.0f;
    return gainForLevel(gainToDb(std::max(level, kLevelFloor)), fastPeak, dp, th, mg, fl);
}

/** The gain for a level in dB (depth above 0), held so the fast peak stays under threshold + 3 dB. */
inline float SustainerEngine::gainForLevel(float levelDb, float fastPeakNow, float dp, float th, float mg,
                                           float fl) noexcept
{
    const float want = boostWantedDb(levelDb, dp, th, mg, fl);
    if (! (mg > 0.0f && want > 0.0f))
        return 1.0f;

    float gain = dbToGainPow(want);
    const float ceiling = ceilingCache(
        th, [](float thresholdDb) { return dbToGainPow(thresholdDb + kCeilingAboveThresholdDb); });
    if (fastPeakNow * gain > ceiling)
        gain = std::max(ceiling / fastPeakNow, 1.0f);
    return gain;
}

float SustainerEngine::wantedBoostDb(float levelDb, float dp, float th, float mg, float fl) noexcept
{
    return boostWantedDb(levelDb, dp, th, mg, fl);
}
} // namespace brm
