#pragma once

// Second-order Butterworth high-pass for side chains: designed in double, run in float
// as a transposed direct form II section.

#include <algorithm>
#include <cmath>
#include <numbers>

class ButterworthHighpass
{
public:
    static constexpr double kQ = 0.70710678118654752440; // 1 / sqrt(2): maximally flat
    static constexpr double kMaxFrequencyRatio = 0.45;    // keeps the design clear of Nyquist

    /** Designs the section at frequencyHz, limited to 0.45 x sampleRate; a frequency of 0 or
        below gives a pass-through. The states are kept so a glide does not click. */
    void design(double frequencyHz, double sampleRate) noexcept
    {
        const double limitedHz = std::min(frequencyHz, kMaxFrequencyRatio * sampleRate);
        if (! (limitedHz > 0.0))
        {
            setPassThrough();
            return;
        }
        const double w0 = 2.0 * std::numbers::pi * limitedHz / sampleRate;
        const double cosW0 = std::cos(w0);
        const double alpha = std::sin(w0) / (2.0 * kQ);
        const double a0 = 1.0 + alpha;
        b0 = static_cast<float>((1.0 + cosW0) * 0.5 / a0);
        b1 = static_cast<float>(-(1.0 + cosW0) / a0);
        b2 = b0;
        a1 = static_cast<float>(-2.0 * cosW0 / a0);
        a2 = static_cast<float>((1.0 - alpha) / a0);
    }

    float process(float x) noexcept
    {
        const float y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

    void reset() noexcept
    {
        z1 = 0.0f;
        z2 = 0.0f;
    }

    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float z1 = 0.0f, z2 = 0.0f;

private:
    void setPassThrough() noexcept
    {
        b0 = 1.0f;
        b1 = b2 = a1 = a2 = 0.0f;
    }
};
