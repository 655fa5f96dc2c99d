#pragma once

// Small DSP building blocks shared by the engines and the processor.
// Everything here is real-time safe: no allocation, no locks, no system calls.

#include "dsp/FloatCompare.h"

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define KETTLEBURN_PRIMITIVES_SSE2 1
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace brm
{
#if KETTLEBURN_PRIMITIVES_SSE2
/** ifTrue in the lanes where mask is set, ifFalse elsewhere: the bitwise select SSE2 lacks an
    instruction for, so a lane-wise form of a scalar branch keeps the branch's values exactly. */
inline __m128 selectLanes(__m128 mask, __m128 ifTrue, __m128 ifFalse) noexcept
{
    return _mm_or_ps(_mm_and_ps(mask, ifTrue), _mm_andnot_ps(mask, ifFalse));
}
#endif

//==============================================================================
// Time constants
//
// Every helper takes the time first and the sample rate second. The follow forms give k for
// y += (x - y) * k, the retain forms k for y = x + k * (y - x) or y *= k. Each keeps the exact
// operations its callers were tuned with, so two forms of one time can differ in the last bit.

/** Follow form in ms: 1 - exp(-1 / (ms * 0.001 * fs)) in double, stored as float; ms floored at 1e-6. */
float smoothingCoefficient(double ms, double sampleRate) noexcept;

/** Follow form in seconds: 1 - exp(-1 / (seconds * fs)) in double. */
inline double followCoefficientSeconds(double seconds, double sampleRate) noexcept
{
    return 1.0 - std::exp(-1.0 / (seconds * sampleRate));
}

/** Retain form in ms: exp(-1000 / (ms * fs)) in float, 0 when ms <= 0 (the value follows at once). */
float onePoleCoefficient(float ms, float sampleRate) noexcept;

/** onePoleCoefficient in two steps, so a run of coefficients can share one exp: the exponent it
    takes, formed as it forms it, and the coefficient from that exponent's exp. */
inline float onePoleExponent(float ms, float sampleRate) noexcept { return -1000.0f / (ms * sampleRate); }
inline float onePoleFromExp(float ms, float expOfExponent) noexcept { return ms <= 0.0f ? 0.0f : expOfExponent; }

/** onePoleCoefficient(ms[i], sampleRate) over a run, through one exp over the whole run. */
void onePoleCoefficients(const float* ms, float sampleRate, float* coefficient, int n) noexcept;

/** Retain form in seconds: exp(-1 / (seconds * fs)) in float. */
inline float decayCoefficient(float seconds, float sampleRate) noexcept
{
    return std::exp(-1.0f / (seconds * sampleRate));
}

//==============================================================================
// Level conversions
//
// dB to linear gain. The forms can differ in the last bit, so an engine keeps to one of them.

/** 10^(dB / 20) through pow. No floor: below about -758 dB the result is subnormal, then 0. */
inline float dbToGainPow(float db) noexcept { return std::pow(10.0f, db / 20.0f); }

constexpr float kLn10 = 2.302585092994046f;

/** The exponent dbToGainExp takes, dB ln 10 / 20 in that order, so a run of gains can share one exp. */
inline float dbToGainExponent(float db) noexcept { return db * kLn10 / 20.0f; }

/** e^(dB ln 10 / 20). No floor, like dbToGainPow. */
inline float dbToGainExp(float db) noexcept { return std::exp(dbToGainExponent(db)); }

/** dbToGainExp(db[i]) over a run, through one exp over the whole run. */
void dbToGainsExp(const float* db, float* gain, int n) noexcept;

/** 10^(dB * 0.05) above -100 dB and exactly 0 (silence) at -100 dB and below: fader gains. */
inline float dbToGainOrSilence(float db) noexcept { return db > -100.0f ? std::pow(10.0f, db * 0.05f) : 0.0f; }

inline float fastLog2(float x) noexcept
{
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof(bits));
    const int exponent = static_cast<int>((bits >> 23) & 255u) - 127;
    const std::uint32_t mantissaBits = (bits & 0x007FFFFFu) | 0x3F800000u;
    float m;
    std::memcpy(&m, &mantissaBits, sizeof(m));
    const float t = (m - 1.0f) / (m + 1.0f);
    const float u = t * t;
    return static_cast<float>(exponent)
           + t * (2.88539f + u * (0.9617967f + u * (0.57707804f + u * (0.41219857f + u * 0.3205989f))));
}

/** floor(x) for |x| < 2^31 through truncation, which compilers vectorise on the SSE2 baseline
    where std::floor becomes a call or a branch per value. */
inline float floorInIntRange(float x) noexcept
{
    const auto truncated = static_cast<float>(static_cast<int>(x));
    return truncated > x ? truncated - 1.0f : truncated;
}

/** 2^x for x already clamped to [-126, 126]. */
inline float fastExp2(float x) noexcept
{
    const float f = floorInIntRange(x);
    const std::uint32_t bits = static_cast<std::uint32_t>(static_cast<int>(f) + 127) << 23;
    float p;
    std::memcpy(&p, &bits, sizeof(p));
    const float r = x - f;
    return p
           * (1.0f
              + r
                    * (0.6931472f
                       + r
                             * (0.2402265f
                                + r * (0.05550411f + r * (0.009618129f + r * (0.0013333558f + r * 0.0001540353f))))));
}

inline float powerToDb(float power) noexcept { return 3.0103f * fastLog2(power); }

/** The polynomial form for per-sample use; held within 2^-126..2^126 (about -758..+758 dB). */
inline float fastDbToGain(float db) noexcept { return fastExp2(std::clamp(db * 0.1660964f, -126.0f, 126.0f)); }

/** Identity up to k, then bends toward 2k with slope 1 at the knee. */
inline float softLimitDb(float x, float k) noexcept
{
    const float magnitude = std::fabs(x);
    if (magnitude <= k)
        return x;
    return std::copysign(2.0f * k - k * k / magnitude, x);
}

//==============================================================================
// Smoothers

/** Double-precision smoother: current += (target - current) * coefficient, snapping close to target. */
struct ParamSmoother
{
    double current = 0.0;
    double target = 0.0;
    double coefficient = 1.0;

    void setTimeSeconds(double seconds, double sampleRate) noexcept
    {
        coefficient = followCoefficientSeconds(seconds, sampleRate);
    }
    void setTarget(double value) noexcept { target = value; }
    void snap() noexcept { current = target; }

    double next() noexcept
    {
        if (exactlyEqual(current, target))
            return current;
        current += (target - current) * coefficient;
        if (std::max(std::fabs(target), 1.0) * 1e-7 >= std::fabs(target - current))
            current = target;
        return current;
    }
};

/** Single-precision decay-form smoother: next = target + (current - target) * coefficient. */
struct FloatParamSmoother
{
    float current = 0.0f;
    float target = 0.0f;
    float coefficient = 0.0f;

    void setTarget(float value) noexcept { target = value; }
    void snap() noexcept { current = target; }

    /** Snaps when the step stalls or lands within 1e-6 relative (min 1e-6 absolute) of the target. */
    float nextRelative() noexcept
    {
        if (exactlyEqual(current, target))
            return current;
        const float next = target + (current - target) * coefficient;
        if (exactlyEqual(next, current) || std::max(std::fabs(target), 1.0f) * 1e-6f >= std::fabs(next - target))
            current = target;
        else
            current = next;
        return current;
    }

    /** Snaps when the step lands within (|target| + 1) * 1e-6 of the target, or stalls short of it
        (a decay step in float can stop a few ulps outside the tolerance and never arrive). */
    float nextOffset() noexcept
    {
        if (exactlyEqual(current, target))
            return current;
        const float next = target + (current - target) * coefficient;
        if (exactlyEqual(next, current) || (std::fabs(target) + 1.0f) * 1e-6f >= std::fabs(next - target))
            current = target;
        else
            current = next;
        return current;
    }
};

//==============================================================================
// Quadrature envelope

/** Two chains of allpass sections whose outputs are 90 degrees apart over the audio band. */
class HilbertPair
{
public:
    struct Output
    {
        float a;
        float b;
    };

    Output process(float x) noexcept
    {
        const float outA = runChain(chainA, kCoefficientsA, x);
        const float outB = runChain(chainB, kCoefficientsB, x);
        const Output result { delayedA, outB };
        delayedA = outA;
        return result;
    }

    void reset() noexcept
    {
        chainA = {};
        chainB = {};
        delayedA = 0.0f;
    }

    void flushDenormals() noexcept;

private:
    struct Section
    {
        float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    };
    using Chain = std::array<Section, 4>;

    static constexpr std::array<float, 4> kCoefficientsA { 0.4794009f, 0.8762185f, 0.97659755f, 0.9974992f };
    static constexpr std::array<float, 4> kCoefficientsB { 0.1617585f, 0.7330289f, 0.94534963f, 0.99059916f };

    static float runChain(Chain& chain, const std::array<float, 4>& coefficients, float in) noexcept
    {
        for (size_t i = 0; i < chain.size(); ++i)
        {
            Section& s = chain[i];
            const float y = coefficients[i] * (in + s.y2) - s.x2;
            s.x2 = s.x1;
            s.x1 = in;
            s.y2 = s.y1;
            s.y1 = y;
            in = y;
        }
        return in;
    }

    Chain chainA {};
    Chain chainB {};
    float delayedA = 0.0f;
};

/** Two HilbertPairs, left and right, run as four lanes (A left, A right, B left, B right) with the
    same operations per lane, so each section step is one vector operation and the results are
    those of two separate pairs bit for bit. */
class StereoHilbertPair
{
public:
    static constexpr int kLanes = 4;
    static constexpr int kSections = 4;
    struct Output
    {
        float aL;
        float bL;
        float aR;
        float bR;
    };

    Output process(float xL, float xR) noexcept
    {
        Lanes in { xL, xR, xL, xR };
        for (size_t i = 0; i < kSections; ++i)
        {
            Section& s = sections[i];
            const Lanes& c = kCoefficients[i];
            Lanes y;
            for (size_t lane = 0; lane < kLanes; ++lane)
                y[lane] = c[lane] * (in[lane] + s.y2[lane]) - s.x2[lane];
            s.x2 = s.x1;
            s.x1 = in;
            s.y2 = s.y1;
            s.y1 = y;
            in = y;
        }
        const Output result { delayedA[0], in[2], delayedA[1], in[3] };
        delayedA = { in[0], in[1] };
        return result;
    }

    /** process() over n samples. */
    void processBlock(const float* xL, const float* xR, Output* out, int n) noexcept
    {
#if KETTLEBURN_PRIMITIVES_SSE2
        processBlockSse2(xL, xR, out, n);
#else
        for (int i = 0; i < n; ++i)
            out[i] = process(xL[i], xR[i]);
#endif
    }

    /** Stereo detector power (aL^2 + bL^2 + aR^2 + bR^2) * 0.5 + floor, summed in that order. */
    static float power(const Output& o, float floor) noexcept
    {
        return (o.aL * o.aL + o.bL * o.bL + o.aR * o.aR + o.bR * o.bR) * 0.5f + floor;
    }

    void reset() noexcept
    {
        sections = {};
        delayedA = {};
    }

    void flushDenormals() noexcept;

private:
    using Lanes = std::array<float, kLanes>;
    // No alignment beyond the floats': the SSE2 block loads unaligned, so the engines that hold
    // the pair keep their size.
    struct Section
    {
        Lanes x1 {}, x2 {}, y1 {}, y2 {};
    };

    static constexpr std::array<Lanes, kSections> kCoefficients { {
        { 0.4794009f, 0.4794009f, 0.1617585f, 0.1617585f },
        { 0.8762185f, 0.8762185f, 0.7330289f, 0.7330289f },
        { 0.97659755f, 0.97659755f, 0.94534963f, 0.94534963f },
        { 0.9974992f, 0.9974992f, 0.99059916f, 0.99059916f },
    } };

#if KETTLEBURN_PRIMITIVES_SSE2
    // One SSE2 vector holds the four lanes. A section's previous inputs are the previous outputs of
    // the section before it, so the run keeps only the first section's inputs and every section's
    // outputs in registers. Each vector operation is the scalar operation of every lane, in the
    // same order, so the results match process() bit for bit.
    void processBlockSse2(const float* xL, const float* xR, Output* out, int n) noexcept
    {
        __m128 c[kSections], y1[kSections], y2[kSections];
        for (size_t k = 0; k < kSections; ++k)
        {
            c[k] = _mm_loadu_ps(kCoefficients[k].data());
            y1[k] = _mm_loadu_ps(sections[k].y1.data());
            y2[k] = _mm_loadu_ps(sections[k].y2.data());
        }
        __m128 x1 = _mm_loadu_ps(sections[0].x1.data());
        __m128 x2 = _mm_loadu_ps(sections[0].x2.data());
        float aL = delayedA[0];
        float aR = delayedA[1];
        for (int i = 0; i < n; ++i)
        {
            const __m128 in = _mm_setr_ps(xL[i], xR[i], xL[i], xR[i]);
            __m128 y[kSections];
            y[0] = _mm_sub_ps(_mm_mul_ps(c[0], _mm_add_ps(in, y2[0])), x2);
            for (size_t k = 1; k < kSections; ++k)
                y[k] = _mm_sub_ps(_mm_mul_ps(c[k], _mm_add_ps(y[k - 1], y2[k])), y2[k - 1]);
            x2 = x1;
            x1 = in;
            for (size_t k = 0; k < kSections; ++k)
            {
                y2[k] = y1[k];
                y1[k] = y[k];
            }
            alignas(16) float last[kLanes];
            _mm_store_ps(last, y[kSections - 1]);
            out[i] = { aL, last[2], aR, last[3] };
            aL = last[0];
            aR = last[1];
        }
        _mm_storeu_ps(sections[0].x1.data(), x1);
        _mm_storeu_ps(sections[0].x2.data(), x2);
        for (size_t k = 0; k < kSections; ++k)
        {
            _mm_storeu_ps(sections[k].y1.data(), y1[k]);
            _mm_storeu_ps(sections[k].y2.data(), y2[k]);
            if (k > 0)
            {
                _mm_storeu_ps(sections[k].x1.data(), y1[k - 1]);
                _mm_storeu_ps(sections[k].x2.data(), y2[k - 1]);
            }
        }
        delayedA = { aL, aR };
    }
#endif

    std::array<Section, kSections> sections {};
    std::array<float, 2> delayedA {};
};

/** Alternating +-1e-18 added to detector inputs so silent input never produces subnormal states. */
struct DenormalGuard
{
    float value = 1e-18f;
    float flip() noexcept
    {
        value = -value;
        return value;
    }

    /** A block of both channels with the guard added, one flip per frame as flip() sample by sample. */
    void addTo(const float* left, const float* right, float* guardedLeft, float* guardedRight, int n) noexcept
    {
        for (int i = 0; i < n; ++i)
        {
            const float g = flip();
            guardedLeft[i] = left[i] + g;
            guardedRight[i] = right[i] + g;
        }
    }
};

/** Stereo-linked level of two quadrature pairs in dB, floored at -120 dB. */
inline float stereoDetectorLevelDb(HilbertPair& left, HilbertPair& right, float inL, float inR, float guard) noexcept
{
    const auto l = left.process(inL + guard);
    const auto r = right.process(inR + guard);
    const float power = (l.a * l.a + l.b * l.b + r.a * r.a + r.b * r.b) * 0.5f + 1e-30f;
    return std::max(powerToDb(power), -120.0f);
}

//==============================================================================
// Transient / sustain detector

enum class TransientSpeed : int
{
    sharp,
    medium,
    smooth,
};

struct TransientTimes
{
    float attackMs;
    float slowRiseMs;
    float fastReleaseMs;
    float bodyReleaseMs;
    float gainGlideMs;

    /** The row for a speed setting, held to Sharp..Smooth. */
    static const TransientTimes& forSpeed(TransientSpeed speed) noexcept;
};

struct TransientCoefficients
{
    float attack = 1.0f;
    float slowRise = 1.0f;
    float fastRelease = 1.0f;
    float bodyRelease = 1.0f;
    float holdRelease = 1.0f;
    int holdSamples = 0;
    float gainGlide = 1.0f;
    float rearmDb = 4.0f;
};

TransientCoefficients makeTransientCoefficients(const TransientTimes& times, double timeScale, double lengthMs,
                                                double sampleRate) noexcept;

class TransientDetector
{
public:
    struct Result
    {
        float transientDb;
        float sustainDb;
        float bodyDb;
    };

    Result process(float levelDb, const TransientCoefficients& tc) noexcept;
    void reset() noexcept;

    float fastDb = -120.0f;
    float slowDb = -120.0f;
    float bodyDb = -120.0f;
    float holdDb = -120.0f;
    float prevTransientDb = 0.0f;
    int holdCounter = 0;
};

// Inline: the transient shapers call it once or more per sample.
namespace detail
{
inline void moveToward(float& value, float goal, float coefficient) noexcept { value += (goal - value) * coefficient; }
} // namespace detail

// Every step computes its candidates and selects one, with the arithmetic of the branching form:
// the comparisons follow the signal, so branches on them would be mispredicted sample after sample.
inline TransientDetector::Result TransientDetector::process(float g, const TransientCoefficients& tc) noexcept
{
    detail::moveToward(fastDb, g, g > fastDb ? tc.attack : tc.fastRelease);

    const float risenSlowDb = slowDb + (fastDb - slowDb) * tc.slowRise;
    slowDb = fastDb > slowDb ? risenSlowDb : fastDb;

    detail::moveToward(bodyDb, g, g > bodyDb ? tc.attack : tc.bodyRelease);

    const float transientDb = std::max(fastDb - slowDb, 0.0f);

    // Rising: follow with the attack and restart the hold; holding: stay; else release.
    const bool rising = g >= holdDb;
    const bool holding = ! rising && holdCounter > 0;
    const float movedHoldDb = holdDb + (g - holdDb) * (rising ? tc.attack : tc.holdRelease);
    holdDb = holding ? holdDb : movedHoldDb;
    holdCounter = rising ? tc.holdSamples : holdCounter - (holding ? 1 : 0);

    const bool rearm = transientDb > tc.rearmDb && holdDb > fastDb;
    holdDb = rearm ? fastDb : holdDb;
    holdCounter = rearm ? tc.holdSamples : holdCounter;

    float sustainDb = std::max(holdDb - bodyDb, 0.0f);

    // A growing onset fades the sustain out so the two contributions do not stack.
    const float low = 0.25f * tc.rearmDb;
    const float w = std::clamp((transientDb - low) / (tc.rearmDb - low), 0.0f, 1.0f);
    const float fade = 1.0f - w * w * (3.0f - 2.0f * w);
    sustainDb *= transientDb > prevTransientDb ? fade : 1.0f;

    prevTransientDb = transientDb;
    return { transientDb, sustainDb, bodyDb };
}

//==============================================================================
// Delay and width

/** Stereo delay of up to 1000 samples on a 1024-sample ring. */
class LookaheadDelay
{
public:
    static constexpr int kMaxDelay = 1000;
    static constexpr int kSize = 1024;
    static constexpr int kMask = kSize - 1;

    void process(float& l, float& r) noexcept
    {
        if (delaySamples == 0)
            return;
        left[static_cast<size_t>(writeIndex)] = l;
        right[static_cast<size_t>(writeIndex)] = r;
        const auto readIndex = static_cast<size_t>((writeIndex - delaySamples) & kMask);
        l = left[readIndex];
        r = right[readIndex];
        writeIndex = (writeIndex + 1) & kMask;
    }

    /** Changes the length; a change clears the ring. */
    void setDelay(int samples) noexcept
    {
        if (samples == delaySamples)
            return;
        delaySamples = std::clamp(samples, 0, kMaxDelay);
        clear();
    }

    /** Sets the length and always clears the ring. */
    void setDelayAndClear(int samples) noexcept
    {
        delaySamples = std::clamp(samples, 0, kMaxDelay);
        clear();
    }

    void clear() noexcept
    {
        left.fill(0.0f);
        right.fill(0.0f);
        writeIndex = 0;
    }

    int getDelay() const noexcept { return delaySamples; }

private:
    std::array<float, kSize> left {};
    std::array<float, kSize> right {};
    int delaySamples = 0;
    int writeIndex = 0;
};

/** Mid/side width; exactly 1 leaves both channels untouched. */
inline void applyWidth(float& l, float& r, float width) noexcept
{
    if (width == 1.0f)
        return;
    const float side = (l - r) * 0.5f * width;
    const float mid = (l + r) * 0.5f;
    l = mid + side;
    r = mid - side;
}

//==============================================================================
// Denormal flushing of filter and envelope states after a block

constexpr float kDenormalFloor = 1e-15f;

/** Zero for a magnitude below `floor`, so decaying states do not run into subnormals. */
inline float flushedBelow(float value, float floor) noexcept { return std::fabs(value) < floor ? 0.0f : value; }

inline void flushDenormal(float& v) noexcept
{
    if (std::fabs(v) < kDenormalFloor)
        v = 0.0f;
}
inline void flushDenormal(double& v) noexcept
{
    if (std::fabs(v) < static_cast<double>(kDenormalFloor))
        v = 0.0;
}

inline void flushDenormal(HilbertPair& pair) noexcept { pair.flushDenormals(); }
inline void flushDenormal(StereoHilbertPair& pair) noexcept { pair.flushDenormals(); }

//==============================================================================
// Block forms of the level conversions
//
// The same scalar functions over a short block, each value on its own: loops the compiler turns
// into vector code, with the results of the per-sample calls bit for bit.

/** levelDb[i] = max(powerToDb(power[i]), -120). */
inline void powerToDbFloored(const float* power, float* levelDb, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        levelDb[i] = std::max(powerToDb(power[i]), -120.0f);
}

/** gain[i] = fastDbToGain(db[i]). GCC 12 leaves the scalar loop scalar in some engines, so four
    values at a time go through SSE2 with fastDbToGain's operations in its order: the clamp as
    min(max(v, lo), hi), the truncating conversions, the polynomial from the inside out. */
inline void fastDbToGainBlock(const float* db, float* gain, int n) noexcept
{
    int i = 0;
#if KETTLEBURN_PRIMITIVES_SSE2
    const __m128 lo = _mm_set1_ps(-126.0f);
    const __m128 hi = _mm_set1_ps(126.0f);
    const __m128 one = _mm_set1_ps(1.0f);
    for (; i + 4 <= n; i += 4)
    {
        const __m128 v = _mm_mul_ps(_mm_loadu_ps(db + i), _mm_set1_ps(0.1660964f));
        const __m128 atLeastLo = selectLanes(_mm_cmplt_ps(v, lo), lo, v);
        const __m128 x = selectLanes(_mm_cmplt_ps(hi, atLeastLo), hi, atLeastLo);
        const __m128 truncated = _mm_cvtepi32_ps(_mm_cvttps_epi32(x));
        const __m128 f = selectLanes(_mm_cmpgt_ps(truncated, x), _mm_sub_ps(truncated, one), truncated);
        const __m128 p = _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(_mm_cvttps_epi32(f), _mm_set1_epi32(127)), 23));
        const __m128 r = _mm_sub_ps(x, f);
        __m128 poly = _mm_mul_ps(r, _mm_set1_ps(0.0001540353f));
        poly = _mm_mul_ps(r, _mm_add_ps(_mm_set1_ps(0.0013333558f), poly));
        poly = _mm_mul_ps(r, _mm_add_ps(_mm_set1_ps(0.009618129f), poly));
        poly = _mm_mul_ps(r, _mm_add_ps(_mm_set1_ps(0.05550411f), poly));
        poly = _mm_mul_ps(r, _mm_add_ps(_mm_set1_ps(0.2402265f), poly));
        poly = _mm_mul_ps(r, _mm_add_ps(_mm_set1_ps(0.6931472f), poly));
        _mm_storeu_ps(gain + i, _mm_mul_ps(p, _mm_add_ps(one, poly)));
    }
#endif
    for (; i < n; ++i)
        gain[i] = fastDbToGain(db[i]);
}

template <typename... States>
void flushDenormals(States&... states) noexcept
{
    (flushDenormal(states), ...);
}

//==============================================================================
// Input hygiene

/** True for NaN and +-Inf. Reads the exponent bits, so it holds whatever the compiler's
    floating-point assumptions. */
inline bool isNonFinite(float x) noexcept
{
    constexpr uint32_t kExponentMask = 0x7f800000u;
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return (bits & kExponentMask) == kExponentMask;
}

/** Rewrites NaN and +-Inf samples as 0 and leaves every other sample untouched, so one bad
    sample from upstream cannot settle in a filter, envelope or delay. Returns how many it
    rewrote. */
inline int zeroNonFiniteSamples(float* samples, int numSamples) noexcept
{
    // A branch-free look first, which the compiler vectorises: hosts almost never send any.
    constexpr uint32_t kExponentMask = 0x7f800000u;
    uint32_t anyNonFinite = 0;
    for (int i = 0; i < numSamples; ++i)
    {
        uint32_t bits;
        std::memcpy(&bits, samples + i, sizeof bits);
        anyNonFinite |= static_cast<uint32_t>((bits & kExponentMask) == kExponentMask);
    }
    if (anyNonFinite == 0)
        return 0;

    int rewritten = 0;
    for (int i = 0; i < numSamples; ++i)
        if (isNonFinite(samples[i]))
        {
            samples[i] = 0.0f;
            ++rewritten;
        }
    return rewritten;
}
} // namespace brm
