#pragma once

#include "dsp/Primitives.h"
#include "engines/EngineParams.h"

#include <array>

// Placeholder Tape Round engine: passes audio through (delayed by its own lookahead when it
// has one) until the engine's DSP lands. The record carries the raw values in kParamIds order.
struct TapeRoundParams
{
    std::array<float, 5> values {};
    float width = 1.0f;
};

class TapeRoundEngine
{
public:
    using Params = TapeRoundParams;
    static constexpr bool kHasOwnLookahead = false;
    static constexpr std::array<const char*, 5> kParamIds { "tpDrive", "tpRound", "tpSpeed", "tpBump", "tpTone" };

    static Params makeParams(const float* values, float widthPercent) noexcept;

    void prepare(const Params& p, double sampleRate) noexcept;
    void setParameters(const Params& p) noexcept;
    void reset() noexcept;
    void process(float* left, float* right, int numSamples) noexcept;
    float meterValueDb() const noexcept { return 0.0f; }

private:
    Params params {};
};
