#pragma once

// Second-order Butterworth high-pass for side chains: designed in double, run in float
// as a transposed direct form II section.

#include "dsp/BiquadSection.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace brm
{
class ButterworthHighpass
{
public:
    static constexpr double kQ = 0.70710678118654752440; // 1 / sqrt(2): maximally flat
    static constexpr double kMaxFrequencyRatio = 0.45;   // keeps the design clear of Nyquist

    /** Designs the section at frequencyHz, limited to 0.45 x sampleRate; a frequency of 0 or
        below gives a pass-through. The states are kept so a glide does not click. */
    void design(double frequencyHz, double sampleRate) noexcept
    {
        const double limitedHz = std::min(frequencyHz, kMaxFrequencyRatio * sampleRate);
        if (! (limitedHz > 0.0))
        {
            section.setPassThrough();
            return;
        }
        const double w0 = 2.0 * std::numbers::pi * limitedHz / sampleRate;
        const double cosW0 = std::cos(w0);
        const double alpha = std::sin(w0) / (2.0 * kQ);
        const double a0 = 1.0 + alpha;
        section.b0 = static_cast<float>((1.0 + cosW0) * 0.5 / a0);
        section.b1 = static_cast<float>(-(1.0 + cosW0) / a0);
        section.b2 = section.b0;
        section.a1 = static_cast<float>(-2.0 * cosW0 / a0);
        section.a2 = static_cast<float>((1.0 - alpha) / a0);
    }

    float process(float x) noexcept { return section.process(x, state); }

    void reset() noexcept { state = {}; }

    BiquadSection section;
    BiquadSection::State state;
};
} // namespace brm
