#include "plugin/SpectrumAnalyser.h"

void SpectrumAnalyser::prepare(double newSampleRate) { sampleRate = newSampleRate; }

void SpectrumAnalyser::push(const float*, const float*, int) noexcept {}

void SpectrumAnalyser::copySpectrum(std::vector<float>& out) const { out.assign(kNumBins, -120.0f); }
