#include "plugin/SpectrumAnalyser.h"

namespace
{
constexpr float kMagnitudeScale = 1.0f / 2048.0f; // 2^-11
}

SpectrumAnalyser::SpectrumAnalyser()
{
    prepare(44100.0);
}

void SpectrumAnalyser::prepare(double newSampleRate)
{
    sampleRate = newSampleRate;
    fifoLeft.assign(kFifoCapacity, 0.0f);
    fifoRight.assign(kFifoCapacity, 0.0f);
    fftLeft.assign(2 * kSize, 0.0f);
    fftRight.assign(2 * kSize, 0.0f);
    smoothed.assign(kNumBins, kFloorDb);
    for (auto& s : spectra)
        s.assign(kNumBins, kFloorDb);
    fifo.reset();
}

void SpectrumAnalyser::push(const float* left, const float* right, int numSamples) noexcept
{
    if (numSamples <= 0 || ! isWatched())
        return;
    if (const unsigned int start = watchStarts.load(std::memory_order_acquire); ! isAfreshFor(start))
        beginAfresh(start);
    if (right == nullptr)
        right = left;

    int start1, size1, start2, size2;
    fifo.prepareToWrite(numSamples, start1, size1, start2, size2);
    std::copy_n(left, size1, fifoLeft.data() + start1);
    std::copy_n(right, size1, fifoRight.data() + start1);
    std::copy_n(left + size1, size2, fifoLeft.data() + start2);
    std::copy_n(right + size1, size2, fifoRight.data() + start2);
    fifo.finishedWrite(size1 + size2);

    if (fifo.getNumReady() >= kSize)
        analyse();
}

void SpectrumAnalyser::analyse() noexcept
{
    int start1, size1, start2, size2;
    fifo.prepareToRead(std::min(fifo.getNumReady(), kSize), start1, size1, start2, size2);
    std::copy_n(fifoLeft.data() + start1, size1, fftLeft.data());
    std::copy_n(fifoRight.data() + start1, size1, fftRight.data());
    std::copy_n(fifoLeft.data() + start2, size2, fftLeft.data() + size1);
    std::copy_n(fifoRight.data() + start2, size2, fftRight.data() + size1);
    fifo.finishedRead(size1 + size2);

    std::fill(fftLeft.begin() + kSize, fftLeft.end(), 0.0f);
    std::fill(fftRight.begin() + kSize, fftRight.end(), 0.0f);
    window.multiplyWithWindowingTable(fftLeft.data(), static_cast<size_t>(kSize));
    window.multiplyWithWindowingTable(fftRight.data(), static_cast<size_t>(kSize));
    fft.performFrequencyOnlyForwardTransform(fftLeft.data());
    fft.performFrequencyOnlyForwardTransform(fftRight.data());

    const int back = 1 - frontIndex.load(std::memory_order_acquire);
    auto& out = spectra[static_cast<size_t>(back)];
    for (size_t k = 0; k < static_cast<size_t>(kNumBins); ++k)
    {
        const float l = fftLeft[k] * kMagnitudeScale;
        const float r = fftRight[k] * kMagnitudeScale;
        const float a = std::sqrt((l * l + r * r) * 0.5f);
        const float d = a > 0.0f ? std::max(20.0f * std::log10(a), kFloorDb) : kFloorDb;
        smoothed[k] = std::max(d, decay * smoothed[k] + (1.0f - decay) * d);
        out[k] = smoothed[k];
    }
    frontIndex.exchange(back, std::memory_order_acq_rel);
}

void SpectrumAnalyser::startWatching() noexcept
{
    watchStarts.fetch_add(1, std::memory_order_release);
    watchers.fetch_add(1, std::memory_order_release);
}

void SpectrumAnalyser::stopWatching() noexcept
{
    watchers.fetch_sub(1, std::memory_order_release);
}

bool SpectrumAnalyser::isAfreshFor(unsigned int start) const noexcept
{
    return freshForStart.load(std::memory_order_acquire) == start;
}

void SpectrumAnalyser::beginAfresh(unsigned int start) noexcept
{
    // The reader takes the floor instead of either spectrum until freshForStart matches, so
    // both entries can be cleared here without tearing what it copies.
    fifo.reset();
    std::fill(smoothed.begin(), smoothed.end(), kFloorDb);
    for (auto& s : spectra)
        std::fill(s.begin(), s.end(), kFloorDb);
    freshForStart.store(start, std::memory_order_release);
}

void SpectrumAnalyser::copySpectrum(std::vector<float>& out) const
{
    if (! isAfreshFor(watchStarts.load(std::memory_order_acquire)))
    {
        out.assign(static_cast<size_t>(kNumBins), kFloorDb);
        return;
    }
    const auto& front = spectra[static_cast<size_t>(frontIndex.load(std::memory_order_acquire))];
    if (out.size() != front.size())
        out.resize(front.size());
    std::copy(front.begin(), front.end(), out.begin());
}
