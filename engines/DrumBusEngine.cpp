#include "engines/DrumBusEngine.h"
#include "engines/EngineMath.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace brm
{
namespace
{

constexpr float kSmoothingSeconds = 0.02f;
constexpr float kPeakReleaseSeconds = 0.05f;
constexpr float kSlowPeakSeconds = 0.015f;
constexpr float kTransientGainSeconds = 0.0005f;
constexpr float kSplitRadiansTimesRate = 15707.964f; // 2 pi * 2500 Hz
constexpr float kHighEnvelopeSeconds = 0.02f;
constexpr float kMeanSquareSeconds = 0.003f;
constexpr float kCompAttackSeconds = 0.01f;
constexpr float kCompReleaseSeconds = 0.15f;
constexpr double kBoomSideHz = 150.0;
constexpr double kButterworthQ = 0.7071;
constexpr int kUpdateInterval = 16;
constexpr int kChunk = 32;

constexpr float kEnvelopeFloor = 1e-15f;
constexpr float kFilterFloor = 1e-20f;
constexpr float kMeanSquareFloor = 1e-30f;
constexpr float kGainDbFloor = 1e-5f;

constexpr float kTransientMaxDb = 12.0f;
constexpr float kOnsetDb = 1.0f; // a peak this far above its average starts to count as a hit
constexpr float kCompKneeDb = 6.0f;
constexpr float kDriveMaxDb = 18.0f;
constexpr float kClipStart = 2.5f;
constexpr float kClipRange = 1.5f;

/** Straight lines between the values at 0, 25, 50, 75 and 100 %. */
float interpolateCurve(const std::array<float, 5>& points, float x) noexcept
{
    if (x >= 100.0f)
        return points[4];
    const float position = x / 25.0f;
    const int index = std::clamp(static_cast<int>(position), 0, 3);
    const float fraction = position - static_cast<float>(index);
    return points[static_cast<size_t>(index)]
           + (points[static_cast<size_t>(index) + 1] - points[static_cast<size_t>(index)]) * fraction;
}

/** The ratio of two levels below which 20 log10(ratio) surely lies under kOnsetDb. */
float ratioSurelyBelowOnset() noexcept
{
    return static_cast<float>(std::pow(10.0, (double(kOnsetDb) - engine_math::kSureSideMarginDb) / 20.0));
}

/** Soft knee 6 dB wide around the threshold. */
float compressorKnee(float x) noexcept
{
    if (x <= -3.0f)
        return 0.0f;
    if (x < 3.0f)
        return (x + 3.0f) * (x + 3.0f) / 12.0f;
    return x;
}

float outputClip(float x) noexcept { return engine_math::tanhSoftClip(x, kClipStart, kClipRange); }
} // namespace

//==============================================================================
float DrumBusEngine::crunchCurve(float x) noexcept
{
    static constexpr std::array<float, 5> kPoints { 0.0f, 0.150617f, 0.241975f, 0.326543f, 0.411111f };
    return x <= 0.0f ? 0.0f : interpolateCurve(kPoints, x);
}

float DrumBusEngine::transientsCurve(float x) noexcept
{
    static constexpr std::array<float, 5> kPoints { 0.0f, 0.054321f, 0.101235f, 0.155556f, 0.203704f };
    return x <= 0.0f ? x / 100.0f : interpolateCurve(kPoints, x);
}

float DrumBusEngine::compressCurve(float x) noexcept
{
    static constexpr std::array<float, 5> kPoints { 0.0f, 0.0f, 0.291975f, 0.911111f, 1.0f };
    return x <= 0.0f ? 0.0f : interpolateCurve(kPoints, x);
}


// The per-sample steps are defined inline, so they fold into the sample loop whatever the build
// says about interposing default-visibility functions.

//==============================================================================
void DrumBusEngine::LowPass::design(double frequencyHz, double q, double rate) noexcept
{
    const double f = std::min(frequencyHz, 0.45 * rate);
    const double w = 2.0 * std::numbers::pi * f / rate;
    const double alpha = std::sin(w) / (2.0 * q);
    const double cosW = std::cos(w);
    const double gain0 = (1.0 - cosW) / 2.0 / (1.0 + alpha);
    b0 = static_cast<float>(gain0);
    b1 = static_cast<float>(2.0 * gain0);
    b2 = static_cast<float>(gain0);
    a1 = static_cast<float>(-2.0 * cosW / (1.0 + alpha));
    a2 = static_cast<float>((1.0 - alpha) / (1.0 + alpha));
}

inline float DrumBusEngine::LowPass::process(float x) noexcept { return processFlushingBelow(x, state, kFilterFloor); }

//==============================================================================
void DrumBusEngine::prepare(const Params& p, double newSampleRate) noexcept
{
    setParameters(p);
    sampleRate = static_cast<float>(newSampleRate);
    fastPeakCoeff = decayCoefficient(kPeakReleaseSeconds, sampleRate);
    slowPeakCoeff = decayCoefficient(kSlowPeakSeconds, sampleRate);
    transientGainCoeff = decayCoefficient(kTransientGainSeconds, sampleRate);
    splitCoeff = std::exp(-kSplitRadiansTimesRate / sampleRate);
    highEnvelopeCoeff = decayCoefficient(kHighEnvelopeSeconds, sampleRate);
    lowFastCoeff = decayCoefficient(kPeakReleaseSeconds, sampleRate);
    lowSlowCoeff = decayCoefficient(kSlowPeakSeconds, sampleRate);
    meanSquareCoeff = decayCoefficient(kMeanSquareSeconds, sampleRate);
    compAttackCoeff = decayCoefficient(kCompAttackSeconds, sampleRate);
    compReleaseCoeff = decayCoefficient(kCompReleaseSeconds, sampleRate);
    boomSideFilter.design(kBoomSideHz, kButterworthQ, sampleRate);
    onsetRatio = ratioSurelyBelowOnset();
    const float smoothingCoeff = decayCoefficient(kSmoothingSeconds, sampleRate);
    for (auto& smoother : smoothers)
        smoother.coefficient = smoothingCoeff;
    reset();
}

void DrumBusEngine::setParameters(const Params& p) noexcept
{
    smoothers[kDrive].setTarget(std::clamp(p.drive, 0.0f, 1.0f));
    smoothers[kCrunch].setTarget(std::clamp(p.crunch, 0.0f, 1.0f));
    smoothers[kBoom].setTarget(std::clamp(p.boom, 0.0f, 1.0f));
    smoothers[kBoomFreq].setTarget(std::clamp(p.boomFreqHz, 30.0f, 150.0f));
    smoothers[kBoomDecay].setTarget(std::clamp(p.boomDecay, 0.0f, 1.0f));
    smoothers[kTransients].setTarget(std::clamp(p.transients, -1.0f, 1.0f));
    smoothers[kDamp].setTarget(std::clamp(p.dampHz, 1000.0f, 20000.0f));
    smoothers[kCompress].setTarget(std::clamp(p.compress, 0.0f, 1.0f));
    smoothers[kWidth].setTarget(std::clamp(p.width, 0.0f, 2.0f));
}

void DrumBusEngine::reset() noexcept
{
    fastPeak = slowPeak = 0.0f;
    lowFast = lowSlow = 0.0f;
    splitLowL = splitLowR = 0.0f;
    highEnvelope = 0.0f;
    boomSideFilter.clear();
    resY1 = resY2 = 0.0f;
    dampFilterL.clear();
    dampFilterR.clear();
    transientGainDb = 0.0f;
    meanSquare = 0.0f;
    compGainDb = 0.0f;
    meterDb = 0.0f;
    updateCounter = 0;
    for (auto& smoother : smoothers)
        smoother.snap();
    updateResonatorAndDamp();
}

void DrumBusEngine::updateResonatorAndDamp() noexcept
{
    lastBoomFreqHz = smoothers[kBoomFreq].current;
    lastBoomDecay = smoothers[kBoomDecay].current;
    lastDampHz = smoothers[kDamp].current;

    // The tone's time constant runs from 40 ms at decay 0 through 200 ms to 1 s at decay 1.
    const double rate = sampleRate;
    const double j = std::exp(-1.0 / (std::pow(25.0, double(lastBoomDecay)) * 0.04 * rate));
    const double omega = 2.0 * std::numbers::pi * double(lastBoomFreqHz) / rate;
    sinOmega = static_cast<float>(std::sin(omega));
    resA1 = static_cast<float>(-2.0 * j * std::cos(omega));
    resA2 = static_cast<float>(j * j);

    dampMix = std::clamp((20000.0f - lastDampHz) / 3000.0f, 0.0f, 1.0f);
    if (dampMix > 0.0f)
    {
        dampFilterL.design(lastDampHz, kButterworthQ, rate);
        dampFilterR.design(lastDampHz, kButterworthQ, rate);
    }
}

/** Updates the peak follower and returns the transient gain in dB. */
inline float DrumBusEngine::processTransients(float inL, float inR) noexcept
{
    const float transients = smoothers[kTransients].current;
    const float p = std::max(std::fabs(inL), std::fabs(inR));
    fastPeak = std::max(fastPeak * fastPeakCoeff, p);
    slowPeak = fastPeak + (slowPeak - fastPeak) * slowPeakCoeff;
    fastPeak = flushedBelow(fastPeak, kEnvelopeFloor);
    slowPeak = flushedBelow(slowPeak, kEnvelopeFloor);
    const float ratio = (fastPeak + 1e-12f) / (slowPeak + 1e-12f);
    // Under the onset the shape is tanh(0) = 0, and with transients at 0 any finite shape gives
    // t = 0 of the same sign: only a peak rising past the onset that counts takes the logarithm.
    const bool shapeCounts = ! (ratio < onsetRatio) && (transients != 0.0f || std::isnan(ratio));
    const float shape
        = shapeCounts ? std::tanh(std::max(20.0f * std::log10(ratio) - kOnsetDb, 0.0f) * 0.25f) : 0.0f;
    const float t = shape * kTransientMaxDb * transients;
    transientGainDb = t + (transientGainDb - t) * transientGainCoeff;
    if (t == 0.0f && std::fabs(transientGainDb) < kGainDbFloor)
        transientGainDb = 0.0f;
    return transientGainDb;
}

/** Runs the low-hit detector and the resonator; returns the resonator output. */
inline float DrumBusEngine::processBoom(float inL, float inR) noexcept
{
    const float m = 0.5f * (inL + inR);
    const float y = boomSideFilter.process(m);
    float f = std::max(lowFast * lowFastCoeff, std::fabs(y));
    lowSlow = f + (lowSlow - f) * lowSlowCoeff;
    f = flushedBelow(f, kEnvelopeFloor);
    lowSlow = flushedBelow(lowSlow, kEnvelopeFloor);
    // Only a low level that rises well above its own recent average excites the tone. Under the
    // onset the weight is 0, and a level that does not rise has nothing to weigh: both give an
    // excitation of exactly 0 without the logarithm (a NaN weight still takes the long way).
    const float ratio = (f + 1e-12f) / (lowSlow + 1e-12f);
    const float rise = f - lowFast;
    float excitation = 0.0f;
    if (ratio < onsetRatio || (rise <= 0.0f && ! std::isnan(ratio)))
        excitation = std::max(rise, 0.0f) * 0.0f;
    else
    {
        const float w = std::clamp((20.0f * std::log10(ratio) - kOnsetDb) * 0.2f, 0.0f, 1.0f);
        excitation = std::max(rise, 0.0f) * w;
    }
    lowFast = f;
    const float r = excitation * sinOmega - resA1 * resY1 - resA2 * resY2;
    resY2 = resY1;
    resY1 = flushedBelow(r, kFilterFloor);
    return r;
}

/** Updates the mean square and the gain computer; returns the gain in dB with make-up. */
inline float DrumBusEngine::compressorGainDb(float L, float R) noexcept
{
    const float compress = smoothers[kCompress].current;
    const float ms = 0.5f * (L * L + R * R);
    meanSquare = flushedBelow(ms + (meanSquare - ms) * meanSquareCoeff, kMeanSquareFloor);

    if (compress > 0.0f)
    {
        if (! exactlyEqual(compress, compressFactorsFor))
            updateCompressorFactors(compress);
        const float power = meanSquare + 1e-30f;
        // Surely below the knee the curve gives 0 without the logarithm.
        const float knee = belowKnee.power(power, compThresholdDb, kCompKneeDb)
                               ? 0.0f
                               : compressorKnee(10.0f * std::log10(power) - compThresholdDb);
        const float target = knee * compSlope;
        const float k = compGainDb > target ? compAttackCoeff : compReleaseCoeff;
        compGainDb = target + (compGainDb - target) * k;
        return compGainDb + compMakeupDb;
    }

    if (compGainDb == 0.0f)
        return 0.0f;
    compGainDb = flushedBelow(compGainDb * smoothers[kCompress].coefficient, kGainDbFloor);
    return compGainDb;
}

void DrumBusEngine::updateCompressorFactors(float compress) noexcept
{
    compressFactorsFor = compress;
    compThresholdDb = -10.0f - 20.0f * compress;
    compSlope = 1.0f / (1.0f + 3.0f * compress) - 1.0f; // ratio 1 + 3 * compress
    // Half the reduction a steady -18 dB signal would get comes back as make-up.
    compMakeupDb = -0.5f * compressorKnee(-18.0f - compThresholdDb) * compSlope;
}

/** Targets only change between calls, so smoothers that have arrived stay put for the whole call. */
bool DrumBusEngine::smoothersHaveArrived() const noexcept
{
    return std::all_of(smoothers.begin(), smoothers.end(),
                       [](const FloatParamSmoother& s) { return exactlyEqual(s.current, s.target); });
}

void DrumBusEngine::process(float* left, float* right, int numSamples) noexcept
{
    for (int start = 0; start < numSamples; start += kChunk)
        processChunk(left + start, right + start, std::min(kChunk, numSamples - start));
}

/** The output gathers in locals and is written back at the end: a store through the buffers could
    alias any member, and the compiler would reload the engine's whole state after each one. */
void DrumBusEngine::processChunk(float* left, float* right, int numSamples) noexcept
{
    std::array<float, kChunk> outL;
    std::array<float, kChunk> outR;
    const bool gliding = ! smoothersHaveArrived();
    for (int i = 0; i < numSamples; ++i)
    {
        const float inL = left[i];
        const float inR = right[i];
        float L = inL;
        float R = inR;

        if (gliding)
            for (auto& smoother : smoothers)
                smoother.nextRelative();
        const float drive = smoothers[kDrive].current;
        const float crunch = smoothers[kCrunch].current;
        const float boom = smoothers[kBoom].current;

        if (++updateCounter >= kUpdateInterval)
        {
            updateCounter = 0;
            if (! exactlyEqual(smoothers[kBoomFreq].current, lastBoomFreqHz)
                || ! exactlyEqual(smoothers[kBoomDecay].current, lastBoomDecay)
                || ! exactlyEqual(smoothers[kDamp].current, lastDampHz))
                updateResonatorAndDamp();
        }

        const float transientDb = processTransients(inL, inR);
        if (transientDb != 0.0f)
        {
            const float gain = dbToGainPow(transientDb);
            L *= gain;
            R *= gain;
        }

        if (drive > 0.0f)
        {
            if (! exactlyEqual(drive, driveFactorsFor))
            {
                driveFactorsFor = drive;
                driveGain = dbToGainPow(kDriveMaxDb * drive);
                driveMakeup = std::pow(driveGain, -0.6f);
                driveMix = std::min(4.0f * drive, 1.0f);
            }
            L = L + (std::tanh(driveGain * L) * driveMakeup - L) * driveMix;
            R = R + (std::tanh(driveGain * R) * driveMakeup - R) * driveMix;
        }

        splitLowL = flushedBelow(L + (splitLowL - L) * splitCoeff, kFilterFloor);
        splitLowR = flushedBelow(R + (splitLowR - R) * splitCoeff, kFilterFloor);
        const float hiL = L - splitLowL;
        const float hiR = R - splitLowR;
        highEnvelope = flushedBelow(std::max({ highEnvelope * highEnvelopeCoeff, std::fabs(hiL), std::fabs(hiR) }),
                                    kEnvelopeFloor);
        if (crunch > 0.0f)
        {
            // The high band is normalised by its own envelope so the depth does not depend on level.
            if (! exactlyEqual(crunch, crunchFactorsFor))
            {
                crunchFactorsFor = crunch;
                crunchQ = 9.0f * crunch + 1.0f;
                crunchTanhQ = std::tanh(crunchQ);
            }
            const float e = highEnvelope + 1e-9f;
            L = L + (std::tanh(crunchQ * hiL / e) * e / crunchTanhQ - hiL) * crunch;
            R = R + (std::tanh(crunchQ * hiR / e) * e / crunchTanhQ - hiR) * crunch;
        }

        const float r = processBoom(inL, inR);
        if (boom > 0.0f)
        {
            L += 1.5f * boom * r;
            R += 1.5f * boom * r;
        }

        const float gainDb = compressorGainDb(L, R);
        if (gainDb != 0.0f)
        {
            const float gain = dbToGainPow(gainDb);
            L *= gain;
            R *= gain;
        }
        meterDb = gainDb + transientGainDb;

        if (dampMix > 0.0f)
        {
            L = L + (dampFilterL.process(L) - L) * dampMix;
            R = R + (dampFilterR.process(R) - R) * dampMix;
        }

        applyWidth(L, R, smoothers[kWidth].current);

        outL[static_cast<size_t>(i)] = outputClip(L);
        outR[static_cast<size_t>(i)] = outputClip(R);
    }
    std::copy_n(outL.begin(), numSamples, left);
    std::copy_n(outR.begin(), numSamples, right);
}
} // namespace brm
