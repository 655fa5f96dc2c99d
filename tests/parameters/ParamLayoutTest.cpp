/*
 * Pins down what a host sees of the parameters: display text, the mapping between control position
 * and value, creation order and ids, and the defaults of a fresh instance, plus the beat lengths
 * of the sync notes. Each test that needs parameters builds its own processor, so nothing carries
 * over between tests. The expected values are literals, so a deliberate change of the layout has
 * to be repeated here.
 */
#include "parameters/ParamLayout.h"
#include "plugin/KettleburnProcessor.h"

#include <gtest/gtest.h>

namespace brm
{
namespace
{
// The id must name an existing parameter, since the result is returned as a reference; the check
// prints the id that was not found.
juce::RangedAudioParameter& param(KettleburnProcessor& p, const char* id)
{
    auto* parameter = p.parameters.getParameter(id);
    EXPECT_NE(parameter, nullptr) << id;
    return *parameter;
}

juce::String textAt(KettleburnProcessor& p, const char* id, float value)
{
    auto& parameter = param(p, id);
    // The value passes through its 0..1 position first, which also limits it to the range: smFocus
    // at 5 prints "60.0", just as it does at 60. Nothing is set on the parameter, so the cases
    // cannot affect each other. The 100 is the maximum text length.
    return parameter.getText(parameter.convertTo0to1(value), 100);
}
} // namespace

TEST(ParamLayout, TextExamplesAsHostsShowThem)
{
    struct Case
    {
        const char* id;
        float value;
        const char* text;
    };
    // The sign depends on the rounded number: clAttack shows "0" at 0.4 but "+1" at 0.6.
    // Frequencies in the thousands switch to a "k" suffix, and zero reads "Off" on the high-pass
    // and hold controls.
    const Case cases[] = {
        { "clAttack", 0.4f, "0" },         { "clAttack", 0.6f, "+1" },      { "clAttack", -30.0f, "-30" },
        { "mbHighX", 3000.0f, "3.00k" },   { "smFocus", 60.0f, "60.0" },    { "gtAttack", 0.1f, "0.10" },
        { "vcRelease", 123.0f, "123" },    { "vcScHpf", 0.0f, "Off" },      { "gtHold", 0.0f, "Off" },
        { "gtScHpf", 0.0f, "Off" },        { "eq2_gain", 3.0f, "+3.0" },    { "eq2_gain", -3.0f, "-3.0" },
        { "eq2_gain", 0.0f, "0.0" },       { "eq1_freq", 150.0f, "150" },   { "eq3_freq", 7000.0f, "7.00k" },
        { "presetTrim", -24.0f, "-24.0" }, { "eq1_q", 0.707f, "0.71" },     { "mix", 40.0f, "40" },
        { "vcThreshold", 0.67f, "0.67" },  { "gateRatio", 8.0f, "8.0" },    { "smFocus", 5.0f, "60.0" },
        { "buBoomFreq", 55.0f, "55.0" },   { "spFocusLow", 20.0f, "20.0" }, { "feInput", -30.0f, "-30.0" },
    };
    KettleburnProcessor p;
    for (const auto& c : cases)
        EXPECT_EQ(textAt(p, c.id, c.value), c.text) << c.id << " at " << c.value;
}

TEST(ParamLayout, RangesMapAsDeclared)
{
    KettleburnProcessor p;
    // A log range maps 0.5 to the geometric mean of its ends.
    EXPECT_NEAR(param(p, "mbLowX").convertFrom0to1(0.5f), 200.0f, 1e-3f);
    // The geometric mean here is about 632.46, so the tolerance is wider than for the smaller
    // values around it.
    EXPECT_NEAR(param(p, "eq1_freq").convertFrom0to1(0.5f), std::sqrt(20.0f * 20000.0f), 1e-2f);
    // Centred ranges put their centre at the middle of the control.
    EXPECT_NEAR(param(p, "gtHold").convertFrom0to1(0.5f), 100.0f, 1e-3f);
    EXPECT_NEAR(param(p, "vcScHpf").convertFrom0to1(0.5f), 100.0f, 1e-3f);
    EXPECT_NEAR(param(p, "gtScHpf").convertFrom0to1(0.5f), 200.0f, 1e-3f);
    // Stepped gate ranges snap to their interval.
    EXPECT_FLOAT_EQ(param(p, "gateHold").getNormalisableRange().snapToLegalValue(12.4f), 12.0f);
    // Log ranges clamp instead of snapping to an interval.
    EXPECT_FLOAT_EQ(param(p, "clLength").getNormalisableRange().snapToLegalValue(5000.0f), 2000.0f);
}

TEST(ParamLayout, CreationOrderIdsAndVersionHints)
{
    KettleburnProcessor p;
    const auto& params = p.getParameters();
    // The size must hold before fixed indices are used. The engine choice is at 0, the engines'
    // own parameters fill 1 to 107, the 20 tail entries 108 to 127, and the last ten places end
    // with eq3_q at 137.
    ASSERT_EQ(params.size(), 138);
    auto idAt = [&](int i) { return dynamic_cast<juce::RangedAudioParameter*>(params[i])->getParameterID(); };
    EXPECT_EQ(idAt(0), "engine");
    EXPECT_EQ(idAt(1), "clAttack");
    EXPECT_EQ(idAt(107), "slHighSustain");
    const char* tail[] = { "sync",      "syncNote",   "presetTrim", "width",         "mix",
                           "output",    "lookahead",  "gateOn",     "gateThreshold", "gateClose",
                           "gateRange", "gateAttack", "gateHold",   "gateRelease",   "gateRatio",
                           "eq1_on",    "eq1_type",   "eq1_freq",   "eq1_gain",      "eq1_q" };
    for (int i = 0; i < int(std::size(tail)); ++i)
        EXPECT_EQ(idAt(108 + i), tail[i]);
    EXPECT_EQ(idAt(137), "eq3_q");
    for (auto* parameter : params)
        EXPECT_EQ(dynamic_cast<juce::RangedAudioParameter*>(parameter)->getVersionHint(), 1);
    EXPECT_EQ(param(p, "eq2_gain").getName(100), "EQ 2 Gain");
    EXPECT_EQ(param(p, "vcScHpf").getName(100), "VCA Punch SC High Pass");
    EXPECT_EQ(param(p, "mix").getLabel(), "%");
    EXPECT_EQ(param(p, "gateRatio").getLabel(), ":1");
    EXPECT_EQ(param(p, "feInput").getLabel(), "");
}

TEST(ParamLayout, FreshInstanceDefaults)
{
    KettleburnProcessor p;
    struct Case
    {
        const char* id;
        float value;
    };
    const Case cases[] = {
        { "engine", 15 },     { "mix", 100 },           { "width", 100 },     { "output", 0 },    { "lookahead", 0 },
        { "gateOn", 0 },      { "gateThreshold", -43 }, { "gateClose", -46 }, { "eq1_on", 1 },    { "eq2_on", 1 },
        { "eq3_on", 1 },      { "eq1_gain", 0 },        { "eq2_gain", 0 },    { "eq3_gain", 0 },  { "eq1_type", 1 },
        { "eq2_type", 0 },    { "eq3_type", 1 },        { "eq2_freq", 1200 }, { "syncNote", 11 }, { "vcAttack", 10.4f },
        { "fbAttack", 1.6f }, { "gtScLpf", 20000 },     { "cpShape", 1 },
    };
    // The tolerance grows with the value but never drops below 4e-6: it is 4e-4 for mix at 100 and
    // 0.08 for gtScLpf at 20000.
    for (const auto& c : cases)
        // The tree stores defaults through the range's 0..1 mapping: log ranges round by an ulp or so.
        EXPECT_NEAR(p.parameters.getRawParameterValue(c.id)->load(), c.value,
                    1e-6f * std::max(1.0f, std::fabs(c.value)) * 4)
            << c.id;
    EXPECT_EQ(param(p, "engine").getCurrentValueAsText(), "Drum Slam");
}

TEST(ParamLayout, SyncNoteBeatsAreSinglePrecision)
{
    // One twelfth has no exact binary form, so this exact comparison passes for a float result but
    // would fail for the same fraction computed and returned as double.
    EXPECT_EQ(ParamLayout::syncNoteBeats(1), 0.083333336f);
    EXPECT_EQ(ParamLayout::syncNoteBeats(11), 1.0f);
    EXPECT_EQ(ParamLayout::syncNoteBeats(21), 32.0f);
}
} // namespace brm
