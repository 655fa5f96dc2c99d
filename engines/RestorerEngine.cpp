#include "engines/RestorerEngine.h"
#include "dsp/ExactMath.h"
#include "engines/EngineMath.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace brm
{
namespace
{
using engine_math::gainToDb;

constexpr float kControlSmoothingSeconds = 0.02f;
constexpr float kRmsSeconds = 0.003f;
constexpr float kSlowFallSeconds = 0.15f;
constexpr float kCeilingReleaseSeconds = 0.05f;
constexpr float kEnvelopeHoldSeconds = 0.01f;
constexpr float kCeilingHoldSeconds = 0.005f;

constexpr float kMinAttackMs = 0.1f;
constexpr float kMaxAttackMs = 50.0f;
constexpr float kMinReleaseMs = 10.0f;
constexpr float kMaxReleaseMs = 1000.0f;

constexpr float kSnapDistance = 1e-6f;
constexpr float kStateFloor = 1e-20f;
constexpr float kEnvelopeFloor = 1e-6f; // -120 dB
constexpr float kSilentSlowDb = -120.0f;
constexpr float kPeakFloor = 1e-9f;
constexpr float kOutputPeakLimit = 2.0f; // about +6 dBFS
constexpr float kMaxGain = 64.0f;
constexpr float kCeilingHoldMargin = 1.03f;
constexpr float kKneeHalfDb = 3.0f;
constexpr float kMaxRangeBendDb = 3.0f;

// The argument dbToGainExp hands to exp, formed the same way so a whole chunk converts at once.


/** Decay-form glide. It also snaps when a step no longer moves the value: close to the target
    the product (v - t) * k rounds back to the same float, a few hundred ulps short of the snap
    distance, and the glide would never end. */
float glide(float value, float target, float coefficient) noexcept
{
    const float next = target + (value - target) * coefficient;
    if (exactlyEqual(next, value) || std::fabs(next - target) < kSnapDistance)
        return target;
    return next;
}

bool sameBits(float a, float b) noexcept { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

float clampedThreshold(const RestorerParams& p) noexcept { return std::clamp(p.thresholdDb, -60.0f, 0.0f); }
float clampedAmount(const RestorerParams& p) noexcept { return std::clamp(p.amount, 0.0f, 1.0f); }
float clampedRange(const RestorerParams& p) noexcept { return std::clamp(p.rangeDb, 0.0f, 18.0f); }
float clampedWidth(const RestorerParams& p) noexcept { return std::clamp(p.width, 0.0f, 2.0f); }

// The per-sample steps are inline or local, so they fold into the sample loop whatever the build
// says about interposing default-visibility functions.

float floorSoftly(float x, float t) noexcept
{
    const float d = x - t;
    if (d <= -kKneeHalfDb)
        return t;
    if (d >= kKneeHalfDb)
        return x;
    return t + (d + kKneeHalfDb) * (d + kKneeHalfDb) / 12.0f;
}

float limitToRangeSoftly(float boostDb, float rangeDb) noexcept
{
    const float u = std::min(rangeDb, kMaxRangeBendDb);
    const float over = boostDb - (rangeDb - u);
    if (over <= 0.0f)
        return boostDb;
    if (over >= 2.0f * u)
        return rangeDb;
    return boostDb - over * over / (4.0f * u);
}

// The recursive steps on the state they advance, so a pass over a chunk can keep that state in
// registers while the per-sample path hands in the members.

/** Two 3 ms stages of the stereo mean square; they run in both detector modes. */
void stepMeanSquare(float l, float r, float coefficient, float& rms1, float& rms2) noexcept
{
    const float p = 0.5f * (l * l + r * r);
    rms1 = flushedBelow(p + (rms1 - p) * coefficient, kStateFloor);
    rms2 = flushedBelow(rms1 + (rms2 - rms1) * coefficient, kStateFloor);
}

struct EnvelopeTimes
{
    float attackCoeff;
    float releaseCoeff;
    int holdSamples;
};

void stepEnvelope(float d, const EnvelopeTimes& times, float& envelope, int& holdCounter) noexcept
{
    if (d > envelope)
    {
        holdCounter = times.holdSamples;
        envelope = d + (envelope - d) * times.attackCoeff;
    }
    else if (holdCounter > 0)
    {
        --holdCounter;
    }
    else
    {
        envelope = flushedBelow(d + (envelope - d) * times.releaseCoeff, kStateFloor);
    }
}

/** The raw boost once amount and range are above 0: the fast level's excess over the slow one,
    both floored at the threshold, scaled and softly limited to the range. */
float boostOverSlowLevel(float levelDb, float slowDb, float threshold, float amount, float range) noexcept
{
    const float a = floorSoftly(levelDb, threshold);
    const float b = floorSoftly(slowDb, threshold);
    const float boost = std::max((a - b) * amount, 0.0f);
    return limitToRangeSoftly(boost, range);
}

void stepSlowLevel(float levelDb, float riseCoeff, float fallCoeff, float& slowDb) noexcept
{
    const float k = levelDb > slowDb ? riseCoeff : fallCoeff;
    slowDb = levelDb + (slowDb - levelDb) * k;
}

/** The largest gain the undelayed peak allows at once. */
float gainLimitFor(float peak) noexcept
{
    return peak * kMaxGain > kOutputPeakLimit ? kOutputPeakLimit / std::max(peak, kPeakFloor) : kMaxGain;
}

/** The limits of a chunk's peaks, four at a time in SSE2 lanes as the chunk's other stateless
    steps take them: off the ceiling's recursion, and without a branch on a waveform. */
void gainLimitsFor(const float* peaks, float* limits, int n) noexcept
{
    int i = 0;
#if KETTLEBURN_PRIMITIVES_SSE2
    const __m128 maxGain = _mm_set1_ps(kMaxGain);
    const __m128 peakLimit = _mm_set1_ps(kOutputPeakLimit);
    const __m128 peakFloor = _mm_set1_ps(kPeakFloor);
    for (; i + 4 <= n; i += 4)
    {
        const __m128 peak = _mm_loadu_ps(peaks + i);
        const __m128 floored = selectLanes(_mm_cmplt_ps(peak, peakFloor), peakFloor, peak);
        const __m128 over = _mm_cmpgt_ps(_mm_mul_ps(peak, maxGain), peakLimit);
        const __m128 limit = selectLanes(over, _mm_div_ps(peakLimit, floored), maxGain);
        _mm_storeu_ps(limits + i, limit);
    }
#endif
    for (; i < n; ++i)
        limits[i] = gainLimitFor(peaks[i]);
}

/** The largest gain allowed, dropping at once to the peak's limit and recovering after a hold. */
void stepCeiling(float limit, float releaseCoeff, int holdSamples, float& ceiling, int& holdCounter) noexcept
{
    if (ceiling * kCeilingHoldMargin >= limit)
        holdCounter = holdSamples;
    if (limit < ceiling)
        ceiling = limit;
    else if (holdCounter > 0)
        --holdCounter;
    else
        ceiling = std::min(kMaxGain - (kMaxGain - ceiling) * releaseCoeff, limit);
}

/** The boost's gain held under the ceiling, then under the output peak limit for the delayed
    samples; `limited` tells whether either limit took over. */
float limitGain(float g, float ceilingNow, float l, float r, bool& limited) noexcept
{
    limited = false;
    if (g > ceilingNow)
    {
        g = std::max(ceilingNow, 1.0f);
        limited = true;
    }
    const float q = std::max(std::fabs(l), std::fabs(r));
    if (q * g > kOutputPeakLimit)
    {
        g = std::max(kOutputPeakLimit / q, 1.0f);
        limited = true;
    }
    return g;
}
} // namespace

/** The steps hold no state, so four samples go through SSE2 lanes at a time, each lane with the
    scalar operations in their order: a branch becomes a compare and a select of the value the
    scalar code would have taken (std::max(a, b) as a < b ? b : a, std::min as b < a ? b : a). */
bool RestorerEngine::boostsOverSlowLevels(const float* levelsDb, const float* slowsDb, const BoostSetting& setting,
                                          float* boosts, float* exponents, int n) noexcept
{
    int i = 0;
    bool anyBoost = false;
#if KETTLEBURN_PRIMITIVES_SSE2
    const __m128 t = _mm_set1_ps(setting.threshold);
    const __m128 kneeHalf = _mm_set1_ps(kKneeHalfDb);
    const __m128 minusKneeHalf = _mm_set1_ps(-kKneeHalfDb);
    const __m128 twelve = _mm_set1_ps(12.0f);
    const auto floorAtThreshold = [&](__m128 x) noexcept {
        const __m128 d = _mm_sub_ps(x, t);
        const __m128 intoKnee = _mm_add_ps(d, kneeHalf);
        const __m128 knee = _mm_add_ps(t, _mm_div_ps(_mm_mul_ps(intoKnee, intoKnee), twelve));
        return selectLanes(_mm_cmple_ps(d, minusKneeHalf), t, selectLanes(_mm_cmpge_ps(d, kneeHalf), x, knee));
    };
    const float u = std::min(setting.range, kMaxRangeBendDb);
    const __m128 range = _mm_set1_ps(setting.range);
    const __m128 rangeLessU = _mm_set1_ps(setting.range - u);
    const __m128 twoU = _mm_set1_ps(2.0f * u);
    const __m128 fourU = _mm_set1_ps(4.0f * u);
    const __m128 amount = _mm_set1_ps(setting.amount);
    const __m128 zero = _mm_setzero_ps();
    __m128 boosting = zero;
    for (; i + 4 <= n; i += 4)
    {
        const __m128 a = floorAtThreshold(_mm_loadu_ps(levelsDb + i));
        const __m128 b = floorAtThreshold(_mm_loadu_ps(slowsDb + i));
        const __m128 scaled = _mm_mul_ps(_mm_sub_ps(a, b), amount);
        const __m128 boost = selectLanes(_mm_cmplt_ps(scaled, zero), zero, scaled);
        const __m128 over = _mm_sub_ps(boost, rangeLessU);
        const __m128 bent = _mm_sub_ps(boost, _mm_div_ps(_mm_mul_ps(over, over), fourU));
        const __m128 limited = selectLanes(_mm_cmple_ps(over, zero), boost, selectLanes(_mm_cmpge_ps(over, twoU), range, bent));
        _mm_storeu_ps(boosts + i, limited);
        _mm_storeu_ps(exponents + i, _mm_div_ps(_mm_mul_ps(limited, _mm_set1_ps(kLn10)), _mm_set1_ps(20.0f)));
        boosting = _mm_or_ps(boosting, _mm_cmpgt_ps(limited, zero));
    }
    anyBoost = _mm_movemask_ps(boosting) != 0;
#endif
    for (; i < n; ++i)
    {
        boosts[i] = boostOverSlowLevel(levelsDb[i], slowsDb[i], setting.threshold, setting.amount, setting.range);
        exponents[i] = dbToGainExponent(boosts[i]);
        anyBoost = anyBoost || boosts[i] > 0.0f;
    }
    return anyBoost;
}

/** Four samples at a time in SSE2 lanes, as boostsOverSlowLevels does it. */
void RestorerEngine::applyLimitedGains(float* left, float* right, const float* boosts, const float* gains,
                                       const float* ceilings, float width, int n) noexcept
{
    int i = 0;
#if KETTLEBURN_PRIMITIVES_SSE2
    const __m128 signBit = _mm_set1_ps(-0.0f);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 peakLimit = _mm_set1_ps(kOutputPeakLimit);
    const __m128 zero = _mm_setzero_ps();
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 widthLanes = _mm_set1_ps(width);
    const bool widens = ! exactlyEqual(width, 1.0f);
    for (; i + 4 <= n; i += 4)
    {
        __m128 l = _mm_loadu_ps(left + i);
        __m128 r = _mm_loadu_ps(right + i);
        const __m128 c = _mm_loadu_ps(ceilings + i);
        __m128 g = _mm_loadu_ps(gains + i);
        g = selectLanes(_mm_cmpgt_ps(g, c), selectLanes(_mm_cmplt_ps(c, one), one, c), g);
        const __m128 absL = _mm_andnot_ps(signBit, l);
        const __m128 absR = _mm_andnot_ps(signBit, r);
        const __m128 q = selectLanes(_mm_cmplt_ps(absL, absR), absR, absL);
        const __m128 fit = _mm_div_ps(peakLimit, q);
        g = selectLanes(_mm_cmpgt_ps(_mm_mul_ps(q, g), peakLimit), selectLanes(_mm_cmplt_ps(fit, one), one, fit), g);
        const __m128 boosting = _mm_cmpgt_ps(_mm_loadu_ps(boosts + i), zero);
        l = selectLanes(boosting, _mm_mul_ps(l, g), l);
        r = selectLanes(boosting, _mm_mul_ps(r, g), r);
        if (widens)
        {
            const __m128 side = _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(l, r), half), widthLanes);
            const __m128 mid = _mm_mul_ps(_mm_add_ps(l, r), half);
            l = _mm_add_ps(mid, side);
            r = _mm_sub_ps(mid, side);
        }
        _mm_storeu_ps(left + i, l);
        _mm_storeu_ps(right + i, r);
    }
#endif
    for (; i < n; ++i)
    {
        if (boosts[i] > 0.0f)
        {
            bool limited = false;
            const float g = limitGain(gains[i], ceilings[i], left[i], right[i], limited);
            left[i] *= g;
            right[i] *= g;
        }
        applyWidth(left[i], right[i], width);
    }
}


void RestorerEngine::prepare(const Params& p, double newSampleRate) noexcept
{
    setParameters(p);
    sampleRate = static_cast<float>(newSampleRate);
    smoothCoeff = decayCoefficient(kControlSmoothingSeconds, sampleRate);
    rmsCoeff = decayCoefficient(kRmsSeconds, sampleRate);
    slowFallCoeff = decayCoefficient(kSlowFallSeconds, sampleRate);
    ceilingReleaseCoeff = decayCoefficient(kCeilingReleaseSeconds, sampleRate);
    holdSamples = static_cast<int>(kEnvelopeHoldSeconds * sampleRate);
    ceilingHoldSamples = static_cast<int>(kCeilingHoldSeconds * sampleRate);
    reset();
}

void RestorerEngine::setParameters(const Params& p) noexcept
{
    params = p;
    const float attackMs = std::clamp(p.attackMs, kMinAttackMs, kMaxAttackMs);
    const float releaseMs = std::clamp(p.releaseMs, kMinReleaseMs, kMaxReleaseMs);
    attackCoeff = decayCoefficient(attackMs * 0.001f, sampleRate);
    releaseCoeff = decayCoefficient(releaseMs * 0.001f, sampleRate);
    slowRiseCoeff = decayCoefficient((0.5f * releaseMs + 2.0f * attackMs) * 0.001f, sampleRate);
}

void RestorerEngine::reset() noexcept
{
    lookahead.clear();
    envelope = 0.0f;
    rms1 = 0.0f;
    rms2 = 0.0f;
    boostDb = 0.0f;
    meterDb = 0.0f;
    holdCounter = 0;
    ceilingHoldCounter = 0;
    slowDb = kSilentSlowDb;
    ceiling = kMaxGain;
    threshold = clampedThreshold(params);
    amountNow = clampedAmount(params);
    range = clampedRange(params);
    widthNow = clampedWidth(params);
    setParameters(params);
}

void RestorerEngine::process(float* left, float* right, int numSamples) noexcept
{
    // Targets only change between calls, so controls that have arrived stay put for the whole call.
    if (controlsHaveArrived())
    {
        for (int start = 0; start < numSamples; start += kChunk)
            processSettledChunk(left + start, right + start, std::min(kChunk, numSamples - start));
    }
    else
    {
        for (int i = 0; i < numSamples; ++i)
        {
            glideControls();
            processSample(left[i], right[i]);
        }
    }
    meterDb = boostDb;
}

/**
    The per-sample steps regrouped into passes over a chunk, so the envelope's dB level and the
    boost's gain convert a whole chunk at a time: the detector, envelope and ceiling never read a
    conversion and the slow level reads only the level in dB, so each pass has its inputs ready.
    Every value takes the float operations of processSample in the same order. The boost in dB
    after the limits is converted only for the chunk's last sample: the meter reads no other.
*/
void RestorerEngine::processSettledChunk(float* left, float* right, int n) noexcept
{
    std::array<float, kChunk> peaks;
    std::array<float, kChunk> levelsDb;
    if (params.detectorMode == RestorerDetector::rms)
        followDetectorOverChunk<RestorerDetector::rms>(left, right, n, peaks.data(), levelsDb.data());
    else
        followDetectorOverChunk<RestorerDetector::peak>(left, right, n, peaks.data(), levelsDb.data());
    exact_math::log10Floats(levelsDb.data(), levelsDb.data(), n);
    std::array<float, kChunk>& limits = peaks;
    gainLimitsFor(peaks.data(), limits.data(), n);

    float slow = slowDb;
    float ceilingNow = ceiling;
    int ceilingHold = ceilingHoldCounter;
    const float riseCoeff = slowRiseCoeff;
    const float fallCoeff = slowFallCoeff;
    const float ceilingRelease = ceilingReleaseCoeff;
    const int holdLength = ceilingHoldSamples;
    if (! (amountNow > 0.0f && range > 0.0f))
    {
        for (int i = 0; i < n; ++i)
        {
            stepSlowLevel(20.0f * levelsDb[size_t(i)], riseCoeff, fallCoeff, slow);
            stepCeiling(limits[size_t(i)], ceilingRelease, holdLength, ceilingNow, ceilingHold);
        }
        slowDb = slow;
        ceiling = ceilingNow;
        ceilingHoldCounter = ceilingHold;
        passWithoutBoost(left, right, n);
        boostDb = 0.0f; // what rawBoostDb gives without amount or range
        return;
    }

    std::array<float, kChunk> slowsDb;
    std::array<float, kChunk> ceilings;
    for (int i = 0; i < n; ++i)
    {
        levelsDb[size_t(i)] = 20.0f * levelsDb[size_t(i)];
        stepSlowLevel(levelsDb[size_t(i)], riseCoeff, fallCoeff, slow);
        slowsDb[size_t(i)] = slow;
        stepCeiling(limits[size_t(i)], ceilingRelease, holdLength, ceilingNow, ceilingHold);
        ceilings[size_t(i)] = ceilingNow;
    }
    slowDb = slow;
    ceiling = ceilingNow;
    ceilingHoldCounter = ceilingHold;

    std::array<float, kChunk> boosts;
    std::array<float, kChunk> gains;
    const size_t last = size_t(n - 1);
    if (! boostsOverSlowLevels(levelsDb.data(), slowsDb.data(), { threshold, amountNow, range }, boosts.data(),
                               gains.data(), n))
    {
        // Mostly so: once a hit has passed, the slow level lies over the fast one.
        passWithoutBoost(left, right, n);
        boostDb = boosts[last];
        return;
    }
    exact_math::expFloats(gains.data(), gains.data(), n);

    if (lookahead.getDelay() > 0)
        for (int i = 0; i < n; ++i)
            lookahead.process(left[i], right[i]);
    // The meter's boost: the dB of the gain a limit leaves, from the last delayed samples as
    // they were before the gain.
    bool lastLimited = false;
    const float lastGain = limitGain(gains[last], ceilings[last], left[last], right[last], lastLimited);
    boostDb = boosts[last] > 0.0f && lastLimited ? gainToDb(lastGain) : boosts[last];
    applyLimitedGains(left, right, boosts.data(), gains.data(), ceilings.data(), widthNow, n);
}

/** Pass 1: the mean square, the peak and the held envelope, floored for its level in dB. */
template <RestorerDetector Mode>
inline void RestorerEngine::followDetectorOverChunk(const float* left, const float* right, int n, float* peaks,
                                                    float* flooredEnvelopes) noexcept
{
    float ms1 = rms1;
    float ms2 = rms2;
    float env = envelope;
    int hold = holdCounter;
    const float coefficient = rmsCoeff;
    const EnvelopeTimes times { attackCoeff, releaseCoeff, holdSamples };
    for (int i = 0; i < n; ++i)
    {
        const float l = left[i];
        const float r = right[i];
        stepMeanSquare(l, r, coefficient, ms1, ms2);
        const float peak = std::max(std::fabs(l), std::fabs(r));
        stepEnvelope(Mode == RestorerDetector::rms ? std::sqrt(ms2) : peak, times, env, hold);
        peaks[i] = peak;
        flooredEnvelopes[i] = std::max(env, kEnvelopeFloor);
    }
    rms1 = ms1;
    rms2 = ms2;
    envelope = env;
    holdCounter = hold;
}

/** The delayed samples with the width, as applyBoost leaves them for a boost of 0. */
inline void RestorerEngine::passWithoutBoost(float* left, float* right, int n) noexcept
{
    if (lookahead.getDelay() == 0 && exactlyEqual(widthNow, 1.0f))
        return;
    for (int i = 0; i < n; ++i)
    {
        lookahead.process(left[i], right[i]);
        applyWidth(left[i], right[i], widthNow);
    }
}

/** Nothing left for glideControls to do: every control holds its target's very bits (a glide
    would turn -0 into +0). */
inline bool RestorerEngine::controlsHaveArrived() const noexcept
{
    return sameBits(threshold, clampedThreshold(params)) && sameBits(amountNow, clampedAmount(params))
           && sameBits(range, clampedRange(params)) && sameBits(widthNow, clampedWidth(params));
}

float RestorerEngine::softFloor(float x, float t) noexcept { return floorSoftly(x, t); }

float RestorerEngine::softRangeLimit(float boostDb, float rangeDb) noexcept { return limitToRangeSoftly(boostDb, rangeDb); }

inline void RestorerEngine::processSample(float& l, float& r) noexcept
{
    updateMeanSquare(l, r);
    const float peak = std::max(std::fabs(l), std::fabs(r));
    const float d = params.detectorMode == RestorerDetector::rms ? std::sqrt(rms2) : peak;
    followEnvelope(d);
    const float levelDb = levelDbCache(std::max(envelope, kEnvelopeFloor), [](float x) { return gainToDb(x); });
    followSlowLevel(levelDb);
    const float boost = rawBoostDb(levelDb);
    followCeiling(peak);
    lookahead.process(l, r);
    boostDb = applyBoost(l, r, boost);
    applyWidth(l, r, widthNow);
}

inline void RestorerEngine::glideControls() noexcept
{
    threshold = glide(threshold, clampedThreshold(params), smoothCoeff);
    amountNow = glide(amountNow, clampedAmount(params), smoothCoeff);
    range = glide(range, clampedRange(params), smoothCoeff);
    widthNow = glide(widthNow, clampedWidth(params), smoothCoeff);
}

inline void RestorerEngine::updateMeanSquare(float l, float r) noexcept { stepMeanSquare(l, r, rmsCoeff, rms1, rms2); }

inline void RestorerEngine::followEnvelope(float d) noexcept
{
    stepEnvelope(d, { attackCoeff, releaseCoeff, holdSamples }, envelope, holdCounter);
}

inline void RestorerEngine::followSlowLevel(float levelDb) noexcept
{
    stepSlowLevel(levelDb, slowRiseCoeff, slowFallCoeff, slowDb);
}

inline float RestorerEngine::rawBoostDb(float levelDb) const noexcept
{
    if (! (amountNow > 0.0f && range > 0.0f))
        return 0.0f;
    return boostOverSlowLevel(levelDb, slowDb, threshold, amountNow, range);
}

inline void RestorerEngine::followCeiling(float peak) noexcept
{
    stepCeiling(gainLimitFor(peak), ceilingReleaseCoeff, ceilingHoldSamples, ceiling, ceilingHoldCounter);
}

/** Multiplies the delayed samples by the boost, held under the ceiling and the output peak
    limit; returns the boost in dB actually applied. */
inline float RestorerEngine::applyBoost(float& l, float& r, float boost) noexcept
{
    if (boost <= 0.0f)
        return boost;
    bool limited = false;
    const float unlimited = boostGainCache(boost, [](float db) { return dbToGainExp(db); });
    const float g = limitGain(unlimited, ceiling, l, r, limited);
    l *= g;
    r *= g;
    // A limit replaces the boost by the dB of the gain it leaves; a second limit overrides the first.
    return limited ? gainToDb(g) : boost;
}
} // namespace brm
