#pragma once

// What every fuzz target checks after the code under test has run: a broken promise aborts,
// which libFuzzer reports as a crash and saves the input.

#include "plugin/KettleburnProcessor.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace brm
{
namespace fuzz_checks
{
[[noreturn]] inline void fail(const char* what, const juce::String& detail)
{
    std::fprintf(stderr, "fuzz check failed: %s %s\n", what, detail.toRawUTF8());
    std::abort();
}

/** Every parameter finite, inside its range and on a value its range allows. */
inline void requireLegalParameters(KettleburnProcessor& processor)
{
    for (auto* base : processor.getParameters())
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*>(base);
        if (parameter == nullptr)
            continue;
        const float normalised = parameter->getValue();
        if (! std::isfinite(normalised) || normalised < 0.0f || normalised > 1.0f)
            fail("normalised value out of 0..1:", parameter->getParameterID() + " " + juce::String(normalised));
        const float raw = processor.parameters.getRawParameterValue(parameter->getParameterID())->load();
        const auto& range = parameter->getNormalisableRange();
        if (! std::isfinite(raw) || raw < range.start || raw > range.end)
            fail("value outside its range:", parameter->getParameterID() + " " + juce::String(raw));
        // Choices and switches take whole steps only.
        const float legal = range.snapToLegalValue(raw);
        if (range.interval > 0.0f && std::abs(legal - raw) > 1.0e-4f * std::max(1.0f, std::abs(raw)))
            fail("value between legal steps:", parameter->getParameterID() + " " + juce::String(raw));
    }
}

inline void requireFinite(const juce::AudioBuffer<float>& buffer, const char* what)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite(buffer.getSample(ch, i)))
                fail(what, "channel " + juce::String(ch) + " sample " + juce::String(i));
}
} // namespace fuzz_checks
} // namespace brm
