#pragma once

#include "dsp/BiquadSection.h"
#include "dsp/Primitives.h"
#include "engines/EngineId.h"
#include "engines/EngineMath.h"
#include "engines/ParamTable.h"

#include <array>
#include <limits>

namespace brm
{
// Gate used as a shaping tool: raised-cosine opening, hold, and a release that falls linearly
// in dB down to the range. A band-limited copy of the input drives the stereo-linked decision.
struct GateShaperParams
{
    float thresholdDb = -80.0f;
    float rangeDb = 40.0f; // attenuation when closed, positive
    float attackMs = 0.1f;
    float holdMs = 20.0f;
    float releaseMs = 100.0f;
    float hysteresisDb = 3.0f;
    float sideHpfHz = 0.0f;
    float sideLpfHz = 20000.0f;
    float width = 1.0f;
};

class GateShaperEngine
{
public:
    using Params = GateShaperParams;
    static constexpr EngineId kEngineId = EngineId::gateShaper;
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

    /** The attenuation in dB while the gain is below 1, else 0. */
    float meterValueDb() const noexcept;

    LookaheadDelay lookahead;

    // clang-format off
    /** The engine's host parameters in creation order, each bound to its record field. */
    static constexpr std::array<ParamRow<Params>, 8> kParamTable = [] {
        using namespace engine_params;
        return std::array<ParamRow<Params>, 8> { {
            bind<&GateShaperParams::thresholdDb, &engine_params::unchanged>(lin("gtThreshold", "Gate Shaper Threshold", -80, 0, -80, "dB", TextStyle::oneDecimal, "THRESHOLD")),
            bind<&GateShaperParams::rangeDb, &engine_params::unchanged>(lin("gtRange", "Gate Shaper Range", 0, 80, 40, "dB", TextStyle::oneDecimal, "RANGE")),
            bind<&GateShaperParams::attackMs, &engine_params::unchanged>(log("gtAttack", "Gate Shaper Attack", 0.01f, 50, 0.1f, "ms", TextStyle::time, "ATTACK")),
            bind<&GateShaperParams::holdMs, &engine_params::unchanged>(centre("gtHold", "Gate Shaper Hold", 0, 2000, 100, 20, "ms", TextStyle::offOrInteger, "HOLD")),
            bind<&GateShaperParams::releaseMs, &engine_params::unchanged>(log("gtRelease", "Gate Shaper Release", 5, 4000, 100, "ms", TextStyle::time, "RELEASE")),
            bind<&GateShaperParams::hysteresisDb, &engine_params::unchanged>(lin("gtHysteresis", "Gate Shaper Hysteresis", 0, 12, 3, "dB", TextStyle::oneDecimal, "HYSTERESIS")),
            bind<&GateShaperParams::sideHpfHz, &engine_params::unchanged>(centre("gtScHpf", "Gate Shaper SC High Pass", 0, 2000, 200, 0, "Hz", TextStyle::offOrInteger, "SC HPF")),
            bind<&GateShaperParams::sideLpfHz, &engine_params::unchanged>(log("gtScLpf", "Gate Shaper SC Low Pass", 1000, 20000, 20000, "Hz", TextStyle::frequency, "SC LPF")),
        } };
    }();
    // clang-format on
    static_assert(engine_params::idsAreUnique(kParamTable));

private:
    /** One side-chain section with its channel's state. */
    struct SideChainFilter : BiquadSection
    {
        State state;

        float process(float x) noexcept;
        void clear() noexcept { state = {}; }
    };

    /** Timing values taken from the clamped parameters once per process call. */
    struct Timing
    {
        float attackSamples;
        float releaseSamples;
        int holdCount;
    };

    /** What the gate carries from sample to sample. */
    struct GateState
    {
        float envelope = 0.0f;
        int envHoldCounter = 0;
        int gateHoldCounter = 0;
        bool isOpen = false;
        bool isRamping = false;
        float gain = 1.0f;
        float rampStart = 1.0f;
        float gainDb = 0.0f;
        float rampCounter = 0.0f;
    };

    /** Envelopes at or beyond these are surely on one side of the decision's limits. */
    struct SureLevels
    {
        float aboveThreshold;
        float belowThreshold;
        float aboveBand;
        float belowBand;
    };

    using SideChainFilters = std::array<SideChainFilter, 2>;

    Timing currentTiming() const noexcept;
    bool controlsHaveArrived() const noexcept;
    const SureLevels& sureLevels() noexcept;
    void processGliding(float* left, float* right, int numSamples, const Timing& timing) noexcept;
    void processSettled(float* left, float* right, int numSamples, const Timing& timing) noexcept;
    void glideControls() noexcept;
    void gateSample(float& l, float& r, const Timing& timing) noexcept;
    void glideSideChainFrequencies() noexcept;
    void updateFilters() noexcept;
    float sideChainPeak(float l, float r, SideChainFilters& hp, SideChainFilters& lp) const noexcept;
    void followEnvelope(GateState& g, float p) const noexcept;
    bool envelopeKeepsOpen(const GateState& g) noexcept;
    bool levelKeepsOpen(const GateState& g) const noexcept;
    bool levelKeepsOpen(const GateState& g, float levelDb) const noexcept;
    static bool mayNeedLevel(float envelope, const SureLevels& levels) noexcept;
    void decideGate(GateState& g, bool keepsOpen, const Timing& timing) const noexcept;
    static void followAttackRamp(GateState& g, float attackSamples) noexcept;
    static void close(GateState& g) noexcept;
    void releaseStep(GateState& g, float releaseSamples) const noexcept;
    void computeRangeGain() noexcept;

    Params params {};
    float sampleRate = 0.0f;
    float smoothCoeff = 0.0f;
    float peakReleaseCoeff = 0.0f;
    float threshold = 0.0f;
    float hysteresis = 0.0f;
    float range = 0.0f;
    float rangeGain = 1.0f;
    float widthNow = 1.0f;
    float hpfHz = 0.0f;
    float lpfHz = 20000.0f;
    SideChainFilters highPass {};
    SideChainFilters lowPass {};
    bool hpfActive = false;
    bool lpfActive = false;
    int filterUpdateCounter = 0;
    int envHoldSamples = 0;
    GateState gate {};
    SureLevels sure {};
    float sureThreshold = std::numeric_limits<float>::quiet_NaN(); // NaN never repeats
    float sureHysteresis = std::numeric_limits<float>::quiet_NaN();
};
} // namespace brm
