#include "dsp/ThreeBandSplitter.h"

#include "dsp/Primitives.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace brm
{
namespace
{
constexpr double kMaxFrequencyRatio = 0.49;
} // namespace

ThreeBandSplitter::Coefficients ThreeBandSplitter::design(double frequencyHz, double sampleRate) noexcept
{
    const double e = std::tan(std::numbers::pi * std::min(kMaxFrequencyRatio * sampleRate, frequencyHz) / sampleRate);
    return { static_cast<float>(e / (e + 1.0)), static_cast<float>((e - 1.0) / (e + 1.0)) };
}

void ThreeBandSplitter::reset() noexcept
{
    low.z = {};
    mid.z = {};
}

// A select per state rather than a branch, so the states of a cascade go as one vector loop.
void ThreeBandSplitter::flushDenormals() noexcept
{
    for (auto* cascade : { &low, &mid })
        for (auto& lanes : cascade->z)
            for (float& z : lanes.v)
                z = flushedBelow(z, kDenormalFloor);
}
} // namespace brm
