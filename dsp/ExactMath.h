#pragma once

// Whole arrays through the C library's float exp and log10, bit for bit. Where the library is
// one whose algorithm is reproduced here (glibc's, on x86-64), the arrays run as vectors;
// anywhere else, or if the reproduction disagrees with the library at start-up, every value
// goes through the library call. Either way out[i] has the bits std::exp / std::log10 give.

namespace brm
{
namespace exact_math
{
/** out[i] = std::exp(in[i]) for i < count. `in` and `out` may be the same array. */
void expFloats(const float* in, float* out, int count) noexcept;

/** out[i] = std::log10(in[i]) for i < count. `in` and `out` may be the same array. */
void log10Floats(const float* in, float* out, int count) noexcept;

/** Which form the arrays take on this machine, for benchmarks and tests. */
enum class Kernel
{
    libraryCalls,
    sse2,
    avx2Fma,
};
Kernel activeKernel() noexcept;
} // namespace exact_math
} // namespace brm
