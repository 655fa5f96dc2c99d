/*
 * Declares a stereo compressor that works on its left and right buffers in place, together with
 * the table that ties its controls to the host. Host values enter through makeParams, where table
 * rows convert them into a Params record, and that record is what prepare and setParameters take.
 * Filter, detector and gain reduction state stays in the instance between process calls, so one
 * instance serves one stereo stream.
 */
#pragma once

#include "dsp/Primitives.h"
#include "engines/CompressorStages.h"
#include "engines/EngineId.h"
#include "engines/ParamTable.h"
#include "engines/RepeatCache.h"

#include <array>
#include <cmath>

namespace brm
{
// Optical-style compressor: peak reduction drives a peak detector into a fixed 0 dB threshold
// with a 6 dB knee; the reduction is the larger of a fast stage and half of a slow stage whose
// release stretches from 0.5 s to 5 s with how long and how hard it has been compressing.
enum class OptoSustainMode : int
{
    // engine_params::choice casts the host value straight to this enum, so the order must match
    // kModeChoices: 1.0 selects "Limit" in the list and becomes limit here.
    compress,
    limit,
};

// Holds converted values, not panel positions: an emphasis control at 25 is stored as 0.25. The
// width field has no table row; recordFromValues writes it by name from the global percentage, so
// 100 becomes 1.0.
struct OptoSustainParams
{
    float reduction = 0.267284f; // 0..1
    float makeupGainDb = 0.0f;
    OptoSustainMode mode = OptoSustainMode::compress;
    float emphasis = 0.25f;
    float colour = 0.38f;
    float width = 1.0f;
};

class OptoSustainEngine
{
public:
    using Params = OptoSustainParams;
    static constexpr EngineId kEngineId = EngineId::optoSustain;
    static constexpr bool kHasOwnLookahead = false;


    OptoSustainEngine() noexcept { prepare(Params {}, 48000.0); }

    /** The record for values in kParamTable order and the global width in percent. */
    static Params makeParams(const float* values, float widthPercent) noexcept
    {
        // Reads values by position, so the array needs one entry per table row, already within
        // that row's range.
        return engine_params::recordFromValues(kParamTable, values, widthPercent);
    }

    /** Panel calibrations (0..100 controls), piecewise linear, ends held. */
    static float reductionForControl(float control) noexcept;
    // Used as a converter in kParamTable, where bind requires the return type to equal the field's
    // type exactly.
    static float makeupDbForControl(float control) noexcept;

    /** Soft-knee gain computer: gain change in dB (<= 0) for a level `levelDb` over 0 dB. */
    static float gainComputerDb(float levelDb, float slope, float kneeDb) noexcept;

    void prepare(const Params& p, double sampleRate) noexcept;
    void setParameters(const Params& p) noexcept;
    void reset() noexcept;
    void process(float* left, float* right, int numSamples) noexcept;
    float meterValueDb() const noexcept { return reportedGainDb; }

    // clang-format off
    static constexpr const char* kModeChoices[] { "Compress", "Limit" };
    /** The engine's host parameters in creation order, each bound to its record field. */
    static constexpr std::array<ParamRow<Params>, 5> kParamTable = [] {
        using namespace engine_params;
        // The lambda gives the using-directive a scope, as a class body cannot hold one. Moving a
        // row changes which entry of makeParams' values it reads, while reordering the record's
        // fields changes nothing.
        return std::array<ParamRow<Params>, 5> { {
            bind<&OptoSustainParams::reduction, &OptoSustainEngine::reductionForControl>(lin("opReduction", "Opto Sustain Peak Reduction", 0, 100, 30, "%", TextStyle::integer, "PEAK REDUCTION")),
            bind<&OptoSustainParams::makeupGainDb, &OptoSustainEngine::makeupDbForControl>(lin("opGain", "Opto Sustain Gain", 0, 100, 30, "", TextStyle::integer, "GAIN")),
            bind<&OptoSustainParams::mode, &engine_params::choice<OptoSustainMode>>(choice("opMode", "Opto Sustain Mode", kModeChoices, 0, "MODE")),
            bind<&OptoSustainParams::emphasis, &engine_params::percent>(lin("opEmphasis", "Opto Sustain HF Emphasis", 0, 100, 25, "%", TextStyle::integer, "EMPHASIS")),
            bind<&OptoSustainParams::colour, &engine_params::percent>(lin("opColour", "Opto Sustain Colour", 0, 100, 38, "%", TextStyle::integer, "COLOUR")),
        } };
    }();
    // clang-format on
    static_assert(engine_params::idsAreUnique(kParamTable));

private:
    void processGliding(float* left, float* right, int numSamples) noexcept;
    float emphasise(float x, float& lowpass, float amount) const noexcept;
    float drivenGainDb(float r, float s, float W) noexcept;
    // The stage state comes in by reference and the method is const, so a caller can advance a
    // local copy as well as the member.
    void runFastStage(float& fastDb, float targetDb) const noexcept;
    template <typename ReleaseCoefficient>
    void runSlowStage(float& slowDb, float targetDb, ReleaseCoefficient&& releaseCoefficient) const noexcept;
    static float slowReleaseMs(float memoryNow) noexcept;
    void runMemory(float& memoryNow, float targetDb) const noexcept;
    void processSettled(float* left, float* right, int numSamples) noexcept;

    // A Run has room for 32 values, so indices into one must stay below that.
    static constexpr int kBlockSamples = 32;
    using Run = std::array<float, kBlockSamples>;
    // Only declared here; as nested classes their definitions can still reach the engine's private
    // members.
    class PeakPass;
    class MemoryPass;
    class StagePass;
    class ColourPass;
    void processSettledRun(float* left, float* right, int n) noexcept;
    void targetReductions(const Run& envelopes, int begin, int end, Run& targetsDb) noexcept;
    void slowReleaseExponents(const Run& releaseMs, int begin, int end, Run& exponents) const noexcept;
    void applyGains(float* left, float* right, const Run& reductionsDb, int begin, int end) noexcept;
    static void colourQuotients(const float* left, const float* right, int begin, int end, Run& quotientsLeft,
                                Run& quotientsRight) noexcept;
    static float colourQuotient(float x) noexcept;
    float colourWithQuotient(float x, float q, float& mean, float amount) const noexcept;
    float colourSample(float x, float& mean, float amount) const noexcept;
    float appliedReductionDb() const noexcept;

    Params params {};
    float sampleRate = 48000.0f;

    FloatParamSmoother reductionSmoother;
    FloatParamSmoother makeupSmoother;
    FloatParamSmoother emphasisSmoother;
    FloatParamSmoother colourSmoother;
    FloatParamSmoother widthSmoother;
    FloatParamSmoother slopeSmoother;
    FloatParamSmoother kneeSmoother;

    float emphasisLowpassLeft = 0.0f;
    float emphasisLowpassRight = 0.0f;
    float emphasisCoef = 0.0f;

    engine_math::PeakHoldDetector peakDetector;

    // One reduction state serves both channels, unlike the separate left and right lowpass and
    // mean values.
    float fastGrDb = 0.0f;
    float slowGrDb = 0.0f;
    float memory = 0.0f;

    float fastAttack = 0.0f;
    float fastRelease = 0.0f;
    float slowAttack = 0.0f;
    float memoryRise = 0.0f;
    float memoryFall = 0.0f;

    float colourMeanLeft = 0.0f;
    float colourMeanRight = 0.0f;
    float colourCoef = 0.0f;
    // Compares only the argument, so it must serve a single conversion: a second one called with
    // the same argument would get the first one's result. Call forget() when anything else the
    // conversion reads changes.
    engine_math::RepeatCache gainCache;
    engine_math::BelowKnee belowKnee;

    float reportedGainDb = 0.0f;
};
} // namespace brm
