/*
 * Mutes or lowers a mono or stereo signal while its level is low, and records a min/max history of
 * it for display. For each sample a mean-square detector feeds a state machine, the state picks a
 * target and a speed for the gain, and the gain is applied to both channels in place. The block's
 * lowest gain is then published. When disabled, the audio passes untouched but the history still
 * fills. Detector, state, gain and the partly filled scope frame carry over from block to block
 * until prepare resets them.
 */
#include "dsp/InputGate.h"
#include "dsp/Primitives.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
#endif

namespace brm
{
namespace
{
constexpr double kFallbackSampleRate = 44100.0;
constexpr double kDetectorMs = 10.0;
constexpr float kMinThresholdDb = -80.0f;
constexpr float kMaxThresholdDb = 0.0f;
constexpr float kMaxHysteresisDb = 80.0f;
constexpr float kMinAttackMs = 0.1f;
constexpr float kMaxAttackMs = 50.0f;
constexpr float kMaxHoldMs = 500.0f;
constexpr float kMinReleaseMs = 10.0f;
constexpr float kMaxReleaseMs = 2000.0f;
constexpr float kMaxClosingCoeff = 0.999f;
constexpr float kRatioSpeedUp = 6.0f;
constexpr float kLevelFloor = 1e-18f;     // keeps the square root of silence away from 0
constexpr float kOpenGain = 0.9999f;      // an opening gate counts as open from here
constexpr float kClosedDistance = 0.001f; // a releasing gate this near its floor counts as closed
constexpr float kMinScopeGain = 1e-4f;
constexpr float kMinGainDb = -100.0f;

/** A time of 0 or less (or NaN) is taken as 1 ms. */
float followCoefficient(double ms, double sampleRate) noexcept
{
    return smoothingCoefficient(ms > 0.0 ? ms : 1.0, sampleRate);
}

// Gains under 1e-4 read as -80 dB, so a fully shut gate never takes the logarithm of 0.
float scopeGainDb(float gain) noexcept
{
    return std::max(20.0f * std::log10(std::max(gain, kMinScopeGain)), kMinGainDb);
}

struct MidExtremes
{
    float low, high;
};

/** Lowest and highest of (l + r) / 2 over the samples, NaN skipped as the running extremes
    skip it (+inf and -inf when there is nothing else). Of a zero extreme the sign is not kept. */
MidExtremes midExtremes(const float* left, const float* right, int numSamples) noexcept
{
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    const auto mid = [&](int i) { return (left[i] + right[i]) * 0.5f; };
    MidExtremes extremes { kInfinity, -kInfinity };
    int i = 0;
#if defined(__SSE2__) || defined(_M_X64)
    // Ten samples, for example, run as two vector steps, with the last two left to the scalar
    // loop; under eight, all are scalar.
    if (numSamples >= 8)
    {
        const __m128 half = _mm_set1_ps(0.5f);
        __m128 low = _mm_set1_ps(kInfinity);
        __m128 high = _mm_set1_ps(-kInfinity);
        for (; i + 4 <= numSamples; i += 4)
        {
            const __m128 m = _mm_mul_ps(_mm_add_ps(_mm_loadu_ps(left + i), _mm_loadu_ps(right + i)), half);
            low = _mm_min_ps(m, low); // a NaN m leaves the lane alone
            // The operand order matters: these instructions return the second operand when either
            // is NaN, so swapping them would let a NaN replace the running extreme.
            high = _mm_max_ps(m, high);
        }
        alignas(16) float lows[4], highs[4];
        _mm_store_ps(lows, low);
        _mm_store_ps(highs, high);
        for (int lane = 0; lane < 4; ++lane)
        {
            extremes.low = std::min(extremes.low, lows[lane]);
            extremes.high = std::max(extremes.high, highs[lane]);
        }
    }
#endif
    for (; i < numSamples; ++i)
    {
        // std::min and std::max keep their first argument when the comparison fails, so a NaN is
        // skipped here too.
        extremes.low = std::min(extremes.low, mid(i));
        extremes.high = std::max(extremes.high, mid(i));
    }
    return extremes;
}

// Hold belongs here because the gain keeps heading for 1 until the hold has run out.
bool isOpening(GateState state) noexcept
{
    return state == GateState::Attack || state == GateState::Open || state == GateState::Hold;
}
} // namespace

InputGate::InputGate() noexcept { computeCoefficients(); }

void InputGate::prepare(double newSampleRate) noexcept
{
    // A NaN rate fails the comparison as well and gets the fallback.
    sampleRate = newSampleRate > 0.0 ? newSampleRate : kFallbackSampleRate;
    computeCoefficients();
    // Starting open at unity gain lets the first sound through while the detector is still rising
    // from 0.
    state = GateState::Open;
    gain = 1.0f;
    holdCounter = 0;
    meanSquareL = 0.0f;
    meanSquareR = 0.0f;
    gateGainDb.store(0.0f);
    gateGain.store(1.0f);
    clearScope();
}

void InputGate::setParameters(float newThresholdDb, float hysteresisDb, float rangeDb, float newAttackMs,
                              float newHoldMs, float newReleaseMs, float ratio, bool newEnabled) noexcept
{
    // Stored before the comparison below, so switching the gate on or off works even when nothing
    // else changed.
    enabled = newEnabled;
    const Requested requested { newThresholdDb, hysteresisDb, rangeDb, newAttackMs,
                                newHoldMs,      newReleaseMs, ratio,   sampleRate };
    // The sample rate is part of the request, so the same settings after a rate change are worked
    // out again.
    if (lastRequestedValid && requested.sameBitsAs(lastRequested))
        return;
    lastRequested = requested;
    lastRequestedValid = true;
    thresholdDb = std::clamp(newThresholdDb, kMinThresholdDb, kMaxThresholdDb);
    openLevel = dbToGainPow(thresholdDb);
    const float closeDb = thresholdDb - std::clamp(hysteresisDb, 0.0f, kMaxHysteresisDb);
    // Clamped a second time because the hysteresis can push it out of range: -78 dB with 6 dB of
    // hysteresis gives -84, held at -80.
    closeLevel = dbToGainPow(std::clamp(closeDb, kMinThresholdDb, kMaxThresholdDb));
    floorGain = dbToGainPow(std::clamp(rangeDb, kMinThresholdDb, 0.0f));
    // A ratio of 1 or less gives 0, 2 gives 0.5 and 4 gives 0.75; the factor stays below 1.
    ratioFactor = 1.0f - 1.0f / std::max(ratio, 1.0f);
    attackMs = std::clamp(newAttackMs, kMinAttackMs, kMaxAttackMs);
    holdMs = std::clamp(newHoldMs, 0.0f, kMaxHoldMs);
    releaseMs = std::clamp(newReleaseMs, kMinReleaseMs, kMaxReleaseMs);
    computeCoefficients();
}

// Compares copies of the fields, so padding in the struct cannot count. Going by bits, a repeated
// NaN matches itself, where == would force a new calculation on every call.
bool InputGate::Requested::sameBitsAs(const Requested& o) const noexcept
{
    const float mine[] = { thresholdDb, hysteresisDb, rangeDb, attackMs, holdMs, releaseMs, ratio };
    const float theirs[] = { o.thresholdDb, o.hysteresisDb, o.rangeDb, o.attackMs, o.holdMs, o.releaseMs, o.ratio };
    return std::memcmp(mine, theirs, sizeof(mine)) == 0 && std::memcmp(&sampleRate, &o.sampleRate, sizeof(double)) == 0;
}

void InputGate::computeCoefficients() noexcept
{
    detectorCoeff = followCoefficient(kDetectorMs, sampleRate);
    attackCoeff = followCoefficient(attackMs, sampleRate);
    releaseCoeff = followCoefficient(releaseMs, sampleRate);
    // A higher ratio closes faster: a factor of 0.5 makes it 1 + 6 * 0.5 = 4 times the release
    // speed. The cap below 1 keeps a step from overshooting the floor.
    closingCoeff = std::min((1.0f + kRatioSpeedUp * ratioFactor) * releaseCoeff, kMaxClosingCoeff);
    // 50 ms at 44100 Hz gives 2205 samples; a hold of 0 still gives 1.
    holdSamples = std::max(1, static_cast<int>(std::lround(double(holdMs) * 0.001 * sampleRate)));
}

// A null right pointer means mono. While disabled, the detector, state and gain stay frozen, and
// gating resumes from them.
void InputGate::process(float* left, float* right, int numSamples) noexcept
{
    if (! enabled)
    {
        gateGainDb.store(0.0f);
        gateGain.store(1.0f);
    }
    if (left == nullptr || numSamples <= 0)
        return;
    if (enabled)
        processGated(left, right, numSamples);
    else
        processBypassed(left, right, numSamples);
}

// Runs once per sample, before the gain moves, so the gain it tests is the one the previous sample
// left.
void InputGate::stepState(float level) noexcept
{
    switch (state)
    {
        case GateState::Closed:
        case GateState::Release:
            // A level between the two thresholds does not reopen the gate; that gap stops chatter
            // around a single threshold.
            if (level >= openLevel)
            {
                state = GateState::Attack;
                holdCounter = 0;
            }
            break;

        case GateState::Attack:
            // The gain approaches 1 by ever smaller steps, so it is snapped there once close
            // enough.
            if (gain >= kOpenGain)
            {
                gain = 1.0f;
                state = GateState::Open;
            }
            [[fallthrough]]; // an opening gate may begin its hold at once

        case GateState::Open:
            if (level < closeLevel)
            {
                state = GateState::Hold;
                holdCounter = holdSamples;
            }
            break;

        case GateState::Hold:
            // Only the opening threshold cancels a hold. A counter of 441 is counted down over the
            // next 441 samples, and the one after that starts the release.
            if (level >= openLevel)
            {
                state = GateState::Open;
                holdCounter = 0;
            }
            else if (holdCounter > 0)
                --holdCounter;
            else
                state = GateState::Release;
            break;
    }
}

void InputGate::processGated(float* left, float* right, int numSamples) noexcept
{
    float lowestGain = 1.0f;
    for (int i = 0; i < numSamples; ++i)
    {
        const float l = left[i];
        // In mono the left sample stands in for the right, so the mid signal below equals the
        // input.
        const float r = right != nullptr ? right[i] : l;

        meanSquareL += (l * l - meanSquareL) * detectorCoeff;
        meanSquareR += (r * r - meanSquareR) * detectorCoeff;
        // The louder channel decides for both, and the shared gain leaves the stereo balance
        // unchanged.
        const float level = std::sqrt(std::max(meanSquareL, meanSquareR) + kLevelFloor);

        stepState(level);

        const bool opening = isOpening(state);
        const float target = opening ? 1.0f : floorGain;
        const float k = opening ? attackCoeff : closingCoeff;
        // Moves a fixed fraction of the remaining distance: from 1 towards 0.1 with k = 0.01 the
        // next gain is 0.991.
        gain += (target - gain) * k;
        // If new settings raise the floor above the current gain, the gain jumps up to it at once.
        gain = gain < floorGain ? floorGain : std::min(gain, 1.0f);

        // The gain goes on gliding to the floor after this, since Closed uses the same target and
        // speed as Release.
        if (state == GateState::Release && std::fabs(gain - target) < kClosedDistance)
            state = GateState::Closed;

        const float m = (l + r) * 0.5f;
        accumulateScope(m, m * gain, scopeGainDb(gain));

        left[i] = l * gain;
        if (right != nullptr)
            right[i] = r * gain;

        // Taking the lowest gain of the block keeps a short dip visible to a reader that looks
        // once per block.
        lowestGain = std::min(lowestGain, gain);
    }

    const float lowestGainDb = lowestGain > 0.0f ? std::max(20.0f * std::log10(lowestGain), kMinGainDb) : kMinGainDb;
    gateGainDb.store(lowestGainDb);
    gateGain.store(lowestGain);
}

void InputGate::processBypassed(const float* left, const float* right, int numSamples) noexcept
{
    // Frame by frame: the gain of 0 dB each sample would add to the sum only repeats one + 0.
    // The running extremes start every frame at +0 and only move to a strictly lower (higher)
    // value, so they never hold -0, and a new extreme below (above) zero has one bit pattern:
    // taking the segment's extremes first lands on the same bits as sample by sample.
    for (int i = 0; i < numSamples;)
    {
        // Cuts the block at frame borders: with 10 samples left in the frame, a block of 25 starts
        // with a segment of 10. A full frame resets its counter, so count is at least 1.
        const int count = std::min(numSamples - i, kScopeFrameSamples - frameSampleCount);
        const MidExtremes segment = midExtremes(left + i, (right != nullptr ? right : left) + i, count);
        frameInputMin = std::min(frameInputMin, segment.low);
        frameInputMax = std::max(frameInputMax, segment.high);
        frameOutputMin = std::min(frameOutputMin, segment.low);
        frameOutputMax = std::max(frameOutputMax, segment.high);
        i += count;
        frameGainDbSum += 0.0f;
        frameSampleCount += count;
        if (frameSampleCount == kScopeFrameSamples)
            completeScopeFrame();
    }
}

void InputGate::accumulateScope(float input, float output, float frameGainDb) noexcept
{
    frameInputMin = std::min(frameInputMin, input);
    frameInputMax = std::max(frameInputMax, input);
    frameOutputMin = std::min(frameOutputMin, output);
    frameOutputMax = std::max(frameOutputMax, output);
    frameGainDbSum += frameGainDb;
    if (++frameSampleCount == kScopeFrameSamples)
        completeScopeFrame();
}

void InputGate::completeScopeFrame() noexcept
{
    const int index = scopeWriteIndex.load(std::memory_order_relaxed);
    // The sample count is a full frame here, so the mean gain never divides by 0.
    scopeHistory[size_t(index)] = { frameInputMin, frameInputMax, frameOutputMin, frameOutputMax,
                                    frameGainDbSum / float(frameSampleCount) };
    // Stored after the frame is written: a reader that loads the index with acquire then sees the
    // finished frame. The index names the next slot to overwrite, which is the oldest once the
    // ring has filled.
    scopeWriteIndex.store((index + 1) % kScopeFrames, std::memory_order_release);

    // Extremes restart at 0, not at the first sample, so each frame's range includes 0: samples
    // from 0.2 to 0.5 give 0 and 0.5. The bypassed path relies on this too.
    frameInputMin = frameInputMax = frameOutputMin = frameOutputMax = 0.0f;
    frameGainDbSum = 0.0f;
    frameSampleCount = 0;
}

// Also drops a partly filled frame, so no samples from before prepare mix into the next one.
void InputGate::clearScope() noexcept
{
    scopeHistory.fill({});
    scopeWriteIndex.store(0);
    frameInputMin = frameInputMax = frameOutputMin = frameOutputMax = 0.0f;
    frameGainDbSum = 0.0f;
    frameSampleCount = 0;
}
} // namespace brm
