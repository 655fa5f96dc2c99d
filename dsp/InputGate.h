#pragma once

#include <array>
#include <atomic>

namespace brm
{
/** One 128-sample frame of the gate's level history, drawn by the editor's scope. */
struct GateScopeFrame
{
    float inputMin = 0.0f;
    float inputMax = 0.0f;
    float outputMin = 0.0f;
    float outputMax = 0.0f;
    float gainDb = 0.0f;
};

enum class GateState : int
{
    Closed = 0,
    Attack = 1,
    Open = 2,
    Hold = 3,
    Release = 4,
};

/** Noise gate on the louder channel's RMS level with separate open and close thresholds, hold,
    and a release sped up by the ratio. Keeps a level history for the editor's scope; when off it
    leaves the audio untouched but keeps the history running. */
class InputGate
{
public:
    static constexpr int kScopeFrames = 2048;
    static constexpr int kScopeFrameSamples = 128;

    InputGate() noexcept;

    /** Stores the rate (44100 when 0 or less) and puts the gate back open, with an empty history. */
    void prepare(double newSampleRate) noexcept;
    void setParameters(float newThresholdDb, float hysteresisDb, float rangeDb, float newAttackMs, float newHoldMs,
                       float newReleaseMs, float ratio, bool newEnabled) noexcept;
    /** Gates the channels in place; right may be null for a mono buffer. */
    void process(float* left, float* right, int numSamples) noexcept;

    // Settings
    bool enabled = false;
    float thresholdDb = -40.0f;
    float openLevel = 0.01f;
    float closeLevel = 0.005f;
    float floorGain = 0.0f;
    float ratioFactor = 0.875f;
    float attackMs = 1.0f;
    float holdMs = 100.0f;
    float releaseMs = 200.0f;

    // Coefficients, recomputed by every setParameters
    float detectorCoeff = 0.0f;
    float attackCoeff = 0.0f;
    float releaseCoeff = 0.0f;
    float closingCoeff = 0.0f; // releaseCoeff sped up by the ratio
    int holdSamples = 4410;
    double sampleRate = 44100.0;

    // Running state
    float meanSquareL = 0.0f;
    float meanSquareR = 0.0f;
    float gain = 1.0f;
    int holdCounter = 0;
    GateState state = GateState::Open;

    // Published for the editor
    std::atomic<float> gateGainDb { 0.0f };
    std::atomic<float> gateGain { 1.0f };
    /** Written by the audio thread, read by the editor without a lock. */
    std::array<GateScopeFrame, kScopeFrames> scopeHistory {};
    /** The frame written next; stored after the frame it follows is complete. */
    std::atomic<int> scopeWriteIndex { 0 };

private:
    /** The arguments of setParameters that the settings and coefficients come from. */
    struct Requested
    {
        float thresholdDb, hysteresisDb, rangeDb, attackMs, holdMs, releaseMs, ratio;
        double sampleRate;
        bool sameBitsAs(const Requested& other) const noexcept;
    };

    void computeCoefficients() noexcept;
    void stepState(float level) noexcept;
    void processGated(float* left, float* right, int numSamples) noexcept;
    void processBypassed(const float* left, const float* right, int numSamples) noexcept;
    void accumulateScope(float input, float output, float frameGainDb) noexcept;
    void completeScopeFrame() noexcept;
    void clearScope() noexcept;

    // What the settings were last computed from: the processor sends the same values block after
    // block, and recomputing would only repeat the same exponentials.
    Requested lastRequested {};
    bool lastRequestedValid = false;

    // Accumulators of the frame in progress
    float frameInputMin = 0.0f;
    float frameInputMax = 0.0f;
    float frameOutputMin = 0.0f;
    float frameOutputMax = 0.0f;
    float frameGainDbSum = 0.0f;
    int frameSampleCount = 0;
};
} // namespace brm
