#include "engines/EngineId.h"
#include "support/AllocationCounter.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace brm
{
// Automation as hostile as a host can make it: every parameter set to a random value before
// every block, engine and lookahead changing all the time, block sizes from 1 to 4096, and
// the processor re-prepared at another sample rate between runs.

namespace
{
constexpr int kMaxBlock = 4096;
constexpr double kRunSeconds = 30.0;
constexpr double kTotalSeconds = 600.0;
constexpr double kSampleRates[] = { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };

float gainOf(float db) { return std::pow(10.0f, db / 20.0f); }

// Engines hold their output below 4 (clamp to max(|in|, 3.98) or soft limits); trim (+24 dB),
// the three EQ bands (+18 dB each) and the output stage (+12 dB) can at most multiply that by
// their gains, and a boosting biquad overshoots its gain on a burst by less than 2.
const float kOutputBound = 2.0f * 4.0f * gainOf(24.0f) * std::pow(gainOf(18.0f), 3.0f) * gainOf(12.0f);

struct StormResult
{
    double seconds = 0.0;
    long allocations = 0;
    bool finite = true;
    float peak = 0.0f;
};

void randomiseEveryParameter(KettleburnProcessor& processor, std::mt19937& random)
{
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (auto* parameter : processor.getParameters())
        parameter->setValueNotifyingHost(unit(random));
}

StormResult runStorm(double sampleRate, std::mt19937& random, KettleburnProcessor& processor)
{
    processor.setRateAndBufferSizeDetails(sampleRate, kMaxBlock);
    processor.prepareToPlay(sampleRate, kMaxBlock);
    auto* engine = processor.parameters.getParameter("engine");
    auto* lookahead = processor.parameters.getParameter("lookahead");

    StormResult result;
    std::uniform_int_distribution<int> blockSize(1, kMaxBlock);
    std::uniform_int_distribution<int> engineIndex(0, kNumEngines - 1);
    std::uniform_int_distribution<int> lookaheadChoice(0, 2);
    const auto drums = test_signals::drumBursts(size_t(sampleRate), sampleRate, size_t(sampleRate / 7), 0.8f);
    juce::AudioBuffer<float> buffer(2, kMaxBlock);
    juce::MidiBuffer midi;
    const auto totalSamples = static_cast<long long>(kRunSeconds * sampleRate);
    for (long long done = 0; done < totalSamples;)
    {
        randomiseEveryParameter(processor, random);
        engine->setValueNotifyingHost(engine->convertTo0to1(float(engineIndex(random))));
        lookahead->setValueNotifyingHost(lookahead->convertTo0to1(float(lookaheadChoice(random))));

        const int n = blockSize(random);
        buffer.setSize(2, n, false, false, true);
        for (int i = 0; i < n; ++i)
        {
            const auto at = size_t((done + i) % (long long)drums.size());
            buffer.setSample(0, i, drums.left[at]);
            buffer.setSample(1, i, drums.right[at]);
        }
        allocation_counter::Scope counting;
        processor.processBlock(buffer, midi);
        result.allocations += counting.finish();

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
            {
                const float y = buffer.getSample(ch, i);
                result.finite = result.finite && std::isfinite(y);
                result.peak = std::max(result.peak, std::abs(y));
            }
        done += n;
    }
    result.seconds = double(totalSamples) / sampleRate;
    return result;
}
} // namespace

TEST(ParameterStorm, TenMinutesOfRandomAutomationStayFiniteBoundedAndAllocationFree)
{
    KettleburnProcessor processor;
    std::mt19937 random(0x5eed);
    double seconds = 0.0;
    for (int run = 0; seconds < kTotalSeconds; ++run)
    {
        const double rate = kSampleRates[size_t(run) % std::size(kSampleRates)];
        const auto result = runStorm(rate, random, processor);
        seconds += result.seconds;
        ASSERT_TRUE(result.finite) << "run " << run << " at " << rate << " Hz";
        EXPECT_LE(result.peak, kOutputBound) << "run " << run << " at " << rate << " Hz";
        EXPECT_EQ(result.allocations, 0) << "run " << run << " at " << rate << " Hz";
    }
    std::cout << "Parameter storm: " << seconds << " s of audio" << std::endl;
}
} // namespace brm
