// The exact_math arrays against the library calls they reproduce, on the arguments the engines
// convert: levels of a decaying envelope (log10) and gains in nepers (exp). 512 values an iteration.

#include "BenchSupport.h"

#include "dsp/ExactMath.h"
#include "dsp/Primitives.h"

#include <array>
#include <cmath>

namespace brm
{
namespace
{
using exact_math::Kernel;

std::array<float, bench::kBlock> decayingLevels()
{
    std::array<float, bench::kBlock> v {};
    float level = 0.9f;
    // Each level is multiplied before it is stored, so the values fall from about 0.898 to about
    // 0.307 and no two neighbours repeat.
    for (auto& x : v)
        x = level *= 0.9979f;
    return v;
}

std::array<float, bench::kBlock> releasingGains()
{
    std::array<float, bench::kBlock> v {};
    float db = -12.0f;
    // The gain change climbs from about -11.98 dB to about -4.3 dB, and each value is stored as
    // the argument for an exponential, not as dB.
    for (auto& x : v)
        x = dbToGainExponent(db *= 0.998f);
    return v;
}

// Convert is a template argument, fixed at compile time, while the kernel is chosen at run time.
// Results go to a separate array, so every iteration converts the same untouched input.
template <void (*Convert)(Kernel, const float*, float*, int) noexcept>
void runForm(benchmark::State& state, const std::array<float, bench::kBlock>& in, Kernel kernel)
{
    std::array<float, bench::kBlock> out {};
    for (auto _ : state)
    {
        Convert(kernel, in.data(), out.data(), bench::kBlock);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * bench::kBlock);
}

void ExactMath_Exp(benchmark::State& state)
{
    runForm<exact_math::expFloats>(state, releasingGains(), static_cast<Kernel>(state.range(0)));
}

void ExactMath_Log10(benchmark::State& state)
{
    runForm<exact_math::log10Floats>(state, decayingLevels(), static_cast<Kernel>(state.range(0)));
}

void ExactMath_Log(benchmark::State& state)
{
    runForm<exact_math::logFloats>(state, decayingLevels(), static_cast<Kernel>(state.range(0)));
}

void ExactMath_Pow10(benchmark::State& state)
{
    // Starts from the exponents for exp and rescales them to base 10, so -11.976 dB ends up as
    // about -0.599.
    auto exponents = releasingGains();
    for (auto& x : exponents)
        x /= kLn10; // the dB / 20 of dbToGainPow
    runForm<exact_math::pow10Floats>(state, exponents, static_cast<Kernel>(state.range(0)));
}

void formArguments(benchmark::internal::Benchmark* b)
{
    b->ArgName("form");
    // Each kernel travels as an integer argument, which the benchmarks cast back from
    // state.range(0), so every function yields one row per form.
    for (const Kernel k : { Kernel::libraryCalls, Kernel::unfused, Kernel::avx2Fma, Kernel::avx512 })
        b->Arg(static_cast<int>(k));
}
} // namespace

BENCHMARK(ExactMath_Exp)->Apply(formArguments);
BENCHMARK(ExactMath_Log10)->Apply(formArguments);
BENCHMARK(ExactMath_Log)->Apply(formArguments);
BENCHMARK(ExactMath_Pow10)->Apply(formArguments);
} // namespace brm
