#include "engines/FetSnapEngine.h"
#include "engines/CompressorStages.h"
#include "engines/EngineMath.h"
#include "dsp/ExactMath.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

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

// The offset keeps a decaying colour mean off subnormals.
constexpr float kColourOffset = 1e-30f;
// From here up, adding the offset rounds back to the same float: half an ulp of 2^-67 is 2^-91,
// about 4e-28.
constexpr float kOffsetFreeLevel = 1e-20f;

/** Whether adding kColourOffset leaves every colour mean of a run unchanged, so the run can leave
    it out: each new mean, s + (m - s) * k with 0 < k < 1, lies between the square and the mean
    before it, so squares and starting means all at kOffsetFreeLevel or above keep every mean
    there. Compared on the bits (squares are never negative; a NaN passes, and a NaN mean stays
    the same NaN either way), which the compiler vectorises. */
bool offsetLeavesMeansUnchanged(const float* squareLeft, const float* squareRight, float meanLeft, float meanRight,
                                int n) noexcept
{
    const auto bitsOf = [](float x) {
        std::uint32_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        return bits;
    };
    constexpr std::uint32_t kFloorBits = std::bit_cast<std::uint32_t>(kOffsetFreeLevel);
    std::uint32_t below = static_cast<std::uint32_t>(! (meanLeft >= kOffsetFreeLevel))
                          | static_cast<std::uint32_t>(! (meanRight >= kOffsetFreeLevel));
    for (int i = 0; i < n; ++i)
        below |= static_cast<std::uint32_t>(bitsOf(squareLeft[i]) < kFloorBits)
                 | static_cast<std::uint32_t>(bitsOf(squareRight[i]) < kFloorBits);
    return below == 0;
}


/** A sample after the colour stage, from its square and the mean square updated with it. */
inline float colourOf(float x, float square, float meanSquare, float amount) noexcept
{
    return x + ((square - meanSquare) * kEvenAmount - x * kOddAmount * square / (0.25f * square + 1.0f)) * amount;
}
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
    meanSquare = s + (meanSquare - s) * colourCoef + kColourOffset;
    return colourOf(x, s, meanSquare, amount);
}


void FetSnapEngine::process(float* left, float* right, int numSamples) noexcept
{
    // Targets only change between calls, so smoothers that have arrived stay put for the whole call.
    if (engine_math::allArrived(inputGainSmoother, outputGainSmoother, colourSmoother, widthSmoother, thresholdSmoother, slopeSmoother, kneeSmoother))
    {
        for (int start = 0; start < numSamples; start += kRunLength)
            processSettledRun(left + start, right + start, std::min(kRunLength, numSamples - start));
    }
    else
    {
        processGliding(left, right, numSamples);
    }
    reportedGainDb = grDb;
}

// With every smoother at rest only grDb and the colour means carry from sample to sample, so
// the run goes stage by stage: the loops without a carried value vectorise, the carried values
// stay in registers and each conversion takes the run's whole array at once. Each sample sees the
// operations of the per-sample form in the same order.
void FetSnapEngine::processSettledRun(float* left, float* right, int n) noexcept
{
    std::array<float, kRunLength> gainDb;
    std::array<float, kRunLength> gain;

    applyInputGain(left, right, n);
    followPeaks(left, right, gainDb.data(), n);
    if (! engine_math::allEqualTo(gainDb.data(), 0.0f, n))
    {
        dbToGainsExp(gainDb.data(), gain.data(), n);
        engine_math::applyRunGains(left, right, gainDb.data(), gain.data(), n);
    }
    const float k = colourSmoother.current;
    if (k > 0.0f)
        colourRun(left, right, k * colourBoost, n);
    applyOutputStage(left, right, n);
}

void FetSnapEngine::applyInputGain(float* left, float* right, int n) const noexcept
{
    const float inputGain = inputGainSmoother.current;
    if (inputGain == 1.0f)
        return;
    for (int i = 0; i < n; ++i)
    {
        left[i] *= inputGain;
        right[i] *= inputGain;
    }
}

/** The gain computer on the peak of the two channels, then the ballistics sample by sample;
    gainDb takes grDb after every sample. */
void FetSnapEngine::followPeaks(const float* left, const float* right, float* gainDb, int n) noexcept
{
    const float threshold = thresholdSmoother.current;
    const float slope = slopeSmoother.current;
    const float knee = kneeSmoother.current;
    std::array<float, kRunLength> peak;
    for (int i = 0; i < n; ++i)
        peak[size_t(i)] = std::max({ std::fabs(left[i]), std::fabs(right[i]), kLevelFloor });
    // A peak surely under the knee gives 0 dB without its conversion to dB.
    const float kneeEdge = belowKnee.amplitudeEdge(threshold, knee);
    std::array<float, kRunLength> targetDb;
    if (engine_math::anyNotBelow(peak.data(), kneeEdge, n))
    {
        exact_math::log10Floats(peak.data(), targetDb.data(), n);
        for (size_t i = 0; i < size_t(n); ++i)
            targetDb[i] = peak[i] < kneeEdge
                              ? 0.0f
                              : engine_math::softKneeGainDb(20.0f * targetDb[i] - threshold, slope, knee);
    }
    else
    {
        targetDb.fill(0.0f);
    }
    float gr = grDb;
    for (size_t i = 0; i < size_t(n); ++i)
    {
        const float target = targetDb[i];
        const float coefficient = target < gr ? attackCoef : releaseCoef;
        engine_math::decayTowardAndSettleRarely(gr, target, coefficient, kSettleDb);
        gainDb[i] = gr;
    }
    grDb = gr;
}

/** The colour stage over both channels: the two mean squares run on side by side, so their
    chains overlap, then the harmonics. */
void FetSnapEngine::colourRun(float* left, float* right, float amount, int n) noexcept
{
    std::array<float, kRunLength> squareLeft, squareRight, meanLeft, meanRight;
    for (int i = 0; i < n; ++i)
    {
        squareLeft[size_t(i)] = left[i] * left[i];
        squareRight[size_t(i)] = right[i] * right[i];
    }
    float mL = colourMeanSquareLeft;
    float mR = colourMeanSquareRight;
    if (offsetLeavesMeansUnchanged(squareLeft.data(), squareRight.data(), mL, mR, n))
        for (size_t i = 0; i < size_t(n); ++i)
        {
            mL = squareLeft[i] + (mL - squareLeft[i]) * colourCoef;
            mR = squareRight[i] + (mR - squareRight[i]) * colourCoef;
            meanLeft[i] = mL;
            meanRight[i] = mR;
        }
    else
        for (size_t i = 0; i < size_t(n); ++i)
        {
            mL = squareLeft[i] + (mL - squareLeft[i]) * colourCoef + kColourOffset;
            mR = squareRight[i] + (mR - squareRight[i]) * colourCoef + kColourOffset;
            meanLeft[i] = mL;
            meanRight[i] = mR;
        }
    colourMeanSquareLeft = mL;
    colourMeanSquareRight = mR;
    for (int i = 0; i < n; ++i)
    {
        left[i] = colourOf(left[i], squareLeft[size_t(i)], meanLeft[size_t(i)], amount);
        right[i] = colourOf(right[i], squareRight[size_t(i)], meanRight[size_t(i)], amount);
    }
}

/** Output gain, width and the soft clip with the smoothers at rest. */
void FetSnapEngine::applyOutputStage(float* left, float* right, int n) const noexcept
{
    const float outputGain = outputGainSmoother.current;
    if (outputGain != 1.0f)
        for (int i = 0; i < n; ++i)
        {
            left[i] *= outputGain;
            right[i] *= outputGain;
        }
    const float width = widthSmoother.current;
    if (width != 1.0f)
        for (int i = 0; i < n; ++i)
            applyWidth(left[i], right[i], width);
    engine_math::softClipBoth(left, right, n);
}

void FetSnapEngine::processGliding(float* left, float* right, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        float L = left[i];
        float R = right[i];

        const float inputGain = inputGainSmoother.nextOffset();
        if (inputGain != 1.0f)
        {
            L *= inputGain;
            R *= inputGain;
        }

        const float knee = kneeSmoother.nextOffset();
        const float slope = slopeSmoother.nextOffset();
        const float threshold = thresholdSmoother.nextOffset();
        const float target = targetGainDb(std::max({ std::fabs(L), std::fabs(R), kLevelFloor }), threshold, slope, knee);

        const float coefficient = target < grDb ? attackCoef : releaseCoef;
        decayTowardAndSettle(grDb, target, coefficient, kSettleDb);

        applyGainDb(L, R, grDb);

        const float k = colourSmoother.nextOffset();
        if (k > 0.0f)
        {
            const float amount = k * colourBoost;
            L = colourSample(L, colourMeanSquareLeft, amount);
            R = colourSample(R, colourMeanSquareRight, amount);
        }

        const float outputGain = outputGainSmoother.nextOffset();
        if (outputGain != 1.0f)
        {
            L *= outputGain;
            R *= outputGain;
        }

        widthAndSoftClip(L, R, widthSmoother.nextOffset());
        left[i] = L;
        right[i] = R;
    }
}
} // namespace brm
