#include "dsp/SpectralSplitter.h"

#include "dsp/Primitives.h"

#include <numbers>

namespace brm
{
SpectralSplitter::Coefficients SpectralSplitter::crossoverCoefficients(double frequencyHz, double sampleRate) noexcept
{
    const double k = std::tan(std::min(frequencyHz, kMaxCrossoverFraction * sampleRate) * std::numbers::pi
                              / sampleRate);
    return { static_cast<float>(k / (k + 1.0)), static_cast<float>((k - 1.0) / (k + 1.0)) };
}

void SpectralSplitter::setSampleRate(double sampleRate) noexcept
{
    for (size_t c = 0; c < kCrossovers; ++c)
        crossovers[c] = crossoverCoefficients(kCrossoverHz[c], sampleRate);
}

void SpectralSplitter::reset() noexcept
{
    for (auto& crossover : states)
        for (auto& section : crossover)
            section.v.fill(0.0f);
}

void SpectralSplitter::flushDenormals() noexcept
{
    for (auto& crossover : states)
        for (auto& section : crossover)
            for (float& s : section.v)
                flushDenormal(s);
}
} // namespace brm
