#pragma once

#include "RenderOptions.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <vector>

namespace brm
{
/** How every file of one run is rendered; the processor settings travel as a state blob. */
struct RenderSettings
{
    juce::MemoryBlock state;
    juce::String description; // engine and preset, for the summary and the plot
    int blockSize = 512;
    bool randomBlocks = false;
    bool tail = false;
    bool compensateLatency = false;
    bool force = false;
    OutputFormat format = OutputFormat::floatWav;
};

struct RenderTarget
{
    juce::File input;
    juce::File output;
    juce::File plot;                    // none when no plot is wanted
    juce::int64 checkedInputBytes = -1; // the input's size when checkInput() found it whole
};

/** Level statistics of one signal, all channels together. */
struct LevelStats
{
    float peak = 0.0f;
    double sumOfSquares = 0.0;
    juce::int64 count = 0;
    juce::int64 nonFinite = 0; // NaN and Inf samples, counted as 0 in the levels

    void add(const float* samples, int numSamples) noexcept;
    double rms() const noexcept { return count > 0 ? std::sqrt(sumOfSquares / double(count)) : 0.0; }
};

/** Per-column extremes of the input, the output and the engine's gain change, for the plot. */
struct PlotTrace
{
    struct Column
    {
        float inputMin = 0, inputMax = 0, outputMin = 0, outputMax = 0;
        double inputSquares = 0, outputSquares = 0;
        int inputCount = 0, outputCount = 0;
        float gainMinDb = 0, gainMaxDb = 0;
        bool hasGain = false;
    };

    std::vector<Column> columns;
    juce::int64 totalFrames = 0;

    void reset(int numColumns, juce::int64 frames);
    int columnOf(juce::int64 frame) const noexcept;
};

struct RenderResult
{
    bool ok = false;
    juce::String error;
    double sampleRate = 0;
    int inputChannels = 0;
    juce::int64 inputFrames = 0;
    juce::int64 outputFrames = 0;
    juce::int64 tailFrames = 0;
    int latencySamples = 0;
    LevelStats input, output;
    float gainMinDb = 0, gainMaxDb = 0;
    juce::int64 clippedSamples = 0; // beyond full scale in an integer format
    bool plotWritten = false;
};

/** Renders one input file through its own processor instance. */
class RenderJob
{
public:
    RenderJob(RenderTarget target, const RenderSettings& settings);

    /** Reads, processes and writes; never throws. Stops early once cancel is set. */
    void run(const std::atomic<bool>& cancel);

    const RenderTarget& getTarget() const noexcept { return target; }
    const RenderResult& getResult() const noexcept { return result; }
    float progress() const noexcept { return progressValue.load(std::memory_order_relaxed); }
    bool isStarted() const noexcept { return started.load(); }
    bool isFinished() const noexcept { return finished.load(); }

private:
    void render(const std::atomic<bool>& cancel);

    RenderTarget target;
    const RenderSettings& settings;
    RenderResult result;
    PlotTrace trace;
    std::atomic<float> progressValue { 0.0f };
    std::atomic<bool> started { false }, finished { false };
};

/** Checks an input before anything renders: readable, supported, mono or stereo, as long as
    its header states. Records the size it checked. Empty when fine. */
juce::String checkInput(RenderTarget& target);

/** Renders every job on up to numThreads worker threads; returns when all have finished. */
void renderAll(std::vector<std::unique_ptr<RenderJob>>& jobs, int numThreads, const std::atomic<bool>& cancel);
} // namespace brm
