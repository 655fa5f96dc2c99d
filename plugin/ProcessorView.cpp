/*
 * Forwards the spectrum calls to the analyser from here, because the header only forward-declares
 * that class and its users need not include it.
 */
#include "plugin/ProcessorView.h"

#include "plugin/SpectrumAnalyser.h"

namespace brm
{
void ProcessorView::copySpectrum(std::vector<float>& out) const { analyser->copySpectrum(out); }

void ProcessorView::startWatchingSpectrum() const { analyser->startWatching(); }

void ProcessorView::stopWatchingSpectrum() const noexcept { analyser->stopWatching(); }

double ProcessorView::spectrumSampleRate() const noexcept { return analyser->getSampleRate(); }

float ProcessorView::spectrumRangeDb() const noexcept { return analyser->displayRangeDb; }
} // namespace brm
