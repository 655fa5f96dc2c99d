#pragma once

#include <array>
#include <atomic>

/** One 128-sample frame of the gate's level history, drawn by the editor's scope. */
struct GateScopeFrame
{
    float inputMin = 0.0f;
    float inputMax = 0.0f;
    float outputMin = 0.0f;
    float outputMax = 0.0f;
    float gainDb = 0.0f;
};

// Placeholder input gate: keeps the interface the processor drives and passes audio through
// unchanged until the gate's DSP lands.
class InputGate
{
public:
    void prepare(double sampleRate) noexcept;
    void setParameters(float thresholdDb, float hysteresisDb, float rangeDb, float attackMs,
                       float holdMs, float releaseMs, float ratio, bool enabled) noexcept;
    /** Gates the channels in place; right may be null for a mono buffer. */
    void process(float* left, float* right, int numSamples) noexcept;

    std::atomic<float> gateGainDb { 0.0f };
    std::atomic<float> gateGain { 1.0f };
};
