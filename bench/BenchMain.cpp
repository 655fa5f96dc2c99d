// Runs the benchmarks, then prints each one's cost per stereo frame and its ratio to the
// stereo biquad measured in the same run (ratios survive a noisy, shared machine).

#include "BenchSupport.h"

#include <cstdio>
#include <string>
#include <vector>

namespace brm
{
namespace
{
// Has to match the registered function's name character for character, since printRatios finds the
// yardstick's row by string comparison.
constexpr const char* kYardstick = "StereoBiquad";

class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        // Aggregate rows such as means and medians of repetitions are left out, so the table holds
        // measured runs alone. An iteration covers 512 frames, so 1024 ns per iteration becomes 2
        // ns per frame.
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                results.push_back({ run.benchmark_name(), run.GetAdjustedRealTime() / bench::kBlock });
    }

    void printRatios() const
    {
        // Stays 0 when a filter leaves the biquad out of the run, and the ratio column then prints
        // 0.00 instead of dividing by zero. With repetitions, the last biquad run is the one that
        // counts.
        double yardstick = 0.0;
        for (const auto& r : results)
            if (r.name == kYardstick)
                yardstick = r.nsPerFrame;
        std::printf("\n%-36s %12s %14s\n", "benchmark", "ns/frame", "x stereo biquad");
        for (const auto& r : results)
            std::printf("%-36s %12.2f %14.2f\n", r.name.c_str(), r.nsPerFrame,
                        yardstick > 0.0 ? r.nsPerFrame / yardstick : 0.0);
    }

private:
    struct Result
    {
        std::string name;
        double nsPerFrame;
    };
    std::vector<Result> results;
};

// The yardstick: one RBJ peaking biquad per channel, transposed direct form II.
void StereoBiquad(benchmark::State& state)
{
    const float b0 = 1.02f, b1 = -1.9f, b2 = 0.89f, a1 = -1.9f, a2 = 0.91f;
    // The filter state lives outside the timing loop, so the recursion carries on from block to
    // block.
    float s1L = 0, s2L = 0, s1R = 0, s2R = 0;
    bench::LoopCursor block;
    auto& left = block.left;
    auto& right = block.right;
    for (auto _ : state)
    {
        block.loadNext();
        for (int i = 0; i < bench::kBlock; ++i)
        {
            const float xl = left[size_t(i)];
            const float yl = b0 * xl + s1L;
            // s1 takes the s2 of the previous sample, so it must be updated before s2 is
            // overwritten.
            s1L = b1 * xl - a1 * yl + s2L;
            s2L = b2 * xl - a2 * yl;
            left[size_t(i)] = yl;
            const float xr = right[size_t(i)];
            const float yr = b0 * xr + s1R;
            s1R = b1 * xr - a1 * yr + s2R;
            s2R = b2 * xr - a2 * yr;
            right[size_t(i)] = yr;
        }
        block.keep();
    }
    state.SetItemsProcessed(state.iterations() * bench::kBlock);
}
BENCHMARK(StereoBiquad);
} // namespace
} // namespace brm

int main(int argc, char** argv)
{
    using namespace brm;
    // Removes the flags the library knows from argv, so what remains for the next check is
    // unrecognized.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Ratios wait until all runs are in, because the yardstick may run after other benchmarks.
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
