/*
 * Loads a plug-in into one or two hosts, feeds it a stereo loop block by block and measures the
 * time taken. The constructor loads the hosts and sizes the buffers, so the timed calls reuse that
 * memory. Both timing methods go through processBlock, which leaves its audio in outputs and its
 * length in lastCount; outputIsFinite reads those two, so it speaks only for the latest block.
 */
#include "PluginRun.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace brm
{
std::size_t heapInUseBytes() noexcept
{
    const struct mallinfo2 info = mallinfo2();
    // Large allocations are mapped on their own and counted in hblkhd, not in uordblks, so the sum
    // of both is needed.
    return info.uordblks + info.hblkhd;
}

namespace
{
std::unique_ptr<Lv2Host> loadHost(const PluginSetting& setting, double sampleRate, int blockSize)
{
    auto host = std::make_unique<Lv2Host>(setting.bundle, setting.uri, sampleRate, blockSize);
    for (const auto& [id, value] : setting.patchValues)
        host->setParameter(id, value);
    for (const auto& [symbol, value] : setting.controlValues)
        host->setControl(symbol, value);
    return host;
}

double nanosecondsSince(std::chrono::steady_clock::time_point start) noexcept
{
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}
} // namespace

PluginRun::PluginRun(const PluginSetting& setting, double sampleRate, int size) : blockSize(size)
{
    hosts.push_back(loadHost(setting, sampleRate, blockSize));
    // Only a plug-in with one input and one output is doubled; one input with two outputs stays a
    // single instance.
    if (hosts[0]->numInputs() == 1 && hosts[0]->numOutputs() == 1)
        hosts.push_back(loadHost(setting, sampleRate, blockSize));
    for (const auto& host : hosts)
        heap += host->instantiationHeapBytes();
    if (hosts[0]->numInputs() < 1 || hosts[0]->numOutputs() < 1)
        throw Lv2Error("the plug-in has no audio input or output");

    // Buffers follow host order, so with two mono hosts outputs[0] is left and outputs[1] is
    // right, as processBlock expects.
    for (const auto& host : hosts)
        for (int i = 0; i < host->numOutputs(); ++i)
            outputs.emplace_back(static_cast<size_t>(blockSize), 0.0f);
    // Side-chain inputs beyond the stereo pair hear silence.
    extraInputs.assign(static_cast<size_t>(std::max(0, hosts[0]->numInputs() - 2)),
                       std::vector<float>(static_cast<size_t>(blockSize), 0.0f));
}

void PluginRun::processBlock(const float* left, const float* right, int count) noexcept
{
    lastCount = count;
    if (isDualMono())
    {
        float* outLeft[] = { outputs[0].data() };
        float* outRight[] = { outputs[1].data() };
        hosts[0]->process(&left, outLeft, count);
        hosts[1]->process(&right, outRight, count);
        return;
    }
    const float* inputs[16] = { left, right };
    float* outs[16] = {};
    auto& host = *hosts[0];
    const int numInputs = std::min(host.numInputs(), 16), numOutputs = std::min(host.numOutputs(), 16);
    for (int i = 2; i < numInputs; ++i)
        inputs[i] = extraInputs[static_cast<size_t>(i - 2)].data();
    for (int i = 0; i < numOutputs; ++i)
        outs[i] = outputs[static_cast<size_t>(i)].data();
    host.process(inputs, outs, count);
}

double PluginRun::processLoop(const StereoLoop& loop) noexcept
{
    const int frames = static_cast<int>(loop.size());
    const auto start = std::chrono::steady_clock::now();
    // The last block may be short: 1000 frames in blocks of 512 run as 512 and 488.
    for (int at = 0; at < frames; at += blockSize)
        processBlock(loop.left.data() + at, loop.right.data() + at, std::min(blockSize, frames - at));
    return nanosecondsSince(start);
}

void PluginRun::timeBlocks(const StereoLoop& loop, std::vector<double>& blockNs) noexcept
{
    const int frames = static_cast<int>(loop.size());
    blockNs.clear();
    // Reserving the exact number of full blocks keeps push_back from allocating during the run.
    blockNs.reserve(static_cast<size_t>(frames / blockSize));
    // Only full blocks are timed, so entries compare like with like; 1000 frames in blocks of 512
    // give one entry and leave 488 frames unprocessed.
    for (int at = 0; at + blockSize <= frames; at += blockSize)
    {
        const auto start = std::chrono::steady_clock::now();
        processBlock(loop.left.data() + at, loop.right.data() + at, blockSize);
        blockNs.push_back(nanosecondsSince(start));
    }
}

bool PluginRun::outputIsFinite() const noexcept
{
    for (const auto& channel : outputs)
        for (int i = 0; i < lastCount; ++i)
            if (! std::isfinite(channel[static_cast<size_t>(i)]))
                return false;
    return true;
}
} // namespace brm
