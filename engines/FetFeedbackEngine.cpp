#include "engines/FetFeedbackEngine.h"

FetFeedbackParams FetFeedbackEngine::makeParams(const float* values, float widthPercent) noexcept
{
    Params p;
    for (size_t i = 0; i < p.values.size(); ++i)
        p.values[i] = values[i];
    p.width = engine_params::width(widthPercent);
    return p;
}

void FetFeedbackEngine::prepare(const Params& p, double) noexcept
{
    setParameters(p);
    reset();
}

void FetFeedbackEngine::setParameters(const Params& p) noexcept { params = p; }

void FetFeedbackEngine::reset() noexcept
{
}

void FetFeedbackEngine::process(float* left, float* right, int numSamples) noexcept
{
    (void) left;
    (void) right;
    (void) numSamples;
}
