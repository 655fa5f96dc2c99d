#include "engines/ClassicEngine.h"
#include "engines/EngineMath.h"

namespace brm
{
namespace
{
using engine_math::moveTowardAndSnap;
using engine_math::safetyClamp;
using engine_math::smoothstep;

constexpr double kSmoothingSeconds = 0.02;
constexpr float kMinLengthMs = 5.0f;
constexpr float kMaxLengthMs = 5000.0f;

constexpr float kSustainBoostScale = 1.3f;
constexpr float kSustainCutScale = 1.7f;
constexpr float kAttackScale = 1.5f;
constexpr float kSustainLimitDb = 12.0f;
constexpr float kAttackLimitDb = 7.5f;
constexpr float kGateFloorDb = -90.0f; // sustain boost starts fading in here
constexpr float kGateSpanDb = 20.0f;   // ... and is complete 20 dB higher
constexpr float kGainSnapDb = 1e-6f;

constexpr float kFullClipThresholdDb = -18.0f;

} // namespace


ClassicEngine::ClassicEngine() noexcept { prepare(params, sampleRate); }

void ClassicEngine::prepare(const Params& p, double newSampleRate) noexcept
{
    setParameters(p);
    sampleRate = newSampleRate;
    for (auto* smoother : { &attackSmoother, &sustainSmoother, &clipSmoother, &widthSmoother })
    {
        smoother->setTimeSeconds(kSmoothingSeconds, sampleRate);
        smoother->snap();
    }
    updateDetectorCoefficients();
    reset();
}

void ClassicEngine::setParameters(const Params& p) noexcept
{
    const bool timingChanged = p.speed != params.speed || ! exactlyEqual(p.lengthMs, params.lengthMs);
    params = p;
    attackSmoother.setTarget(p.attack);
    sustainSmoother.setTarget(p.sustain);
    clipSmoother.setTarget(p.clip);
    widthSmoother.setTarget(p.width);
    if (timingChanged)
        updateDetectorCoefficients();
}

void ClassicEngine::reset() noexcept
{
    hilbert.reset();
    lookahead.clear();
    detector.reset();
    gainDb = 0.0f;
    reportedGainDb = 0.0f;
}

void ClassicEngine::updateDetectorCoefficients() noexcept
{
    const float lengthMs = std::clamp(params.lengthMs, kMinLengthMs, kMaxLengthMs);
    coefficients = makeTransientCoefficients(TransientTimes::forSpeed(params.speed), 1.0, lengthMs, sampleRate);
}

// The per-sample steps are defined inline, so they fold into the sample loop whatever the build
// says about interposing default-visibility functions.

// A boost fades in as the body rises from -90 to -70 dB so noise floors are not lifted;
// a cut always applies.
inline float ClassicEngine::sustainContributionDb(float s, float sustainDb, float bodyDb) const noexcept
{
    if (s > 0.0f)
    {
        const float u = std::clamp((bodyDb - kGateFloorDb) / kGateSpanDb, 0.0f, 1.0f);
        return smoothstep(u) * (s * kSustainBoostScale * sustainDb);
    }
    return s * kSustainCutScale * sustainDb;
}

inline void ClassicEngine::advanceGain(float totalDb) noexcept
{
    moveTowardAndSnap(gainDb, totalDb, coefficients.gainGlide, kGainSnapDb);
}

// Bends everything above the threshold toward full scale without reaching it.
inline float ClassicEngine::clipSample(float y, float threshold, float room) noexcept
{
    const float magnitude = std::fabs(y);
    if (magnitude <= threshold)
        return y;
    if (room <= 0.0f)
        return std::copysign(1.0f, y);
    const float d = (magnitude - threshold) / room;
    return std::copysign(threshold + room * d / (d + 1.0f), y);
}

// In passes over short blocks: the quadrature filters, the level conversion, the detector with its
// gain glide, the dB-to-gain conversion and the output. Only the detector and the glide depend on
// the previous sample, so the conversions between them run as vector loops; every value is
// computed by the same operations as one sample at a time.
void ClassicEngine::process(float* left, float* right, int numSamples) noexcept
{
    for (int start = 0; start < numSamples; start += kBlockSamples)
        processBlock(left + start, right + start, std::min(kBlockSamples, numSamples - start));

    reportedGainDb = gainDb;
    hilbert.flushDenormals();
}

void ClassicEngine::processBlock(float* left, float* right, int n) noexcept
{
    std::array<float, kBlockSamples> levelDb;
    std::array<float, kBlockSamples> gain;
    std::array<float, kBlockSamples> clip;
    std::array<float, kBlockSamples> width;

    std::array<float, kBlockSamples> xL, xR;
    guard.addTo(left, right, xL.data(), xR.data(), n);
    std::array<StereoHilbertPair::Output, kBlockSamples> quadrature;
    hilbert.processBlock(xL.data(), xR.data(), quadrature.data(), n);
    for (int i = 0; i < n; ++i)
        levelDb[size_t(i)] = StereoHilbertPair::power(quadrature[size_t(i)], 1e-30f);
    powerToDbFloored(levelDb.data(), levelDb.data(), n);

    // Settled smoothers give their value for the whole block.
    const bool settled = smoothersSettled();
    bool gainStaysZero = true;
    for (int i = 0; i < n; ++i)
    {
        float a, s;
        if (settled)
        {
            a = static_cast<float>(attackSmoother.current);
            s = static_cast<float>(sustainSmoother.current);
        }
        else
        {
            a = static_cast<float>(attackSmoother.next());
            s = static_cast<float>(sustainSmoother.next());
            clip[size_t(i)] = static_cast<float>(clipSmoother.next());
            width[size_t(i)] = static_cast<float>(widthSmoother.next());
        }

        const auto [transientDb, sustainDb, bodyDb] = detector.process(levelDb[size_t(i)], coefficients);
        const float sustainGain = sustainContributionDb(s, sustainDb, bodyDb);
        const float attackGain = a * kAttackScale * transientDb;
        const float total = softLimitDb(sustainGain, kSustainLimitDb) + softLimitDb(attackGain, kAttackLimitDb);
        advanceGain(total);
        gain[size_t(i)] = gainDb;
        gainStaysZero = gainStaysZero && gainDb == 0.0f;
    }

    if (settled)
    {
        const auto k = static_cast<float>(clipSmoother.current);
        const auto w = static_cast<float>(widthSmoother.current);
        // A gain of 0 dB is exactly 1 (2^0 by the polynomial), width 1 and no clip leave the
        // delayed input itself, which the safety clamp passes.
        if (gainStaysZero && w == 1.0f && ! (k > 0.0f))
        {
            passDelayed(left, right, n);
            return;
        }
        std::fill_n(clip.begin(), n, k);
        std::fill_n(width.begin(), n, w);
    }
    fastDbToGainBlock(gain.data(), gain.data(), n);

    for (int i = 0; i < n; ++i)
    {
        float dL = left[i];
        float dR = right[i];
        lookahead.process(dL, dR);

        float yL = dL * gain[size_t(i)];
        float yR = dR * gain[size_t(i)];
        applyWidth(yL, yR, width[size_t(i)]);

        const float k = clip[size_t(i)];
        if (k > 0.0f)
        {
            const float threshold = fastDbToGain(kFullClipThresholdDb * std::min(k, 1.0f));
            const float room = 1.0f - threshold;
            yL = clipSample(yL, threshold, room);
            yR = clipSample(yR, threshold, room);
        }

        left[i] = safetyClamp(yL, dL);
        right[i] = safetyClamp(yR, dR);
    }
}

bool ClassicEngine::smoothersSettled() const noexcept
{
    for (const auto* smoother : { &attackSmoother, &sustainSmoother, &clipSmoother, &widthSmoother })
        if (! exactlyEqual(smoother->current, smoother->target))
            return false;
    return true;
}

void ClassicEngine::passDelayed(float* left, float* right, int n) noexcept
{
    if (lookahead.getDelay() == 0)
        return;
    for (int i = 0; i < n; ++i)
        lookahead.process(left[i], right[i]);
}
} // namespace brm
