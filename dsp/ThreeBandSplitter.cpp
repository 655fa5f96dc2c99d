#include "dsp/ThreeBandSplitter.h"

#include "dsp/Primitives.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace
{
constexpr double kMaxFrequencyRatio = 0.49;
} // namespace

ThreeBandSplitter::Section ThreeBandSplitter::design(double frequencyHz, double sampleRate) noexcept
{
    const double e = std::tan(std::numbers::pi * std::min(kMaxFrequencyRatio * sampleRate, frequencyHz) / sampleRate);
    Section s;
    s.b0 = static_cast<float>(e / (e + 1.0));
    s.a1 = static_cast<float>((e - 1.0) / (e + 1.0));
    return s;
}

void ThreeBandSplitter::reset() noexcept
{
    for (auto* sections : { &lowSections, &midSections })
        for (auto& s : *sections)
            s.z = 0.0f;
}

void ThreeBandSplitter::flushDenormals() noexcept
{
    for (auto* sections : { &lowSections, &midSections })
        for (auto& s : *sections)
            ::flushDenormals(s.z);
}
