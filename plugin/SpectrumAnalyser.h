#pragma once

#include <vector>

// Placeholder analyser: keeps the interface the processor and the editor use and publishes
// a flat -120 dB spectrum until the analysis lands.
class SpectrumAnalyser
{
public:
    static constexpr int kNumBins = 2049;

    void prepare(double sampleRate);
    /** Audio thread; right is the second wet channel. */
    void push(const float* left, const float* right, int numSamples) noexcept;
    /** Message thread: copies the published spectrum (dB per bin). */
    void copySpectrum(std::vector<float>& out) const;

private:
    double sampleRate = 44100.0;
};
