#pragma once

// Audio-EQ-cookbook second-order filter whose frequency, gain and Q glide toward their targets
// in 16-sample steps, so parameter moves are click-free.

#include "dsp/BiquadSection.h"
#include "dsp/FloatCompare.h"

#include <array>
#include <bit>
#include <complex>
#include <cstdint>

namespace brm
{
/** The `type` numbers of SmoothedBiquad; any other number gives a unity filter. */
namespace BiquadType
{
constexpr int kBell = 0;
constexpr int kHighShelf = 1;
constexpr int kLowShelf = 2;
constexpr int kPeak = 3; // a second name for the bell
constexpr int kGain = 4;
constexpr int kLowPass = 5;
constexpr int kHighPass = 6;
constexpr int kBandPass = 7;
} // namespace BiquadType

/** One section's coefficients, already divided by a0. */
struct BiquadCoefficients
{
    double b0 = 1.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
};

/** Cookbook design in double precision. The frequency is kept within 20 Hz .. 0.499 x sampleRate
    and Q within 0.05 .. 20; a gain of -100 dB or less gives a zero gain factor. */
BiquadCoefficients designBiquad(int type, double freqHz, double gainDb, double q, double sampleRate) noexcept;

/** Complex response of one section at frequencyHz (evaluated on the unit circle). */
std::complex<double> biquadResponse(const BiquadCoefficients& c, double frequencyHz, double sampleRate) noexcept;

class SmoothedBiquad : public BiquadSection
{
public:
    static constexpr int kMaxStages = 4;
    static constexpr int kMaxChannels = 2;
    static constexpr int kGlideIntervalSamples = 16;

    /** Sizes the states to numChannels (1..2) and zeroes them; starts at the targets, without glide.
        A sample rate of 0 or less is taken as 44100. */
    void prepare(double newSampleRate, int newNumChannels) noexcept;
    /** Glide time constant, clamped to 0.1 .. 500 ms. */
    void setGlideTime(float ms) noexcept;
    /** Cascade of 1..4 identical sections; sections that become active start from silence. */
    void setNumStages(int stages) noexcept;

    void setType(int newType) noexcept { type = newType; }
    void setTargetFrequency(float hz) noexcept { targetFreqHz = hz; }
    void setTargetGain(float db) noexcept { targetGainDb = db; }
    void setTargetGainOffset(float db) noexcept { targetGainOffsetDb = db; }
    void setTargetQ(float newQ) noexcept { targetQ = newQ; }

    /** Jumps to the targets and redesigns, ending any glide. */
    void snapToTargets() noexcept;
    /** Zeroes every section state. */
    void reset() noexcept;
    /** Recomputes the coefficients from the current values. */
    void design() noexcept;

    /** Filters one sample of a channel; calls for channel 0 also advance the glide. */
    float processSample(float x, int channel) noexcept
    {
        if (channel < 0 || channel >= numChannels)
            return x;
        if (channel == 0)
            advanceGlide();
        float y = x;
        for (int stage = 0; stage < numStages; ++stage)
            y = process(y, states[size_t(stage)][size_t(channel)]);
        return y;
    }

    /** A block of a stereo pair in place: per sample exactly what processSample does on channel 0,
        then channel 1. Once the glide has settled, its no-op steps are skipped, and a 0 dB
        section lets normal samples through untouched. */
    void processStereo(float* left, float* right, int numSamples) noexcept;

    /** True while glide steps change nothing: the current values rest where the targets hold them. */
    bool glideIsSettled() const noexcept;
    /** True when the coefficients make each section an exact identity (b0 1, b1 = a1, b2 = a2). */
    bool hasIdentityCoefficients() const noexcept;

    // The settled path in pieces, for a caller that runs several settled filters sample by sample.
    /** Advances the glide rhythm over samples whose glide steps would be no-ops. */
    void skipSettledGlide(int numSamples) noexcept
    {
        updateCounter = (updateCounter + numSamples) % kGlideIntervalSamples;
    }
    /** True when the block would come out unchanged: identity coefficients, every state zero and
        every sample normal. settleAfterPass() then gives the states what running it would. */
    bool passesBlockUnchanged(const float* left, const float* right, int numSamples) const noexcept;
    /** passesBlockUnchanged in its two halves, for a caller with several filters on one block:
        identity coefficients and every state zero, and no sample that is not normal. */
    bool restsAsIdentity() const noexcept;
    static bool blockIsAllNormal(const float* left, const float* right, int numSamples) noexcept;
    void settleAfterPass(int numSamples) noexcept;
    /** One sample of a channel, settled: processSample without the glide, with a normal sample
        through an identity section at rest taken as it is. */
    float processSettledSample(float x, int channel, bool identity) noexcept
    {
        for (int stage = 0; stage < numStages; ++stage)
        {
            State& state = states[size_t(stage)][size_t(channel)];
            if (identity && isNormal(x) && state.s1 == 0.0f && state.s2 == 0.0f)
                state = {}; // x + 0 = x; b1 x - a1 x + 0 = b2 x - a2 x = +0
            else
                x = process(x, state);
        }
        return x;
    }
    /** No zero, subnormal, infinity or NaN: the exponent bits are neither all 0 nor all 1. */
    static bool isNormal(float x) noexcept
    {
        const std::uint32_t exponent = (std::bit_cast<std::uint32_t>(x) >> 23) & 0xffu;
        return exponent - 1u < 0xfeu;
    }

    BiquadCoefficients coefficients() const noexcept { return { b0, b1, b2, a1, a2 }; }

    int type = BiquadType::kBell;
    double sampleRate = 44100.0;
    int numChannels = 2;

    float freqHz = 1000.0f;
    float gainDb = 0.0f;
    float gainOffsetDb = 0.0f;
    float q = 0.707f;
    float targetFreqHz = 1000.0f;
    float targetGainDb = 0.0f;
    float targetGainOffsetDb = 0.0f;
    float targetQ = 0.707f;

    float glideMs = 15.0f;
    float glideCoef = 0.2f;
    int updateCounter = 0;

    int numStages = 1;

private:
    void advanceGlide() noexcept
    {
        if (++updateCounter < kGlideIntervalSamples)
            return;
        updateCounter = 0;
        glideStep();
    }

    void glideStep() noexcept;
    void computeGlideCoef() noexcept;
    bool designIsCurrent() const noexcept;
    void processStereoSettled(float* left, float* right, int numSamples) noexcept;

    std::array<std::array<State, kMaxChannels>, kMaxStages> states {};

    // The values the coefficients were last designed from; a settled glide step skips the design.
    struct DesignInputs
    {
        int type;
        double sampleRate;
        float freqHz, gainDb, gainOffsetDb, q;
        bool operator==(const DesignInputs& other) const noexcept
        {
            return type == other.type && exactlyEqual(sampleRate, other.sampleRate)
                   && exactlyEqual(freqHz, other.freqHz) && exactlyEqual(gainDb, other.gainDb)
                   && exactlyEqual(gainOffsetDb, other.gainOffsetDb) && exactlyEqual(q, other.q);
        }
    };
    DesignInputs designed { BiquadType::kBell, 44100.0, 1000.0f, 0.0f, 0.0f, 0.707f };

    // Everything a glide step reads. A step that left the current values as they were marks them
    // settled: as long as none of this changes, every further step is the same no-op. Compared
    // bit for bit, so -0 and +0 count as different.
    struct GlideInputs
    {
        int type;
        double sampleRate;
        float glideCoef;
        float freqHz, gainDb, gainOffsetDb, q;
        float targetFreqHz, targetGainDb, targetGainOffsetDb, targetQ;
        bool sameBitsAs(const GlideInputs& other) const noexcept;
    };
    GlideInputs currentGlideInputs() const noexcept;
    bool settledKnown = false;
    GlideInputs settledAt {};
};
} // namespace brm
