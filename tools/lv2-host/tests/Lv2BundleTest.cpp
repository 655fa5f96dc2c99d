// The built LV2 bundle as an LV2 host sees it: what its turtle offers for each parameter,
// and what the plug-in does when a host sends the values it offers. The reference is the
// processor itself, driven in process as the render tool drives it.

#include "Lv2Host.h"
#include "support/ProcessorHarness.h"
#include "tools/signals/TestSignals.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace brm
{
namespace
{
using test_signals::Stereo;

constexpr const char* kBundle = KETTLEBURN_LV2_BUNDLE;
constexpr double kSampleRate = 48000.0;
constexpr int kBlockSize = 512;

std::string describe(const std::vector<Lv2ScalePoint>& points)
{
    std::string text;
    for (const auto& point : points)
        text += point.label + "=" + std::to_string(point.value) + "; ";
    return text;
}

/** What a host should offer: each choice at its index, a switch's Off and On at 0 and 1. */
std::vector<Lv2ScalePoint> expectedScalePoints(juce::AudioProcessorParameter& parameter)
{
    std::vector<Lv2ScalePoint> points;
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*>(&parameter))
        for (int i = 0; i < choice->choices.size(); ++i)
            points.push_back({ choice->choices[i].toStdString(), static_cast<float>(i) });
    else if (dynamic_cast<juce::AudioParameterBool*>(&parameter) != nullptr)
        points = { { "Off", 0.0f }, { "On", 1.0f } };
    return points;
}

Stereo drums()
{
    return test_signals::drumBursts(static_cast<size_t>(0.5 * kSampleRate), kSampleRate,
                                    static_cast<size_t>(0.125 * kSampleRate));
}

/** Engine settings that each only one engine reads, so renders differ only by the engine. */
const std::vector<std::pair<const char*, float>> kEngineSettings = {
    { "slPound", 80.0f },      { "slCrush", 70.0f },      { "slThump", 60.0f },
    { "mbLowAttack", 100.0f }, { "mbMidAttack", 100.0f }, { "mbHighSustain", -100.0f },
};

Stereo renderThroughLv2(const std::string& engineName)
{
    Lv2Host host(kBundle, kSampleRate, kBlockSize);
    host.setParameter("engine", host.scalePointValue("engine", engineName));
    for (const auto& [id, value] : kEngineSettings)
        host.setParameter(id, value);
    const Stereo input = drums();
    Stereo output(input.size());
    const float* inputs[] = { input.left.data(), input.right.data() };
    float* outputs[] = { output.left.data(), output.right.data() };
    host.process(inputs, outputs, static_cast<int>(input.size()));
    return output;
}

Stereo renderInProcess(const std::string& engineName)
{
    ProcessorHarness harness;
    harness.prepare(kSampleRate, kBlockSize);
    auto* engine = dynamic_cast<juce::AudioParameterChoice*>(harness.processor.parameters.getParameter("engine"));
    EXPECT_NE(engine, nullptr);
    const int index = engine != nullptr ? engine->choices.indexOf(juce::String(engineName)) : -1;
    EXPECT_GE(index, 0) << engineName;
    harness.set("engine", static_cast<float>(index));
    for (const auto& [id, value] : kEngineSettings)
        harness.set(id, value);
    Stereo signal = drums();
    harness.process(signal);
    return signal;
}

float largestDifference(const Stereo& a, const Stereo& b)
{
    float largest = 0.0f;
    for (size_t i = 0; i < a.size(); ++i)
        largest = std::max({ largest, std::abs(a.left[i] - b.left[i]), std::abs(a.right[i] - b.right[i]) });
    return largest;
}
} // namespace

TEST(Lv2Bundle, EveryChoiceAndSwitchOffersItsChoicesAtTheirPlainValues)
{
    KettleburnProcessor processor;
    Lv2Host host(kBundle, kSampleRate, kBlockSize);
    std::set<std::string> discrete;
    for (auto* parameter : processor.getParameters())
    {
        const auto expected = expectedScalePoints(*parameter);
        if (expected.empty())
            continue;
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
        ASSERT_NE(ranged, nullptr);
        const auto id = ranged->getParameterID().toStdString();
        discrete.insert(id);
        const auto* published = host.findParameter(id);
        ASSERT_NE(published, nullptr) << id;
        EXPECT_EQ(describe(published->scalePoints), describe(expected)) << id;
        // The range the points sit in, and the default, in the same plain values.
        EXPECT_EQ(published->minimum, 0.0f) << id;
        EXPECT_EQ(published->maximum, static_cast<float>(expected.size() - 1)) << id;
        EXPECT_EQ(published->defaultValue, ranged->convertFrom0to1(ranged->getDefaultValue())) << id;
    }
    for (const auto& parameter : host.parameters())
        EXPECT_TRUE(parameter.scalePoints.empty() || discrete.count(parameter.id) == 1)
            << parameter.id << " offers scale points but is no choice or switch";
}

TEST(Lv2Render, EngineSetToTheValueLabelledWithItsNameRunsThatEngine)
{
    // Drum Slam is the last engine and the default: a normalised scale point (1.0) sent as a
    // plain value selected Multiband. Multiband, the second, was picked up as Classic.
    std::map<std::string, Stereo> renders;
    for (const std::string name : { "Drum Slam", "Multiband" })
    {
        SCOPED_TRACE(name);
        renders[name] = renderThroughLv2(name);
        // Same code in the bundle and in process: only float rounding may differ.
        EXPECT_LE(largestDifference(renders[name], renderInProcess(name)), 1e-6f);
    }
    // The settings make the two engines sound apart, so the match above tells them apart.
    EXPECT_GT(largestDifference(renders["Drum Slam"], renders["Multiband"]), 0.05f);
}

TEST(Lv2Render, LookaheadSetToTheValueLabelledWithItsTimeReportsThatLatency)
{
    struct Case
    {
        const char* label;
        float latencySamples; // the time at 48 kHz
    };
    const Case cases[] = { { "Off", 0.0f }, { "1 ms", 48.0f }, { "2 ms", 96.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        Lv2Host host(kBundle, kSampleRate, kBlockSize);
        host.setParameter("lookahead", host.scalePointValue("lookahead", c.label));
        Stereo silence(kBlockSize), output(kBlockSize);
        const float* inputs[] = { silence.left.data(), silence.right.data() };
        float* outputs[] = { output.left.data(), output.right.data() };
        host.process(inputs, outputs, kBlockSize);
        EXPECT_EQ(host.controlOutput("latency"), c.latencySamples);
    }
}

TEST(Lv2Host, ControlPortsReachThePluginAndUnknownNamesAreRefused)
{
    // The host's bypass port: off, the plug-in must pass the drums through untouched; on, the
    // settings below change them. A control that never reached the port would pass both or neither.
    const Stereo input = drums();
    std::map<float, Stereo> renders;
    for (const float enabled : { 0.0f, 1.0f })
    {
        Lv2Host host(kBundle, kSampleRate, kBlockSize);
        for (const auto& [id, value] : kEngineSettings)
            host.setParameter(id, value);
        host.setControl("enabled", enabled);
        Stereo output(input.size());
        const float* inputs[] = { input.left.data(), input.right.data() };
        float* outputs[] = { output.left.data(), output.right.data() };
        host.process(inputs, outputs, static_cast<int>(input.size()));
        renders[enabled] = output;
    }
    EXPECT_LE(largestDifference(renders[0.0f], input), 1e-6f);
    EXPECT_GT(largestDifference(renders[1.0f], input), 0.05f);

    Lv2Host host(kBundle, kSampleRate, kBlockSize);
    EXPECT_THROW(host.setControl("noSuchPort", 1.0f), Lv2Error);
    EXPECT_THROW(Lv2Host(kBundle, "urn:brenmoor:not-in-this-bundle", kSampleRate, kBlockSize), Lv2Error);
    // The processor's buffers are sized in prepare: an instance that took no heap was not measured.
    EXPECT_GT(host.instantiationHeapBytes(), 64u * 1024u);
}
} // namespace brm
