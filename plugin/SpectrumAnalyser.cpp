/*
 * Turns the stereo signal from the audio thread into one smoothed dB spectrum for the displays.
 * Samples collect in a ring until a full frame is ready; both channels are then windowed,
 * transformed and merged into the spectrum not on show, and an index flip publishes it. Work is
 * done only while someone watches. Each start of watching raises a counter, and until the audio
 * thread has cleared the old data for that count, readers get the floor.
 */
#include "plugin/SpectrumAnalyser.h"

namespace brm
{
namespace
{
constexpr float kMagnitudeScale = 1.0f / 2048.0f; // 2^-11
}

// Made at the first startWatching and left in place by stopWatching, so push can use it without
// taking the lock.
struct SpectrumAnalyser::Workspace
{
    juce::dsp::FFT fft { kOrder };
    juce::dsp::WindowingFunction<float> window { static_cast<size_t>(kSize),
                                                 juce::dsp::WindowingFunction<float>::blackmanHarris, true };
    std::vector<float> fifoLeft, fifoRight;
    std::array<std::vector<float>, 2> spectra;
    // Twice the frame size, because JUCE's frequency-only transform works in place and needs the
    // second half as scratch space.
    std::vector<float> fftLeft, fftRight;
    std::vector<float> smoothed;

    Workspace() { clear(); }

    void clear()
    {
        fifoLeft.assign(kFifoCapacity, 0.0f);
        fifoRight.assign(kFifoCapacity, 0.0f);
        fftLeft.assign(2 * kSize, 0.0f);
        fftRight.assign(2 * kSize, 0.0f);
        smoothed.assign(kNumBins, kFloorDb);
        for (auto& s : spectra)
            s.assign(kNumBins, kFloorDb);
    }
};

SpectrumAnalyser::SpectrumAnalyser() { prepare(44100.0); }

SpectrumAnalyser::~SpectrumAnalyser() = default;

// The lock keeps startWatching from creating the workspace while it is checked and cleared here.
void SpectrumAnalyser::prepare(double newSampleRate)
{
    const juce::ScopedLock lock(workspaceLock);
    sampleRate = newSampleRate;
    if (workspace != nullptr)
        workspace->clear();
    fifo.reset();
}

void SpectrumAnalyser::startWatching()
{
    {
        const juce::ScopedLock lock(workspaceLock);
        if (workspace == nullptr)
            workspace = std::make_unique<Workspace>();
    }
    // Raised before the watcher count, so that a push let through by the new watcher finds the new
    // start and clears the old data first.
    watchStarts.fetch_add(1, std::memory_order_release);
    watchers.fetch_add(1, std::memory_order_release);
}

void SpectrumAnalyser::stopWatching() noexcept { watchers.fetch_sub(1, std::memory_order_release); }

bool SpectrumAnalyser::isAfreshFor(unsigned int start) const noexcept
{
    return freshForStart.load(std::memory_order_acquire) == start;
}

void SpectrumAnalyser::beginAfresh(Workspace& w, unsigned int start) noexcept
{
    // The reader takes the floor instead of either spectrum until freshForStart matches, so
    // both entries can be cleared here without tearing what it copies.
    fifo.reset();
    std::fill(w.smoothed.begin(), w.smoothed.end(), kFloorDb);
    for (auto& s : w.spectra)
        std::fill(s.begin(), s.end(), kFloorDb);
    // Stored last with release order: a reader that sees the match also sees the cleared spectra.
    freshForStart.store(start, std::memory_order_release);
}

void SpectrumAnalyser::push(const float* left, const float* right, int numSamples) noexcept
{
    if (numSamples <= 0 || ! isWatched())
        return;
    // Watched means the workspace exists: it is made before the count of watchers goes up.
    Workspace& w = *workspace;
    if (const unsigned int start = watchStarts.load(std::memory_order_acquire); ! isAfreshFor(start))
        beginAfresh(w, start);
    if (right == nullptr)
        right = left;

    // The ring may split a write at its end: 10 samples with 6 slots left before the end go in as
    // 6 and 4. When it is nearly full it grants fewer, and the rest are dropped.
    int start1, size1, start2, size2;
    fifo.prepareToWrite(numSamples, start1, size1, start2, size2);
    std::copy_n(left, size1, w.fifoLeft.data() + start1);
    std::copy_n(right, size1, w.fifoRight.data() + start1);
    std::copy_n(left + size1, size2, w.fifoLeft.data() + start2);
    std::copy_n(right + size1, size2, w.fifoRight.data() + start2);
    fifo.finishedWrite(size1 + size2);

    // At most one frame is analysed per push; samples beyond it wait in the ring.
    if (fifo.getNumReady() >= kSize)
        analyse(w);
}

void SpectrumAnalyser::analyse(Workspace& w) noexcept
{
    int start1, size1, start2, size2;
    fifo.prepareToRead(std::min(fifo.getNumReady(), kSize), start1, size1, start2, size2);
    std::copy_n(w.fifoLeft.data() + start1, size1, w.fftLeft.data());
    std::copy_n(w.fifoRight.data() + start1, size1, w.fftRight.data());
    std::copy_n(w.fifoLeft.data() + start2, size2, w.fftLeft.data() + size1);
    std::copy_n(w.fifoRight.data() + start2, size2, w.fftRight.data() + size1);
    fifo.finishedRead(size1 + size2);

    std::fill(w.fftLeft.begin() + kSize, w.fftLeft.end(), 0.0f);
    std::fill(w.fftRight.begin() + kSize, w.fftRight.end(), 0.0f);
    w.window.multiplyWithWindowingTable(w.fftLeft.data(), static_cast<size_t>(kSize));
    w.window.multiplyWithWindowingTable(w.fftRight.data(), static_cast<size_t>(kSize));
    w.fft.performFrequencyOnlyForwardTransform(w.fftLeft.data());
    w.fft.performFrequencyOnlyForwardTransform(w.fftRight.data());

    const int back = 1 - frontIndex.load(std::memory_order_acquire);
    auto& out = w.spectra[static_cast<size_t>(back)];
    for (size_t k = 0; k < static_cast<size_t>(kNumBins); ++k)
    {
        const float l = w.fftLeft[k] * kMagnitudeScale;
        const float r = w.fftRight[k] * kMagnitudeScale;
        // The root of the mean power of both channels: 0.6 and 0.8 give 0.707, about -3 dB, and
        // equal channels keep their own level.
        const float a = std::sqrt((l * l + r * r) * 0.5f);
        const float d = a > 0.0f ? std::max(20.0f * std::log10(a), kFloorDb) : kFloorDb;
        // Rises at once and falls gradually. With a decay of 0.9, a bin at -20 that now measures
        // -60 goes to -24, while a louder value is taken as it is.
        w.smoothed[k] = std::max(d, decay * w.smoothed[k] + (1.0f - decay) * d);
        out[k] = w.smoothed[k];
    }
    // The release half of this exchange makes the finished bins visible to a reader that loads the
    // new index.
    frontIndex.exchange(back, std::memory_order_acq_rel);
}

void SpectrumAnalyser::copySpectrum(std::vector<float>& out) const
{
    if (workspace == nullptr || ! isAfreshFor(watchStarts.load(std::memory_order_acquire)))
    {
        out.assign(static_cast<size_t>(kNumBins), kFloorDb);
        return;
    }
    const auto& front = workspace->spectra[static_cast<size_t>(frontIndex.load(std::memory_order_acquire))];
    // A caller that passes the same vector again causes no further allocation.
    if (out.size() != front.size())
        out.resize(front.size());
    std::copy(front.begin(), front.end(), out.begin());
}
} // namespace brm
