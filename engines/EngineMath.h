#pragma once

// Level conversions, calibration lookups, gain computers, glides and output clips that several
// engines share. Each helper keeps the exact float operations, in the same order, of every
// engine that calls it, so an engine's output does not depend on whether it uses the helper.

#include "dsp/ExactMath.h"
#include "dsp/FloatCompare.h"
#include "dsp/Primitives.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

namespace brm
{
namespace engine_math
{
//==============================================================================
// Levels

inline float gainToDb(float gain) noexcept { return 20.0f * std::log10(gain); }

/** levelDb[i] = scale * log10(max(level[i], floorLevel)) for a run (scale 20 for amplitudes, 10 for
    powers), the same operations as one value at a time, through one log10 over the run. */
inline void levelsToDb(const float* level, float* levelDb, float scale, float floorLevel, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        levelDb[i] = std::max(level[i], floorLevel);
    exact_math::log10Floats(levelDb, levelDb, n);
    for (int i = 0; i < n; ++i)
        levelDb[i] = scale * levelDb[i];
}

/** Level in dB of a power, floored at -120 dB; the tiny offset keeps silence finite. */
inline float powerLevelDb(float power) noexcept { return std::max(powerToDb(power + 1e-30f), -120.0f); }

/** Comfortably more than the rounding of a level's conversion to dB, far below anything audible. */
constexpr double kSureSideMarginDb = 0.01;

/**
    The linear level beyond which a level surely converts to the far side of a dB limit, so a
    decision that only asks "above or below the limit?" can skip the logarithm there. The level
    sits kSureSideMarginDb past the limit (Side +1 above it, -1 below it), far more than the
    float conversion 20 * log10(level) and a subtraction can be off by (a few 1e-5 dB), so the
    decision is the one the logarithm gives. Only levels between the two sides need it.
    Remembers the level for a repeated limit; ask it only for a limit that has stopped gliding,
    or it recomputes every sample.
*/
template <int Side>
class LevelBeyondDb
{
    static_assert(Side == 1 || Side == -1);

public:
    float operator()(float limitDb) noexcept
    {
        if (! exactlyEqual(limitDb, lastLimitDb))
        {
            lastLimitDb = limitDb;
            level = static_cast<float>(std::pow(10.0, (double(limitDb) + Side * kSureSideMarginDb) / 20.0));
        }
        return level;
    }

private:
    float lastLimitDb = std::numeric_limits<float>::quiet_NaN(); // NaN never repeats
    float level = 0.0f;
};

/** The value furthest from zero, the first of equals: a meter that shows the busiest band. */
template <size_t N>
float largestMagnitude(const std::array<float, N>& values) noexcept
{
    float loudest = values[0];
    for (size_t j = 1; j < N; ++j)
        if (std::fabs(values[j]) > std::fabs(loudest))
            loudest = values[j];
    return loudest;
}

//==============================================================================
// Calibration tables

/** Index i of the segment x[i] <= v < x[i + 1] of an ascending table; the caller has handled both ends. */
template <size_t N>
size_t segmentOf(const std::array<float, N>& x, float v) noexcept
{
    size_t i = 0;
    while (i + 2 < N && v >= x[i + 1])
        ++i;
    return i;
}

/** Piecewise-linear lookup with the end values held outside the table. */
template <size_t N>
float interpolate(const std::array<float, N>& x, const std::array<float, N>& y, float v) noexcept
{
    if (! (v > x.front()))
        return y.front();
    if (v >= x.back())
        return y.back();
    const size_t i = segmentOf(x, v);
    const float t = (v - x[i]) / (x[i + 1] - x[i]);
    return std::lerp(y[i], y[i + 1], t);
}

//==============================================================================
// Gain computing and glides

/** Gain change in dB (<= 0) for a level `overDb` above the threshold: `slope` times the excess,
    with a quadratic knee `kneeDb` wide centred on the threshold (none for a knee of 0). */
inline float softKneeGainDb(float overDb, float slope, float kneeDb) noexcept
{
    if (kneeDb > 0.0f && -kneeDb < 2.0f * overDb && 2.0f * overDb < kneeDb)
    {
        const float intoKnee = overDb + kneeDb / 2.0f;
        return -slope * (intoKnee * intoKnee) / (2.0f * kneeDb);
    }
    if (overDb > 0.0f)
        return -slope * overDb;
    return 0.0f;
}

/** value += (goal - value) * step, landing on the goal once within snapDistance. */
inline void moveTowardAndSnap(float& value, float goal, float step, float snapDistance) noexcept
{
    value += (goal - value) * step;
    if (std::fabs(goal - value) < snapDistance)
        value = goal;
}

/** value = goal + (value - goal) * retain, landing on the goal once within settleDistance. */
inline void decayTowardAndSettle(float& value, float goal, float retain, float settleDistance) noexcept
{
    value = goal + (value - goal) * retain;
    if (std::fabs(value - goal) < settleDistance)
        value = goal;
}

/** decayTowardAndSettle's values, with the settling kept a branch. A stage settles once per hit
    or release, so the branch is nearly always predicted and the recursion that carries the value
    to the next sample does not wait for its test, as it would for the select the compiler
    otherwise makes of it; the empty asm keeps it a branch. */
inline void decayTowardAndSettleRarely(float& value, float goal, float retain, float settleDistance) noexcept
{
    value = goal + (value - goal) * retain;
    if (std::fabs(value - goal) < settleDistance) [[unlikely]]
    {
        value = goal;
#if defined(__GNUC__)
        __asm__ volatile("");
#endif
    }
}

//==============================================================================
// Runs

/** Whether a run holds a value at or over the edge, or a NaN: a level whose conversion counts. */
inline bool anyNotBelow(const float* values, float edge, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        if (! (values[i] < edge))
            return true;
    return false;
}

inline bool allEqualTo(const float* values, float value, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        if (! exactlyEqual(values[i], value))
            return false;
    return true;
}

//==============================================================================
// Output stages

inline float smoothstep(float u) noexcept { return u * u * (3.0f - 2.0f * u); }

/** Identity up to the knee; above it the magnitude bends into knee + range * tanh((|x| - knee) / range)
    and never reaches knee + range. */
inline float tanhSoftClip(float x, float knee, float range) noexcept
{
    const float magnitude = std::fabs(x);
    if (magnitude <= knee)
        return x;
    return std::copysign(knee + range * std::tanh((magnitude - knee) / range), x);
}

/** Last guard of the transient shapers: never beyond the larger of the dry magnitude and 3.98. */
constexpr float kSafetyCeiling = 3.98f;

inline float safetyClamp(float y, float dry) noexcept
{
    const float limit = std::max(std::fabs(dry), kSafetyCeiling);
    return std::clamp(y, -limit, limit);
}
} // namespace engine_math
} // namespace brm
