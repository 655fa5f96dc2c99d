#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace brm
{
/**
    Holds one instance of every engine and runs the selected one: builds its record from the
    parameter tree per chunk, hands it over when any byte changed (or a restore forced it),
    and reads its meter value. The engines live behind this class (plugin/EngineSlots.h), so
    code that includes the processor does not see any engine header. An index outside 0..15
    asserts in debug builds and does nothing.
*/
class EngineHost
{
public:
    explicit EngineHost(juce::AudioProcessorValueTreeState& parameters);
    ~EngineHost();

    void prepareAll(double sampleRate) noexcept;
    void resetEngine(int engine) noexcept;
    void runEngine(int engine, float* left, float* right, int numSamples) noexcept;
    float meterValue(int engine) const noexcept;

    /** Sets the lookahead delay of every engine that owns one (kHasOwnLookahead). */
    void setOwnLookaheadDelays(int samples) noexcept;
    /** Makes every engine take its record at its next run (after a state restore). */
    void forceUpdateAll() noexcept;

    static bool hasOwnLookahead(int engine) noexcept;

    /** The engines and their cached records; complete only where plugin/EngineSlots.h is included. */
    struct Slots;
    Slots& slots() noexcept { return *engineSlots; }
    const Slots& slots() const noexcept { return *engineSlots; }

private:
    std::unique_ptr<Slots> engineSlots;

    JUCE_DECLARE_NON_COPYABLE(EngineHost)
};
} // namespace brm
