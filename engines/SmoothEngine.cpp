/*
 * Shapes the attack and sustain of a stereo signal by a gain that follows its level. The input is
 * filtered to a focus band, its power feeds a fast and a slow envelope, and the lead of the fast
 * over the slow one drives the attack part while the drop below a held level drives the sustain
 * part. The summed dB gain is glided and applied to the delayed input, followed by the width.
 * Audio runs in short blocks, sample by sample while detector settings glide and in separate
 * passes otherwise; both paths share the same filters, envelopes, holds and smoothers, so they can
 * alternate freely. prepare() sets the sample rate and coefficients that process() relies on.
 */
#include "engines/SmoothEngine.h"
#include "engines/EngineMath.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
// Selects the two-lane path in focusBlock; when it is undefined, the #if there reads it as 0 and
// takes the scalar loop.
#define KETTLEBURN_SMOOTH_SSE2 1
#endif

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace brm
{
namespace
{
using engine_math::moveTowardAndSnap;
using engine_math::powerLevelDb;
using engine_math::safetyClamp;
using engine_math::smoothstep;

constexpr double kParamGlideSeconds = 0.02;
constexpr double kMinFocusHz = 20.0;
constexpr double kMaxFocusHz = 20000.0;
constexpr double kMinFilterHz = 5.0;
constexpr double kMaxFilterFraction = 0.45;        // of the sample rate
constexpr double kButterworthDivisor = 1.41421356; // 2 Q with Q = 1 / sqrt 2
constexpr double kTwoPi = 2.0 * std::numbers::pi;
// Coefficients need trigonometric and exponential calls, so during a glide they are refreshed
// every 16 samples, about 0.33 ms at 48 kHz.
constexpr int kCoefficientInterval = 16;
// Far above the double denormal range, so a decaying filter state is zeroed long before its
// arithmetic can slow down.
constexpr double kStateFloor = 1e-30;

constexpr double kFullFastMs = 0.3;
constexpr double kFullSlowMs = 5.0;
constexpr double kGlideFastMs = 0.6;
constexpr double kCatchUpMs = 5.0;

constexpr float kFloorDb = -120.0f;
constexpr float kSustainDbPerDb = 3.2f;
constexpr float kAttackDbPerDb = 3.0f;
constexpr float kSoftLimitKneeDb = 6.0f;
constexpr float kGainSnapDb = 1e-6f;

inline void moveToward(float& value, float goal, float coefficient) noexcept { value += (goal - value) * coefficient; }
} // namespace

//==============================================================================
void FocusFilter::design(double frequencyHz, double sampleRate, bool highPass) noexcept
{
    // The bounds keep w0 above 0 and at most 0.9 pi, so al is positive and e exceeds 1. At 44.1
    // kHz the upper bound is 19845 Hz, below kMaxFocusHz.
    const double f = std::clamp(frequencyHz, kMinFilterHz, kMaxFilterFraction * sampleRate);
    const double w0 = kTwoPi * f / sampleRate;
    const double cs = std::cos(w0);
    const double al = std::sin(w0) / kButterworthDivisor;
    const double e = 1.0 + al;
    // With this d the high-pass numerator sums to d - 2d + d = 0, which blocks DC, and the
    // low-pass has a gain of 1 at DC. Dividing by e normalises the leading feedback coefficient to
    // 1. z1 and z2 are left alone, so a running filter can be retuned without losing its state.
    const double d = highPass ? (1.0 + cs) / 2.0 : (1.0 - cs) / 2.0;
    b1 = highPass ? -2.0 * d / e : 2.0 * d / e;
    b0 = b2 = d / e;
    a1 = -2.0 * cs / e;
    a2 = (1.0 - al) / e;
}

void FocusFilter::setHighPass(double frequencyHz, double sampleRate) noexcept { design(frequencyHz, sampleRate, true); }
void FocusFilter::setLowPass(double frequencyHz, double sampleRate) noexcept { design(frequencyHz, sampleRate, false); }

void FocusFilter::flushStates() noexcept
{
    if (std::fabs(z1) < kStateFloor)
        z1 = 0.0;
    if (std::fabs(z2) < kStateFloor)
        z2 = 0.0;
}

//==============================================================================
SmoothEngine::SmoothEngine() noexcept { prepare(Params {}, 48000.0); }


// Sets targets only; the audible change comes as the smoothers advance in process(). The filters
// and time constants keep their old values until recomputeCoefficients runs.
void SmoothEngine::setParameters(const Params& p) noexcept
{
    params = p;
    attackSmoother.setTarget(p.attack);
    sustainSmoother.setTarget(p.sustain);
    widthSmoother.setTarget(p.width);
    smoothingSmoother.setTarget(std::clamp(static_cast<double>(p.smoothing), 0.0, 1.0));
    // The glide runs in octaves, so a sweep from 100 to 200 Hz takes the same course as one from
    // 1000 to 2000 Hz. The clamp also keeps zero and negative frequencies out of the logarithm.
    focusSmoother.setTarget(std::log2(std::clamp(static_cast<double>(p.focusHz), kMinFocusHz, kMaxFocusHz)));
    focusWidthSmoother.setTarget(std::clamp(static_cast<double>(p.focusWidth), 0.0, 1.0));
}

// The order matters: targets are set first, snap() then brings the current values onto them, and
// recomputeCoefficients reads those current values together with the new sample rate.
void SmoothEngine::prepare(const Params& p, double newSampleRate) noexcept
{
    setParameters(p);
    sampleRate = newSampleRate;
    for (auto* s :
         { &attackSmoother, &sustainSmoother, &widthSmoother, &smoothingSmoother, &focusSmoother, &focusWidthSmoother })
    {
        s->setTimeSeconds(kParamGlideSeconds, sampleRate);
        s->snap();
    }
    recomputeCoefficients();
    reset();
}

// Clears the signal history but leaves the parameter smoothers and coefficients as they are, so a
// glide in progress carries on.
void SmoothEngine::reset() noexcept
{
    lookahead.clear();
    for (auto* f : { &highPassLeft, &lowPassLeft, &highPassRight, &lowPassRight })
        f->reset();
    hilbert.reset();
    // kPowerFloor is also what the full-band power measures for silence, so those envelopes start
    // at rest.
    focusedFast = focusedSlow = fullFast = fullSlow = kPowerFloor;
    peakHoldDb = followDb = kFloorDb;
    gainDb = reportedGainDb = 0.0f;
}

void SmoothEngine::recomputeCoefficients() noexcept
{
    // Smoothing from 0 to 1 stretches the detector times linearly. At 0.5 the fast and slow
    // envelopes take 3 and 75 ms, the peak hold decays over 170 ms, the follower rises over 500 ms
    // and falls over 1800 ms, and the normal gain glide takes 1.9 ms.
    const double s = smoothingSmoother.current;
    fastCoef = smoothingCoefficient(1.0 + 4.0 * s, sampleRate);
    slowCoef = smoothingCoefficient(25.0 + 100.0 * s, sampleRate);
    holdDecay = smoothingCoefficient(80.0 + 180.0 * s, sampleRate);
    followRise = smoothingCoefficient(250.0 + 500.0 * s, sampleRate);
    followFall = smoothingCoefficient(600.0 + 2400.0 * s, sampleRate);
    glideNormal = smoothingCoefficient(0.8 + 2.2 * s, sampleRate);
    fullFastCoef = smoothingCoefficient(kFullFastMs, sampleRate);
    fullSlowCoef = smoothingCoefficient(kFullSlowMs, sampleRate);
    glideFast = smoothingCoefficient(kGlideFastMs, sampleRate);
    catchUpCoef = smoothingCoefficient(kCatchUpMs, sampleRate);

    // Width 0 spans half an octave each side of the centre, width 1 ten octaves.
    const double centreHz = std::exp2(focusSmoother.current);
    const double w = focusWidthSmoother.current;
    // Squaring the width gives finer control over narrow bands: 0.5 yields 2.875 octaves each
    // side, a factor of about 7.34, so a 1000 Hz centre spans roughly 136 Hz to 7.3 kHz.
    const double spread = std::exp2(9.5 * w * w + 0.5);
    highPassLeft.setHighPass(centreHz / spread, sampleRate);
    highPassRight.setHighPass(centreHz / spread, sampleRate);
    const double lowPassHz = std::min(kMaxFilterFraction * sampleRate, centreHz * spread);
    lowPassLeft.setLowPass(lowPassHz, sampleRate);
    lowPassRight.setLowPass(lowPassHz, sampleRate);
}

// Covers just the three settings that recomputeCoefficients reads. Attack, sustain and width may
// glide inside a settled block because they change no coefficient.
bool SmoothEngine::detectorSettingsMoving() const noexcept
{
    return ! exactlyEqual(smoothingSmoother.current, smoothingSmoother.target)
           || ! exactlyEqual(focusSmoother.current, focusSmoother.target)
           || ! exactlyEqual(focusWidthSmoother.current, focusWidthSmoother.target);
}

void SmoothEngine::advanceDetectorSettings() noexcept
{
    if (! detectorSettingsMoving())
        return;
    smoothingSmoother.next();
    focusSmoother.next();
    focusWidthSmoother.next();
    ++coefficientCounter;
    // The second test catches the sample on which the glide ends. Without it the coefficients
    // could stay up to 15 samples short of the final setting, since later calls return early.
    if (coefficientCounter % kCoefficientInterval == 0 || ! detectorSettingsMoving())
        recomputeCoefficients();
}

float SmoothEngine::focusedPower(float xL, float xR) noexcept
{
    float focusedL, focusedR;
    focus(xL, xR, focusedL, focusedR);
    return StereoHilbertPair::power(hilbert.process(focusedL, focusedR), kPowerFloor);
}

void SmoothEngine::focus(float xL, float xR, float& focusedL, float& focusedR) noexcept
{
    // The cast to float between the two filters is part of the result: focusBlock repeats this
    // rounding so that both paths agree.
    const float highL = static_cast<float>(highPassLeft.process(xL));
    focusedL = static_cast<float>(lowPassLeft.process(highL));
    const float highR = static_cast<float>(highPassRight.process(xR));
    focusedR = static_cast<float>(lowPassRight.process(highR));
}

void SmoothEngine::updateEnvelopes(float pf, float pw) noexcept
{
    moveToward(focusedFast, pf, fastCoef);
    moveToward(focusedSlow, pf, slowCoef);
    moveToward(fullFast, pw, fullFastCoef);
    moveToward(fullSlow, pw, fullSlowCoef);
}

// n and ns are read before the catch-up, so the pull on focusedSlow shows from the next sample on,
// while the pulls on the two holds already count in this one.
float SmoothEngine::targetGainDb(float a, float u) noexcept
{
    const float n = powerLevelDb(focusedFast);
    const float ns = powerLevelDb(focusedSlow);

    // A sweeping focus filter must not read as a transient or as a decay.
    if (focusMoving)
    {
        moveToward(focusedSlow, focusedFast, catchUpCoef);
        moveToward(peakHoldDb, n, catchUpCoef);
        moveToward(followDb, n, catchUpCoef);
    }

    return targetGainDbFromLevels(a, u, n, ns, powerLevelDb(fullFast), powerLevelDb(fullSlow));
}

inline void SmoothEngine::followLevel(float n) noexcept
{
    // A louder level is taken at once, and a quieter one is approached exponentially: with a hold
    // of -20, a level of -30 and a coefficient of 0.01 the result is -20.1. A NaN hold stays NaN
    // because std::max returns its first argument when the comparison fails.
    peakHoldDb = std::max(peakHoldDb + (n - peakHoldDb) * holdDecay, n);
    moveToward(followDb, n, n > followDb ? followRise : followFall);
}

// Attack and sustain resting on +0 give every finite sample a target of exactly +0 dB (both
// parts are a finite level times +0), and a glide resting on +0 dB stays there. A -0 would not
// do: it can turn the snapped gain into -0.
bool SmoothEngine::gainRestsAtZero() const noexcept
{
    // A plain comparison treats -0 and +0 as equal, so the bit pattern is tested; all bits zero
    // means +0.
    const auto restsOnPositiveZero = [](const ParamSmoother& s) {
        return exactlyEqual(s.current, s.target) && std::bit_cast<std::uint64_t>(s.current) == 0;
    };
    return restsOnPositiveZero(attackSmoother) && restsOnPositiveZero(sustainSmoother)
           && std::bit_cast<std::uint32_t>(gainDb) == 0;
}

// A level that was ever infinite or NaN leaves the envelope NaN from the next sample on, so
// finite envelopes after a block mean finite levels all through it.
bool SmoothEngine::levelsFinite() const noexcept
{
    return std::isfinite(focusedFast) && std::isfinite(focusedSlow) && std::isfinite(peakHoldDb)
           && std::isfinite(followDb);
}

inline float SmoothEngine::targetGainDbFromLevels(float a, float u, float n, float ns, float fullFastDb,
                                                  float fullSlowDb) noexcept
{
    // The holds must take in this level first: peakHoldDb is then at least n, and the sustain
    // difference below starts from zero at a new peak.
    followLevel(n);

    const float m = std::max(n - ns, 0.0f);

    // Three ramps before smoothing: p goes from 0 at -90 dB to 1 at -70 dB, t from 0 at a 1 dB
    // lead to 1 at 4 dB, and v from 0 at a 6 dB full-band lead to 1 at 12 dB.
    const float p = std::clamp((n + 90.0f) / 20.0f, 0.0f, 1.0f);
    const float t = std::clamp((m - 1.0f) / 3.0f, 0.0f, 1.0f);
    const float v = std::clamp((fullFastDb - fullSlowDb - 6.0f) / 6.0f, 0.0f, 1.0f);
    // The gate is near 1 in steady or decaying sound and closes when either the focus band or the
    // full band shows a transient, so sustain gain does not build on top of an attack.
    lastGate = (1.0f - smoothstep(v)) * (1.0f - smoothstep(t));

    // A level 10 dB under the hold with u = 0.5 asks for 16 dB before gate and limit. The fade by
    // p applies to positive u alone, so a boost does not lift very quiet tails while a cut still
    // reaches them.
    float sus = std::max(std::max(peakHoldDb, followDb) - n, 0.0f) * kSustainDbPerDb * u;
    if (u > 0.0f)
        sus *= smoothstep(p);
    sus *= lastGate;

    // A 4 dB lead with a = 0.5 asks for 6 dB before the limit. The part takes the sign of a.
    const float att = kAttackDbPerDb * a * m;

    // Each part is limited on its own before the sum, so a large sustain part does not use up the
    // room of the attack part.
    return softLimitDb(sus, kSoftLimitKneeDb) + softLimitDb(att, kSoftLimitKneeDb);
}

inline void SmoothEngine::glideGain(float total, float gate) noexcept
{
    // A gate under one half signals a transient, and the gain then moves with the 0.6 ms glide
    // instead of the 0.8 to 3 ms one.
    moveTowardAndSnap(gainDb, total, gate < 0.5f ? glideFast : glideNormal, kGainSnapDb);
}

void SmoothEngine::flushStates() noexcept
{
    flushDenormals(hilbert);
    for (auto* f : { &highPassLeft, &lowPassLeft, &highPassRight, &lowPassRight })
        f->flushStates();
}

void SmoothEngine::process(float* left, float* right, int numSamples) noexcept
{
    // The block size bounds the stack arrays of the settled path. The path is chosen once per
    // block, so a glide that ends midway finishes its block sample by sample.
    for (int start = 0; start < numSamples; start += kBlockSamples)
    {
        const int n = std::min(kBlockSamples, numSamples - start);
        // Settings that glide move coefficients mid-block, so such blocks run sample by sample.
        if (detectorSettingsMoving())
            processSampleBySample(left + start, right + start, n);
        else
            processSettledBlock(left + start, right + start, n);
    }
    reportedGainDb = gainDb;
    flushStates();
}

void SmoothEngine::processSampleBySample(float* left, float* right, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        const float inL = left[i];
        const float inR = right[i];

        const float a = static_cast<float>(attackSmoother.next());
        const float u = static_cast<float>(sustainSmoother.next());
        const float w = static_cast<float>(widthSmoother.next());

        // Read before the smoothers advance, so the sample that lands on the target still counts
        // as moving. Smoothing is left out because it changes time constants and not the filters.
        focusMoving = ! exactlyEqual(focusSmoother.current, focusSmoother.target)
                      || ! exactlyEqual(focusWidthSmoother.current, focusWidthSmoother.target);
        advanceDetectorSettings();

        // The offset enters the detector path only; the full-band power and the output use the
        // plain input.
        const float g = guard.flip();
        const float pf = focusedPower(inL + g, inR + g);
        const float pw = (inL * inL + inR * inR) * 0.5f + kPowerFloor;
        updateEnvelopes(pf, pw);

        const float total = targetGainDb(a, u);
        glideGain(total, lastGate);
        writeOutput(left[i], right[i], fastDbToGain(gainDb), w);
    }
}

// With the focus and smoothing settled the envelopes depend only on the input, so the level
// conversions of the whole block run as vector loops between the recursive steps; every value
// is computed by the same operations as one sample at a time.
void SmoothEngine::processSettledBlock(float* left, float* right, int n) noexcept
{
    using Block = std::array<float, kBlockSamples>;
    Block fastDb, slowDb, fullFastDb, fullSlowDb;
    focusMoving = false;

    // The focus filters, the quadrature filters and the envelopes each in a pass of their own.
    Block xL, xR, focusedL, focusedR;
    // The offset input goes into separate buffers, because left and right are still needed
    // unchanged for the full-band power and for the output.
    guard.addTo(left, right, xL.data(), xR.data(), n);
    focusBlock(xL.data(), xR.data(), focusedL.data(), focusedR.data(), n);
    std::array<StereoHilbertPair::Output, kBlockSamples> quadrature;
    hilbert.processBlock(focusedL.data(), focusedR.data(), quadrature.data(), n);

    const bool restingBefore = gainRestsAtZero() && std::isfinite(peakHoldDb) && std::isfinite(followDb);
    for (int i = 0; i < n; ++i)
    {
        const auto t = static_cast<size_t>(i);
        const float inL = left[i];
        const float inR = right[i];
        const float pf = StereoHilbertPair::power(quadrature[t], kPowerFloor);
        const float pw = (inL * inL + inR * inR) * 0.5f + kPowerFloor;
        updateEnvelopes(pf, pw);
        // The small offset keeps the argument of the logarithm above zero.
        fastDb[t] = focusedFast + 1e-30f;
        slowDb[t] = focusedSlow + 1e-30f;
        fullFastDb[t] = fullFast + 1e-30f;
        fullSlowDb[t] = fullSlow + 1e-30f;
    }
    Block gain, width;
    // Attack and sustain already sit on their targets here and are not advanced, but width may
    // still glide. The level holds must keep following, or a later sustain change would start from
    // stale holds.
    if (restingBefore && levelsFinite())
    {
        // Only the level holds still need the focused level; the gain stays at +0 dB.
        powerToDbFloored(fastDb.data(), fastDb.data(), n);
        for (int i = 0; i < n; ++i)
        {
            const auto t = static_cast<size_t>(i);
            followLevel(fastDb[t]);
            width[t] = static_cast<float>(widthSmoother.next());
        }
        const float restingGain = fastDbToGain(gainDb);
        for (int i = 0; i < n; ++i)
            writeOutput(left[i], right[i], restingGain, width[static_cast<size_t>(i)]);
        return;
    }
    for (auto* levels : { &fastDb, &slowDb, &fullFastDb, &fullSlowDb })
        powerToDbFloored(levels->data(), levels->data(), n);

    // Holds and gain depend on the previous sample, so this loop stays sequential; the gains are
    // collected in dB and converted together afterwards.
    for (int i = 0; i < n; ++i)
    {
        const auto t = static_cast<size_t>(i);
        const float a = static_cast<float>(attackSmoother.next());
        const float u = static_cast<float>(sustainSmoother.next());
        width[t] = static_cast<float>(widthSmoother.next());
        const float total = targetGainDbFromLevels(a, u, fastDb[t], slowDb[t], fullFastDb[t], fullSlowDb[t]);
        glideGain(total, lastGate);
        gain[t] = gainDb;
    }
    fastDbToGainBlock(gain.data(), gain.data(), n);

    for (int i = 0; i < n; ++i)
        writeOutput(left[i], right[i], gain[static_cast<size_t>(i)], width[static_cast<size_t>(i)]);
}

// Both channels' filters as the two lanes of SSE2 double vectors. Each vector operation is the
// scalar double operation of both lanes, in the same order, and the conversions round as the
// scalar casts do, so the focused signals match focus() bit for bit.
void SmoothEngine::focusBlock(const float* xL, const float* xR, float* focusedL, float* focusedR, int n) noexcept
{
#if KETTLEBURN_SMOOTH_SSE2
    struct Lanes
    {
        // The low lane holds the left channel and the high lane the right.
        __m128d b0, b1, b2, a1, a2, z1, z2;

        Lanes(const FocusFilter& l, const FocusFilter& r) noexcept
            : b0(_mm_setr_pd(l.b0, r.b0)), b1(_mm_setr_pd(l.b1, r.b1)), b2(_mm_setr_pd(l.b2, r.b2)),
              a1(_mm_setr_pd(l.a1, r.a1)), a2(_mm_setr_pd(l.a2, r.a2)), z1(_mm_setr_pd(l.z1, r.z1)),
              z2(_mm_setr_pd(l.z2, r.z2))
        {}

        __m128d process(__m128d x) noexcept
        {
            const __m128d y = _mm_add_pd(_mm_mul_pd(b0, x), z1);
            // z1 takes in the old z2, so it must be updated before z2 is overwritten.
            z1 = _mm_add_pd(_mm_sub_pd(_mm_mul_pd(b1, x), _mm_mul_pd(a1, y)), z2);
            z2 = _mm_sub_pd(_mm_mul_pd(b2, x), _mm_mul_pd(a2, y));
            return y;
        }

        void storeTo(FocusFilter& l, FocusFilter& r) const noexcept
        {
            _mm_storel_pd(&l.z1, z1);
            _mm_storeh_pd(&r.z1, z1);
            _mm_storel_pd(&l.z2, z2);
            _mm_storeh_pd(&r.z2, z2);
        }
    };
    // Rounds both lanes to float, as static_cast<float> does, and widens them again.
    const auto roundToFloat = [](__m128d v) noexcept { return _mm_cvtps_pd(_mm_cvtpd_ps(v)); };

    Lanes highPass(highPassLeft, highPassRight);
    Lanes lowPass(lowPassLeft, lowPassRight);
    for (int i = 0; i < n; ++i)
    {
        const __m128d x = _mm_cvtps_pd(_mm_setr_ps(xL[i], xR[i], 0.0f, 0.0f));
        const __m128 y = _mm_cvtpd_ps(lowPass.process(roundToFloat(highPass.process(x))));
        // _mm_store_ps requires a 16-byte aligned address. The upper two floats are zero and
        // unused.
        alignas(16) float focused[4];
        _mm_store_ps(focused, y);
        focusedL[i] = focused[0];
        focusedR[i] = focused[1];
    }
    // The lanes worked on copies of the states. Without this write-back the next block, or focus()
    // in the other path, would resume from old states.
    highPass.storeTo(highPassLeft, highPassRight);
    lowPass.storeTo(lowPassLeft, lowPassRight);
#else
    for (int i = 0; i < n; ++i)
        focus(xL[i], xR[i], focusedL[i], focusedR[i]);
#endif
}

// Call once per sample and in order, since it advances the delay line, and only after the detector
// has read the input that it overwrites. The gain comes from the undelayed input, so it can start
// to move before the matching sound leaves the delay.
inline void SmoothEngine::writeOutput(float& left, float& right, float gain, float width) noexcept
{
    float dL = left;
    float dR = right;
    lookahead.process(dL, dR);
    float yL = dL * gain;
    float yR = dR * gain;
    applyWidth(yL, yR, width);
    // The delayed sample without gain or width goes along as the second argument of the clamp.
    left = safetyClamp(yL, dL);
    right = safetyClamp(yR, dR);
}
} // namespace brm
