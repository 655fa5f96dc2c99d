#pragma once

#include "dsp/InputGate.h"

#include <atomic>
#include <vector>

namespace brm
{
class SpectrumAnalyser;

/**
    What the editor's displays read of a running processor: the engine's gain change, the input
    gate's level history and the wet spectrum. The audio thread publishes all of it without locks;
    nothing here reaches into the audio path.
*/
class ProcessorView
{
public:
    struct GainChange
    {
        float lowDb;
        float highDb;
    };

    ProcessorView(std::atomic<float>& gainChangeMinDb, std::atomic<float>& gainChangeMaxDb, const InputGate& inputGate,
                  SpectrumAnalyser& spectrumAnalyser) noexcept
        : minDb(&gainChangeMinDb), maxDb(&gainChangeMaxDb), gate(&inputGate), analyser(&spectrumAnalyser)
    {}

    /** The lowest and highest gain change since the last call; the next period starts again from 0. */
    GainChange takeGainChange() const noexcept { return { minDb->exchange(0.0f), maxDb->exchange(0.0f) }; }

    /** The scope frame written `age` frames before the newest complete one (age 0 is the newest). */
    const GateScopeFrame& gateScopeFrame(int newestIndex, int age) const noexcept
    {
        constexpr int n = InputGate::kScopeFrames;
        const int index = ((newestIndex - 1 - age) % n + n) % n;
        return gate->scopeHistory[static_cast<size_t>(index)];
    }
    /** The frame the gate writes next; every frame before it is complete. */
    int gateScopeWriteIndex() const noexcept { return gate->scopeWriteIndex.load(std::memory_order_acquire); }

    /** Copies the published spectrum (dB per bin). */
    void copySpectrum(std::vector<float>& out) const;
    /** A display that begins (stops) showing the spectrum says so; the analyser works only while one does. */
    void startWatchingSpectrum() const;
    void stopWatchingSpectrum() const noexcept;
    double spectrumSampleRate() const noexcept;
    float spectrumRangeDb() const noexcept;

private:
    std::atomic<float>* minDb;
    std::atomic<float>* maxDb;
    const InputGate* gate;
    SpectrumAnalyser* analyser;
};
} // namespace brm
