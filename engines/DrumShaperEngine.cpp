#include "engines/DrumShaperEngine.h"

DrumShaperParams DrumShaperEngine::makeParams(const float* values, float widthPercent) noexcept
{
    Params p;
    for (size_t i = 0; i < p.values.size(); ++i)
        p.values[i] = values[i];
    p.width = engine_params::width(widthPercent);
    return p;
}

void DrumShaperEngine::prepare(const Params& p, double) noexcept
{
    setParameters(p);
    reset();
}

void DrumShaperEngine::setParameters(const Params& p) noexcept { params = p; }

void DrumShaperEngine::reset() noexcept
{
    lookahead.clear();
}

void DrumShaperEngine::process(float* left, float* right, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        lookahead.process(left[i], right[i]);
}
