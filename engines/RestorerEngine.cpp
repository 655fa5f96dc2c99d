#include "engines/RestorerEngine.h"

RestorerParams RestorerEngine::makeParams(const float* values, float widthPercent) noexcept
{
    Params p;
    for (size_t i = 0; i < p.values.size(); ++i)
        p.values[i] = values[i];
    p.width = engine_params::width(widthPercent);
    return p;
}

void RestorerEngine::prepare(const Params& p, double) noexcept
{
    setParameters(p);
    reset();
}

void RestorerEngine::setParameters(const Params& p) noexcept { params = p; }

void RestorerEngine::reset() noexcept
{
    lookahead.clear();
}

void RestorerEngine::process(float* left, float* right, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        lookahead.process(left[i], right[i]);
}
