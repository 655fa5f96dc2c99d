#pragma once

#include "dsp/ButterworthHighpass.h"
#include "dsp/Primitives.h"
#include "engines/CompressorStages.h"
#include "engines/EngineId.h"
#include "engines/ParamTable.h"
#include "engines/RepeatCache.h"

#include <array>

namespace brm
{
// Fast feed-forward compressor: threshold calibrated in volts, ratio along a measured curve,
// side-chain high-pass and two detectors (Channel: peak with hold, 2 dB knee and a release
// that shortens after brief reduction; Bus: two-stage mean square, 10 dB knee). Stereo-linked.
enum class VcaPunchMode : int
{
    channel,
    bus,
};

struct VcaPunchParams
{
    VcaPunchMode mode = VcaPunchMode::channel;
    float thresholdDb = -14.4568005f; // 1 V through thresholdDbForVolts
    float ratio = 4.0f;               // effective ratio
    float attackMs = 10.4f;
    float releaseMs = 123.0f;
    float sidechainHpfHz = 0.0f; // 0 = off
    float makeupGainDb = 0.0f;
    float width = 1.0f;
};

class VcaPunchEngine
{
public:
    using Params = VcaPunchParams;
    static constexpr EngineId kEngineId = EngineId::vcaPunch;
    static constexpr bool kHasOwnLookahead = true;

    static constexpr float kMaxSidechainHz = 2000.0f;
    static constexpr float kMinDesignHz = 10.0f;

    /** The state a new engine starts in, before the host hands it the parameter tree's record. */
    static constexpr Params kConstructionRecord {
        VcaPunchMode::channel, -14.46f, 4.0f, 10.4f, 123.0f, 0.0f, 0.0f, 1.0f
    };

    VcaPunchEngine() noexcept { prepare(kConstructionRecord, 48000.0); }

    /** The record for values in kParamTable order and the global width in percent. */
    static Params makeParams(const float* values, float widthPercent) noexcept
    {
        return engine_params::recordFromValues(kParamTable, values, widthPercent);
    }

    /** Threshold control in volts to dB: linear in ln(volts) between the measured points. */
    static float thresholdDbForVolts(float volts) noexcept;
    /** Nominal ratio control to the effective ratio the circuit measures. */
    static float effectiveRatio(float nominal) noexcept;
    /** Soft-knee gain computer: gain change in dB (<= 0) for a level `overDb` above threshold. */
    static float gainComputerDb(float overDb, float slope, float kneeDb) noexcept;

    void prepare(const Params& p, double sampleRate) noexcept;
    void setParameters(const Params& p) noexcept;
    void reset() noexcept;
    void process(float* left, float* right, int numSamples) noexcept;
    float meterValueDb() const noexcept { return reportedGainDb; }

    /** Frequency the side-chain filter is designed at, or -1 while it is bypassed. */
    float sidechainDesignedHz() const noexcept { return hpfDesignedHz; }

    LookaheadDelay lookahead;

    // clang-format off
    static constexpr const char* kModeChoices[] { "Channel", "Bus" };
    /** The engine's host parameters in creation order, each bound to its record field. */
    static constexpr std::array<ParamRow<Params>, 7> kParamTable = [] {
        using namespace engine_params;
        return std::array<ParamRow<Params>, 7> { {
            bind<&VcaPunchParams::mode, &engine_params::choice<VcaPunchMode>>(choice("vcMode", "VCA Punch Mode", kModeChoices, 0, "MODE")),
            bind<&VcaPunchParams::thresholdDb, &VcaPunchEngine::thresholdDbForVolts>(log("vcThreshold", "VCA Punch Threshold", 0.01f, 3, 1, "V", TextStyle::twoDecimals, "THRESHOLD")),
            bind<&VcaPunchParams::ratio, &VcaPunchEngine::effectiveRatio>(log("vcRatio", "VCA Punch Ratio", 1, 20, 4, ":1", TextStyle::twoDecimals, "RATIO")),
            bind<&VcaPunchParams::attackMs, &engine_params::unchanged>(log("vcAttack", "VCA Punch Attack", 0.1f, 100, 10.4f, "ms", TextStyle::time, "ATTACK")),
            bind<&VcaPunchParams::releaseMs, &engine_params::unchanged>(log("vcRelease", "VCA Punch Release", 10, 2000, 123, "ms", TextStyle::time, "RELEASE")),
            bind<&VcaPunchParams::sidechainHpfHz, &engine_params::unchanged>(centre("vcScHpf", "VCA Punch SC High Pass", 0, 500, 100, 0, "Hz", TextStyle::offOrInteger, "SC HPF")),
            bind<&VcaPunchParams::makeupGainDb, &engine_params::unchanged>(lin("vcMakeup", "VCA Punch Output", -20, 20, 0, "dB", TextStyle::oneDecimal, "OUTPUT")),
        } };
    }();
    // clang-format on
    static_assert(engine_params::idsAreUnique(kParamTable));

private:
    /** The longest run the settled path takes at once: the processor's chunk. */
    static constexpr int kRunLength = 32;

    void processGliding(float* left, float* right, int numSamples, bool filterActive, float kneeDb) noexcept;
    void processSettledRun(float* left, float* right, int n, bool filterActive, float kneeDb) noexcept;
    void gainTargets(const float* sideLeft, const float* sideRight, float* targetDb, int n, float kneeDb) noexcept;
    void followTargets(const float* targetDb, float* gainDb, int n) noexcept;
    void updateSidechainFilter(int numSamples) noexcept;
    void followMeanSquare(float sL, float sR) noexcept;
    float targetGainDb(float sL, float sR, float threshold, float slope, float kneeDb) noexcept;
    float releaseCoefficient() noexcept;
    float channelReleaseCoefficient(float indicator) noexcept;
    void followTarget(float target) noexcept;

    Params params {};
    float sampleRate = 48000.0f;
    VcaPunchMode modeClamped = VcaPunchMode::channel;

    FloatParamSmoother thresholdSmoother;
    FloatParamSmoother slopeSmoother;
    FloatParamSmoother makeupSmoother;
    FloatParamSmoother widthSmoother;

    float attackCoef = 0.0f;
    float releaseMsClamped = 123.0f;
    float releaseCoef = 0.0f;

    float hpfTargetHz = 0.0f;
    float hpfCurrentHz = 0.0f;
    float hpfDesignedHz = -1.0f;
    float hpfGlide = 0.0f;
    ButterworthHighpass hpfLeft;
    ButterworthHighpass hpfRight;

    engine_math::PeakHoldDetector peakDetector;
    float rmsStage1 = 0.0f;
    float rmsStage2 = 0.0f;
    float rmsCoef = 0.0f;

    float grDb = 0.0f;
    float compressing = 0.0f;
    float compressingCoef = 0.0f;
    float reportedGainDb = 0.0f;

    engine_math::RepeatCache channelReleaseCache; // forgotten when the sample rate changes
    engine_math::RepeatCache gainCache;
    engine_math::BelowKnee belowKnee;
};
} // namespace brm
