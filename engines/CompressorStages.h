#pragma once

// The detector and output stages that VCA Punch, Opto Sustain and FET Snap have in common. Each
// keeps the float operations, in order, that the engines ran before they shared them.

#include "dsp/Primitives.h"
#include "engines/EngineMath.h"
#include "engines/RepeatCache.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace brm
{
namespace engine_math
{
/** Peak follower: a new peak is taken at once and held for holdSamples, then the envelope
    decays by a retain factor per sample. */
struct PeakHoldDetector
{
    float envelope = 0.0f;
    float decay = 0.0f;
    int holdCounter = 0;
    int holdSamples = 1;
    RepeatCache levelDbCache; // the envelope repeats all through a hold

    void prepare(float sampleRate, float holdSeconds, float decayMs) noexcept
    {
        holdSamples = std::max(1, static_cast<int>(sampleRate * holdSeconds));
        decay = onePoleCoefficient(decayMs, sampleRate);
    }

    void reset() noexcept
    {
        envelope = 0.0f;
        holdCounter = 0;
    }

    /** Takes the next peak and returns the envelope in dB, the envelope floored at floorLevel. */
    float levelDb(float peak, float floorLevel) noexcept
    {
        follow(peak);
        return envelopeDb(floorLevel);
    }

    /** Takes the next peak. */
    void follow(float peak) noexcept
    {
        if (peak >= envelope)
        {
            envelope = peak;
            holdCounter = holdSamples;
        }
        else if (holdCounter > 0)
        {
            --holdCounter;
        }
        else
        {
            // The offset keeps a decaying envelope off subnormals.
            envelope = envelope * decay + 1e-30f;
        }
    }

    /** The envelope in dB, floored at floorLevel. */
    float envelopeDb(float floorLevel) noexcept { return envelopeDb(envelope, floorLevel); }

    /** The same for an envelope value the detector held earlier in a run. */
    float envelopeDb(float envelopeValue, float floorLevel) noexcept
    {
        return levelDbCache(std::max(envelopeValue, floorLevel), [](float level) { return 20.0f * std::log10(level); });
    }
};

/** The smoother's next value; in a call whose smoothers have all arrived, where nextOffset()
    would only return it, the value it rests at. */
template <bool Gliding>
float nextOffsetValue(FloatParamSmoother& smoother) noexcept
{
    if constexpr (Gliding)
        return smoother.nextOffset();
    else
        return smoother.current;
}

template <typename... Smoothers>
bool allArrived(const Smoothers&... smoothers) noexcept
{
    return (exactlyEqual(smoothers.current, smoothers.target) && ...);
}

/** Where softKneeGainDb gives exactly 0 dB, judged on the linear level: a level surely below
    the knee's lower edge (threshold - knee / 2, or the threshold without a knee) needs no
    conversion to dB. Ask it only for a threshold and knee that have stopped gliding. */
class BelowKnee
{
public:
    /** For an amplitude, converted as 20 log10. */
    bool operator()(float level, float thresholdDb, float kneeDb) noexcept { return level < edge(thresholdDb, kneeDb); }

    /** The amplitude under which operator() answers true, for a run that compares many levels. */
    float amplitudeEdge(float thresholdDb, float kneeDb) noexcept { return edge(thresholdDb, kneeDb); }

    /** For a power (a mean square), converted as 10 log10: against the amplitude bound squared,
        whose rounding (a relative 1e-7) is far inside the bound's margin. */
    bool power(float meanSquare, float thresholdDb, float kneeDb) noexcept
    {
        const float amplitude = edge(thresholdDb, kneeDb);
        return meanSquare < amplitude * amplitude;
    }

private:
    float edge(float thresholdDb, float kneeDb) noexcept
    {
        return lowerEdge(thresholdDb - std::max(kneeDb, 0.0f) / 2.0f);
    }

    LevelBeyondDb<-1> lowerEdge;
};

/** Both channels times the gain of gainDb; 0 dB leaves them untouched, bit for bit. */
inline void applyGainDb(float& left, float& right, float gainDb) noexcept
{
    if (gainDb == 0.0f)
        return;
    const float gain = dbToGainExp(gainDb);
    left *= gain;
    right *= gain;
}

/** The same with the conversion remembered, for a gain that rests at one value between hits. */
inline void applyGainDb(float& left, float& right, float gainDb, RepeatCache& gainCache) noexcept
{
    if (gainDb == 0.0f)
        return;
    const float gain = gainCache(gainDb, [](float db) { return dbToGainExp(db); });
    left *= gain;
    right *= gain;
}

/** a where `useA`, else b, chosen on the bits: a float select the compiler vectorises, where a
    conditional on floats stays a branch per sample. */
inline float selectBits(bool useA, float a, float b) noexcept
{
    const std::uint32_t mask = 0u - static_cast<std::uint32_t>(useA);
    std::uint32_t aBits, bBits;
    std::memcpy(&aBits, &a, sizeof aBits);
    std::memcpy(&bBits, &b, sizeof bBits);
    const std::uint32_t chosen = (aBits & mask) | (bBits & ~mask);
    float result;
    std::memcpy(&result, &chosen, sizeof result);
    return result;
}

/** applyGainDb over a run, with each sample's gain already converted: a sample at 0 dB stays
    untouched, as applyGainDb skips the multiply there (even a subnormal under flush-to-zero). */
inline void applyRunGains(float* left, float* right, const float* gainDb, const float* gain, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const bool unity = gainDb[i] == 0.0f;
        left[i] = selectBits(unity, left[i], left[i] * gain[i]);
        right[i] = selectBits(unity, right[i], right[i] * gain[i]);
    }
}

constexpr float kCompressorClipKnee = 2.0f; // above +-2 the output bends toward +-4
constexpr float kCompressorClipRange = 2.0f;

/** The compressors' last stage: width, then the soft clip that never reaches +-4. */
inline void widthAndSoftClip(float& left, float& right, float width) noexcept
{
    applyWidth(left, right, width);
    left = tanhSoftClip(left, kCompressorClipKnee, kCompressorClipRange);
    right = tanhSoftClip(right, kCompressorClipKnee, kCompressorClipRange);
}
/** Whether any sample of a run is beyond the soft clip's knee (or NaN), on the magnitude's bits:
    an integer look the compiler vectorises, where float comparisons stay a branch per sample. */
inline bool anyBeyondClipKnee(const float* x, int n) noexcept
{
    constexpr std::uint32_t kKneeBits = std::bit_cast<std::uint32_t>(kCompressorClipKnee);
    std::uint32_t beyond = 0;
    for (int i = 0; i < n; ++i)
    {
        std::uint32_t bits;
        std::memcpy(&bits, x + i, sizeof bits);
        beyond |= static_cast<std::uint32_t>((bits & 0x7fffffffu) > kKneeBits);
    }
    return beyond != 0;
}

/** The soft clip over a run of both channels; compressed output rarely reaches the knee. */
inline void softClipBoth(float* left, float* right, int n) noexcept
{
    if (! anyBeyondClipKnee(left, n) && ! anyBeyondClipKnee(right, n))
        return;
    for (int i = 0; i < n; ++i)
    {
        left[i] = tanhSoftClip(left[i], kCompressorClipKnee, kCompressorClipRange);
        right[i] = tanhSoftClip(right[i], kCompressorClipKnee, kCompressorClipRange);
    }
}

} // namespace engine_math
} // namespace brm
