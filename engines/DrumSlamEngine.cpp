#include "engines/DrumSlamEngine.h"
#include "dsp/FloatCompare.h"
#include "engines/EngineMath.h"

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define KETTLEBURN_DRUMSLAM_SSE2 1
#endif

#include <cmath>
#include <numbers>

namespace brm
{
namespace
{

constexpr double kSmoothingSeconds = 0.02;
constexpr int kMaxStageSamples = 64; // band shaper and own stage alternate in runs of at most this
constexpr int kShelfUpdateInterval = 16;

constexpr float kBandAmountScale = 0.5f;
constexpr float kBandLowCrossoverHz = 200.0f;
constexpr float kBandHighCrossoverHz = 3000.0f;

constexpr float kPeakDecaySeconds = 0.03f;
constexpr float kPoundAttackSeconds = 0.006f;
constexpr float kPoundReleaseSeconds = 0.12f;
constexpr float kPeakFloor = 1e-15f;

constexpr float kPoundThresholdDb = -40.0f;
constexpr float kPoundKneeDb = 12.0f; // soft knee centred on the threshold
constexpr float kPoundSlope = 0.75f;  // 1 - 1/ratio for 4:1
constexpr float kPoundMakeupDb = 16.0f;
/** A peak (with its 1e-9 offset) below this lies surely under the knee's lower edge, where the
    target is exactly 0 dB: the logarithm, which would say so too, is not needed. */
const float kPoundSurelyBelowKnee = static_cast<float>(
    std::pow(10.0, (double(kPoundThresholdDb) - double(kPoundKneeDb) / 2.0 - engine_math::kSureSideMarginDb) / 20.0));

constexpr float kCrushMaxDriveDb = 18.0f;
constexpr float kCrushCurve = 1.65f;
constexpr float kCrushCeiling = 0.7f;

constexpr double kThumpHz = 100.0;
constexpr double kFizzHz = 8000.0;
constexpr float kShelfRangeDb = 10.0f;
constexpr double kMaxShelfRatio = 0.45; // of the sample rate
constexpr float kShelfStateFloor = 1e-20f;

constexpr float kClipKnee = 2.5f;
constexpr float kClipRange = 1.5f;

struct ShelfTerms
{
    double A, cs, beta;
};

ShelfTerms shelfTerms(float gainDb, double frequencyHz, double sampleRate) noexcept
{
    const double A = std::pow(10.0, static_cast<double>(gainDb) / 40.0);
    const double w = 2.0 * std::numbers::pi * std::min(frequencyHz, kMaxShelfRatio * sampleRate) / sampleRate;
    const double sn = std::sin(w);
    return { A, std::cos(w), std::sqrt(2.0) * std::sqrt(A) * sn };
}

float crush(float x, float drive, float mix) noexcept
{
    return x + (kCrushCeiling * std::tanh(drive * x / kCrushCeiling) - x) * mix;
}

// Above +-2.5 the output bends toward +-4 and never passes it.
float outputClip(float x) noexcept { return engine_math::tanhSoftClip(x, kClipKnee, kClipRange); }

/** loudest[i] = std::max(|left[i]|, |right[i]|); true when every magnitude is within the clip's
    knee (a NaN is not). The SSE2 lanes compare and select as the scalar form does. */
bool magnitudesWithinKnee(const float* left, const float* right, float* loudest, int n) noexcept
{
    int i = 0;
    bool inside = true;
#if KETTLEBURN_DRUMSLAM_SSE2
    const __m128 signBit = _mm_set1_ps(-0.0f);
    const __m128 knee = _mm_set1_ps(kClipKnee);
    __m128 within = _mm_castsi128_ps(_mm_set1_epi32(-1));
    for (; i + 4 <= n; i += 4)
    {
        const __m128 l = _mm_andnot_ps(signBit, _mm_loadu_ps(left + i));
        const __m128 r = _mm_andnot_ps(signBit, _mm_loadu_ps(right + i));
        _mm_storeu_ps(loudest + i, _mm_max_ps(r, l)); // l < r ? r : l
        within = _mm_and_ps(within, _mm_and_ps(_mm_cmple_ps(l, knee), _mm_cmple_ps(r, knee)));
    }
    inside = _mm_movemask_ps(within) == 0xF;
#endif
    for (; i < n; ++i)
    {
        const float l = std::fabs(left[i]);
        const float r = std::fabs(right[i]);
        loudest[i] = std::max(l, r);
        inside = inside && l <= kClipKnee && r <= kClipKnee;
    }
    return inside;
}
} // namespace


MultibandParams DrumSlamEngine::bandShaperParams(const Params& p) noexcept
{
    MultibandParams band;
    band.lowAttack = p.lowAttack * kBandAmountScale;
    band.lowSustain = p.lowSustain * kBandAmountScale;
    band.midAttack = p.midAttack * kBandAmountScale;
    band.midSustain = p.midSustain * kBandAmountScale;
    band.highAttack = p.highAttack * kBandAmountScale;
    band.highSustain = p.highSustain * kBandAmountScale;
    band.lowCrossoverHz = kBandLowCrossoverHz;
    band.highCrossoverHz = kBandHighCrossoverHz;
    band.speed = TransientSpeed::medium;
    band.solo = MultibandSolo::off;
    band.width = 1.0f;
    return band;
}

DrumSlamEngine::DrumSlamEngine() noexcept { prepare(params, sampleRate); }

void DrumSlamEngine::prepare(const Params& p, double newSampleRate) noexcept
{
    setParameters(p);
    sampleRate = static_cast<float>(newSampleRate);
    bandShaper.prepare(bandShaperParams(params), newSampleRate);
    peakDecayCoeff = decayCoefficient(kPeakDecaySeconds, sampleRate);
    poundAttackCoeff = decayCoefficient(kPoundAttackSeconds, sampleRate);
    poundReleaseCoeff = decayCoefficient(kPoundReleaseSeconds, sampleRate);
    for (auto* smoother : { &poundSmoother, &crushSmoother, &thumpSmoother, &fizzSmoother, &widthSmoother })
    {
        smoother->setTimeSeconds(kSmoothingSeconds, static_cast<double>(sampleRate));
        smoother->snap();
    }
    reset();
}

void DrumSlamEngine::setParameters(const Params& p) noexcept
{
    params = p;
    bandShaper.setParameters(bandShaperParams(p));
    poundSmoother.setTarget(std::clamp(p.pound, 0.0f, 1.0f));
    crushSmoother.setTarget(std::clamp(p.crush, 0.0f, 1.0f));
    thumpSmoother.setTarget(std::clamp(p.thump, -1.0f, 1.0f));
    fizzSmoother.setTarget(std::clamp(p.fizz, -1.0f, 1.0f));
    widthSmoother.setTarget(std::clamp(p.width, 0.0f, 2.0f));
}

void DrumSlamEngine::reset() noexcept
{
    bandShaper.reset();
    peak = 0.0f;
    poundGainDb = 0.0f;
    meterDb = 0.0f;
    updateCounter = 0;
    thumpShelf.clear();
    fizzShelf.clear();
    lastThump = 1e9f;
    lastFizz = 1e9f;
    updateShelves();
}

// A shelf whose control sits at exactly 0 is bypassed and its states are cleared.
void DrumSlamEngine::updateShelves() noexcept
{
    lastThump = static_cast<float>(thumpSmoother.current);
    lastFizz = static_cast<float>(fizzSmoother.current);
    thumpActive = lastThump != 0.0f;
    fizzActive = lastFizz != 0.0f;
    if (thumpActive)
        designLowShelf(lastThump * kShelfRangeDb);
    else
        thumpShelf.clear();
    if (fizzActive)
        designHighShelf(lastFizz * kShelfRangeDb);
    else
        fizzShelf.clear();
}

void DrumSlamEngine::designLowShelf(float gainDb) noexcept
{
    const auto [A, cs, beta] = shelfTerms(gainDb, kThumpHz, static_cast<double>(sampleRate));
    const double a0 = (A + 1.0) + (A - 1.0) * cs + beta;
    thumpShelf.b0 = static_cast<float>(A * ((A + 1.0) - (A - 1.0) * cs + beta) / a0);
    thumpShelf.b1 = static_cast<float>(2.0 * A * ((A - 1.0) - (A + 1.0) * cs) / a0);
    thumpShelf.b2 = static_cast<float>(A * ((A + 1.0) - (A - 1.0) * cs - beta) / a0);
    thumpShelf.a1 = static_cast<float>(-2.0 * ((A - 1.0) + (A + 1.0) * cs) / a0);
    thumpShelf.a2 = static_cast<float>(((A + 1.0) + (A - 1.0) * cs - beta) / a0);
}

void DrumSlamEngine::designHighShelf(float gainDb) noexcept
{
    const auto [A, cs, beta] = shelfTerms(gainDb, kFizzHz, static_cast<double>(sampleRate));
    const double a0 = (A + 1.0) - (A - 1.0) * cs + beta;
    fizzShelf.b0 = static_cast<float>(A * ((A + 1.0) + (A - 1.0) * cs + beta) / a0);
    fizzShelf.b1 = static_cast<float>(-2.0 * A * ((A - 1.0) + (A + 1.0) * cs) / a0);
    fizzShelf.b2 = static_cast<float>(A * ((A + 1.0) + (A - 1.0) * cs - beta) / a0);
    fizzShelf.a1 = static_cast<float>(2.0 * ((A - 1.0) - (A + 1.0) * cs) / a0);
    fizzShelf.a2 = static_cast<float>(((A + 1.0) - (A - 1.0) * cs - beta) / a0);
}

// The per-sample helpers are inline, so they fold into the sample loop whatever the build says
// about interposing default-visibility functions.
inline float DrumSlamEngine::Shelf::process(float x, State& state) const noexcept
{
    return processFlushingBelow(x, state, kShelfStateFloor);
}

inline void DrumSlamEngine::trackPeak(float l, float r) noexcept
{
    peak = std::max({ peak * peakDecayCoeff, std::fabs(l), std::fabs(r) });
    if (peak < kPeakFloor)
        peak = 0.0f;
}

// 4:1 above -40 dBFS with a 12 dB soft knee; 0 or negative.
inline float DrumSlamEngine::poundTargetDb(float peakLevel) const noexcept
{
    const float level = peakLevel + 1e-9f;
    if (level < kPoundSurelyBelowKnee)
        return 0.0f;
    const float x = 20.0f * std::log10(level) - kPoundThresholdDb;
    return engine_math::softKneeGainDb(x, kPoundSlope, kPoundKneeDb);
}

// Two pow calls that only change with the crush control: kept for the amount last asked for.
inline float DrumSlamEngine::crushDrive(float amount) noexcept
{
    if (! exactlyEqual(amount, crushDriveAmount))
    {
        crushDriveAmount = amount;
        crushDriveGain = dbToGainPow(kCrushMaxDriveDb * std::pow(amount, kCrushCurve));
    }
    return crushDriveGain;
}

void DrumSlamEngine::process(float* left, float* right, int numSamples) noexcept
{
    for (int start = 0; start < numSamples; start += kMaxStageSamples)
    {
        const int count = std::min(kMaxStageSamples, numSamples - start);
        bandShaper.process(left + start, right + start, count);
        processStage(left + start, right + start, count);
    }
    meterDb = poundGainDb;
}

// Every control at rest and neutral: the stage only tracks the peak for a later pound and clips.
bool DrumSlamEngine::stageIsNeutral() const noexcept
{
    for (const auto* smoother : { &poundSmoother, &crushSmoother, &thumpSmoother, &fizzSmoother, &widthSmoother })
        if (! exactlyEqual(smoother->current, smoother->target))
            return false;
    return ! (static_cast<float>(poundSmoother.current) > 0.0f) && ! (static_cast<float>(crushSmoother.current) > 0.0f)
           && ! thumpActive && ! fizzActive && exactlyEqual(static_cast<float>(thumpSmoother.current), lastThump)
           && exactlyEqual(static_cast<float>(fizzSmoother.current), lastFizz)
           && static_cast<float>(widthSmoother.current) == 1.0f;
}

// The peak runs unflushed through the chunk and is flushed once at its end: a peak below the floor
// only ever decays further or gives way to a larger sample, so the flushed value at every sample
// is the flush of the unflushed one, and the chunk ends on the same bits as sample by sample. The
// maximum of both channels first gives the same value as taking them one after the other. Within
// one chunk a peak that started at or above the floor cannot decay into the denormal range.
void DrumSlamEngine::processNeutralStage(float* left, float* right, int numSamples) noexcept
{
    // The shelf check cannot fire: thump and fizz are settled on the values last designed for.
    updateCounter = (updateCounter + numSamples) % kShelfUpdateInterval;

    std::array<float, kMaxStageSamples> loudest;
    const bool insideKnee = magnitudesWithinKnee(left, right, loudest.data(), numSamples);
    float held = peak;
    for (int i = 0; i < numSamples; ++i)
        held = std::max(held * peakDecayCoeff, loudest[size_t(i)]);
    peak = held < kPeakFloor ? 0.0f : held;

    // Within the knee the clip passes every sample as it is (a NaN is not within it).
    if (! insideKnee)
        for (int i = 0; i < numSamples; ++i)
        {
            left[i] = outputClip(left[i]);
            right[i] = outputClip(right[i]);
        }
    poundGainDb = 0.0f;
}

void DrumSlamEngine::processStage(float* left, float* right, int numSamples) noexcept
{
    if (stageIsNeutral())
    {
        processNeutralStage(left, right, numSamples);
        return;
    }
    for (int i = 0; i < numSamples; ++i)
    {
        float L = left[i];
        float R = right[i];

        const auto pound = static_cast<float>(poundSmoother.next());
        const auto crushAmount = static_cast<float>(crushSmoother.next());
        const auto thump = static_cast<float>(thumpSmoother.next());
        const auto fizz = static_cast<float>(fizzSmoother.next());
        const auto width = static_cast<float>(widthSmoother.next());

        if (++updateCounter >= kShelfUpdateInterval)
        {
            updateCounter = 0;
            if (! exactlyEqual(thump, lastThump) || ! exactlyEqual(fizz, lastFizz))
                updateShelves();
        }

        trackPeak(L, R);

        if (pound > 0.0f)
        {
            const float target = poundTargetDb(peak);
            const float k = poundGainDb > target ? poundAttackCoeff : poundReleaseCoeff;
            poundGainDb = target + (poundGainDb - target) * k;
            // The compressed copy, lifted by the make-up, is added to the direct signal.
            const float p = 2.0f * pound * dbToGainPow(poundGainDb + kPoundMakeupDb);
            L = L + p * L;
            R = R + p * R;
        }
        else
        {
            poundGainDb = 0.0f;
        }

        if (crushAmount > 0.0f)
        {
            const float drive = crushDrive(crushAmount);
            const float mix = std::min(4.0f * crushAmount, 1.0f);
            L = crush(L, drive, mix);
            R = crush(R, drive, mix);
        }

        if (thumpActive)
        {
            L = thumpShelf.process(L, thumpShelf.states[0]);
            R = thumpShelf.process(R, thumpShelf.states[1]);
        }
        if (fizzActive)
        {
            L = fizzShelf.process(L, fizzShelf.states[0]);
            R = fizzShelf.process(R, fizzShelf.states[1]);
        }

        applyWidth(L, R, width);

        left[i] = outputClip(L);
        right[i] = outputClip(R);
    }
}
} // namespace brm
