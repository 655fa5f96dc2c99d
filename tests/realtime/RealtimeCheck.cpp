// Runs the processor's processBlock under RealtimeSanitizer the way a host's audio thread
// does: every engine with the input gate, lookahead and wet EQ on, odd block sizes, engine
// switches and lookahead changes between blocks. Any allocation, lock or blocking call inside
// processBlock is a RealtimeSanitizer report (and a non-zero exit). Built by
// scripts/check-realtime.sh.

#include "engines/EngineId.h"
#include "plugin/KettleburnProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <iostream>

namespace brm
{
namespace
{
constexpr double kSampleRate = 48000.0;
constexpr int kMaxBlock = 2048;
constexpr int kOddBlocks[] = { 1, 31, 33, 97, 127, 509, 1021, 2047 };

void set(KettleburnProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.parameters.getParameter(id);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

void fillDrums(juce::AudioBuffer<float>& buffer, long long start)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double t = double((start + i) % 12000) / kSampleRate;
        const float x = float(0.8 * std::exp(-t / 0.05) * std::sin(2.0 * 3.14159265358979 * 90.0 * t));
        buffer.setSample(0, i, x);
        buffer.setSample(1, i, 0.9f * x);
    }
}
} // namespace
} // namespace brm

int main()
{
    using namespace brm;
    juce::ScopedJuceInitialiser_GUI juce;
    KettleburnProcessor processor;
    for (auto [id, value] : { std::pair { "gateOn", 1.0f },
                              { "gateThreshold", -30.0f },
                              { "eq1_gain", 6.0f },
                              { "eq2_gain", -4.0f },
                              { "eq3_gain", 3.0f },
                              { "mix", 70.0f },
                              { "presetTrim", 2.0f } })
        set(processor, id, value);
    processor.setRateAndBufferSizeDetails(kSampleRate, kMaxBlock);
    processor.prepareToPlay(kSampleRate, kMaxBlock);

    juce::AudioBuffer<float> buffer(2, kMaxBlock);
    juce::MidiBuffer midi;
    long long position = 0;
    int blocks = 0;
    for (int pass = 0; pass < 2; ++pass)
        for (int engine = 0; engine < kNumEngines; ++engine)
        {
            set(processor, "engine", float(engine));
            for (int lookahead = 0; lookahead <= 2; ++lookahead)
            {
                set(processor, "lookahead", float(lookahead));
                for (int block : kOddBlocks)
                {
                    buffer.setSize(2, block, false, false, true);
                    fillDrums(buffer, position);
                    processor.processBlock(buffer, midi);
                    position += block;
                    ++blocks;
                }
            }
        }
    std::cout << "RealtimeSanitizer: " << blocks << " blocks, " << position << " samples through every engine"
              << std::endl;
    return 0;
}
