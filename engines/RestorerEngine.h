#pragma once

#include "dsp/Primitives.h"
#include "engines/EngineParams.h"

#include <array>

// Placeholder Restorer engine: passes audio through (delayed by its own lookahead when it
// has one) until the engine's DSP lands. The record carries the raw values in kParamIds order.
struct RestorerParams
{
    std::array<float, 6> values {};
    float width = 1.0f;
};

class RestorerEngine
{
public:
    using Params = RestorerParams;
    static constexpr bool kHasOwnLookahead = true;
    static constexpr std::array<const char*, 6> kParamIds { "rsThreshold", "rsAmount", "rsAttack", "rsRelease", "rsRange", "rsDetector" };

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
