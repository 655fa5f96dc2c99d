#pragma once

#include "dsp/Primitives.h"
#include "engines/EngineParams.h"

#include <array>

// Upward compressor for tails: below the threshold the gain rises by a fraction of the distance
// to it, up to a maximum gain, faded out near the noise floor and kept under threshold + 3 dB.
struct SustainerParams
{
    float amount = 0.0f;        // 0..1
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
    static constexpr bool kHasOwnLookahead = true;
    static constexpr std::array<const char*, 6> kParamIds { "suAmount", "suThreshold", "suAttack", "suRelease", "suMaxGain", "suFloor" };

    static Params makeParams(const float* values, float widthPercent) noexcept;

    void prepare(const Params& p, double sampleRate) noexcept;
    void setParameters(const Params& p) noexcept;
    void reset() noexcept;
    void process(float* left, float* right, int numSamples) noexcept;
    float meterValueDb() const noexcept { return meterDb; }

    /** The boost in dB wanted at a level, before the peak ceiling (depth dp, threshold th,
        max gain mg and noise floor fl as the smoothers give them). */
    static float wantedBoostDb(float levelDb, float dp, float th, float mg, float fl) noexcept;

    LookaheadDelay lookahead;

private:
    float processSample(float& l, float& r) noexcept;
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
};
