#pragma once

#include "dsp/Primitives.h"
#include "engines/EngineParams.h"

#include <array>

// Gate used as a shaping tool: raised-cosine opening, hold, and a release that falls linearly
// in dB down to the range. A band-limited copy of the input drives the stereo-linked decision.
struct GateShaperParams
{
    float thresholdDb = -80.0f;
    float rangeDb = 40.0f;       // attenuation when closed, positive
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
    static constexpr bool kHasOwnLookahead = true;
    static constexpr std::array<const char*, 8> kParamIds { "gtThreshold", "gtRange", "gtAttack", "gtHold", "gtRelease", "gtHysteresis", "gtScHpf", "gtScLpf" };

    static Params makeParams(const float* values, float widthPercent) noexcept;

    void prepare(const Params& p, double sampleRate) noexcept;
    void setParameters(const Params& p) noexcept;
    void reset() noexcept;
    void process(float* left, float* right, int numSamples) noexcept;

    /** The attenuation in dB while the gain is below 1, else 0. */
    float meterValueDb() const noexcept;

    LookaheadDelay lookahead;

private:
    /** Transposed direct form II section of the side chain. */
    struct SideChainFilter
    {
        float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
        float s1 = 0.0f, s2 = 0.0f;

        float process(float x) noexcept;
        void clear() noexcept { s1 = s2 = 0.0f; }
    };

    /** Timing values taken from the clamped parameters once per process call. */
    struct Timing
    {
        float attackSamples;
        float releaseSamples;
        int holdCount;
    };

    Timing currentTiming() const noexcept;
    void processSample(float& l, float& r, const Timing& timing) noexcept;
    void glideSideChainFrequencies() noexcept;
    void updateFilters() noexcept;
    float sideChainPeak(float l, float r) noexcept;
    void followEnvelope(float p) noexcept;
    void decideGate(float levelDb, const Timing& timing) noexcept;
    void followAttackRamp(float attackSamples) noexcept;
    void close() noexcept;
    void releaseStep(float releaseSamples) noexcept;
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
    std::array<SideChainFilter, 2> highPass {};
    std::array<SideChainFilter, 2> lowPass {};
    bool hpfActive = false;
    bool lpfActive = false;
    int filterUpdateCounter = 0;
    float envelope = 0.0f;
    int envHoldCounter = 0;
    int envHoldSamples = 0;
    int gateHoldCounter = 0;
    bool isOpen = false;
    bool isRamping = false;
    float gain = 1.0f;
    float rampStart = 1.0f;
    float gainDb = 0.0f;
    float rampCounter = 0.0f;
};
