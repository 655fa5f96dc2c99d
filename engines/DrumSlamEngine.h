#pragma once

#include "dsp/Primitives.h"
#include "engines/EngineParams.h"

#include <array>

// Placeholder Drum Slam engine: passes audio through (delayed by its own lookahead when it
// has one) until the engine's DSP lands. The record carries the raw values in kParamIds order.
struct DrumSlamParams
{
    std::array<float, 10> values {};
    float width = 1.0f;
};

class DrumSlamEngine
{
public:
    using Params = DrumSlamParams;
    static constexpr bool kHasOwnLookahead = false;
    static constexpr std::array<const char*, 10> kParamIds { "slPound", "slCrush", "slThump", "slFizz", "slLowAttack", "slLowSustain", "slMidAttack", "slMidSustain", "slHighAttack", "slHighSustain" };

    static Params makeParams(const float* values, float widthPercent) noexcept;

    void prepare(const Params& p, double sampleRate) noexcept;
    void setParameters(const Params& p) noexcept;
    void reset() noexcept;
    void process(float* left, float* right, int numSamples) noexcept;
    float meterValueDb() const noexcept { return 0.0f; }

private:
    Params params {};
};
