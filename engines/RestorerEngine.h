#pragma once

#include "dsp/Primitives.h"
#include "engines/EngineId.h"
#include "engines/ParamTable.h"
#include "engines/RepeatCache.h"

#include <array>

namespace brm
{
// Upward expander: raises the gain by the amount a fast level exceeds a slow one, both
// floored at the threshold, softly limited to the range and held under a 2.0 output ceiling.
enum class RestorerDetector : int
{
    peak,
    rms,
};

struct RestorerParams
{
    float thresholdDb = -24.0f;
    float amount = 0.0f; // 0..1
    float attackMs = 2.0f;
    float releaseMs = 80.0f;
    float rangeDb = 9.0f;
    RestorerDetector detectorMode = RestorerDetector::peak;
    float width = 1.0f;
};

class RestorerEngine
{
public:
    using Params = RestorerParams;
    static constexpr EngineId kEngineId = EngineId::restorer;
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

    /** t below x - t = -3 dB, x above +3 dB, and a 6 dB quadratic knee in between. */
    static float softFloor(float x, float t) noexcept;

    /** Passes boosts below range - u, bends them toward the range over 2u (u = min(range, 3)). */
    static float softRangeLimit(float boostDb, float rangeDb) noexcept;

    /** What a chunk's elementwise boost steps read that holds for the whole chunk. */
    struct BoostSetting
    {
        float threshold;
        float amount;
        float range;
    };

    /** boosts[i]: the raw boost for levelsDb[i] over slowsDb[i] with amount and range above 0,
        exponents[i] the argument dbToGainExp hands to exp for it. True when any boost is above 0. */
    static bool boostsOverSlowLevels(const float* levelsDb, const float* slowsDb, const BoostSetting& setting,
                                     float* boosts, float* exponents, int n) noexcept;

    /** The delayed samples times gains[i] held under ceilings[i] and the output peak limit where
        boosts[i] is above 0, then the width. */
    static void applyLimitedGains(float* left, float* right, const float* boosts, const float* gains,
                                  const float* ceilings, float width, int n) noexcept;

    LookaheadDelay lookahead;

    // clang-format off
    static constexpr const char* kDetectorChoices[] { "Peak", "RMS" };
    /** The engine's host parameters in creation order, each bound to its record field. */
    static constexpr std::array<ParamRow<Params>, 6> kParamTable = [] {
        using namespace engine_params;
        return std::array<ParamRow<Params>, 6> { {
            bind<&RestorerParams::thresholdDb, &engine_params::unchanged>(lin("rsThreshold", "Restorer Threshold", -60, 0, -24, "dB", TextStyle::oneDecimal, "THRESHOLD")),
            bind<&RestorerParams::amount, &engine_params::percent>(lin("rsAmount", "Restorer Amount", 0, 100, 0, "%", TextStyle::integer, "AMOUNT")),
            bind<&RestorerParams::attackMs, &engine_params::unchanged>(log("rsAttack", "Restorer Attack", 0.1f, 50, 2, "ms", TextStyle::time, "ATTACK")),
            bind<&RestorerParams::releaseMs, &engine_params::unchanged>(log("rsRelease", "Restorer Release", 10, 1000, 80, "ms", TextStyle::time, "RELEASE")),
            bind<&RestorerParams::rangeDb, &engine_params::unchanged>(lin("rsRange", "Restorer Range", 0, 18, 9, "dB", TextStyle::oneDecimal, "RANGE")),
            bind<&RestorerParams::detectorMode, &engine_params::choice<RestorerDetector>>(choice("rsDetector", "Restorer Detector", kDetectorChoices, 0, "DETECTOR")),
        } };
    }();
    // clang-format on
    static_assert(engine_params::idsAreUnique(kParamTable));

private:
    static constexpr int kChunk = 64;

    void processSample(float& l, float& r) noexcept;
    void processSettledChunk(float* left, float* right, int n) noexcept;
    template <RestorerDetector Mode>
    void followDetectorOverChunk(const float* left, const float* right, int n, float* peaks,
                                 float* flooredEnvelopes) noexcept;
    void passWithoutBoost(float* left, float* right, int n) noexcept;
    bool controlsHaveArrived() const noexcept;
    void glideControls() noexcept;
    void updateMeanSquare(float l, float r) noexcept;
    void followEnvelope(float d) noexcept;
    void followSlowLevel(float levelDb) noexcept;
    float rawBoostDb(float levelDb) const noexcept;
    void followCeiling(float peak) noexcept;
    float applyBoost(float& l, float& r, float boost) noexcept;

    Params params {};
    float sampleRate = 0.0f;
    float smoothCoeff = 0.0f;
    float rmsCoeff = 0.0f;
    float attackCoeff = 0.0f;
    float releaseCoeff = 0.0f;
    float slowRiseCoeff = 0.0f;
    float slowFallCoeff = 0.0f;
    float threshold = 0.0f;
    float amountNow = 0.0f;
    float range = 0.0f;
    float widthNow = 1.0f;
    float envelope = 0.0f;
    float rms1 = 0.0f;
    float rms2 = 0.0f;
    float slowDb = -120.0f;
    float boostDb = 0.0f;
    float meterDb = 0.0f;
    float ceiling = 64.0f;
    float ceilingReleaseCoeff = 0.0f;
    int holdCounter = 0;
    int holdSamples = 0;
    int ceilingHoldCounter = 0;
    int ceilingHoldSamples = 0;

    engine_math::RepeatCache levelDbCache; // the envelope repeats all through a hold
    engine_math::RepeatCache boostGainCache;
};
} // namespace brm
