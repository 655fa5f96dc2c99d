#pragma once

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define KETTLEBURN_SPLITTER_SSE2 1
#endif

#if KETTLEBURN_SPLITTER_SSE2 && defined(__GNUC__)
 #include <immintrin.h>
 #define KETTLEBURN_SPLITTER_AVX 1
#endif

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
    // No default values: chunk buffers of lanes are written before they are read, and zeroing
    // them on every chunk cost more than a band's level. States start zeroed through their {}.
    struct alignas(32) Lanes
    {
        std::array<float, kLanes> v;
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

    void process(const Lanes& x, Bands& bands) noexcept { split(low, mid, x, bands); }

    /** process() over n inputs, with the states held in registers for the whole run. */
    void processBlock(const Lanes* x, Bands* bands, int n) noexcept
    {
#if KETTLEBURN_SPLITTER_AVX
        if (cpuHasAvx())
            splitBlockAvx(x, bands, n);
        else
            splitBlockSse2(x, bands, n);
#elif KETTLEBURN_SPLITTER_SSE2
        splitBlockSse2(x, bands, n);
#else
        Cascade lowCopy = low;
        Cascade midCopy = mid;
        for (int i = 0; i < n; ++i)
            split(lowCopy, midCopy, x[i], bands[i]);
        low = lowCopy;
        mid = midCopy;
#endif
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

    static void split(Cascade& low, Cascade& mid, const Lanes& x, Bands& bands) noexcept
    {
        bands.low = low.splitOff(x);
        Lanes r;
        for (size_t lane = 0; lane < kLanes; ++lane)
            r.v[lane] = x.v[lane] - bands.low.v[lane];
        bands.mid = mid.splitOff(r);
        for (size_t lane = 0; lane < kLanes; ++lane)
            bands.high.v[lane] = r.v[lane] - bands.mid.v[lane];
    }

#if KETTLEBURN_SPLITTER_SSE2
    // The lanes as two SSE2 vectors. Each vector operation is the scalar operation of every lane
    // (no fused multiply-add, no reordering), so the results match split() bit for bit.
    struct VectorCascade
    {
        __m128 b0, a1;
        __m128 z[3][2];

        explicit VectorCascade(const Cascade& c) noexcept
            : b0(_mm_set1_ps(c.coefficients.b0)), a1(_mm_set1_ps(c.coefficients.a1))
        {
            for (size_t k = 0; k < 3; ++k)
                for (size_t h = 0; h < 2; ++h)
                    z[k][h] = _mm_load_ps(c.z[k].v.data() + 4 * h);
        }

        void storeTo(Cascade& c) const noexcept
        {
            for (size_t k = 0; k < 3; ++k)
                for (size_t h = 0; h < 2; ++h)
                    _mm_store_ps(c.z[k].v.data() + 4 * h, z[k][h]);
        }

        __m128 splitOff(__m128 in, size_t h) noexcept
        {
            const __m128 b0In = _mm_mul_ps(b0, in);
            const __m128 p1 = _mm_add_ps(b0In, z[0][h]);
            z[0][h] = _mm_sub_ps(b0In, _mm_mul_ps(a1, p1));
            const __m128 b0P1 = _mm_mul_ps(b0, p1);
            const __m128 p2 = _mm_add_ps(b0P1, z[1][h]);
            z[1][h] = _mm_sub_ps(b0P1, _mm_mul_ps(a1, p2));
            const __m128 b0P2 = _mm_mul_ps(b0, p2);
            const __m128 p3 = _mm_add_ps(b0P2, z[2][h]);
            z[2][h] = _mm_sub_ps(b0P2, _mm_mul_ps(a1, p3));
            return _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(3.0f), p2), _mm_mul_ps(_mm_set1_ps(2.0f), p3));
        }
    };

    void splitBlockSse2(const Lanes* x, Bands* bands, int n) noexcept
    {
        VectorCascade lowVector(low);
        VectorCascade midVector(mid);
        for (int i = 0; i < n; ++i)
            for (size_t h = 0; h < 2; ++h)
            {
                const __m128 in = _mm_load_ps(x[i].v.data() + 4 * h);
                const __m128 lowBand = lowVector.splitOff(in, h);
                const __m128 r = _mm_sub_ps(in, lowBand);
                const __m128 midBand = midVector.splitOff(r, h);
                _mm_store_ps(bands[i].low.v.data() + 4 * h, lowBand);
                _mm_store_ps(bands[i].mid.v.data() + 4 * h, midBand);
                _mm_store_ps(bands[i].high.v.data() + 4 * h, _mm_sub_ps(r, midBand));
            }
        lowVector.storeTo(low);
        midVector.storeTo(mid);
    }
#endif

#if KETTLEBURN_SPLITTER_AVX
    static bool detectAvx() noexcept
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx") != 0;
    }
    // Asked once, while the library loads, never on the audio thread.
    static inline const bool cpuHasAvxAtLoad = detectAvx();
    static bool cpuHasAvx() noexcept { return cpuHasAvxAtLoad; }

    // All eight lanes in one AVX vector, on processors that have it: the same lane operations as
    // the SSE2 form (AVX alone, so nothing is fused), only twice as wide.
    struct WideState
    {
        __m256 z0, z1, z2;
    };

    __attribute__((target("avx"))) static __m256 splitOffWide(__m256 in, __m256 b0, __m256 a1, WideState& s) noexcept
    {
        const __m256 b0In = _mm256_mul_ps(b0, in);
        const __m256 p1 = _mm256_add_ps(b0In, s.z0);
        s.z0 = _mm256_sub_ps(b0In, _mm256_mul_ps(a1, p1));
        const __m256 b0P1 = _mm256_mul_ps(b0, p1);
        const __m256 p2 = _mm256_add_ps(b0P1, s.z1);
        s.z1 = _mm256_sub_ps(b0P1, _mm256_mul_ps(a1, p2));
        const __m256 b0P2 = _mm256_mul_ps(b0, p2);
        const __m256 p3 = _mm256_add_ps(b0P2, s.z2);
        s.z2 = _mm256_sub_ps(b0P2, _mm256_mul_ps(a1, p3));
        return _mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(3.0f), p2), _mm256_mul_ps(_mm256_set1_ps(2.0f), p3));
    }

    __attribute__((target("avx"))) static WideState loadWide(const Cascade& c) noexcept
    {
        return { _mm256_load_ps(c.z[0].v.data()), _mm256_load_ps(c.z[1].v.data()), _mm256_load_ps(c.z[2].v.data()) };
    }

    __attribute__((target("avx"))) static void storeWide(const WideState& s, Cascade& c) noexcept
    {
        _mm256_store_ps(c.z[0].v.data(), s.z0);
        _mm256_store_ps(c.z[1].v.data(), s.z1);
        _mm256_store_ps(c.z[2].v.data(), s.z2);
    }

    // The states are locals copied in and out around the loop: held in members of an object they
    // went through memory on every sample, and each recursion waited for its store to come back.
    __attribute__((target("avx"))) void splitBlockAvx(const Lanes* x, Bands* bands, int n) noexcept
    {
        const __m256 lowB0 = _mm256_set1_ps(low.coefficients.b0);
        const __m256 lowA1 = _mm256_set1_ps(low.coefficients.a1);
        const __m256 midB0 = _mm256_set1_ps(mid.coefficients.b0);
        const __m256 midA1 = _mm256_set1_ps(mid.coefficients.a1);
        WideState lowState = loadWide(low);
        WideState midState = loadWide(mid);
        for (int i = 0; i < n; ++i)
        {
            const __m256 in = _mm256_load_ps(x[i].v.data());
            const __m256 lowBand = splitOffWide(in, lowB0, lowA1, lowState);
            const __m256 r = _mm256_sub_ps(in, lowBand);
            const __m256 midBand = splitOffWide(r, midB0, midA1, midState);
            _mm256_store_ps(bands[i].low.v.data(), lowBand);
            _mm256_store_ps(bands[i].mid.v.data(), midBand);
            _mm256_store_ps(bands[i].high.v.data(), _mm256_sub_ps(r, midBand));
        }
        storeWide(lowState, low);
        storeWide(midState, mid);
    }
#endif

    Cascade low;
    Cascade mid;
};
} // namespace brm
