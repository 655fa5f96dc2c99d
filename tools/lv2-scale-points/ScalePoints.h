#pragma once

#include <string>

namespace brm
{
/**
    Rewrites the scale points of every parameter in a JUCE-generated LV2 dsp.ttl so that
    rdf:value carries the plain value a host sends in patch:Set (the parameter's own range),
    not the normalised 0..1 value. Point i of n is placed at
    minimum + i * (maximum - minimum) / (n - 1), which is what a choice index or a switch
    state is; a file already in plain values comes out unchanged.
*/
struct ScalePointRewrite
{
    std::string text;
    int parametersRewritten = 0;
    std::string error; // empty when the file could be read
};

ScalePointRewrite rewriteScalePointsToPlainValues(const std::string& ttl);
} // namespace brm
