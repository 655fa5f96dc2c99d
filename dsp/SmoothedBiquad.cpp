/*
 * Designs second-order filter sections in double precision and runs a cascade of them whose
 * parameters glide in steps. Setters only store targets; a glide step on every sixteenth sample of
 * channel 0 moves the current values and redesigns when they, the type or the sample rate differ
 * from the last design. A step that leaves its inputs bit for bit as they were records them, and
 * while they still match, processStereo() takes a shorter path with the same output. prepare()
 * must run before processing, since it derives the glide coefficient and first design from the
 * sample rate.
 */
#include "dsp/SmoothedBiquad.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace brm
{
namespace
{
constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kMinFreqHz = 20.0;
// Staying below half the sample rate keeps sin(w), and so alpha, above zero.
constexpr double kMaxFreqFactor = 0.499; // of the sample rate
constexpr double kMinQ = 0.05;
constexpr double kMaxQ = 20.0;
constexpr double kSilentGainDb = -100.0;
constexpr double kFallbackSampleRate = 44100.0;
constexpr float kMinGlideMs = 0.1f;
constexpr float kMaxGlideMs = 500.0f;

// Unlike ==, this lets a NaN match the same NaN and tells -0 from +0.
bool sameBits(float a, float b) noexcept { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }
bool sameBits(double a, double b) noexcept
{
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

/** Every sample normal, as SmoothedBiquad::isNormal tells it. Written without an early exit, so
    the compiler can check four at a time. */
bool allNormal(const float* samples, int numSamples) noexcept
{
    std::uint32_t notNormal = 0;
    for (int i = 0; i < numSamples; ++i)
    {
        const std::uint32_t exponent = (std::bit_cast<std::uint32_t>(samples[i]) >> 23) & 0xffu;
        // Subtracting first lets one comparison catch both ends: exponent 0 wraps to 0xffffffff
        // and 255 becomes 0xfe, while 1.0f, with exponent 127, gives 126 and passes.
        notNormal |= static_cast<std::uint32_t>(exponent - 1u >= 0xfeu);
    }
    return notNormal == 0;
}

struct RawCoefficients
{
    double b0, b1, b2, a0, a1, a2;
};

// The gain at the centre is (alpha * A) / (alpha / A) = A * A, the full gain factor. Replacing A
// by 1 / A swaps numerator and denominator, so a cut exactly undoes an equal boost.
RawCoefficients bell(double A, double cs, double alpha) noexcept
{
    // With a zero gain factor alpha / A has no value; the limit of an ever deeper cut is silence.
    if (A == 0.0)
        return { 0.0, 0.0, 0.0, 1.0, 0.0, 0.0 };
    return { 1.0 + alpha * A, -2.0 * cs, 1.0 - alpha * A, 1.0 + alpha / A, -2.0 * cs, 1.0 - alpha / A };
}

// For A above zero the gain is 1 at 0 Hz and A * A at half the sample rate.
RawCoefficients highShelf(double A, double cs, double alpha) noexcept
{
    const double S = 2.0 * std::sqrt(A) * alpha;
    return { A * ((A + 1.0) + (A - 1.0) * cs + S), -2.0 * A * ((A - 1.0) + (A + 1.0) * cs),
             A * ((A + 1.0) + (A - 1.0) * cs - S), (A + 1.0) - (A - 1.0) * cs + S,
             2.0 * ((A - 1.0) - (A + 1.0) * cs),   (A + 1.0) - (A - 1.0) * cs - S };
}

// The high shelf with the sign of its cosine terms turned: A * A at 0 Hz, 1 at half the sample
// rate.
RawCoefficients lowShelf(double A, double cs, double alpha) noexcept
{
    const double S = 2.0 * std::sqrt(A) * alpha;
    return { A * ((A + 1.0) - (A - 1.0) * cs + S), 2.0 * A * ((A - 1.0) - (A + 1.0) * cs),
             A * ((A + 1.0) - (A - 1.0) * cs - S), (A + 1.0) + (A - 1.0) * cs + S,
             -2.0 * ((A - 1.0) + (A + 1.0) * cs),  (A + 1.0) + (A - 1.0) * cs - S };
}
} // namespace

BiquadCoefficients designBiquad(int type, double freqHz, double gainDb, double q, double sampleRate) noexcept
{
    double f = freqHz;
    if (f < kMinFreqHz)
        f = kMinFreqHz;
    // Applied after the floor, so the ceiling wins if a very low sample rate puts it under 20 Hz.
    if (f > kMaxFreqFactor * sampleRate)
        f = kMaxFreqFactor * sampleRate;

    const double G = gainDb > kSilentGainDb ? std::pow(10.0, gainDb / 20.0) : 0.0;
    // The bell and shelves apply A twice, hence the root: +6 dB gives G = 1.995 and A = 1.413.
    const double A = std::sqrt(G);

    const double Q = std::clamp(q, kMinQ, kMaxQ);
    const double w = kTwoPi * f / sampleRate;
    const double cs = std::cos(w);
    const double sn = std::sin(w);
    const double alpha = sn / (2.0 * Q);

    RawCoefficients raw { 1.0, 0.0, 0.0, 1.0, 0.0, 0.0 };
    switch (type)
    {
        case BiquadType::kBell:
        case BiquadType::kPeak:
            raw = bell(A, cs, alpha);
            break;
        case BiquadType::kHighShelf:
            raw = highShelf(A, cs, alpha);
            break;
        case BiquadType::kLowShelf:
            raw = lowShelf(A, cs, alpha);
            break;
        case BiquadType::kGain:
            raw = { G, 0.0, 0.0, 1.0, 0.0, 0.0 };
            break;
        case BiquadType::kLowPass:
            raw = { (1.0 - cs) / 2.0, 1.0 - cs, (1.0 - cs) / 2.0, 1.0 + alpha, -2.0 * cs, 1.0 - alpha };
            break;
        case BiquadType::kHighPass:
            raw = { (1.0 + cs) / 2.0, -(1.0 + cs), (1.0 + cs) / 2.0, 1.0 + alpha, -2.0 * cs, 1.0 - alpha };
            break;
        case BiquadType::kBandPass:
            raw = { alpha, 0.0, -alpha, 1.0 + alpha, -2.0 * cs, 1.0 - alpha };
            break;
        default:
            break;
    }

    // Dividing by a0 lets the recursion assume a leading denominator coefficient of 1.
    return { raw.b0 / raw.a0, raw.b1 / raw.a0, raw.b2 / raw.a0, raw.a1 / raw.a0, raw.a2 / raw.a0 };
}

std::complex<double> biquadResponse(const BiquadCoefficients& c, double frequencyHz, double sampleRate) noexcept
{
    const double phi = kTwoPi * frequencyHz / sampleRate;
    const std::complex<double> z1 = std::polar(1.0, -phi); // z^-1
    const std::complex<double> z2 = z1 * z1;
    // At 0 Hz both powers of z are 1, so this is the sum of the b terms over 1 + a1 + a2; for the
    // low-pass that is (2 - 2 cs) / (2 - 2 cs) = 1.
    return (c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 + c.a1 * z1 + c.a2 * z2);
}

void SmoothedBiquad::prepare(double newSampleRate, int newNumChannels) noexcept
{
    // Set first, because computeGlideCoef() and design() below both read it. The comparison also
    // sends NaN to the fallback.
    sampleRate = newSampleRate > 0.0 ? newSampleRate : kFallbackSampleRate;
    numChannels = std::clamp(newNumChannels, 1, kMaxChannels);
    reset();
    freqHz = targetFreqHz;
    gainDb = targetGainDb;
    gainOffsetDb = targetGainOffsetDb;
    q = targetQ;
    computeGlideCoef();
    design();
    updateCounter = 0;
}

void SmoothedBiquad::setGlideTime(float ms) noexcept
{
    // The coefficient is part of the recorded glide inputs, so a changed one ends the settled
    // state until another step confirms it.
    glideMs = std::clamp(ms, kMinGlideMs, kMaxGlideMs);
    computeGlideCoef();
}

void SmoothedBiquad::setNumStages(int stages) noexcept
{
    const int clamped = std::clamp(stages, 1, kMaxStages);
    // Going from 1 stage to 3 clears stages 1 and 2 and leaves the running stage 0 alone. Lowering
    // the count clears nothing; leftovers are zeroed when the stage comes back.
    for (int stage = numStages; stage < clamped; ++stage)
    {
        states[size_t(stage)].fill({});
    }
    numStages = clamped;
}

void SmoothedBiquad::snapToTargets() noexcept
{
    freqHz = targetFreqHz;
    gainDb = targetGainDb;
    gainOffsetDb = targetGainOffsetDb;
    q = targetQ;
    design();
}

void SmoothedBiquad::reset() noexcept
{
    for (auto& stage : states)
        stage.fill({});
}

void SmoothedBiquad::design() noexcept
{
    // Recorded together with the coefficients, so designIsCurrent() can tell when they are out of
    // date.
    designed = { type, sampleRate, freqHz, gainDb, gainOffsetDb, q };
    const auto c = designBiquad(type, freqHz, double(gainDb) + double(gainOffsetDb), q, sampleRate);
    b0 = static_cast<float>(c.b0);
    b1 = static_cast<float>(c.b1);
    b2 = static_cast<float>(c.b2);
    a1 = static_cast<float>(c.a1);
    a2 = static_cast<float>(c.a2);
}

void SmoothedBiquad::glideStep() noexcept
{
    const GlideInputs before = currentGlideInputs();
    // The frequency glides in the log domain; the floor of 1 Hz keeps the logarithm defined.
    const float logFreq = std::log(std::max(1.0f, freqHz));
    const float logTarget = std::log(std::max(1.0f, targetFreqHz));
    // Equal steps in the logarithm are equal ratios: from 1000 Hz towards 4000 Hz, a coefficient
    // of 0.5 gives 2000 Hz, not 2500.
    freqHz = std::exp(logFreq + (logTarget - logFreq) * glideCoef);
    gainDb += (targetGainDb - gainDb) * glideCoef;
    gainOffsetDb += (targetGainOffsetDb - gainOffsetDb) * glideCoef;
    q += (targetQ - q) * glideCoef;
    // This is also where a new type takes effect, since setType() does not redesign.
    if (! designIsCurrent())
        design();
    const GlideInputs after = currentGlideInputs();
    // Rest is found by comparing bits, not by reaching the targets: rounding can stall a value
    // just short of its target, or nudge the frequency through log and exp.
    if (after.sameBitsAs(before))
    {
        settledKnown = true;
        settledAt = after;
    }
}

SmoothedBiquad::GlideInputs SmoothedBiquad::currentGlideInputs() const noexcept
{
    return { type,         sampleRate,   glideCoef,          freqHz, gainDb, gainOffsetDb, q,
             targetFreqHz, targetGainDb, targetGainOffsetDb, targetQ };
}

bool SmoothedBiquad::GlideInputs::sameBitsAs(const GlideInputs& o) const noexcept
{
    return type == o.type && sameBits(sampleRate, o.sampleRate) && sameBits(glideCoef, o.glideCoef)
           && sameBits(freqHz, o.freqHz) && sameBits(gainDb, o.gainDb) && sameBits(gainOffsetDb, o.gainOffsetDb)
           && sameBits(q, o.q) && sameBits(targetFreqHz, o.targetFreqHz) && sameBits(targetGainDb, o.targetGainDb)
           && sameBits(targetGainOffsetDb, o.targetGainOffsetDb) && sameBits(targetQ, o.targetQ);
}

// The design is checked separately because design() may have run on other values that were put
// back since.
bool SmoothedBiquad::glideIsSettled() const noexcept
{
    // A glide step is a function of these inputs alone: one that changed nothing will change
    // nothing again until one of them moves.
    return settledKnown && designIsCurrent() && currentGlideInputs().sameBitsAs(settledAt);
}

bool SmoothedBiquad::hasIdentityCoefficients() const noexcept
{
    // A total gain of 0 dB gets here for bell and shelves: A = 1 makes numerator and denominator
    // equal, so their quotients agree to the bit.
    return sameBits(b0, 1.0f) && sameBits(b1, a1) && sameBits(b2, a2);
}

void SmoothedBiquad::processStereo(float* left, float* right, int numSamples) noexcept
{
    // The settled path does not check channel numbers, so it needs both channels active; with one
    // channel, processSample() returns the right side unchanged.
    if (numChannels == kMaxChannels && glideIsSettled())
    {
        processStereoSettled(left, right, numSamples);
        return;
    }
    for (int i = 0; i < numSamples; ++i)
    {
        // Left goes first because channel 0 advances the glide, and right must use the same new
        // coefficients.
        left[i] = processSample(left[i], 0);
        right[i] = processSample(right[i], 1);
    }
}

void SmoothedBiquad::processStereoSettled(float* left, float* right, int numSamples) noexcept
{
    // The glide steps this block would take are no-ops; only their rhythm is kept.
    if (passesBlockUnchanged(left, right, numSamples))
    {
        settleAfterPass(numSamples);
        return;
    }
    // With the counter at 10, a block of 100 samples leaves 110 % 16 = 14, as counting one by one
    // would.
    skipSettledGlide(numSamples);
    const bool identity = hasIdentityCoefficients();
    for (int i = 0; i < numSamples; ++i)
    {
        left[i] = processSettledSample(left[i], 0, identity);
        right[i] = processSettledSample(right[i], 1, identity);
    }
}

bool SmoothedBiquad::passesBlockUnchanged(const float* left, const float* right, int numSamples) const noexcept
{
    // The few states are checked before the whole block is scanned.
    return restsAsIdentity() && blockIsAllNormal(left, right, numSamples);
}

bool SmoothedBiquad::restsAsIdentity() const noexcept
{
    if (! hasIdentityCoefficients())
        return false;
    for (int stage = 0; stage < numStages; ++stage)
        for (const State& state : states[size_t(stage)])
            if (state.s1 != 0.0f || state.s2 != 0.0f)
                return false;
    return true;
}

bool SmoothedBiquad::blockIsAllNormal(const float* left, const float* right, int numSamples) noexcept
{
    return allNormal(left, numSamples) && allNormal(right, numSamples);
}

void SmoothedBiquad::settleAfterPass(int numSamples) noexcept
{
    skipSettledGlide(numSamples);
    // A state of -0 passes as zero, but running a sample would leave +0, so the states are
    // rewritten. An empty block runs nothing and must leave them.
    if (numSamples > 0)
        for (int stage = 0; stage < numStages; ++stage)
            states[size_t(stage)].fill({});
}

bool SmoothedBiquad::designIsCurrent() const noexcept
{
    return designed == DesignInputs { type, sampleRate, freqHz, gainDb, gainOffsetDb, q };
}

void SmoothedBiquad::computeGlideCoef() noexcept
{
    const double intervalSeconds = double(kGlideIntervalSamples) / sampleRate;
    // At 48 kHz and 15 ms a step covers 0.333 ms and closes 1 - exp(-0.0222), about 2.2 %, of the
    // remaining distance.
    glideCoef = static_cast<float>(1.0 - std::exp(-intervalSeconds / (double(glideMs) * 0.001)));
}
} // namespace brm
