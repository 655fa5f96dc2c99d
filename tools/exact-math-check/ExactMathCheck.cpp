// Runs every float (or every stride-th one) through each form of the exact_math arrays and
// through the library, and prints how many results differ. A form the load check would choose
// must show 0 for every input; "fused vs unfused" lists inputs where the two builds differ,
// which the load check uses to tell them apart.
//
//   kettleburn-exact-math-check [stride]      (stride 1: all 2^32 bit patterns)

#include "dsp/ExactMath.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace brm
{
namespace
{
using exact_math::Kernel;
using ArrayFunction = void (*)(Kernel, const float*, float*, int) noexcept;

// Shared by all threads of one comparison. The examples are the first eight differences to arrive,
// not the lowest inputs, so they can vary from run to run.
struct Tally
{
    std::atomic<std::uint64_t> differ { 0 };
    std::mutex mutex;
    std::vector<std::uint32_t> examples;

    void add(std::uint32_t bits)
    {
        // Relaxed order is enough for a plain count, because run reads it only after joining the
        // threads.
        differ.fetch_add(1, std::memory_order_relaxed);
        const std::lock_guard lock(mutex);
        if (examples.size() < 8)
            examples.push_back(bits);
    }
};

// Runs one function on the same inputs with two kernels. The atomic and the mutex in the tally
// rule out copying, so the array in main is built in place and passed by reference.
struct Comparison
{
    const char* name;
    ArrayFunction function;
    Kernel kernel;
    Kernel against; // libraryCalls for the library itself
    Tally tally;
};

// Covers first up to but not including last, in blocks of 4096 inputs. Each block starts stride *
// 4096 further on, exactly where the inner loop left off.
void compareRange(std::uint64_t first, std::uint64_t last, std::uint64_t stride, Comparison& c)
{
    constexpr int kBlock = 4096;
    std::array<float, kBlock> in {}, a {}, b {};
    std::array<std::uint32_t, kBlock> bits {};
    for (std::uint64_t start = first; start < last; start += stride * kBlock)
    {
        int n = 0;
        // The counter has 64 bits because the end, 2^32, doesn't fit in 32; a 32-bit one would
        // wrap to 0 and never finish.
        for (std::uint64_t v = start; v < last && n < kBlock; v += stride, ++n)
        {
            bits[size_t(n)] = static_cast<std::uint32_t>(v);
            std::memcpy(&in[size_t(n)], &bits[size_t(n)], sizeof(float));
        }
        c.function(c.kernel, in.data(), a.data(), n);
        c.function(c.against, in.data(), b.data(), n);
        // Compares bits, not values: +0 and -0 count as different, while two NaNs with the same
        // bits count as equal.
        for (int i = 0; i < n; ++i)
            if (std::memcmp(&a[size_t(i)], &b[size_t(i)], sizeof(float)) != 0)
                c.tally.add(bits[size_t(i)]);
    }
}

void run(Comparison& c, std::uint64_t stride, unsigned threads)
{
    const std::uint64_t total = std::uint64_t(1) << 32;
    // A multiple of stride, so the threads together visit the same inputs as one thread would. The
    // + 1 makes the spans reach past the end: stride 1000 on 3 threads gives 1431656000, and three
    // of those exceed 2^32.
    const std::uint64_t span = (total / threads / stride + 1) * stride;
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t)
    {
        // Clamping shortens the last range and leaves later threads an empty one when the stride
        // is large.
        const std::uint64_t first = std::min(total, t * span);
        const std::uint64_t last = std::min(total, first + span);
        workers.emplace_back([&c, first, last, stride] { compareRange(first, last, stride, c); });
    }
    // After the joins, the examples can be read without the mutex.
    for (auto& w : workers)
        w.join();
    std::printf("%-34s %12llu differ", c.name, static_cast<unsigned long long>(c.tally.differ.load()));
    for (const auto b : c.tally.examples)
        std::printf(" 0x%08x", b);
    std::printf("\n");
}

const char* kernelName(Kernel k)
{
    switch (k)
    {
        case Kernel::libraryCalls: return "library calls";
        case Kernel::unfused: return "unfused";
        case Kernel::avx2Fma: return "AVX2/FMA";
        case Kernel::avx512: return "AVX-512";
    }
    return "?";
}
} // namespace
} // namespace brm

int main(int argc, char** argv)
{
    using namespace brm;
    using exact_math::Kernel;
    // Text that isn't a number gives 0. Each use raises that to 1, since a stride of 0 would
    // divide by zero in run.
    const std::uint64_t stride = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1;
    // hardware_concurrency may return 0 when the count is unknown.
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::printf("active form: %s; stride %llu, %u threads\n", kernelName(exact_math::activeKernel()),
                static_cast<unsigned long long>(std::max<std::uint64_t>(stride, 1)), threads);
    Comparison comparisons[] {
        { "exp, AVX-512 vs library", exact_math::expFloats, Kernel::avx512, Kernel::libraryCalls, {} },
        { "log10, AVX-512 vs library", exact_math::log10Floats, Kernel::avx512, Kernel::libraryCalls, {} },
        { "exp, AVX2/FMA vs library", exact_math::expFloats, Kernel::avx2Fma, Kernel::libraryCalls, {} },
        { "exp, unfused vs library", exact_math::expFloats, Kernel::unfused, Kernel::libraryCalls, {} },
        { "exp, AVX2/FMA vs unfused", exact_math::expFloats, Kernel::avx2Fma, Kernel::unfused, {} },
        { "log10, AVX2/FMA vs library", exact_math::log10Floats, Kernel::avx2Fma, Kernel::libraryCalls, {} },
        { "log10, unfused vs library", exact_math::log10Floats, Kernel::unfused, Kernel::libraryCalls, {} },
        { "log10, AVX2/FMA vs unfused", exact_math::log10Floats, Kernel::avx2Fma, Kernel::unfused, {} },
    };
    // The comparisons run one after another, each on all threads, so their lines print in table
    // order.
    for (auto& c : comparisons)
        run(c, std::max<std::uint64_t>(stride, 1), threads);
    // The exit code is 0 even when results differ; the printed counts are the outcome.
    return 0;
}
