#pragma once

#include <array>

// Complementary low / mid / high split from cascaded first-order low-passes; the three
// bands add back to the input.
class ThreeBandSplitter
{
public:
    using Bands = std::array<float, 3>; // low, mid, high

    /** First-order bilinear low-pass, transposed form. */
    struct Section
    {
        float b0 = 0.0f;
        float a1 = 0.0f;
        float z = 0.0f;

        float process(float x) noexcept
        {
            const float y = b0 * x + z;
            z = b0 * x - a1 * y;
            return y;
        }
        void setCoefficients(const Section& design) noexcept
        {
            b0 = design.b0;
            a1 = design.a1;
        }
    };

    /** The coefficients of one section at frequency f (limited to 0.49 of the sample rate), state zero. */
    static Section design(double frequencyHz, double sampleRate) noexcept;

    void setCoefficients(const Section& lowDesign, const Section& midDesign) noexcept
    {
        for (auto& s : lowSections)
            s.setCoefficients(lowDesign);
        for (auto& s : midSections)
            s.setCoefficients(midDesign);
    }

    Bands process(float x) noexcept
    {
        const float low = splitOff(lowSections, x);
        const float r = x - low;
        const float mid = splitOff(midSections, r);
        const float high = r - mid;
        return { low, mid, high };
    }

    void reset() noexcept;
    void flushDenormals() noexcept;

private:
    using Sections = std::array<Section, 3>;

    // 3 * p2 - 2 * p3 of the cascade: a low band that leaves a clean complement.
    static float splitOff(Sections& sections, float x) noexcept
    {
        const float p1 = sections[0].process(x);
        const float p2 = sections[1].process(p1);
        const float p3 = sections[2].process(p2);
        return 3.0f * p2 - 2.0f * p3;
    }

    Sections lowSections {};
    Sections midSections {};
};
