#include "engines/DrumSlamEngine.h"

DrumSlamParams DrumSlamEngine::makeParams(const float* values, float widthPercent) noexcept
{
    Params p;
    for (size_t i = 0; i < p.values.size(); ++i)
        p.values[i] = values[i];
    p.width = engine_params::width(widthPercent);
    return p;
}

void DrumSlamEngine::prepare(const Params& p, double) noexcept
{
    setParameters(p);
    reset();
}

void DrumSlamEngine::setParameters(const Params& p) noexcept { params = p; }

void DrumSlamEngine::reset() noexcept
{
}

void DrumSlamEngine::process(float* left, float* right, int numSamples) noexcept
{
    (void) left;
    (void) right;
    (void) numSamples;
}
