#pragma once

// Polyphase IIR half-band filters: two parallel chains of first-order allpass stages
// (in z^-2 at the high rate) that split or merge a signal at twice the sample rate.

#include <array>
#include <cmath>
#include <cstddef>

namespace brm
{
/** Elliptic half-band design: `count` allpass coefficients for a normalised transition
    bandwidth (0 .. 0.5 of the high rate). Computed in double, stored as float. */
void designHalfBandCoefficients(float* coefficients, int count, double transitionBandwidth) noexcept;

template <size_t N>
std::array<float, N> designHalfBand(double transitionBandwidth) noexcept
{
    std::array<float, N> coefficients {};
    designHalfBandCoefficients(coefficients.data(), static_cast<int>(N), transitionBandwidth);
    return coefficients;
}

/** One first-order allpass section; tiny outputs are stored as 0 so silence never turns subnormal. */
struct AllpassStage
{
    static constexpr float kFlushFloor = 1e-25f;

    float x1 = 0.0f;
    float y1 = 0.0f;

    float process(float x, float a) noexcept
    {
        const float y = (x - y1) * a + x1;
        x1 = x;
        y1 = std::fabs(y) < kFlushFloor ? 0.0f : y;
        return y;
    }
};

/** Path 0 runs the even-indexed coefficients, path 1 the odd-indexed ones. */
template <size_t N>
struct HalfBandPaths
{
    std::array<AllpassStage, N> stages {};

    float runPath0(float x, const std::array<float, N>& c) noexcept
    {
        for (size_t i = 0; i < N; i += 2)
            x = stages[i].process(x, c[i]);
        return x;
    }

    float runPath1(float x, const std::array<float, N>& c) noexcept
    {
        for (size_t i = 1; i < N; i += 2)
            x = stages[i].process(x, c[i]);
        return x;
    }

    void reset() noexcept { stages = {}; }
};

/** One sample in, two samples out (path 0 first). */
template <size_t N>
struct HalfBandUpsampler
{
    HalfBandPaths<N> paths;

    void process(float s, const std::array<float, N>& c, float& u0, float& u1) noexcept
    {
        u0 = paths.runPath0(s, c);
        u1 = paths.runPath1(s, c);
    }

    void reset() noexcept { paths.reset(); }
};

/** Two samples in, one out: path 0 takes the second sample, path 1 the first. */
template <size_t N>
struct HalfBandDownsampler
{
    HalfBandPaths<N> paths;

    float process(float u0, float u1, const std::array<float, N>& c) noexcept
    {
        const float path0 = paths.runPath0(u1, c);
        const float path1 = paths.runPath1(u0, c);
        return 0.5f * (path0 + path1);
    }

    void reset() noexcept { paths.reset(); }
};
} // namespace brm
