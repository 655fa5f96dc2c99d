#include "engines/FetSnapEngine.h"
#include "engines/CompressorStages.h"
#include "engines/EngineMath.h"

#include <cmath>

namespace brm
{
namespace
{
using engine_math::applyGainDb;
using engine_math::decayTowardAndSettle;
using engine_math::interpolate;
using engine_math::widthAndSoftClip;

constexpr std::array<float, 8> kInputControl { -48.0f, -36.0f, -30.0f, -24.0f, -18.0f, -12.0f, -6.0f, 0.0f };
constexpr std::array<float, 8> kInputGainDb { -10.4f,   4.05926f, 11.2889f, 16.8889f,
                                              24.8964f, 29.3037f, 35.7926f, 36.5333f };

constexpr std::array<float, 7> kOutputControl { -48.0f, -30.0f, -24.0f, -18.0f, -12.0f, -6.0f, 0.0f };
constexpr std::array<float, 7> kOutputGainDb {
    -51.2963f, -22.0741f, -12.3333f, -4.73998f, 2.14815f, 6.44444f, 10.7407f
};

constexpr std::array<float, 4> kTimeControl { 1.0f, 2.5f, 5.5f, 7.0f };
constexpr std::array<float, 4> kAttackMs { 0.4512f, 0.365373f, 0.246114f, 0.151199f };
constexpr std::array<float, 4> kReleaseMs { 2864.0f, 2468.85f, 1121.92f, 293.079f };

constexpr std::array<FetSnapEngine::RatioSetting, 5> kRatioSettings { {
    { 0.75f, 6.0f, -10.0f, 1.0f, 1.0f, 1.0f },     // 4:1
    { 0.875f, 4.0f, -6.0f, 1.0f, 1.0f, 1.0f },     // 8:1
    { 0.9166667f, 3.0f, -5.0f, 1.0f, 1.0f, 1.0f }, // 12:1
    { 0.95f, 2.0f, -3.5f, 1.0f, 1.0f, 1.0f },      // 20:1
    { 0.95f, 6.0f, -5.5f, 1.6f, 2.5f, 0.6f },      // All
} };

constexpr float kSmootherMs = 20.0f;
constexpr float kColourMeanMs = 16.0f;
constexpr float kLevelFloor = 1e-15f;
constexpr float kSettleDb = 1e-5f;
constexpr float kEvenAmount = 0.12f;
constexpr float kOddAmount = 0.04f;
} // namespace

const FetSnapEngine::RatioSetting& FetSnapEngine::ratioSetting(FetSnapRatio ratio) noexcept
{
    return kRatioSettings[static_cast<size_t>(std::clamp(engine_params::indexOf(ratio), 0, 4))];
}

float FetSnapEngine::inputGainDbForControl(float control) noexcept
{
    return interpolate(kInputControl, kInputGainDb, control);
}
float FetSnapEngine::outputGainDbForControl(float control) noexcept
{
    return interpolate(kOutputControl, kOutputGainDb, control);
}
float FetSnapEngine::attackMsForControl(float control) noexcept
{
    return interpolate(kTimeControl, kAttackMs, control);
}
float FetSnapEngine::releaseMsForControl(float control) noexcept
{
    return interpolate(kTimeControl, kReleaseMs, control);
}

float FetSnapEngine::gainComputerDb(float overDb, float slope, float kneeDb) noexcept
{
    return engine_math::softKneeGainDb(overDb, slope, kneeDb);
}


void FetSnapEngine::setParameters(const Params& p) noexcept
{
    params = p;
    inputGainSmoother.setTarget(dbToGainExp(std::clamp(p.inputGainDb, -24.0f, 48.0f)));
    outputGainSmoother.setTarget(dbToGainExp(std::clamp(p.outputGainDb, -60.0f, 24.0f)));
    colourSmoother.setTarget(std::clamp(p.colour, 0.0f, 1.0f));
    widthSmoother.setTarget(std::clamp(p.width, 0.0f, 2.0f));

    const RatioSetting& setting = ratioSetting(p.ratioIndex);
    thresholdSmoother.setTarget(setting.thresholdDb);
    slopeSmoother.setTarget(setting.slope);
    kneeSmoother.setTarget(setting.kneeDb);
    colourBoost = setting.colourBoost;

    const float attackMs = std::clamp(p.attackMs, 0.005f, 10.0f);
    const float releaseMs = std::clamp(p.releaseMs, 10.0f, 5000.0f);
    attackCoef = onePoleCoefficient(setting.attackTimeFactor * attackMs, sampleRate);
    releaseCoef = onePoleCoefficient(setting.releaseTimeFactor * releaseMs, sampleRate);
}

void FetSnapEngine::prepare(const Params& p, double newSampleRate) noexcept
{
    setParameters(p);
    sampleRate = static_cast<float>(newSampleRate);
    const float smootherCoefficient = onePoleCoefficient(kSmootherMs, sampleRate);
    for (auto* s : { &inputGainSmoother, &outputGainSmoother, &colourSmoother, &widthSmoother, &thresholdSmoother,
                     &slopeSmoother, &kneeSmoother })
        s->coefficient = smootherCoefficient;
    colourCoef = onePoleCoefficient(kColourMeanMs, sampleRate);
    setParameters(p);
    for (auto* s : { &inputGainSmoother, &outputGainSmoother, &colourSmoother, &widthSmoother, &thresholdSmoother,
                     &slopeSmoother, &kneeSmoother })
        s->snap();
    reset();
}

void FetSnapEngine::reset() noexcept
{
    grDb = 0.0f;
    reportedGainDb = 0.0f;
    colourMeanSquareLeft = 0.0f;
    colourMeanSquareRight = 0.0f;
}

/** The gain computer on the peak of the two channels. A peak surely under the knee gives 0 dB
    without its conversion to dB. */
float FetSnapEngine::targetGainDb(float peak, float threshold, float slope, float knee) noexcept
{
    if (exactlyEqual(threshold, thresholdSmoother.target) && exactlyEqual(knee, kneeSmoother.target)
        && belowKnee(peak, threshold, knee))
        return 0.0f;
    return gainComputerDb(20.0f * std::log10(peak) - threshold, slope, knee);
}

// The square minus its 16 ms mean adds an even harmonic that follows the programme; the
// second term is a soft cubic.
float FetSnapEngine::colourSample(float x, float& meanSquare, float amount) const noexcept
{
    const float s = x * x;
    meanSquare = s + (meanSquare - s) * colourCoef + 1e-30f;
    return x + ((s - meanSquare) * kEvenAmount - x * kOddAmount * s / (0.25f * s + 1.0f)) * amount;
}

void FetSnapEngine::process(float* left, float* right, int numSamples) noexcept
{
    // Targets only change between calls, so smoothers that have arrived stay put for the whole call.
    if (engine_math::allArrived(inputGainSmoother, outputGainSmoother, colourSmoother, widthSmoother, thresholdSmoother, slopeSmoother, kneeSmoother))
        processSamples<false>(left, right, numSamples);
    else
        processSamples<true>(left, right, numSamples);
    reportedGainDb = grDb;
}

template <bool Gliding>
void FetSnapEngine::processSamples(float* left, float* right, int numSamples) noexcept
{
    using engine_math::nextOffsetValue;
    for (int i = 0; i < numSamples; ++i)
    {
        float L = left[i];
        float R = right[i];

        const float inputGain = nextOffsetValue<Gliding>(inputGainSmoother);
        if (inputGain != 1.0f)
        {
            L *= inputGain;
            R *= inputGain;
        }

        const float knee = nextOffsetValue<Gliding>(kneeSmoother);
        const float slope = nextOffsetValue<Gliding>(slopeSmoother);
        const float threshold = nextOffsetValue<Gliding>(thresholdSmoother);
        const float target = targetGainDb(std::max({ std::fabs(L), std::fabs(R), kLevelFloor }), threshold, slope, knee);

        const float coefficient = target < grDb ? attackCoef : releaseCoef;
        decayTowardAndSettle(grDb, target, coefficient, kSettleDb);

        applyGainDb(L, R, grDb);

        const float k = nextOffsetValue<Gliding>(colourSmoother);
        if (k > 0.0f)
        {
            const float amount = k * colourBoost;
            L = colourSample(L, colourMeanSquareLeft, amount);
            R = colourSample(R, colourMeanSquareRight, amount);
        }

        const float outputGain = nextOffsetValue<Gliding>(outputGainSmoother);
        if (outputGain != 1.0f)
        {
            L *= outputGain;
            R *= outputGain;
        }

        widthAndSoftClip(L, R, nextOffsetValue<Gliding>(widthSmoother));
        left[i] = L;
        right[i] = R;
    }
}
} // namespace brm
