#pragma once

#include <array>
#include <cstddef>

namespace brm
{
// Complementary low / mid / high split from cascaded first-order low-passes; the three bands add
// back to the input. It runs eight independent lanes with shared coefficients, lane-innermost, so
// each section step is one vector operation over the lanes and every lane gets the operations of
// a single splitter.
class ThreeBandSplitter
{
public:
    static constexpr int kLanes = 8;
    struct alignas(32) Lanes
    {
        std::array<float, kLanes> v {};
    };
    struct Bands
    {
        Lanes low, mid, high;
    };

    /** First-order bilinear low-pass coefficients (transposed form: y = b0 x + z, z = b0 x - a1 y). */
    struct Coefficients
    {
        float b0 = 0.0f;
        float a1 = 0.0f;
    };

    /** The coefficients at frequency f, limited to 0.49 of the sample rate. */
    static Coefficients design(double frequencyHz, double sampleRate) noexcept;

    void setCoefficients(const Coefficients& lowDesign, const Coefficients& midDesign) noexcept
    {
        low.coefficients = lowDesign;
        mid.coefficients = midDesign;
    }

    void process(const Lanes& x, Bands& bands) noexcept
    {
        bands.low = low.splitOff(x);
        Lanes r;
        for (size_t lane = 0; lane < kLanes; ++lane)
            r.v[lane] = x.v[lane] - bands.low.v[lane];
        bands.mid = mid.splitOff(r);
        for (size_t lane = 0; lane < kLanes; ++lane)
            bands.high.v[lane] = r.v[lane] - bands.mid.v[lane];
    }

    void reset() noexcept;
    void flushDenormals() noexcept;

private:
    struct Cascade
    {
        Coefficients coefficients;
        std::array<Lanes, 3> z {};

        // 3 * p2 - 2 * p3 of the cascade: a low band that leaves a clean complement.
        Lanes splitOff(const Lanes& x) noexcept
        {
            const float b0 = coefficients.b0;
            const float a1 = coefficients.a1;
            auto states = z;
            Lanes out;
            for (size_t lane = 0; lane < kLanes; ++lane)
            {
                const float in = x.v[lane];
                const float p1 = b0 * in + states[0].v[lane];
                states[0].v[lane] = b0 * in - a1 * p1;
                const float p2 = b0 * p1 + states[1].v[lane];
                states[1].v[lane] = b0 * p1 - a1 * p2;
                const float p3 = b0 * p2 + states[2].v[lane];
                states[2].v[lane] = b0 * p2 - a1 * p3;
                out.v[lane] = 3.0f * p2 - 2.0f * p3;
            }
            z = states;
            return out;
        }
    };

    Cascade low;
    Cascade mid;
};
} // namespace brm
