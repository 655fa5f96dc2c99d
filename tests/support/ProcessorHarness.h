#pragma once

// Drives a KettleburnProcessor the way a host does: parameters through the tree, audio in
// host-sized blocks. Shared by the processor-level tests.

#include "plugin/KettleburnProcessor.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

namespace brm
{
/** Sets a parameter by ID to a denormalised value, as the host or the editor does. */
inline void setParameter(KettleburnProcessor& processor, const juce::String& id, float value)
{
    auto* parameter = processor.parameters.getParameter(id);
    ASSERT_NE(parameter, nullptr) << id;
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

inline float parameterValue(KettleburnProcessor& processor, const juce::String& id)
{
    return processor.parameters.getRawParameterValue(id)->load();
}

struct ProcessorHarness
{
    KettleburnProcessor processor;
    double sampleRate = 48000.0;
    int maxBlock = 512;

    void set(const char* id, float value) { setParameter(processor, id, value); }
    float get(const char* id) { return parameterValue(processor, id); }

    void prepare(double rate = 48000.0, int block = 512)
    {
        sampleRate = rate;
        maxBlock = block;
        processor.setRateAndBufferSizeDetails(rate, block);
        processor.prepareToPlay(rate, block);
    }

    /** Processes the signal in place in blocks of `block` samples (0 = the prepared maximum). */
    void process(test_signals::Stereo& s, int block = 0)
    {
        if (block <= 0)
            block = maxBlock;
        juce::MidiBuffer midi;
        const int n = static_cast<int>(s.size());
        for (int start = 0; start < n; start += block)
        {
            const int count = std::min(block, n - start);
            float* channels[] = { s.left.data() + start, s.right.data() + start };
            juce::AudioBuffer<float> buffer(channels, 2, count);
            processor.processBlock(buffer, midi);
        }
    }
};
} // namespace brm
