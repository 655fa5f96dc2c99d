#pragma once

#include "dsp/Primitives.h"
#include "engines/EngineParams.h"

#include <array>

// Placeholder Sustainer engine: passes audio through (delayed by its own lookahead when it
// has one) until the engine's DSP lands. The record carries the raw values in kParamIds order.
struct SustainerParams
{
    std::array<float, 6> values {};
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
    float meterValueDb() const noexcept { return 0.0f; }

    LookaheadDelay lookahead;

private:
    Params params {};
};
