#pragma once

#include "dsp/Primitives.h"
#include "engines/EngineId.h"
#include "engines/ParamTable.h"
#include "engines/RepeatCache.h"

#include <array>

namespace brm
{
// Feedback FET compressor with the hardware's panel tapers: the detector listens to the
// previous output sample against a fixed -24 dB threshold with a 4 dB knee, the release slows
// with the depth of reduction, and input gain above unity drives an asymmetric saturation.
enum class FetFeedbackRatio : int
{
    ratio4,
    ratio8,
    ratio12,
    ratio20,
};

struct FetFeedbackParams
{
    float inputKnob = 30.0f;  // 0..48
    float outputKnob = 13.0f; // 0..24
    float attackKnob = 1.6f;  // 1..7
    float releaseKnob = 1.8f; // 1..7
    FetFeedbackRatio ratioIndex = FetFeedbackRatio::ratio4;
    float width = 1.0f;
};

class FetFeedbackEngine
{
public:
    using Params = FetFeedbackParams;
    static constexpr EngineId kEngineId = EngineId::fetFeedback;
    static constexpr bool kHasOwnLookahead = false;

    static constexpr float kMaxReductionDb = 30.0f;

    FetFeedbackEngine() noexcept { prepare(Params {}, 48000.0); }

    /** The record for values in kParamTable order and the global width in percent. */
    static Params makeParams(const float* values, float widthPercent) noexcept
    {
        return engine_params::recordFromValues(kParamTable, values, widthPercent);
    }

    /** Panel tapers: knob position to gain in dB along the measured seventeen-point curves. */
    static float inputDbForKnob(float inputKnob) noexcept;
    static float outputDbForKnob(float outputKnob) noexcept;
    /** The ratio for a choice, held to 4:1..20:1. */
    static float ratioForIndex(FetFeedbackRatio ratio) noexcept;
    /** 550 ms at knob 1 down to about 25 ms at knob 7. */
    static float releaseMsForKnob(float releaseKnob) noexcept;
    /** Per-sample attack step; higher ratios cap the fastest attack at 0.8 / ratio. */
    static float attackCoefficientFor(float attackKnob, float ratio, double sampleRate) noexcept;
    /** Reduction in dB (>= 0) wanted for a detected level `overDb` above -24 dB, 4 dB knee. */
    static float wantedReductionDb(float overDb, float ratio) noexcept;

    void prepare(const Params& p, double sampleRate) noexcept;
    void setParameters(const Params& p) noexcept;
    void reset() noexcept;
    void process(float* left, float* right, int numSamples) noexcept;
    float meterValueDb() const noexcept { return meterDb; }

    // clang-format off
    static constexpr const char* kRatioChoices[] { "4:1", "8:1", "12:1", "20:1" };
    /** The engine's host parameters in creation order, each bound to its record field. */
    static constexpr std::array<ParamRow<Params>, 5> kParamTable = [] {
        using namespace engine_params;
        return std::array<ParamRow<Params>, 5> { {
            bind<&FetFeedbackParams::inputKnob, &engine_params::unchanged>(lin("fbInput", "FET Feedback Input", 0, 48, 30, "", TextStyle::oneDecimal, "INPUT")),
            bind<&FetFeedbackParams::attackKnob, &engine_params::unchanged>(lin("fbAttack", "FET Feedback Attack", 1, 7, 1.6f, "", TextStyle::oneDecimal, "ATTACK")),
            bind<&FetFeedbackParams::releaseKnob, &engine_params::unchanged>(lin("fbRelease", "FET Feedback Release", 1, 7, 1.8f, "", TextStyle::oneDecimal, "RELEASE")),
            bind<&FetFeedbackParams::ratioIndex, &engine_params::choice<FetFeedbackRatio>>(choice("fbRatio", "FET Feedback Ratio", kRatioChoices, 0, "RATIO")),
            bind<&FetFeedbackParams::outputKnob, &engine_params::unchanged>(lin("fbOutput", "FET Feedback Output", 0, 24, 13, "", TextStyle::oneDecimal, "OUTPUT")),
        } };
    }();
    // clang-format on
    static_assert(engine_params::idsAreUnique(kParamTable));

private:
    void updateSettings() noexcept;
    template <bool Gliding>
    void processSamples(float* left, float* right, int numSamples) noexcept;
    float releaseStep() noexcept;
    float wantedReductionForDetector() noexcept;
    void followWantedReduction(float t) noexcept;
    static float saturate(float y) noexcept;

    Params params {};
    double sampleRate = 48000.0;

    FloatParamSmoother inputGain;
    FloatParamSmoother outputGain;
    FloatParamSmoother widthNow;

    float ratio = 4.0f;
    float attackCoeff = 0.2f;
    float releaseMs = 550.0f;

    float detectorLevel = 0.0f;
    float grDb = 0.0f;
    float meterDb = 0.0f;

    // The reduction rests at 0 between hits and the input gain once its glide ends.
    engine_math::RepeatCache releaseStepCache; // forgotten when the release or the sample rate changes
    engine_math::RepeatCache gainCache;
    engine_math::RepeatCache saturationCache;
};
} // namespace brm
