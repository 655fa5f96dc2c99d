#pragma once

#include "dsp/Primitives.h"
#include "engines/EngineId.h"
#include "engines/ParamTable.h"
#include "engines/RepeatCache.h"

#include <array>

namespace brm
{
// Upward compressor for tails: below the threshold the gain rises by a fraction of the distance
// to it, up to a maximum gain, faded out near the noise floor and kept under threshold + 3 dB.
struct SustainerParams
{
    float amount = 0.0f; // 0..1
    float thresholdDb = -30.0f;
    float attackMs = 20.0f;
    float releaseMs = 300.0f;
    float maxGainDb = 12.0f;
    float floorDb = -60.0f;
    float width = 1.0f;
};

class SustainerEngine
{
public:
    using Params = SustainerParams;
    static constexpr EngineId kEngineId = EngineId::sustainer;
    static constexpr bool kHasOwnLookahead = true;

    /** The record for values in kParamTable order and the global width in percent. */
    static Params makeParams(const float* values, float widthPercent) noexcept
    {
        return engine_params::recordFromValues(kParamTable, values, widthPercent);
    }

    void prepare(const Params& p, double sampleRate) noexcept;
    void setParameters(const Params& p) noexcept;
    void reset() noexcept;
    void process(float* left, float* right, int numSamples) noexcept;
    float meterValueDb() const noexcept { return meterDb; }

    /** The boost in dB wanted at a level, before the peak ceiling (depth dp, threshold th,
        max gain mg and noise floor fl as the smoothers give them). */
    static float wantedBoostDb(float levelDb, float dp, float th, float mg, float fl) noexcept;

    LookaheadDelay lookahead;

    // clang-format off
    /** The engine's host parameters in creation order, each bound to its record field. */
    static constexpr std::array<ParamRow<Params>, 6> kParamTable = [] {
        using namespace engine_params;
        return std::array<ParamRow<Params>, 6> { {
            bind<&SustainerParams::amount, &engine_params::percent>(lin("suAmount", "Sustainer Amount", 0, 100, 0, "%", TextStyle::integer, "AMOUNT")),
            bind<&SustainerParams::thresholdDb, &engine_params::unchanged>(lin("suThreshold", "Sustainer Threshold", -60, 0, -30, "dB", TextStyle::oneDecimal, "THRESHOLD")),
            bind<&SustainerParams::attackMs, &engine_params::unchanged>(log("suAttack", "Sustainer Attack", 1, 200, 20, "ms", TextStyle::time, "ATTACK")),
            bind<&SustainerParams::releaseMs, &engine_params::unchanged>(log("suRelease", "Sustainer Release", 20, 3000, 300, "ms", TextStyle::time, "RELEASE")),
            bind<&SustainerParams::maxGainDb, &engine_params::unchanged>(lin("suMaxGain", "Sustainer Max Gain", 0, 30, 12, "dB", TextStyle::oneDecimal, "MAX GAIN")),
            bind<&SustainerParams::floorDb, &engine_params::unchanged>(lin("suFloor", "Sustainer Noise Floor", -90, -30, -60, "dB", TextStyle::oneDecimal, "NOISE FLOOR")),
        } };
    }();
    // clang-format on
    static_assert(engine_params::idsAreUnique(kParamTable));

private:
    static constexpr int kChunk = 64;

    float processSample(float& l, float& r) noexcept;
    bool smoothersHaveArrived() const noexcept;
    float processSettledChunk(float* left, float* right, int n) noexcept;
    void passWithoutGain(float* left, float* right, int n) noexcept;
    float gainForLevel(float levelDb, float fastPeakNow, float dp, float th, float mg, float fl) noexcept;
    void detectLevel(float p) noexcept;
    float computeGain() noexcept;
    void setTargetsAndCoefficients() noexcept;

    Params params {};
    float sampleRate = 0.0f;
    FloatParamSmoother depth;
    FloatParamSmoother threshold;
    FloatParamSmoother maxGain;
    FloatParamSmoother floor;
    FloatParamSmoother widthNow;
    float attackCoeff = 0.0f;
    float releaseCoeff = 0.0f;
    float peakDecayCoeff = 0.0f;
    float windowPeak = 0.0f;
    float lastWindowPeak = 0.0f;
    float level = 0.0f;
    float fastPeak = 0.0f;
    float meterDb = 0.0f;
    int windowCounter = 0;
    int windowLength = 1;

    engine_math::RepeatCache ceilingCache; // the threshold changes only while its smoother glides
};
} // namespace brm
