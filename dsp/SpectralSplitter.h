#pragma once

#include <array>
#include <cstddef>

#if (defined(__SSE2__) || defined(_M_X64)) && defined(__GNUC__)
 #define KETTLEBURN_SPECTRAL_SPLITTER_AVX 1
#endif

namespace brm
{
// Ten-band perfect-reconstruction splitter running eight independent lanes at once. Each of the
// nine crossovers is three bilinear one-pole low-passes in a row; band = 3 v - 2 w from the second
// (v) and third (w) outputs, and what is left passes on to the next crossover, so the bands of a
// lane always add up to the lane's input. States are laid out lane-innermost so every section
// step is one vector operation over the eight lanes.
class SpectralSplitter
{
public:
    static constexpr int kLanes = 8;
    static constexpr int kCrossovers = 9;
    static constexpr int kBands = kCrossovers + 1;
    static constexpr int kSections = 3;
    static constexpr std::array<double, kCrossovers> kCrossoverHz { 60.0,   120.0,  240.0,  480.0,  960.0,
                                                                    1900.0, 3800.0, 7500.0, 13000.0 };
    static constexpr double kMaxCrossoverFraction = 0.49; // of the sample rate

    struct alignas(32) Lanes
    {
        std::array<float, kLanes> v {};
    };
    using Bands = std::array<Lanes, kBands>;

    struct Coefficients
    {
        float xb = 0.0f;
        float xa = 0.0f;
    };

    /** K = tan(min(f, 0.49 fs) pi / fs), xb = K / (K + 1), xa = (K - 1) / (K + 1). */
    static Coefficients crossoverCoefficients(double frequencyHz, double sampleRate) noexcept;

    void setSampleRate(double sampleRate) noexcept;
    const Coefficients& coefficients(int crossover) const noexcept
    {
        return crossovers[static_cast<std::size_t>(crossover)];
    }

    void reset() noexcept;
    void flushDenormals() noexcept;

    void split(const Lanes& input, Bands& bands) noexcept
    {
        // Work on local copies so the compiler sees no aliasing between states and outputs.
        Lanes rest = input;
        for (std::size_t c = 0; c < kCrossovers; ++c)
        {
            const float xb = crossovers[c].xb;
            const float xa = crossovers[c].xa;
            auto sections = states[c];
            Lanes band;
            for (std::size_t lane = 0; lane < kLanes; ++lane)
            {
                const float in = rest.v[lane];
                const float u = xb * in + sections[0].v[lane];
                sections[0].v[lane] = xb * in - xa * u;
                const float v = xb * u + sections[1].v[lane];
                sections[1].v[lane] = xb * u - xa * v;
                const float w = xb * v + sections[2].v[lane];
                sections[2].v[lane] = xb * v - xa * w;
                const float b = 3.0f * v - 2.0f * w;
                band.v[lane] = b;
                rest.v[lane] = in - b;
            }
            states[c] = sections;
            bands[c] = band;
        }
        bands[kCrossovers] = rest;
    }

    /** split() over n samples, with all eight lanes in one AVX vector on processors that have it. */
    void splitBlock(const Lanes* input, Bands* bands, int n) noexcept
    {
#if KETTLEBURN_SPECTRAL_SPLITTER_AVX
        if (cpuHasAvxAtLoad)
        {
            splitBlockAvx(input, bands, n);
            return;
        }
#endif
        for (int i = 0; i < n; ++i)
            split(input[i], bands[i]);
    }

private:
#if KETTLEBURN_SPECTRAL_SPLITTER_AVX
    // Asked once, while the library loads, never on the audio thread.
    static const bool cpuHasAvxAtLoad;
    void splitBlockAvx(const Lanes* input, Bands* bands, int n) noexcept;
#endif

    std::array<Coefficients, kCrossovers> crossovers {};
    std::array<std::array<Lanes, kSections>, kCrossovers> states {};
};
} // namespace brm
