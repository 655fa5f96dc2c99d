// setStateInformation on arbitrary bytes: afterwards every parameter is legal and finite and
// the processor's audio stays finite. One processor serves every input, as one plug-in
// instance sees many restores in a session.

#include "FuzzChecks.h"
#include "support/Signals.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace brm
{
namespace
{
constexpr double kSampleRate = 48000.0;
constexpr int kBlockSize = 97; // odd, so the engine's 32-sample chunks end mid-block

struct Instance
{
    juce::ScopedJuceInitialiser_GUI juce;
    KettleburnProcessor processor;
    juce::AudioBuffer<float> buffer { 2, kBlockSize };
    juce::MidiBuffer midi;

    Instance()
    {
        processor.setRateAndBufferSizeDetails(kSampleRate, kBlockSize);
        processor.prepareToPlay(kSampleRate, kBlockSize);
    }

    /** A click and a decaying tone: enough to move every engine's detector. */
    void processBurst()
    {
        for (int i = 0; i < kBlockSize; ++i)
        {
            const float x = (i == 0 ? 1.0f : 0.0f) + 0.5f * std::exp(-float(i) / 30.0f) * std::sin(0.2f * float(i));
            buffer.setSample(0, i, x);
            buffer.setSample(1, i, -0.8f * x);
        }
        processor.processBlock(buffer, midi);
        fuzz_checks::requireFinite(buffer, "non-finite output after a restore:");
    }
};
} // namespace
} // namespace brm

// libFuzzer's entry point; it declares no header of its own.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace brm;
    static Instance instance;
    if (size > static_cast<size_t>(std::numeric_limits<int>::max()))
        return -1;
    instance.processor.setStateInformation(data, static_cast<int>(size));
    fuzz_checks::requireLegalParameters(instance.processor);
    for (int block = 0; block < 3; ++block)
        instance.processBurst();
    return 0;
}
