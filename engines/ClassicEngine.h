#pragma once

#include "dsp/Primitives.h"
#include "engines/EngineParams.h"

#include <array>

// Placeholder Classic engine: passes audio through (delayed by its own lookahead when it
// has one) until the engine's DSP lands. The record carries the raw values in kParamIds order.
struct ClassicParams
{
    std::array<float, 5> values {};
    float width = 1.0f;
};

class ClassicEngine
{
public:
    using Params = ClassicParams;
    static constexpr bool kHasOwnLookahead = true;
    static constexpr std::array<const char*, 5> kParamIds { "clAttack", "clSustain", "clSpeed", "clLength", "clClip" };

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
