#pragma once

// Placeholder: the cookbook biquad with parameter glide lands with the wet EQ.
class SmoothedBiquad
{
public:
    float processSample(int, float x) noexcept { return x; }
};
