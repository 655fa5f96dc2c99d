#pragma once

#include "dsp/Primitives.h"
#include "engines/CompressorStages.h"
#include "engines/EngineId.h"
#include "engines/ParamTable.h"

#include <array>

namespace brm
{
// Very fast stereo-linked peak compressor: the input control drives the signal into a fixed
// threshold, attack and release run on 1..7 panel scales, four ratios plus "All" choose slope,
// knee and threshold together, and a colour stage adds even and odd harmonics after the gain.
enum class FetSnapRatio : int
{
    ratio4,
    ratio8,
    ratio12,
    ratio20,
    all,
};

struct FetSnapParams
{
    // The table's defaults through the panel calibrations (inputGainDbForControl and so on).
    float inputGainDb = 11.2889004f;
    float attackMs = 0.345496476f;
    float releaseMs = 1795.38501f;
    FetSnapRatio ratioIndex = FetSnapRatio::ratio4;
    float outputGainDb = -4.73998022f;
    float colour = 0.71f;
    float width = 1.0f;
};

class FetSnapEngine
{
public:
    using Params = FetSnapParams;
    static constexpr EngineId kEngineId = EngineId::fetSnap;
    static constexpr bool kHasOwnLookahead = false;

    /** One row of the ratio settings: the compression curve and how "All" bends the rest. */
    struct RatioSetting
    {
        float slope;
        float kneeDb;
        float thresholdDb;
        float colourBoost;
        float attackTimeFactor;
        float releaseTimeFactor;
    };
    /** The row for a ratio, held to 4:1..All. */
    static const RatioSetting& ratioSetting(FetSnapRatio ratio) noexcept;

    /** The state a new engine starts in, before the host hands it the parameter tree's record. */
    static constexpr Params kConstructionRecord { 11.29f, 0.39f, 1800.0f, FetSnapRatio::ratio4, -4.74f, 0.71f, 1.0f };

    FetSnapEngine() noexcept { prepare(kConstructionRecord, 48000.0); }

    /** The record for values in kParamTable order and the global width in percent. */
    static Params makeParams(const float* values, float widthPercent) noexcept
    {
        return engine_params::recordFromValues(kParamTable, values, widthPercent);
    }

    /** Panel calibrations: control value to dB or ms, piecewise linear, ends held. */
    static float inputGainDbForControl(float control) noexcept;
    static float outputGainDbForControl(float control) noexcept;
    static float attackMsForControl(float control) noexcept;
    static float releaseMsForControl(float control) noexcept;

    /** Soft-knee gain computer: gain change in dB (<= 0) for a level `overDb` above threshold. */
    static float gainComputerDb(float overDb, float slope, float kneeDb) noexcept;

    void prepare(const Params& p, double sampleRate) noexcept;
    void setParameters(const Params& p) noexcept;
    void reset() noexcept;
    void process(float* left, float* right, int numSamples) noexcept;
    float meterValueDb() const noexcept { return reportedGainDb; }

    // clang-format off
    static constexpr const char* kRatioChoices[] { "4:1", "8:1", "12:1", "20:1", "All" };
    /** The engine's host parameters in creation order, each bound to its record field. */
    static constexpr std::array<ParamRow<Params>, 6> kParamTable = [] {
        using namespace engine_params;
        return std::array<ParamRow<Params>, 6> { {
            bind<&FetSnapParams::inputGainDb, &FetSnapEngine::inputGainDbForControl>(lin("feInput", "FET Snap Input", -48, 0, -30, "", TextStyle::oneDecimal, "INPUT")),
            bind<&FetSnapParams::attackMs, &FetSnapEngine::attackMsForControl>(lin("feAttack", "FET Snap Attack", 1, 7, 3, "", TextStyle::oneDecimal, "ATTACK")),
            bind<&FetSnapParams::releaseMs, &FetSnapEngine::releaseMsForControl>(lin("feRelease", "FET Snap Release", 1, 7, 4, "", TextStyle::oneDecimal, "RELEASE")),
            bind<&FetSnapParams::ratioIndex, &engine_params::choice<FetSnapRatio>>(choice("feRatio", "FET Snap Ratio", kRatioChoices, 0, "RATIO")),
            bind<&FetSnapParams::outputGainDb, &FetSnapEngine::outputGainDbForControl>(lin("feMakeup", "FET Snap Output", -48, 0, -18, "", TextStyle::oneDecimal, "OUTPUT")),
            bind<&FetSnapParams::colour, &engine_params::percent>(lin("feColour", "FET Snap Colour", 0, 100, 71, "%", TextStyle::integer, "COLOUR")),
        } };
    }();
    // clang-format on
    static_assert(engine_params::idsAreUnique(kParamTable));

private:
    /** The longest run the settled path takes at once: the processor's chunk. */
    static constexpr int kRunLength = 32;

    void processGliding(float* left, float* right, int numSamples) noexcept;
    void processSettledRun(float* left, float* right, int n) noexcept;
    void applyInputGain(float* left, float* right, int n) const noexcept;
    void followPeaks(const float* left, const float* right, float* gainDb, int n) noexcept;
    void colourRun(float* left, float* right, float amount, int n) noexcept;
    void applyOutputStage(float* left, float* right, int n) const noexcept;
    float targetGainDb(float peak, float threshold, float slope, float knee) noexcept;
    float colourSample(float x, float& meanSquare, float amount) const noexcept;

    Params params {};
    float sampleRate = 48000.0f;

    FloatParamSmoother inputGainSmoother;
    FloatParamSmoother outputGainSmoother;
    FloatParamSmoother colourSmoother;
    FloatParamSmoother widthSmoother;
    FloatParamSmoother thresholdSmoother;
    FloatParamSmoother slopeSmoother;
    FloatParamSmoother kneeSmoother;

    float colourBoost = 1.0f;
    float attackCoef = 0.0f;
    float releaseCoef = 0.0f;

    float grDb = 0.0f;
    float reportedGainDb = 0.0f;

    float colourMeanSquareLeft = 0.0f;
    float colourMeanSquareRight = 0.0f;
    float colourCoef = 0.0f;
    engine_math::BelowKnee belowKnee;
};
} // namespace brm
