#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace brm
{
/**
    Gathers the wet signal on the audio thread and, every 4096 samples, publishes a smoothed
    2049-bin magnitude spectrum in dB through a double buffer the editor reads without a lock.
    It works only while a display watches: nothing of the audio depends on it, and its two
    transforms would otherwise cost a burst of CPU every 4096 samples with no one looking. Its
    transform, window and buffers are made when a display first watches, so an instance that
    never shows its editor does not carry them.
*/
class SpectrumAnalyser
{
public:
    static constexpr int kOrder = 12;
    static constexpr int kSize = 1 << kOrder; // 4096
    static constexpr int kNumBins = kSize / 2 + 1;
    static constexpr int kFifoCapacity = 8192;
    static constexpr float kFloorDb = -120.0f;

    SpectrumAnalyser();
    ~SpectrumAnalyser();

    /** Not while the audio thread pushes (the host does not process during prepare). */
    void prepare(double sampleRate);
    /** Audio thread; right is the second wet channel (pass left twice for a mono buffer). Does
        nothing while no display watches. */
    void push(const float* left, const float* right, int numSamples) noexcept;
    /** Message thread: copies the published spectrum (dB per bin); the floor everywhere until a
        display watches and from each start of watching until the audio thread has begun afresh. */
    void copySpectrum(std::vector<float>& out) const;

    /** Message thread, once per display that begins showing the spectrum. The audio thread then
        starts from an empty ring and the floor, so no spectrum from an earlier showing comes back.
        The first call allocates the workspace, here and not on the audio thread. */
    void startWatching();
    /** Message thread, once per display that stops showing it (hidden or destroyed). */
    void stopWatching() noexcept;
    bool isWatched() const noexcept { return watchers.load(std::memory_order_acquire) > 0; }

    double getSampleRate() const noexcept { return sampleRate; }

    const float decay = 0.85f;
    const float displayRangeDb = 90.0f;

private:
    struct Workspace;

    void analyse(Workspace& w) noexcept;
    void beginAfresh(Workspace& w, unsigned int start) noexcept;
    bool isAfreshFor(unsigned int start) const noexcept;

    double sampleRate = 44100.0;
    juce::AbstractFifo fifo { kFifoCapacity };
    std::atomic<int> frontIndex { 0 };

    /** Made by the first startWatching; the audio thread reaches it only while watched. */
    std::unique_ptr<Workspace> workspace;
    /** Between prepare and the first startWatching, which may run on different threads; never
        taken by the audio thread. */
    juce::CriticalSection workspaceLock;

    std::atomic<int> watchers { 0 };
    /** Counts the starts of watching; the audio thread answers each by beginning afresh. */
    std::atomic<unsigned int> watchStarts { 0 };
    std::atomic<unsigned int> freshForStart { 0 };
};
} // namespace brm
