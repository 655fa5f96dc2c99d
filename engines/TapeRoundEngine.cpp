#include "engines/TapeRoundEngine.h"

TapeRoundParams TapeRoundEngine::makeParams(const float* values, float widthPercent) noexcept
{
    Params p;
    for (size_t i = 0; i < p.values.size(); ++i)
        p.values[i] = values[i];
    p.width = engine_params::width(widthPercent);
    return p;
}

void TapeRoundEngine::prepare(const Params& p, double) noexcept
{
    setParameters(p);
    reset();
}

void TapeRoundEngine::setParameters(const Params& p) noexcept { params = p; }

void TapeRoundEngine::reset() noexcept
{
}

void TapeRoundEngine::process(float* left, float* right, int numSamples) noexcept
{
    (void) left;
    (void) right;
    (void) numSamples;
}
