#include "engines/ClassicEngine.h"

ClassicParams ClassicEngine::makeParams(const float* values, float widthPercent) noexcept
{
    Params p;
    for (size_t i = 0; i < p.values.size(); ++i)
        p.values[i] = values[i];
    p.width = engine_params::width(widthPercent);
    return p;
}

void ClassicEngine::prepare(const Params& p, double) noexcept
{
    setParameters(p);
    reset();
}

void ClassicEngine::setParameters(const Params& p) noexcept { params = p; }

void ClassicEngine::reset() noexcept
{
    lookahead.clear();
}

void ClassicEngine::process(float* left, float* right, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        lookahead.process(left[i], right[i]);
}
