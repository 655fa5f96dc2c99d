#include "engines/ClipperEngine.h"

ClipperParams ClipperEngine::makeParams(const float* values, float widthPercent) noexcept
{
    Params p;
    for (size_t i = 0; i < p.values.size(); ++i)
        p.values[i] = values[i];
    p.width = engine_params::width(widthPercent);
    return p;
}

void ClipperEngine::prepare(const Params& p, double) noexcept
{
    setParameters(p);
    reset();
}

void ClipperEngine::setParameters(const Params& p) noexcept { params = p; }

void ClipperEngine::reset() noexcept
{
}

void ClipperEngine::process(float* left, float* right, int numSamples) noexcept
{
    (void) left;
    (void) right;
    (void) numSamples;
}
