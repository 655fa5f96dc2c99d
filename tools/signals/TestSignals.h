#pragma once

// Signals that show dynamics behaviour: clicks, drum-like bursts, sines, silence. Shared by
// the tests, the benchmarks and the tools' tests; plain C++, no JUCE.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace brm
{
namespace test_signals
{
constexpr double kPi = 3.14159265358979323846;

struct Stereo
{
    std::vector<float> left;
    std::vector<float> right;
    explicit Stereo(size_t n = 0) : left(n, 0.0f), right(n, 0.0f) {}
    size_t size() const { return left.size(); }
};

inline Stereo silence(size_t n) { return Stereo(n); }

inline Stereo sine(size_t n, double frequency, double sampleRate, float amplitude)
{
    Stereo s(n);
    for (size_t i = 0; i < n; ++i)
        s.left[i] = s.right[i] = amplitude
                                 * static_cast<float>(std::sin(2.0 * kPi * frequency * double(i) / sampleRate));
    return s;
}

/** A single full-height sample at `at`. */
inline Stereo click(size_t n, size_t at, float amplitude = 1.0f)
{
    Stereo s(n);
    if (at < n)
        s.left[at] = s.right[at] = amplitude;
    return s;
}

/** Deterministic white noise in [-1, 1). */
inline float noise(uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
}

/** Drum-like hits: a decaying 90 Hz sine body plus a short noise burst, every `periodSamples`. */
inline Stereo drumBursts(size_t n, double sampleRate, size_t periodSamples, float peak = 0.8f, double decayMs = 60.0)
{
    Stereo s(n);
    uint32_t seed = 12345u;
    const double decay = std::exp(-1.0 / (decayMs * 0.001 * sampleRate));
    const double noiseDecay = std::exp(-1.0 / (4.0 * 0.001 * sampleRate));
    double env = 0.0, noiseEnv = 0.0, phase = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        if (i % periodSamples == 0)
        {
            env = 1.0;
            noiseEnv = 1.0;
            phase = 0.0;
        }
        phase += 2.0 * kPi * 90.0 / sampleRate;
        const float body = static_cast<float>(env * std::sin(phase));
        const float hiss = static_cast<float>(noiseEnv) * noise(seed);
        const float x = peak * (0.7f * body + 0.3f * hiss);
        s.left[i] = x;
        s.right[i] = 0.9f * x;
        env *= decay;
        noiseEnv *= noiseDecay;
    }
    return s;
}
} // namespace test_signals
} // namespace brm
