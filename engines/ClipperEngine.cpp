/*
 * Drives each stereo sample into a waveshaper, optionally at 2 or 4 times the rate, then applies a
 * peak limiter, auto gain and width. setParameters stores the record and starts a crossfade if
 * shape or factor changed; the continuous values reach their smoothers at the start of the next
 * process call. During a crossfade two complete paths run on the same driven input, each with its
 * own filter states. The ceiling and knee smoothers feed cached values that must be refreshed
 * whenever their smoother moves. prepare must come before process, because it designs the
 * half-band filters and sets the rate-dependent coefficients.
 */
#include "engines/ClipperEngine.h"
#include "engines/EngineMath.h"

#include <numbers>

namespace brm
{
namespace
{

constexpr float kMaxDriveDb = 24.0f;
constexpr float kMinCeilingDb = -24.0f;
constexpr float kSmoothingSeconds = 0.02f;
constexpr double kFadeSeconds = 0.01;
constexpr double kLimiterHoldSeconds = 0.005;
constexpr float kMeterReleaseSeconds = 0.3f;
constexpr double kDcBlockerRadiansPerSecond = 10.0 * std::numbers::pi; // 2 pi * 5 Hz
constexpr float kDcFlushFloor = 1e-25f;
// A peak restarts the hold when the gain it needs is at most 3 % above the current one: at a gain
// of 0.8, anything up to 0.824.
constexpr float kLimiterRetriggerRatio = 1.03f;
constexpr float kLimiterSnapToUnity = 0.9999999f;
constexpr float kMeterSilencePeak = 1e-5f;
constexpr float kMeterPeakFloor = 1e-9f;
constexpr float kMeterZeroDb = 1e-4f;

// Rounds down to a supported factor: 3 gives 2, 8 gives 4, and 0 or less gives 1.
int clampFactor(int factor) noexcept
{
    if (factor >= 4)
        return 4;
    return factor >= 2 ? 2 : 1;
}

/** Identity up to t, then a tanh bend toward `top`. */
float softKnee(float a, float t, float top) noexcept
{
    if (a <= t)
        return a;
    // With no room left for the bend this becomes a hard clip, which also avoids dividing by zero.
    if (top - t < 1e-5f)
        return top;
    // The slope is 1 at t, so the bend joins the straight part smoothly. With t = 0.5 and top = 1,
    // an input of 1 gives 0.5 + 0.5 * tanh(1), about 0.88.
    return t + (top - t) * std::tanh((a - t) / (top - t));
}
} // namespace

int ClipperEngine::oversamplingFactorForChoice(float choice) noexcept
{
    static constexpr std::array<int, 3> kFactors { 1, 2, 4 };
    return kFactors[static_cast<size_t>(std::clamp(engine_params::choiceIndex(choice), 0, 2))];
}

void ClipperEngine::prepare(const Params& p, double newSampleRate) noexcept
{
    // May start a crossfade, which the reset at the end of prepare cancels.
    setParameters(p);
    sampleRate = static_cast<float>(newSampleRate);
    smoothCoef = decayCoefficient(kSmoothingSeconds, sampleRate);
    meterReleaseSamples = kMeterReleaseSeconds * sampleRate;
    limiterRelease = smoothCoef;
    // Sample counts in double so that 0.01 s at 44.1 kHz is exactly 441 samples.
    limiterHoldSamples = static_cast<int>(double(sampleRate) * kLimiterHoldSeconds);
    halfBandA = designHalfBand<kHalfBandACount>(kHalfBandATransition);
    halfBandB = designHalfBand<kHalfBandBCount>(kHalfBandBTransition);
    fadeLength = std::max(1, static_cast<int>(double(sampleRate) * kFadeSeconds));
    for (auto* smoother : { &driveGain, &ceilingGain, &autoGainFactor, &kneeAmount, &widthSmoother })
        smoother->coefficient = smoothCoef;
    reset();
}

void ClipperEngine::setParameters(const Params& p) noexcept
{
    const ClipperShape shape = engine_params::clampedChoice(p.shape, ClipperShape::fold);
    const int factor = clampFactor(p.oversampling);
    if (shape != activePath.shape || factor != activePath.factor)
    {
        // The old settings keep running on their own states under the fade.
        fadingPath = activePath;
        // Filter histories belong to one sample rate, so a new factor starts from silence. A
        // change of shape alone keeps them, and the signal through the filters continues unbroken.
        if (factor != activePath.factor)
            activePath.clearStates();
        activePath.shape = shape;
        activePath.factor = factor;
        fadePosition = 0;
    }
    params = p;
}

void ClipperEngine::reset() noexcept
{
    activePath.clearStates();
    fadingPath.clearStates();
    activePath.shape = engine_params::clampedChoice(params.shape, ClipperShape::fold);
    activePath.factor = clampFactor(params.oversampling);
    // A position equal to the length means no fade is running, so the shape and factor set above
    // take effect at once.
    fadePosition = fadeLength;

    updateSmootherTargets();
    for (auto* smoother : { &driveGain, &ceilingGain, &autoGainFactor, &kneeAmount, &widthSmoother })
        smoother->snap();
    // process refreshes the cached ceiling and knee values only when a smoother moves, so after a
    // snap they must be computed here.
    inverseCeiling = 1.0f / ceilingGain.current;
    updateKneeValues();

    for (size_t i = 0; i < dcBlockCoef.size(); ++i)
    {
        // The blocker runs at the oversampled rate, so each factor needs its own coefficient for
        // the same corner: at 48 kHz about 0.99935 for factor 1 and 0.99984 for factor 4.
        const double factor = double(1 << i);
        dcBlockCoef[i] = static_cast<float>(std::exp(-kDcBlockerRadiansPerSecond / (double(sampleRate) * factor)));
    }

    reportedGainDb = 0.0f;
    limiterGain = 1.0f;
    limiterHold = 0;
}

void ClipperEngine::updateSmootherTargets() noexcept
{
    const float driveTarget = dbToGainPow(std::clamp(params.driveDb, 0.0f, kMaxDriveDb));
    driveGain.setTarget(driveTarget);
    ceilingGain.setTarget(dbToGainPow(std::clamp(params.ceilingDb, kMinCeilingDb, 0.0f)));
    // The inverse square root takes back half the drive in dB: 12 dB of drive gives -6 dB here.
    autoGainFactor.setTarget(params.autoGain != ClipperAutoGain::off ? 1.0f / std::sqrt(driveTarget) : 1.0f);
    kneeAmount.setTarget(std::clamp(params.knee, 0.0f, 1.0f));
    widthSmoother.setTarget(std::clamp(params.width, 0.0f, 2.0f));
}

void ClipperEngine::updateKneeValues() noexcept
{
    const float k = kneeAmount.current;
    kneeStart = 1.0f - k;
    // With a length of 1.5 k the soft curve reaches exactly 1 with zero slope. For k = 0.5 the
    // knee starts at 0.5 and is 0.75 long, and its end value is 0.5 + 0.75 - 0.25 = 1. For k = 0
    // the cubic factor is set to 0 instead of dividing by zero.
    kneeLength = 1.5f * k;
    kneeCubic = kneeLength > 1e-6f ? 1.0f / (3.0f * (kneeLength * kneeLength)) : 0.0f;
    foldRound = 0.5f * k;
}

float ClipperEngine::dcBlockCoefficientFor(int factor) const noexcept
{
    return dcBlockCoef[factor == 4 ? 2 : (factor == 2 ? 1 : 0)];
}

float ClipperEngine::analogCurve(float v) const noexcept
{
    // The negative half bends earlier and lower, which gives the even harmonics.
    if (v >= 0.0f)
        return softKnee(v, kneeStart, 1.0f);
    return -softKnee(-v, 0.8f * kneeStart, 0.9f);
}

float ClipperEngine::foldCurve(float v) const noexcept
{
    if (std::fabs(v) <= 1.0f - foldRound)
        return v;
    // Wraps v + 1 into a period of 4, from which the next line makes a triangle wave between -1
    // and 1: v = 1.5 gives g = 2.5 and folds back to 0.5.
    const float g = v + 1.0f - 4.0f * std::floor((v + 1.0f) / 4.0f);
    float folded = g < 2.0f ? g - 1.0f : 3.0f - g;
    if (foldRound > 1e-6f)
    {
        // Within foldRound of a corner a parabola replaces the tip and meets the straight lines in
        // value and slope. For foldRound = 0.25 the peak is 0.875 instead of 1.
        const float h = std::fabs(g - 2.0f);
        const float g2 = std::min(4.0f - g, g);
        if (foldRound > h)
            folded = 1.0f - foldRound / 2.0f - h * h / (2.0f * foldRound);
        else if (foldRound > g2)
            folded = -(1.0f - foldRound / 2.0f - g2 * g2 / (2.0f * foldRound));
    }
    return folded;
}

float ClipperEngine::shapeSample(float x, ClipperShape shape, DcBlocker& dcBlocker, float dcCoefficient) noexcept
{
    // The curves work relative to the ceiling, so 1 means the ceiling here; the result is scaled
    // back below.
    const float v = x * inverseCeiling;
    const float sigma = v < 0.0f ? -1.0f : 1.0f;
    const float m = std::fabs(v);
    float shaped = v;
    switch (shape)
    {
        case ClipperShape::hard:
            shaped = std::clamp(v, -1.0f, 1.0f);
            break;
        case ClipperShape::soft:
            if (m > kneeStart)
            {
                const float d = m - kneeStart;
                shaped = d >= kneeLength ? sigma : sigma * (kneeStart + d - d * d * d * kneeCubic);
            }
            break;
        case ClipperShape::smooth:
            shaped = sigma * softKnee(m, kneeStart, 1.0f);
            break;
        case ClipperShape::analog:
        {
            // Only the difference the curve adds goes through the DC blocker, so the uneven halves
            // leave no lasting offset while the dry part stays unfiltered.
            const float residual = analogCurve(v) - v;
            const float blocked = residual - dcBlocker.x1 + dcCoefficient * dcBlocker.y1;
            dcBlocker.x1 = residual;
            dcBlocker.y1 = std::fabs(blocked) < kDcFlushFloor ? 0.0f : blocked;
            shaped = v + blocked;
            break;
        }
        case ClipperShape::fold:
            shaped = foldCurve(v);
            break;
        default:
            break;
    }
    const float result = shaped * ceilingGain.current;
    // Peaks are taken at the oversampled rate, after drive and before the limiter, and include the
    // old path during a fade.
    blockInputPeak = std::max(blockInputPeak, std::fabs(x));
    blockOutputPeak = std::max(blockOutputPeak, std::fabs(result));
    return result;
}

float ClipperEngine::runPath(Oversampler& path, ChannelFilters& filters, float s) noexcept
{
    const float dcCoefficient = dcBlockCoefficientFor(path.factor);
    if (path.factor == 1)
        return shapeSample(s, path.shape, filters.dcBlocker, dcCoefficient);

    float u0, u1;
    filters.upA.process(s, halfBandA, u0, u1);
    if (path.factor == 2)
    {
        u0 = shapeSample(u0, path.shape, filters.dcBlocker, dcCoefficient);
        u1 = shapeSample(u1, path.shape, filters.dcBlocker, dcCoefficient);
        return filters.downA.process(u0, u1, halfBandA);
    }

    // The samples must pass in time order, since the filters and the DC blocker carry state from
    // one to the next.
    std::array<float, 4> quad;
    filters.upB.process(u0, halfBandB, quad[0], quad[1]);
    filters.upB.process(u1, halfBandB, quad[2], quad[3]);
    for (float& sample : quad)
        sample = shapeSample(sample, path.shape, filters.dcBlocker, dcCoefficient);
    const float d0 = filters.downB.process(quad[0], quad[1], halfBandB);
    const float d1 = filters.downB.process(quad[2], quad[3], halfBandB);
    return filters.downA.process(d0, d1, halfBandA);
}

void ClipperEngine::applyLimiter(float& outL, float& outR) noexcept
{
    // One gain from the louder channel serves both, which keeps the stereo balance.
    const float p = std::max(std::fabs(outL), std::fabs(outR));
    float g = 1.0f;
    if (p > ceilingGain.current)
    {
        g = ceilingGain.current / p;
        if (g < 1.0f && g <= kLimiterRetriggerRatio * limiterGain)
            limiterHold = limiterHoldSamples;
    }

    // Gain drops at once, without lookahead: a peak of 1.25 under a ceiling of 1 sets 0.8 on that
    // same sample. It recovers only after the hold runs out.
    if (g < limiterGain)
    {
        limiterGain = g;
    }
    else if (limiterHold > 0)
    {
        --limiterHold;
    }
    else if (limiterGain < 1.0f)
    {
        // Capping the recovery at g keeps the current sample from rising above the ceiling.
        limiterGain = std::min(1.0f - (1.0f - limiterGain) * limiterRelease, g);
        if (limiterGain > kLimiterSnapToUnity)
            limiterGain = 1.0f;
    }

    if (limiterGain < 1.0f)
    {
        outL *= limiterGain;
        outR *= limiterGain;
    }
}

void ClipperEngine::updateMeter(int numSamples) noexcept
{
    float gr = 0.0f;
    // The ratio is output over driven input, so half the peak reads about -6 dB; near silence
    // counts as no reduction.
    if (blockInputPeak > kMeterSilencePeak)
        gr = std::min(20.0f * std::log10(std::max(blockOutputPeak, kMeterPeakFloor) / blockInputPeak), 0.0f);

    // Falls immediately and recovers exponentially. The step follows the block length: 512 samples
    // at 48 kHz cover about 3.5 % of the remaining distance.
    if (gr < reportedGainDb)
        reportedGainDb = gr;
    else
        reportedGainDb += (gr - reportedGainDb)
                          * (1.0f - std::exp(-static_cast<float>(numSamples) / meterReleaseSamples));

    if (std::fabs(reportedGainDb) < kMeterZeroDb)
        reportedGainDb = 0.0f;
}

void ClipperEngine::process(float* left, float* right, int numSamples) noexcept
{
    updateSmootherTargets();
    blockInputPeak = 0.0f;
    blockOutputPeak = 0.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        const float drive = driveGain.nextRelative();
        const float autoGain = autoGainFactor.nextRelative();
        const float width = widthSmoother.nextRelative();
        const float previousCeiling = ceilingGain.current;
        if (! exactlyEqual(ceilingGain.nextRelative(), previousCeiling))
            inverseCeiling = 1.0f / ceilingGain.current;
        const float previousKnee = kneeAmount.current;
        if (! exactlyEqual(kneeAmount.nextRelative(), previousKnee))
            updateKneeValues();

        const float inL = drive * left[i];
        const float inR = drive * right[i];
        float outL = runPath(activePath, activePath.channels[0], inL);
        float outR = runPath(activePath, activePath.channels[1], inR);

        if (fadePosition < fadeLength)
        {
            const float prevL = runPath(fadingPath, fadingPath.channels[0], inL);
            const float prevR = runPath(fadingPath, fadingPath.channels[1], inR);
            // Counting up before dividing makes the last step exactly 1, so dropping the old path
            // afterwards causes no jump.
            ++fadePosition;
            const float fade = static_cast<float>(fadePosition) / static_cast<float>(fadeLength);
            outL = prevL + (outL - prevL) * fade;
            outR = prevR + (outR - prevR) * fade;
        }

        // Fold bypasses the limiter; holding the gain at 1 means a later switch to another shape
        // starts without leftover reduction.
        if (activePath.shape == ClipperShape::fold)
            limiterGain = 1.0f;
        else
            applyLimiter(outL, outR);

        outL *= autoGain;
        outR *= autoGain;
        applyWidth(outL, outR, width);

        left[i] = outL;
        right[i] = outR;
    }

    updateMeter(numSamples);
}
} // namespace brm
