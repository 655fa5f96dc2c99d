#include "parameters/EngineTable.h"
#include "parameters/FactoryPresets.h"
#include "support/ProcessorHarness.h"
#include "support/RecordedDrums.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <random>

// Long sessions: recorded drums with long silent gaps, through every engine with one of its
// factory presets, for ten minutes of audio at 48 kHz (KETTLEBURN_LONG_RUN_SECONDS overrides;
// scripts/long-run.sh runs two hours). Nothing may change as the hours pass: the same hits
// come out the same, the gain meter comes back to the same rest value in every gap, no
// subnormal leaves, and the output does not depend on how the host cuts it into blocks.

#ifndef KETTLEBURN_LONG_RUN_DEFAULT_SECONDS
 #define KETTLEBURN_LONG_RUN_DEFAULT_SECONDS 600
#endif

namespace brm
{
namespace
{
constexpr double kSampleRate = 48000.0;
constexpr int kFixedBlock = 512;
constexpr int kMaxRandomBlock = 4096;
constexpr size_t kGapSamples = size_t(20 * kSampleRate);

double runSeconds()
{
    if (const char* text = std::getenv("KETTLEBURN_LONG_RUN_SECONDS"))
        return std::max(1.0, std::atof(text));
    return KETTLEBURN_LONG_RUN_DEFAULT_SECONDS;
}

/** The drum loop followed by a long silence: one period of the material. */
test_signals::Stereo drumsThenSilence()
{
    // The kit's recordings are taken as 48 kHz material; only their shape matters here.
    auto period = recorded_drums::load().audio;
    period.left.resize(period.left.size() + kGapSamples, 0.0f);
    period.right.resize(period.right.size() + kGapSamples, 0.0f);
    return period;
}

/** Processes one period in place, in blocks from `nextBlock`. */
template <typename NextBlock>
void processPeriod(KettleburnProcessor& processor, test_signals::Stereo& s, NextBlock nextBlock)
{
    juce::MidiBuffer midi;
    const int n = int(s.size());
    for (int start = 0; start < n;)
    {
        const int count = std::min(nextBlock(), n - start);
        float* channels[] = { s.left.data() + start, s.right.data() + start };
        juce::AudioBuffer<float> buffer(channels, 2, count);
        processor.processBlock(buffer, midi);
        start += count;
    }
}

size_t countSubnormals(const test_signals::Stereo& s)
{
    size_t count = 0;
    for (const auto* channel : { &s.left, &s.right })
        for (float x : *channel)
            count += (x != 0.0f && std::abs(x) < FLT_MIN) ? 1u : 0u;
    return count;
}

float maxDifference(const test_signals::Stereo& a, const test_signals::Stereo& b)
{
    float difference = 0.0f;
    for (size_t i = 0; i < a.size(); ++i)
        difference = std::max({ difference, std::abs(a.left[i] - b.left[i]), std::abs(a.right[i] - b.right[i]) });
    return difference;
}

class LongRun : public ::testing::TestWithParam<int>
{};
} // namespace

TEST_P(LongRun, OutputMeterAndBlockingStayTheSameForTheWholeSession)
{
    const int engine = GetParam();
    const int preset = firstFactoryPresetOf(engine);
    ASSERT_GE(preset, 0);
    const auto material = drumsThenSilence();
    const auto periods = std::max<long>(2, long(std::ceil(runSeconds() * kSampleRate / double(material.size()))));

    ProcessorHarness whole, pieces;
    for (auto* h : { &whole, &pieces })
    {
        h->processor.setCurrentProgram(preset);
        h->prepare(kSampleRate, kMaxRandomBlock);
    }
    std::mt19937 random(unsigned(engine) + 1u);
    std::uniform_int_distribution<int> randomBlock(1, kMaxRandomBlock);

    test_signals::Stereo secondPeriod;
    float restMeterDb = 0.0f;
    for (long period = 0; period < periods; ++period)
    {
        auto a = material, b = material;
        processPeriod(whole.processor, a, [] { return kFixedBlock; });
        processPeriod(pieces.processor, b, [&] { return randomBlock(random); });
        const auto where = std::string(kEngineTable[size_t(engine)].name) + ", period " + std::to_string(period);

        ASSERT_EQ(maxDifference(a, b), 0.0f) << where << ": output depends on the block sizes";
        ASSERT_EQ(countSubnormals(a), 0u) << where;
        const float meterDb = whole.processor.getEngineHost().meterValue(engine);
        ASSERT_TRUE(std::isfinite(meterDb)) << where;
        if (period == 1)
        {
            secondPeriod = a;
            restMeterDb = meterDb;
        }
        else if (period > 1)
        {
            // Twenty seconds of silence let every detector and smoother settle; what is left
            // of the previous hits is far below this.
            ASSERT_NEAR(meterDb, restMeterDb, 1e-3f) << where << ": the meter at rest drifts";
            ASSERT_LE(maxDifference(a, secondPeriod), 1e-5f) << where << ": the same hits come out differently";
        }
    }
    std::cout << kEngineTable[size_t(engine)].name << ": " << double(periods * long(material.size())) / kSampleRate
              << " s of audio" << std::endl;
}

INSTANTIATE_TEST_SUITE_P(EveryEngine, LongRun, ::testing::Range(0, kNumEngines), [](const auto& paramInfo) {
    std::string name = kEngineTable[size_t(paramInfo.param)].name;
    name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
    return name;
});
} // namespace brm
