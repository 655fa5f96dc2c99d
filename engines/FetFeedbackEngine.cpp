/*
 * Runs a stereo feedback compressor: the reduction for each sample comes from the level of the
 * previous compressed sample, so samples must be handled one by one and in order. updateSettings
 * turns knob values into gain targets, a ratio and time constants. The sample loop applies input
 * gain and reduction, measures the result for the next round, then adds output gain, saturation,
 * width and a soft clip. prepare must come before process, as it sets the sample rate and the
 * smoother coefficients.
 */
#include "engines/FetFeedbackEngine.h"
#include "engines/CompressorStages.h"
#include "engines/EngineMath.h"

#include <cmath>

namespace brm
{
namespace
{
using engine_math::tanhSoftClip;

// Shared x axis of the two dB tables below, matched index by index. It must stay ascending for the
// segment search.
constexpr std::array<float, 17> kPosition { -55.0f, -50.0f, -45.0f, -40.0f, -36.0f, -33.0f, -30.0f, -27.0f, -24.0f,
                                            -21.0f, -18.0f, -15.0f, -12.0f, -9.0f,  -6.0f,  -3.0f,  0.0f };
constexpr std::array<float, 17> kInputDb { -21.71f, -19.86f, -17.72f, -14.05f, -9.03f, -6.6f,  -4.29f, 1.76f, 5.53f,
                                           9.4f,    10.9f,   12.49f,  14.37f,  18.49f, 18.79f, 18.84f, 18.86f };
constexpr std::array<float, 17> kOutputDb { -73.97f, -55.81f, -42.31f, -34.8f, -29.01f, -20.52f, -13.77f, -7.8f, -2.41f,
                                            2.54f,   6.5f,    10.16f,  13.34f, 15.9f,   17.87f,  19.25f,  19.4f };
constexpr std::array<float, 4> kRatios { 4.0f, 8.0f, 12.0f, 20.0f };

constexpr float kInputPositionPerStep = 1.1458334f;  // 55 / 48
constexpr float kOutputPositionPerStep = 2.2916667f; // 55 / 24
constexpr float kOutputTrimDb = 1.0f;
constexpr float kThresholdDb = -24.0f;
constexpr float kKneeHalfDb = 2.0f;
constexpr float kDetectorFloor = 1e-9f;
constexpr float kReleaseLongestMs = 550.0f;
constexpr float kReleaseRange = 0.04545f;
constexpr float kAttackLongestMs = 9.6f;
constexpr float kAttackRange = 0.025f;
constexpr float kReleaseStretchPerDb = 0.04f; // each dB of reduction lengthens the release by 4 %
constexpr float kSaturationPerDb = 0.012f;
constexpr float kPositiveSaturation = 0.35f;
constexpr float kNegativeSaturation = 0.14f;
constexpr double kSmootherSeconds = 0.02;
constexpr float kSmootherSnap = 1e-7f;
constexpr float kClipKnee = 2.0f; // above +-2 the output bends toward +-4
constexpr float kClipRange = 2.0f;

/** Below this detector level the wanted reduction is surely 0: the knee's lower edge, with the
    margin of LevelBeyondDb. */
const float kQuietDetectorLevel = [] {
    // The knee starts at -24 - 2 = -26 dB; with the 0.01 dB margin the level is about 0.0501.
    engine_math::LevelBeyondDb<-1> lowerEdge;
    return lowerEdge(kThresholdDb - kKneeHalfDb);
}();

/** Decay-form smoother step with the offset snap rule at a 1e-7 tolerance. It also snaps when
    the step stalls: near a gain of 8 one float ulp is wider than the tolerance. */
float nextWithFineSnap(FloatParamSmoother& s) noexcept
{
    if (exactlyEqual(s.current, s.target))
        return s.current;
    const float next = s.target + (s.current - s.target) * s.coefficient;
    // Landing exactly on the target matters beyond accuracy: process picks its faster path only
    // when the smoothers have arrived, and a stalled one would never get there.
    if (exactlyEqual(next, s.current) || (std::fabs(s.target) + 1.0f) * kSmootherSnap >= std::fabs(next - s.target))
        s.current = s.target;
    else
        s.current = next;
    return s.current;
}

} // namespace

float FetFeedbackEngine::inputDbForKnob(float inputKnob) noexcept
{
    // Maps knob 0..48 onto positions -55..0. Knob 24 gives -27.5, which lies 5/6 of the way from
    // -30 to -27, so the result is about 0.75 dB.
    const float p = (std::clamp(inputKnob, 0.0f, 48.0f) - 48.0f) * kInputPositionPerStep;
    return engine_math::interpolate(kPosition, kInputDb, p);
}

float FetFeedbackEngine::outputDbForKnob(float outputKnob) noexcept
{
    const float p = (std::clamp(outputKnob, 0.0f, 24.0f) - 24.0f) * kOutputPositionPerStep;
    return engine_math::interpolate(kPosition, kOutputDb, p);
}

float FetFeedbackEngine::ratioForIndex(FetFeedbackRatio ratio) noexcept
{
    return kRatios[static_cast<size_t>(std::clamp(engine_params::indexOf(ratio), 0, 3))];
}

float FetFeedbackEngine::releaseMsForKnob(float releaseKnob) noexcept
{
    // Knob 1 gives 550 ms, 4 about 117 ms and 7 about 25 ms: higher is faster, in equal ratios per
    // step.
    const float r = std::clamp((releaseKnob - 1.0f) / 6.0f, 0.0f, 1.0f);
    return kReleaseLongestMs * std::pow(kReleaseRange, r);
}

float FetFeedbackEngine::attackCoefficientFor(float attackKnob, float ratio, double sampleRate) noexcept
{
    const float a = std::clamp((attackKnob - 1.0f) / 6.0f, 0.0f, 1.0f);
    const double n = std::pow(kAttackRange, a) * kAttackLongestMs * 0.001 * sampleRate;
    const float timeStep = static_cast<float>(1.0 - std::exp(-1.0 / std::max(n, 1.0)));
    // The cap keeps the feedback loop from overshooting. Above the knee, 1 dB more reduction
    // lowers the next wanted value by ratio - 1 dB, so one step closes step * ratio of the error,
    // at most 0.8 here. At ratio 20 the step is therefore limited to 0.04.
    return std::min(0.8f / std::max(ratio, 1.0f), timeStep);
}

// Here x is the excess of the compressed signal, not of the input, hence the slope ratio - 1. With
// ratio 4 and x = 3 the reduction is 9 dB: an input 12 dB over comes out 3 dB over, which is 4:1.
float FetFeedbackEngine::wantedReductionDb(float x, float ratio) noexcept
{
    // The quadratic meets the straight line at the upper edge: for ratio 4 and x = 2 both give 6
    // dB. At the threshold itself it gives 1.5 dB.
    if (-kKneeHalfDb < x && x < kKneeHalfDb)
        return (x + kKneeHalfDb) * (x + kKneeHalfDb) * (ratio - 1.0f) * 0.125f;
    if (x >= kKneeHalfDb)
        return (ratio - 1.0f) * x;
    return 0.0f;
}


void FetFeedbackEngine::updateSettings() noexcept
{
    inputGain.setTarget(dbToGainPow(inputDbForKnob(params.inputKnob)));
    outputGain.setTarget(dbToGainPow(outputDbForKnob(params.outputKnob) - kOutputTrimDb));
    widthNow.setTarget(std::clamp(params.width, 0.0f, 2.0f));
    ratio = ratioForIndex(params.ratioIndex);
    releaseMs = releaseMsForKnob(params.releaseKnob);
    attackCoeff = attackCoefficientFor(params.attackKnob, ratio, sampleRate);
    // The cache is keyed by the reduction alone, but its result also depends on releaseMs and
    // sampleRate, so a stored step would be stale after either changes.
    releaseStepCache.forget();
}

void FetFeedbackEngine::setParameters(const Params& p) noexcept
{
    params = p;
    updateSettings();
}

void FetFeedbackEngine::prepare(const Params& p, double newSampleRate) noexcept
{
    setParameters(p);
    sampleRate = newSampleRate;
    const auto smootherCoefficient = static_cast<float>(std::exp(-1.0 / (kSmootherSeconds * sampleRate)));
    for (auto* s : { &inputGain, &outputGain, &widthNow })
        s->coefficient = smootherCoefficient;
    // setParameters ran with the previous sample rate, so the attack coefficient has to be
    // computed again with the new one.
    updateSettings();
    for (auto* s : { &inputGain, &outputGain, &widthNow })
        s->snap();
    reset();
}

// Clears the detector and the reduction but leaves settings and smoothers alone, so a glide in
// progress carries on.
void FetFeedbackEngine::reset() noexcept
{
    detectorLevel = 0.0f;
    grDb = 0.0f;
    meterDb = 0.0f;
}

inline float FetFeedbackEngine::releaseStep() noexcept
{
    return releaseStepCache(grDb, [this](float reductionDb) {
        // At 10 dB of reduction the factor is 1.4, so a 550 ms release becomes 770 ms. It shortens
        // again as the reduction falls.
        const double releaseSamples = (reductionDb * kReleaseStretchPerDb + 1.0) * releaseMs * 0.001 * sampleRate;
        return static_cast<float>(1.0 - std::exp(-1.0 / std::max(releaseSamples, 1.0)));
    });
}

/** The reduction the previous output asks for. A detector level surely under the knee asks for
    none without its conversion to dB. */
inline float FetFeedbackEngine::wantedReductionForDetector() noexcept
{
    const float level = detectorLevel + kDetectorFloor;
    if (level < kQuietDetectorLevel)
        return 0.0f;
    const float x = 20.0f * std::log10(level) - kThresholdDb;
    return wantedReductionDb(x, ratio);
}

/** Ballistics. A reduction resting on what is wanted stays there whatever the step, so the
    release time is not converted then. */
inline void FetFeedbackEngine::followWantedReduction(float t) noexcept
{
    if (exactlyEqual(grDb, t))
        return;
    // Both values are the fraction of the remaining distance covered per sample, unlike the
    // smoother coefficients, which are the fraction kept.
    const float k = t > grDb ? attackCoeff : releaseStep();
    grDb = std::min(grDb + k * (t - grDb), kMaxReductionDb);
}

// The negative half is compressed less than the positive half.
inline float FetFeedbackEngine::saturate(float y) noexcept
{
    // Both denominators are at least 1, so the division cannot blow up. An input of 1 gives about
    // 0.74 and -1 about -0.88.
    return y >= 0.0f ? y / (1.0f + kPositiveSaturation * y) : y / (1.0f - kNegativeSaturation * y);
}

void FetFeedbackEngine::process(float* left, float* right, int numSamples) noexcept
{
    // Targets only change between calls, so smoothers that have arrived stay put for the whole call.
    if (engine_math::allArrived(inputGain, outputGain, widthNow))
        processSamples<false>(left, right, numSamples);
    else
        processSamples<true>(left, right, numSamples);
    // The meter takes the reduction after the last sample of the block, as a negative number of
    // dB.
    meterDb = -grDb;
}

template <bool Gliding>
void FetFeedbackEngine::processSamples(float* left, float* right, int numSamples) noexcept
{
    // If even one smoother is still moving, all three take the gliding path; those that have
    // arrived return at once from nextWithFineSnap.
    const auto next = [](FloatParamSmoother& s) { return Gliding ? nextWithFineSnap(s) : s.current; };
    for (int i = 0; i < numSamples; ++i)
    {
        const float gi = next(inputGain);
        const float go = next(outputGain);
        const float wd = next(widthNow);

        const float t = wantedReductionForDetector();
        followWantedReduction(t);

        // The power is recomputed only when the reduction changes, so a resting reduction costs no
        // conversion.
        const float g = gainCache(grDb, [](float reductionDb) { return dbToGainPow(-reductionDb); });
        float l = gi * left[i] * g;
        float r = gi * right[i] * g;

        // Measured before output gain and saturation, so neither affects the compression. The
        // average of both channels drives one shared gain, which preserves their balance.
        detectorLevel = (std::fabs(l) + std::fabs(r)) / 2.0f;

        l = go * l;
        r = go * r;

        if (gi > 1.0f)
        {
            // The drive grows with input gain: a gain of 2 is about 6 dB and gives 1.07. Gains of
            // 1 or less skip the saturation altogether.
            const float s = saturationCache(
                gi, [](float gain) { return 1.0f + kSaturationPerDb * 20.0f * std::log10(gain); });
            l = saturate(s * l);
            r = saturate(s * r);
        }

        applyWidth(l, r, wd);

        // Comes after the width stage so that its result is bounded too. A magnitude of 4 becomes
        // 2 + 2 * tanh(1), about 3.52.
        l = tanhSoftClip(l, kClipKnee, kClipRange);
        r = tanhSoftClip(r, kClipKnee, kClipRange);
        left[i] = l;
        right[i] = r;
    }
}
} // namespace brm
