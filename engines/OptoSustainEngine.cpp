#include "engines/OptoSustainEngine.h"
#include "engines/CompressorStages.h"
#include "engines/EngineMath.h"

#include <cmath>
#include <numbers>

namespace brm
{
namespace
{
using engine_math::applyGainDb;
using engine_math::decayTowardAndSettle;
using engine_math::interpolate;
using engine_math::widthAndSoftClip;

constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

constexpr std::array<float, 11> kReductionControl { 0.0f,  10.0f, 20.0f, 30.0f, 40.0f, 50.0f,
                                                    60.0f, 70.0f, 80.0f, 90.0f, 100.0f };
constexpr std::array<float, 11> kReduction { 0.0f,      0.041358f, 0.135802f, 0.267284f, 0.393827f, 0.51166f,
                                             0.641975f, 0.758025f, 0.865432f, 0.971605f, 1.0f };

constexpr std::array<float, 5> kGainControl { 0.0f, 10.0f, 30.0f, 70.0f, 100.0f };
constexpr std::array<float, 5> kGainDb { -12.5926f, -8.79012f, 0.0f, 15.7037f, 27.4815f };

constexpr float kSmootherMs = 20.0f;
constexpr float kEmphasisHz = 1500.0f;
constexpr float kEmphasisDepth = 3.0f;
constexpr float kPeakDecayMs = 10.0f;
constexpr float kHoldSeconds = 0.01f;
constexpr float kFastAttackMs = 10.0f;
constexpr float kFastReleaseMs = 60.0f;
constexpr float kSlowAttackMs = 300.0f;
constexpr float kSlowReleaseMinMs = 500.0f;
constexpr float kSlowReleaseSpanMs = 4500.0f;
constexpr float kMemoryRiseMs = 1500.0f;
constexpr float kMemoryFallMs = 5000.0f;
constexpr float kMemoryPerDb = 0.1f; // ten dB of reduction fills the memory
constexpr float kColourMeanMs = 16.0f;
constexpr float kCompressSlope = 0.5f;
constexpr float kLimitSlope = 0.95f;
constexpr float kKneeDb = 6.0f;
constexpr float kDriveDb = 48.0f; // full peak reduction adds 48 dB into the threshold
constexpr float kLevelFloor = 1e-15f;
constexpr float kSettleDb = 0.002f;
constexpr float kEvenAmount = 0.06f;
constexpr float kOddAmount = 0.025f;
} // namespace

float OptoSustainEngine::reductionForControl(float control) noexcept
{
    return interpolate(kReductionControl, kReduction, control);
}
float OptoSustainEngine::makeupDbForControl(float control) noexcept
{
    return interpolate(kGainControl, kGainDb, control);
}

float OptoSustainEngine::gainComputerDb(float levelDb, float slope, float kneeDb) noexcept
{
    return engine_math::softKneeGainDb(levelDb, slope, kneeDb);
}


void OptoSustainEngine::setParameters(const Params& p) noexcept
{
    params = p;
    reductionSmoother.setTarget(std::clamp(p.reduction, 0.0f, 1.0f));
    makeupSmoother.setTarget(std::clamp(p.makeupGainDb, -24.0f, 48.0f));
    emphasisSmoother.setTarget(std::clamp(p.emphasis, 0.0f, 1.0f));
    colourSmoother.setTarget(std::clamp(p.colour, 0.0f, 1.0f));
    widthSmoother.setTarget(std::clamp(p.width, 0.0f, 2.0f));
    slopeSmoother.setTarget(p.mode == OptoSustainMode::limit ? kLimitSlope : kCompressSlope);
    kneeSmoother.setTarget(kKneeDb);
}

void OptoSustainEngine::prepare(const Params& p, double newSampleRate) noexcept
{
    setParameters(p);
    sampleRate = static_cast<float>(newSampleRate);
    const float smootherCoefficient = onePoleCoefficient(kSmootherMs, sampleRate);
    for (auto* s : { &reductionSmoother, &makeupSmoother, &emphasisSmoother, &colourSmoother, &widthSmoother,
                     &slopeSmoother, &kneeSmoother })
        s->coefficient = smootherCoefficient;
    emphasisCoef = std::exp(-kTwoPi * kEmphasisHz / sampleRate);
    peakDetector.prepare(sampleRate, kHoldSeconds, kPeakDecayMs);
    fastAttack = onePoleCoefficient(kFastAttackMs, sampleRate);
    fastRelease = onePoleCoefficient(kFastReleaseMs, sampleRate);
    slowAttack = onePoleCoefficient(kSlowAttackMs, sampleRate);
    memoryRise = onePoleCoefficient(kMemoryRiseMs, sampleRate);
    memoryFall = onePoleCoefficient(kMemoryFallMs, sampleRate);
    colourCoef = onePoleCoefficient(kColourMeanMs, sampleRate);
    setParameters(p);
    for (auto* s : { &reductionSmoother, &makeupSmoother, &emphasisSmoother, &colourSmoother, &widthSmoother,
                     &slopeSmoother, &kneeSmoother })
        s->snap();
    reset();
}

void OptoSustainEngine::reset() noexcept
{
    emphasisLowpassLeft = 0.0f;
    emphasisLowpassRight = 0.0f;
    peakDetector.reset();
    fastGrDb = 0.0f;
    slowGrDb = 0.0f;
    memory = 0.0f;
    reportedGainDb = 0.0f;
    colourMeanLeft = 0.0f;
    colourMeanRight = 0.0f;
}

// Tilts the side chain up above about 1.5 kHz: the input plus its difference from a one-pole low-pass.
inline float OptoSustainEngine::emphasise(float x, float& lowpass, float amount) const noexcept
{
    lowpass = x + (lowpass - x) * emphasisCoef + 1e-30f;
    return x + kEmphasisDepth * amount * (x - lowpass);
}

/** The gain computer on the peak envelope driven by the reduction into the 0 dB threshold. An
    envelope surely under the knee gives 0 dB without its conversion to dB. */
inline float OptoSustainEngine::drivenGainDb(float r, float s, float W) noexcept
{
    const float driveDb = kDriveDb * r;
    if (exactlyEqual(r, reductionSmoother.target) && exactlyEqual(W, kneeSmoother.target)
        && belowKnee(peakDetector.envelope, -driveDb, W))
        return 0.0f;
    const float v = peakDetector.envelopeDb(kLevelFloor) + driveDb;
    return gainComputerDb(v, s, W);
}

inline void OptoSustainEngine::runFastStage(float targetDb) noexcept
{
    decayTowardAndSettle(fastGrDb, targetDb, fastGrDb < targetDb ? fastAttack : fastRelease, kSettleDb);
}

inline void OptoSustainEngine::runSlowStage(float targetDb) noexcept
{
    if (targetDb > slowGrDb)
    {
        decayTowardAndSettle(slowGrDb, targetDb, slowAttack, kSettleDb);
        return;
    }
    // Resting on its target the stage stays there whatever the coefficient.
    if (exactlyEqual(slowGrDb, targetDb))
    {
        slowGrDb = targetDb;
        return;
    }
    const float releaseMs = kSlowReleaseMinMs + kSlowReleaseSpanMs * memory;
    decayTowardAndSettle(slowGrDb, targetDb, onePoleCoefficient(releaseMs, sampleRate), kSettleDb);
}

inline void OptoSustainEngine::runMemory(float targetDb) noexcept
{
    const float m = std::min(kMemoryPerDb * targetDb, 1.0f);
    memory = m + (memory - m) * (memory < m ? memoryRise : memoryFall);
}

inline float OptoSustainEngine::colourQuotient(float x) noexcept { return x * x / (0.25f * (x * x) + 1.0f); }

inline float OptoSustainEngine::colourWithQuotient(float x, float q, float& mean, float amount) const noexcept
{
    mean = q + (mean - q) * colourCoef + 1e-30f;
    return x + ((q - mean) * kEvenAmount - x * kOddAmount * q) * amount;
}

inline float OptoSustainEngine::colourSample(float x, float& mean, float amount) const noexcept
{
    return colourWithQuotient(x, colourQuotient(x), mean, amount);
}

// With the controls settled the colour and width stages need no per-sample control, so they run
// after the gain stages, the colour's quotients (a division per sample) as a vector loop.
void OptoSustainEngine::processSettled(float* left, float* right, int numSamples) noexcept
{
    const float k = colourSmoother.current;
    const float w = widthSmoother.current;
    for (int start = 0; start < numSamples; start += kBlockSamples)
    {
        const int n = std::min(kBlockSamples, numSamples - start);
        float* l = left + start;
        float* r = right + start;
        processSamples<false>(l, r, n);
        if (k > 0.0f)
        {
            std::array<float, kBlockSamples> qL, qR;
            for (int i = 0; i < n; ++i)
            {
                qL[static_cast<size_t>(i)] = colourQuotient(l[i]);
                qR[static_cast<size_t>(i)] = colourQuotient(r[i]);
            }
            for (int i = 0; i < n; ++i)
            {
                l[i] = colourWithQuotient(l[i], qL[static_cast<size_t>(i)], colourMeanLeft, k);
                r[i] = colourWithQuotient(r[i], qR[static_cast<size_t>(i)], colourMeanRight, k);
            }
        }
        for (int i = 0; i < n; ++i)
            widthAndSoftClip(l[i], r[i], w);
    }
}

inline float OptoSustainEngine::appliedReductionDb() const noexcept { return std::max(0.5f * slowGrDb, fastGrDb); }

void OptoSustainEngine::process(float* left, float* right, int numSamples) noexcept
{
    // Targets only change between calls, so smoothers that have arrived stay put for the whole call.
    if (engine_math::allArrived(reductionSmoother, makeupSmoother, emphasisSmoother, colourSmoother, widthSmoother,
                                slopeSmoother, kneeSmoother))
        processSettled(left, right, numSamples);
    else
        processSamples<true>(left, right, numSamples);
    reportedGainDb = -appliedReductionDb();
}

template <bool Gliding>
void OptoSustainEngine::processSamples(float* left, float* right, int numSamples) noexcept
{
    using engine_math::nextOffsetValue;
    for (int i = 0; i < numSamples; ++i)
    {
        float L = left[i];
        float R = right[i];

        const float e = nextOffsetValue<Gliding>(emphasisSmoother);
        float sideL = L;
        float sideR = R;
        if (e > 0.0f)
        {
            sideL = emphasise(L, emphasisLowpassLeft, e);
            sideR = emphasise(R, emphasisLowpassRight, e);
        }

        peakDetector.follow(std::max(std::fabs(sideL), std::fabs(sideR)));

        const float r = nextOffsetValue<Gliding>(reductionSmoother);
        const float W = nextOffsetValue<Gliding>(kneeSmoother);
        const float s = nextOffsetValue<Gliding>(slopeSmoother);

        const float gc = drivenGainDb(r, s, W);
        const float B = -gc * std::min(20.0f * r, 1.0f);

        runFastStage(B);
        runSlowStage(B);
        runMemory(B);

        const float g = nextOffsetValue<Gliding>(makeupSmoother);
        applyGainDb(L, R, g - appliedReductionDb(), gainCache);

        if constexpr (Gliding) // settled, processSettled runs these stages
        {
            const float k = colourSmoother.nextOffset();
            if (k > 0.0f)
            {
                L = colourSample(L, colourMeanLeft, k);
                R = colourSample(R, colourMeanRight, k);
            }
            widthAndSoftClip(L, R, widthSmoother.nextOffset());
        }
        left[i] = L;
        right[i] = R;
    }
}
} // namespace brm
