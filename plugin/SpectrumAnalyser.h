#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <vector>

/**
    Gathers the wet signal on the audio thread and, every 4096 samples, publishes a smoothed
    2049-bin magnitude spectrum in dB through a double buffer the editor reads without a lock.
    It works only while a display watches: nothing of the audio depends on it, and its two
    transforms would otherwise cost a burst of CPU every 4096 samples with no one looking.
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

    void prepare(double sampleRate);
    /** Audio thread; right is the second wet channel (pass left twice for a mono buffer). Does
        nothing while no display watches. */
    void push(const float* left, const float* right, int numSamples) noexcept;
    /** Message thread: copies the published spectrum (dB per bin); the floor everywhere from a
        start of watching until the audio thread has begun afresh. */
    void copySpectrum(std::vector<float>& out) const;

    /** Message thread, once per display that begins showing the spectrum. The audio thread then
        starts from an empty ring and the floor, so no spectrum from an earlier showing comes back. */
    void startWatching() noexcept;
    /** Message thread, once per display that stops showing it (hidden or destroyed). */
    void stopWatching() noexcept;
    bool isWatched() const noexcept { return watchers.load(std::memory_order_acquire) > 0; }

    double getSampleRate() const noexcept { return sampleRate; }

    const float decay = 0.85f;
    const float displayRangeDb = 90.0f;

private:
    void analyse() noexcept;
    void beginAfresh(unsigned int start) noexcept;
    bool isAfreshFor(unsigned int start) const noexcept;

    juce::dsp::FFT fft { kOrder };
    juce::dsp::WindowingFunction<float> window { static_cast<size_t>(kSize),
                                                 juce::dsp::WindowingFunction<float>::blackmanHarris, true };
    double sampleRate = 44100.0;
    juce::AbstractFifo fifo { kFifoCapacity };
    std::vector<float> fifoLeft, fifoRight;
    std::array<std::vector<float>, 2> spectra;
    std::atomic<int> frontIndex { 0 };
    std::vector<float> fftLeft, fftRight;
    std::vector<float> smoothed;

    std::atomic<int> watchers { 0 };
    /** Counts the starts of watching; the audio thread answers each by beginning afresh. */
    std::atomic<unsigned int> watchStarts { 0 };
    std::atomic<unsigned int> freshForStart { 0 };
};
