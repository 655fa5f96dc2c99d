/*
 * Holds the settings, the filter and limiter state and the host parameter table of a stereo
 * clipper that works in place. Host values become a ClipperParams record through makeParams, and
 * setParameters hands that record to the engine. Values that follow from the smoothed knee and
 * ceiling are stored beside the smoothers, so the shaping code does not derive them for each
 * oversampled sample. Everything that remembers past signal inside the shaper sits in Oversampler,
 * which lets a crossfade keep the old sound running by copying one object.
 */
#pragma once

#include "dsp/HalfBandOversampler.h"
#include "dsp/Primitives.h"
#include "engines/EngineId.h"
#include "engines/ParamTable.h"

#include <array>

namespace brm
{
// The values are the indices into kShapeChoices, so both must keep the same order. fold must stay
// last, because it is the upper bound when a shape is clamped.
enum class ClipperShape : int
{
    hard,
    soft,
    smooth,
    analog,
    fold,
};

enum class ClipperAutoGain : int
{
    off,
    on,
};

// Fields may lie outside their ranges: the engine clamps drive to 0..24 dB, ceiling to -24..0 dB,
// knee to 0..1 and width to 0..2 when it sets the smoother targets.
struct ClipperParams
{
    float driveDb = 0.0f;
    float ceilingDb = 0.0f;
    ClipperShape shape = ClipperShape::soft;
    float knee = 0.5f;
    int oversampling = 1; // factor 1, 2 or 4
    ClipperAutoGain autoGain = ClipperAutoGain::off;
    float width = 1.0f;
};

/** Waveshaping clipper with optional 2x / 4x polyphase oversampling, a ceiling limiter and
    drive-compensating auto gain. Shape and factor changes crossfade over 10 ms. */
class ClipperEngine
{
public:
    using Params = ClipperParams;
    static constexpr EngineId kEngineId = EngineId::clipper;
    static constexpr bool kHasOwnLookahead = false;

    // Stage A converts between 1x and 2x, right next to the audio band, so it has the narrower
    // transition and more coefficients. Stage B converts between 2x and 4x, where the wider gap
    // allows a shorter filter.
    static constexpr int kHalfBandACount = 8;
    static constexpr double kHalfBandATransition = 0.05;
    static constexpr int kHalfBandBCount = 3;
    static constexpr double kHalfBandBTransition = 0.27;

    using HalfBandA = std::array<float, kHalfBandACount>;
    using HalfBandB = std::array<float, kHalfBandBCount>;

    /** The record for values in kParamTable order and the global width in percent. */
    static Params makeParams(const float* values, float widthPercent) noexcept
    {
        return engine_params::recordFromValues(kParamTable, values, widthPercent);
    }

    void prepare(const Params& p, double sampleRate) noexcept;
    void setParameters(const Params& p) noexcept;
    void reset() noexcept;
    void process(float* left, float* right, int numSamples) noexcept;
    float meterValueDb() const noexcept { return reportedGainDb; }

    // In samples, 10 ms at the prepared rate: 480 at 48 kHz.
    int getFadeLength() const noexcept { return fadeLength; }
    const HalfBandA& getHalfBandA() const noexcept { return halfBandA; }
    const HalfBandB& getHalfBandB() const noexcept { return halfBandB; }

    /** The smoothed gain reduction of the shaper in dB (0 or below). */
    float reportedGainDb = 0.0f;

    /** Oversampling factor 1, 2 or 4 for the choice index, clamped. */
    static int oversamplingFactorForChoice(float choice) noexcept;

    // clang-format off
    static constexpr const char* kShapeChoices[] { "Hard", "Soft", "Smooth", "Analog", "Fold" };
    static constexpr const char* kOversampleChoices[] { "1x", "2x", "4x" };
    static constexpr const char* kAutoGainChoices[] { "Off", "On" };
    /** The engine's host parameters in creation order, each bound to its record field. */
    static constexpr std::array<ParamRow<Params>, 6> kParamTable = [] {
        using namespace engine_params;
        return std::array<ParamRow<Params>, 6> { {
            bind<&ClipperParams::driveDb, &engine_params::unchanged>(lin("cpDrive", "Clipper Drive", 0, 24, 0, "dB", TextStyle::oneDecimal, "DRIVE")),
            bind<&ClipperParams::ceilingDb, &engine_params::unchanged>(lin("cpCeiling", "Clipper Ceiling", -24, 0, 0, "dB", TextStyle::oneDecimal, "CEILING")),
            bind<&ClipperParams::shape, &engine_params::choice<ClipperShape>>(choice("cpShape", "Clipper Shape", kShapeChoices, 1, "SHAPE")),
            bind<&ClipperParams::knee, &engine_params::percent>(lin("cpKnee", "Clipper Knee", 0, 100, 50, "%", TextStyle::integer, "KNEE")),
            bind<&ClipperParams::oversampling, &ClipperEngine::oversamplingFactorForChoice>(choice("cpOversample", "Clipper Oversample", kOversampleChoices, 0, "OVERSAMPLE")),
            bind<&ClipperParams::autoGain, &engine_params::choice<ClipperAutoGain>>(choice("cpAutoGain", "Clipper Auto Gain", kAutoGainChoices, 0, "AUTO GAIN")),
        } };
    }();
    // clang-format on
    static_assert(engine_params::idsAreUnique(kParamTable));

private:
    // Previous input and output of a one-pole high-pass, used by the analog shape only.
    struct DcBlocker
    {
        float x1 = 0.0f;
        float y1 = 0.0f;
    };

    // State for one channel of one path; the coefficients live in the engine and are shared.
    // Factor 2 uses the A filters alone, factor 4 uses both pairs and factor 1 neither.
    struct ChannelFilters
    {
        HalfBandUpsampler<kHalfBandACount> upA;
        HalfBandUpsampler<kHalfBandBCount> upB;
        HalfBandDownsampler<kHalfBandBCount> downB;
        HalfBandDownsampler<kHalfBandACount> downA;
        DcBlocker dcBlocker;
    };

    struct Oversampler
    {
        ClipperShape shape = ClipperShape::hard;
        int factor = 1;
        std::array<ChannelFilters, 2> channels {};

        // Replaces both channels with fresh ones and leaves shape and factor alone.
        void clearStates() noexcept { channels = {}; }
    };

    void updateSmootherTargets() noexcept;
    // Must run after each change of kneeAmount.current, since the shapes read only the derived
    // values.
    void updateKneeValues() noexcept;
    // Advances the filter states, so it must run exactly once per sample for each channel of a
    // running path.
    float runPath(Oversampler& path, ChannelFilters& filters, float s) noexcept;
    float shapeSample(float x, ClipperShape shape, DcBlocker& dcBlocker, float dcCoefficient) noexcept;
    float analogCurve(float v) const noexcept;
    float foldCurve(float v) const noexcept;
    float dcBlockCoefficientFor(int factor) const noexcept;
    void applyLimiter(float& outL, float& outR) noexcept;
    void updateMeter(int numSamples) noexcept;

    // Kept as given, with clamping done where the values are used.
    Params params {};
    float sampleRate = 48000.0f;
    float smoothCoef = 0.0f;

    FloatParamSmoother driveGain;
    FloatParamSmoother ceilingGain;
    FloatParamSmoother autoGainFactor;
    FloatParamSmoother kneeAmount;
    FloatParamSmoother widthSmoother;
    // Must stay the reciprocal of ceilingGain.current, or the shaper would scale in and out by
    // different amounts. The ceiling never targets less than -24 dB, so the division is by a
    // positive number.
    float inverseCeiling = 1.0f;

    float kneeStart = 1.0f;
    float kneeLength = 0.0f;
    float kneeCubic = 0.0f;
    float foldRound = 0.0f;

    HalfBandA halfBandA {};
    HalfBandB halfBandB {};
    std::array<float, 3> dcBlockCoef {}; // for the factors 1, 2, 4

    Oversampler activePath;
    Oversampler fadingPath;
    int fadeLength = 1;
    // Counts up to fadeLength during a crossfade; at fadeLength only activePath runs.
    int fadePosition = 1;

    // Linear gain of 1 or less, shared by both channels.
    float limiterGain = 1.0f;
    float limiterRelease = 0.0f;
    int limiterHold = 0;
    int limiterHoldSamples = 0;

    // Both peaks restart at 0 in each process call and feed updateMeter at its end.
    float blockInputPeak = 0.0f;
    float blockOutputPeak = 0.0f;
    float meterReleaseSamples = 1.0f;
};
} // namespace brm
