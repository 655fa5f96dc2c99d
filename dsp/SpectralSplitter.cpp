/*
 * Prepares the crossovers of an eight-lane band splitter, maintains its filter states and provides
 * the AVX form of its block loop. setSampleRate() has to come before splitting: with the initial
 * zero coefficients and states, the whole input lands in the last band. The vector and scalar
 * loops use the same coefficients and states, so either can continue where the other stopped.
 */
#include "dsp/SpectralSplitter.h"

#include "dsp/Primitives.h"

#include <numbers>

#if KETTLEBURN_SPECTRAL_SPLITTER_AVX
 #include <immintrin.h>
#endif

namespace brm
{
SpectralSplitter::Coefficients SpectralSplitter::crossoverCoefficients(double frequencyHz, double sampleRate) noexcept
{
    // The limit keeps the tangent short of its pole at half the sample rate. At 22050 Hz it is
    // 10804.5 Hz, which pulls down the 13000 Hz crossover alone.
    const double k = std::tan(std::min(frequencyHz, kMaxCrossoverFraction * sampleRate) * std::numbers::pi
                              / sampleRate);
    return { static_cast<float>(k / (k + 1.0)), static_cast<float>((k - 1.0) / (k + 1.0)) };
}

void SpectralSplitter::setSampleRate(double sampleRate) noexcept
{
    // States are kept, so filtering carries on from the old ones unless reset() is called.
    for (size_t c = 0; c < kCrossovers; ++c)
        crossovers[c] = crossoverCoefficients(kCrossoverHz[c], sampleRate);
}

void SpectralSplitter::reset() noexcept
{
    for (auto& crossover : states)
        for (auto& section : crossover)
            section.v.fill(0.0f);
}

#if KETTLEBURN_SPECTRAL_SPLITTER_AVX
namespace
{
bool detectAvx() noexcept
{
    // Needed because this runs during static initialisation, possibly before the processor data is
    // set up.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
}
} // namespace

const bool SpectralSplitter::cpuHasAvxAtLoad = detectAvx();

// The lane operations of split(), eight lanes to a vector (AVX alone, so nothing is fused). Loads and
// stores do not assume alignment: some targets give stack buffers less than the type asks for.
__attribute__((target("avx"))) void SpectralSplitter::splitBlockAvx(const Lanes* input, Bands* bands, int n) noexcept
{
    const __m256 three = _mm256_set1_ps(3.0f);
    const __m256 two = _mm256_set1_ps(2.0f);
    for (int i = 0; i < n; ++i)
    {
        Bands& out = bands[i];
        __m256 rest = _mm256_loadu_ps(input[i].v.data());
        for (size_t c = 0; c < kCrossovers; ++c)
        {
            const __m256 xb = _mm256_set1_ps(crossovers[c].xb);
            const __m256 xa = _mm256_set1_ps(crossovers[c].xa);
            auto& sections = states[c];
            const __m256 bIn = _mm256_mul_ps(xb, rest);
            const __m256 u = _mm256_add_ps(bIn, _mm256_loadu_ps(sections[0].v.data()));
            // The new state needs this sample's output u, so it is stored after the old state was
            // read.
            _mm256_storeu_ps(sections[0].v.data(), _mm256_sub_ps(bIn, _mm256_mul_ps(xa, u)));
            const __m256 bU = _mm256_mul_ps(xb, u);
            const __m256 v = _mm256_add_ps(bU, _mm256_loadu_ps(sections[1].v.data()));
            _mm256_storeu_ps(sections[1].v.data(), _mm256_sub_ps(bU, _mm256_mul_ps(xa, v)));
            const __m256 bV = _mm256_mul_ps(xb, v);
            const __m256 w = _mm256_add_ps(bV, _mm256_loadu_ps(sections[2].v.data()));
            _mm256_storeu_ps(sections[2].v.data(), _mm256_sub_ps(bV, _mm256_mul_ps(xa, w)));
            // For a steady input v and w both settle at its value x, giving 3x - 2x = x and
            // leaving nothing for higher bands.
            const __m256 band = _mm256_sub_ps(_mm256_mul_ps(three, v), _mm256_mul_ps(two, w));
            _mm256_storeu_ps(out[c].v.data(), band);
            // Subtracting the very band just stored is what makes the bands add up to the input,
            // apart from rounding.
            rest = _mm256_sub_ps(rest, band);
        }
        _mm256_storeu_ps(out[kCrossovers].v.data(), rest);
    }
}
#endif

void SpectralSplitter::flushDenormals() noexcept
{
    for (auto& crossover : states)
        for (auto& section : crossover)
            for (float& s : section.v)
                flushDenormal(s);
}
} // namespace brm
