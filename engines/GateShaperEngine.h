#pragma once

#include "dsp/Primitives.h"
#include "engines/EngineParams.h"

#include <array>

// Placeholder Gate Shaper engine: passes audio through (delayed by its own lookahead when it
// has one) until the engine's DSP lands. The record carries the raw values in kParamIds order.
struct GateShaperParams
{
    std::array<float, 8> values {};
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
    float meterValueDb() const noexcept { return 0.0f; }

    LookaheadDelay lookahead;

private:
    Params params {};
};
