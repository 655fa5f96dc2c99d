#pragma once

// One plug-in instance as the benchmark drives it: loaded through our lilv host, settings
// applied, stereo audio in and out in fixed blocks, timed on the calling thread.

#include "Lv2Host.h"

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace brm
{
/** The drum loop every plug-in processes, at the benchmark's rate. */
struct StereoLoop
{
    std::vector<float> left, right;
    double recordedRate = 0.0; // the loop file's own rate; 0 for the synthetic fallback
    std::string source;
    size_t size() const noexcept { return left.size(); }
};

/** How a plug-in is found and set: patch parameters (ours) or control ports (the peers). */
struct PluginSetting
{
    std::string bundle;
    std::string uri; // empty: the bundle's only plug-in
    std::vector<std::pair<std::string, float>> patchValues;
    std::vector<std::pair<std::string, float>> controlValues;
};

/** Heap in use by the whole process (glibc's count, chunk overhead included). */
std::size_t heapInUseBytes() noexcept;

class PluginRun
{
public:
    /** A mono plug-in runs as two instances, one per channel, as hosts run it on a stereo track. */
    PluginRun(const PluginSetting& setting, double sampleRate, int blockSize);

    bool isDualMono() const noexcept { return hosts.size() == 2; }
    /** Heap the instances took in instantiate and activate. */
    std::size_t heapBytes() const noexcept { return heap; }

    /** Processes the loop once in blocks; returns the wall time in ns. */
    double processLoop(const StereoLoop& loop) noexcept;

    /** Processes the loop once, timing every block on its own (ns per block, in order). */
    void timeBlocks(const StereoLoop& loop, std::vector<double>& blockNs) noexcept;

    /** True when every output sample of the last processed block was finite. */
    bool outputIsFinite() const noexcept;

private:
    void processBlock(const float* left, const float* right, int count) noexcept;

    std::vector<std::unique_ptr<Lv2Host>> hosts;
    int blockSize;
    std::size_t heap = 0;
    std::vector<std::vector<float>> outputs; // per output port of each host, one block long
    std::vector<std::vector<float>> extraInputs;
    int lastCount = 0;
};
} // namespace brm
