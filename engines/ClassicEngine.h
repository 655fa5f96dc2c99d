/*
 * Derives a gain in dB from the level of the stereo input and applies it to the samples in place.
 * The level is measured on the undelayed input while the gain lands on the output of lookahead, so
 * with a delay set the gain can move before a transient arrives. setParameters only retargets the
 * smoothers and, when speed or length changed, rebuilds the detector coefficients, so signal state
 * survives it. The constructor already prepares for 48 kHz; prepare must run again for another
 * sample rate, because smoothing times and coefficients depend on it.
 */
#pragma once

#include "dsp/Primitives.h"
#include "engines/EngineId.h"
#include "engines/ParamTable.h"

#include <array>

namespace brm
{
// Broadband transient shaper: attack and sustain boost or cut from a stereo-linked
// analytic-signal envelope, an optional soft clipper and width, with its own lookahead.
struct ClassicParams
{
    float attack = 0.0f;  // -1..1
    float sustain = 0.0f; // -1..1
    TransientSpeed speed = TransientSpeed::medium;
    // Clamped to 5..5000 ms where the coefficients are built, wider than the 20..2000 ms host
    // range.
    float lengthMs = 150.0f;
    // Scales a threshold of -18 dB: 0.5 gives -9 dB, about 0.355 of full scale, and 0 skips the
    // clipper.
    float clip = 0.0f; // 0..1
    float width = 1.0f;
};

class ClassicEngine
{
public:
    using Params = ClassicParams;
    static constexpr EngineId kEngineId = EngineId::classic;
    static constexpr bool kHasOwnLookahead = true;

    /** The record for values in kParamTable order and the global width in percent. */
    static Params makeParams(const float* values, float widthPercent) noexcept
    {
        return engine_params::recordFromValues(kParamTable, values, widthPercent);
    }

    ClassicEngine() noexcept;

    void prepare(const Params& p, double newSampleRate) noexcept;
    void setParameters(const Params& p) noexcept;
    void reset() noexcept;
    void process(float* left, float* right, int numSamples) noexcept;
    float meterValueDb() const noexcept { return reportedGainDb; }

    // prepare and reset clear this line but do not set its delay.
    LookaheadDelay lookahead;

    // clang-format off
    static constexpr const char* kSpeedChoices[] { "Sharp", "Medium", "Smooth" };
    /** The engine's host parameters in creation order, each bound to its record field. */
    static constexpr std::array<ParamRow<Params>, 5> kParamTable = [] {
        using namespace engine_params;
        return std::array<ParamRow<Params>, 5> { {
            bind<&ClassicParams::attack, &engine_params::percent>(lin("clAttack", "Classic Attack", -100, 100, 0, "%", TextStyle::signedInteger, "ATTACK")),
            bind<&ClassicParams::sustain, &engine_params::percent>(lin("clSustain", "Classic Sustain", -100, 100, 0, "%", TextStyle::signedInteger, "SUSTAIN")),
            bind<&ClassicParams::speed, &engine_params::choice<TransientSpeed>>(choice("clSpeed", "Classic Speed", kSpeedChoices, 1, "SPEED")),
            bind<&ClassicParams::lengthMs, &engine_params::unchanged>(log("clLength", "Classic Length", 20, 2000, 150, "ms", TextStyle::time, "LENGTH")),
            bind<&ClassicParams::clip, &engine_params::percent>(lin("clClip", "Classic Clip", 0, 100, 0, "%", TextStyle::integer, "CLIP")),
        } };
    }();
    // clang-format on
    static_assert(engine_params::idsAreUnique(kParamTable));

private:
    void updateDetectorCoefficients() noexcept;
    float sustainContributionDb(float sustain, float sustainDb, float bodyDb) const noexcept;
    void advanceGain(float totalDb) noexcept;
    static float clipSample(float y, float threshold, float room) noexcept;
    void processBlock(float* left, float* right, int numSamples) noexcept;
    // Needs exact equality on all four smoothers, since processBlock then reads their current
    // values without advancing them.
    bool smoothersSettled() const noexcept;
    // Keeps feeding a non-zero delay, so the line holds recent input when gain processing resumes.
    void passDelayed(float* left, float* right, int numSamples) noexcept;

    // Sizes the stack arrays in processBlock; process splits 100 samples into 32, 32, 32 and 4.
    static constexpr int kBlockSamples = 32;

    ClassicParams params {};
    double sampleRate = 48000.0;
    ParamSmoother attackSmoother, sustainSmoother, clipSmoother, widthSmoother;
    StereoHilbertPair hilbert;
    TransientDetector detector;
    TransientCoefficients coefficients;
    DenormalGuard guard;
    float gainDb = 0.0f;
    // Copied from gainDb once per process call, so it shows the gain after the last sample.
    float reportedGainDb = 0.0f;
};
} // namespace brm
