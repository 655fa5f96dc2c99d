#include "dsp/ExactMath.h"

#include <cmath>

namespace brm
{
namespace exact_math
{
void expFloats(const float* in, float* out, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        out[i] = std::exp(in[i]);
}

void log10Floats(const float* in, float* out, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        out[i] = std::log10(in[i]);
}

Kernel activeKernel() noexcept { return Kernel::libraryCalls; }
} // namespace exact_math
} // namespace brm
