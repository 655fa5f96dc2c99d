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
    libraryCalls, // every value through the library call
    unfused,      // the library's SSE2 build, one value at a time
    avx2Fma,      // the library's AVX2/FMA build, eight values to a step
    avx512,       // the same operations with AVX-512, the tables in registers
};
Kernel activeKernel() noexcept;

/** The same through one form, for tests and the exhaustive check: its bits, whether or not they
    are the library's. A form this processor lacks runs as library calls. */
void expFloats(Kernel kernel, const float* in, float* out, int count) noexcept;
void log10Floats(Kernel kernel, const float* in, float* out, int count) noexcept;
} // namespace exact_math
} // namespace brm
