/*
 * Builds the plugin's JUCE parameter layout and the text its values show. create() adds the engine
 * choice, then the parameters from each engine's table, then the sync, output, gate and EQ
 * controls. For a table row, rangeFor() picks how knob travel maps to a value and formatValue()
 * supplies the display text, while the global controls state both in create(). One note table
 * serves both the sync choice list and syncNoteBeats().
 */
#include "parameters/ParamLayout.h"

#include "engines/EngineParamTables.h"
#include "parameters/EngineTable.h"

#include <cmath>
#include <vector>

namespace brm
{
namespace ParamLayout
{
namespace
{
using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;

// Goes into every ParameterID. JUCE orders Audio Unit parameters by this hint, so changing it for
// existing parameters can disturb host automation.
constexpr int kVersionHint = 1;

struct SyncNote
{
    const char* name;
    float beats;
};

// A syncNote value is an index into this table, so inserting or moving a row changes what a stored
// index means. A dotted note lasts 1.5 times the plain one and a triplet two thirds: 1/8 is 0.5,
// 1/8D 0.75, 1/8T 0.333. Rows are grouped by note, not sorted by length: 1/32D (0.1875) comes
// before 1/16T (0.1667).
const std::array<SyncNote, 22>& syncNotes()
{
    static const std::array<SyncNote, 22> notes { {
        { "1/64", 0.0625f },      { "1/32T", 1.0f / 12.0f }, { "1/32", 0.125f },      { "1/32D", 0.1875f },
        { "1/16T", 1.0f / 6.0f }, { "1/16", 0.25f },         { "1/16D", 0.375f },     { "1/8T", 1.0f / 3.0f },
        { "1/8", 0.5f },          { "1/8D", 0.75f },         { "1/4T", 2.0f / 3.0f }, { "1/4", 1.0f },
        { "1/4D", 1.5f },         { "1/2T", 4.0f / 3.0f },   { "1/2", 2.0f },         { "1/2D", 3.0f },
        { "1/1T", 8.0f / 3.0f },  { "1/1", 4.0f },           { "1/1D", 6.0f },        { "2/1", 8.0f },
        { "4/1", 16.0f },         { "8/1", 32.0f },
    } };
    return notes;
}

juce::NormalisableRange<float> linearRange(float min, float max, float step, float skew)
{
    return juce::NormalisableRange<float>(min, max, step, skew);
}

// Puts mid at half travel by deriving a skew; mid must lie strictly between min and max. For 0 to
// 100 with mid 25 the skew is log(0.5) / log(0.25) = 0.5.
juce::NormalisableRange<float> centredRange(float min, float max, float mid)
{
    juce::NormalisableRange<float> range(min, max);
    range.setSkewForCentre(mid);
    return range;
}

// Linear and choice rows leave the switch and get an unskewed range with no step. A logarithmic
// row needs a min above zero, because logRange() divides by it.
juce::NormalisableRange<float> rangeFor(const ParamInfo& entry)
{
    switch (entry.kind)
    {
        case RangeKind::logarithmic:
            return logRange(entry.min, entry.max);
        case RangeKind::centred:
            return centredRange(entry.min, entry.max, entry.centre);
        case RangeKind::linear:
        case RangeKind::choice:
            break;
    }
    return juce::NormalisableRange<float>(entry.min, entry.max);
}

void addFloat(Layout& layout, const juce::String& id, const juce::String& name, juce::NormalisableRange<float> range,
              float def, const juce::String& label, TextStyle style)
{
    // The text lambda captures style by value because the parameter keeps it long after this call
    // returns.
    layout.add(std::make_unique<juce::AudioParameterFloat>(
        juce::ParameterID { id, kVersionHint }, name, range, def,
        juce::AudioParameterFloatAttributes().withLabel(label).withStringFromValueFunction(
            [style](float v, int) { return formatValue(style, v); })));
}

/** Global floats: integer text when decimals <= 0, otherwise a fixed number of decimals. */
void addGlobalFloat(Layout& layout, const juce::String& id, const juce::String& name,
                    juce::NormalisableRange<float> range, float def, const juce::String& label, int decimals)
{
    layout.add(std::make_unique<juce::AudioParameterFloat>(
        juce::ParameterID { id, kVersionHint }, name, range, def,
        juce::AudioParameterFloatAttributes().withLabel(label).withStringFromValueFunction([decimals](float v, int) {
            return decimals <= 0 ? juce::String(juce::roundToInt(v)) : juce::String(v, decimals);
        })));
}

void addChoice(Layout& layout, const juce::String& id, const juce::String& name, const juce::StringArray& choices,
               int def)
{
    layout.add(
        std::make_unique<juce::AudioParameterChoice>(juce::ParameterID { id, kVersionHint }, name, choices, def));
}

void addSwitch(Layout& layout, const juce::String& id, const juce::String& name, bool def)
{
    layout.add(std::make_unique<juce::AudioParameterBool>(juce::ParameterID { id, kVersionHint }, name, def));
}

juce::String kiloText(float value) { return juce::String(value / 1000.0f, 2) + "k"; }
} // namespace

juce::String formatValue(TextStyle style, float value)
{
    switch (style)
    {
        case TextStyle::signedInteger:
            // The plus sign starts above 0.5, where rounding first gives 1, so 0.4 reads "0" and
            // not "+0".
            return (value > 0.5f ? "+" : "") + juce::String(juce::roundToInt(value));
        case TextStyle::integer:
            return juce::String(juce::roundToInt(value));
        case TextStyle::oneDecimal:
            return juce::String(value, 1);
        case TextStyle::twoDecimals:
            return juce::String(value, 2);
        case TextStyle::offOrInteger:
            return value < 0.05f ? juce::String("Off") : juce::String(juce::roundToInt(value));
        case TextStyle::frequency:
            // Decimals shrink as the value grows, keeping about three significant digits: 8.5
            // reads "8.50", 85 "85.0", 850 "850" and 8500 "8.50k".
            if (value >= 1000.0f)
                return kiloText(value);
            if (value < 10.0f)
                return juce::String(value, 2);
            if (value < 100.0f)
                return juce::String(value, 1);
            return juce::String(juce::roundToInt(value));
        case TextStyle::time:
            // Same steps as frequency but without the k form, so 1500 reads "1500".
            if (value < 10.0f)
                return juce::String(value, 2);
            if (value < 100.0f)
                return juce::String(value, 1);
            return juce::String(juce::roundToInt(value));
        case TextStyle::eqFrequency:
            return value >= 1000.0f ? kiloText(value) : juce::String(juce::roundToInt(value));
        case TextStyle::eqGain:
            return (value > 0.0f ? "+" : "") + juce::String(value, 1);
    }
    // Reached only by a style that has no case above; its text is empty.
    return {};
}

// Equal knob travel multiplies the value by an equal ratio, so min must be above zero and max must
// differ from it. From 20 to 20000, half travel gives 20 * 1000^0.5, about 632, and the second
// lambda turns 632 back into 0.5. The third replaces JUCE's interval snapping, so values are
// clamped but never stepped.
juce::NormalisableRange<float> logRange(float min, float max)
{
    return juce::NormalisableRange<float>(
        min, max, [](float start, float end, float proportion) { return start * std::pow(end / start, proportion); },
        [](float start, float end, float value) { return std::log(value / start) / std::log(end / start); },
        [](float start, float end, float value) { return juce::jlimit(start, end, value); });
}

// Adds the rows engine by engine, in table order. All of them share one flat tree with the global
// parameters, so an ID must be unique across engines and globals alike.
void addEngineParams(Layout& layout)
{
    for (int engine = 0; engine < kNumEngines; ++engine)
    {
        for (const auto& entry : engineParamInfos(engine))
        {
            if (entry.isChoice())
            {
                juce::StringArray choices;
                for (const char* c : entry.choices)
                    choices.add(c);
                // A choice row stores its default as a float holding the index into choices, hence
                // the cast.
                addChoice(layout, entry.id, entry.name, choices, static_cast<int>(entry.defaultValue));
            }
            else
            {
                addFloat(layout, entry.id, entry.name, rangeFor(entry), entry.defaultValue, entry.label, entry.text);
            }
        }
    }
}

juce::StringArray engineNames()
{
    juce::StringArray names;
    for (const auto& engine : kEngineTable)
        names.add(engine.name);
    return names;
}

// Out-of-range indices clamp to the ends: -1 gives 0.0625 and 30 gives 32. The limit 21 is the
// last row of syncNotes() and must change with the table's size.
float syncNoteBeats(int index) { return syncNotes()[static_cast<size_t>(juce::jlimit(0, 21, index))].beats; }

Layout create(const juce::StringArray& names, int defaultEngine)
{
    Layout layout;
    // IDs are the lookup keys for the rest of the program; EngineHost, for one, finds "width" and
    // the engine table IDs by string, so a rename must be made in both places.
    addChoice(layout, "engine", "Engine", names, defaultEngine);
    addEngineParams(layout);

    juce::StringArray noteNames;
    for (const auto& note : syncNotes())
        noteNames.add(note.name);
    addSwitch(layout, "sync", "Sync", false);
    // Default index 11 is "1/4", one beat.
    addChoice(layout, "syncNote", "Note", noteNames, 11);
    // The braced ranges here have no step, so the text rounds but the value does not: 1.234 shows
    // as "1.2". The gate ranges below do snap to their step.
    addGlobalFloat(layout, "presetTrim", "Preset Trim", { -24.0f, 24.0f }, 0.0f, "dB", 1);
    addGlobalFloat(layout, "width", "Width", { 0.0f, 200.0f }, 100.0f, "%", 0);
    addGlobalFloat(layout, "mix", "Mix", { 0.0f, 100.0f }, 100.0f, "%", 0);
    addGlobalFloat(layout, "output", "Output", { -24.0f, 12.0f }, 0.0f, "dB", 1);
    addChoice(layout, "lookahead", "Lookahead", { "Off", "1 ms", "2 ms" }, 0);

    addSwitch(layout, "gateOn", "Gate On", false);
    addGlobalFloat(layout, "gateThreshold", "Gate Threshold", linearRange(-80, 0, 0.1f, 1), -43.0f, "dB", 1);
    // The default sits 3 dB under the threshold's -43. The two parameters are independent, and
    // nothing in the layout keeps them in that order.
    addGlobalFloat(layout, "gateClose", "Gate Close", linearRange(-80, 0, 0.1f, 1), -46.0f, "dB", 1);
    addGlobalFloat(layout, "gateRange", "Gate Range", linearRange(-80, 0, 0.1f, 1), -40.0f, "dB", 1);
    // A skew below 1 gives short times more of the travel. At half travel Gate Hold is 500 * 0.5^2
    // = 125 ms, and Gate Release, with 0.4, is about 362 ms.
    addGlobalFloat(layout, "gateAttack", "Gate Attack", linearRange(0.1f, 50, 0.1f, 0.5f), 1.0f, "ms", 1);
    addGlobalFloat(layout, "gateHold", "Gate Hold", linearRange(0, 500, 1, 0.5f), 50.0f, "ms", 0);
    addGlobalFloat(layout, "gateRelease", "Gate Release", linearRange(10, 2000, 1, 0.4f), 150.0f, "ms", 0);
    addGlobalFloat(layout, "gateRatio", "Gate Ratio", linearRange(1, 20, 0.1f, 0.5f), 8.0f, ":1", 1);

    // Both arrays are indexed by band - 1. The bands start as a shelf at 150 Hz, a bell at 1200 Hz
    // and a shelf at 7000 Hz.
    constexpr float kDefaultFreqs[] = { 150.0f, 1200.0f, 7000.0f };
    constexpr int kDefaultTypes[] = { 1, 0, 1 };
    for (int band = 1; band <= 3; ++band)
    {
        // Bands count from 1 in the IDs, giving "eq1_on" to "eq3_q".
        const juce::String id = "eq" + juce::String(band);
        const juce::String name = "EQ " + juce::String(band) + " ";
        addSwitch(layout, id + "_on", name + "On", true);
        addChoice(layout, id + "_type", name + "Type", { "Bell", "Shelf" }, kDefaultTypes[band - 1]);
        addFloat(layout, id + "_freq", name + "Freq", logRange(20.0f, 20000.0f), kDefaultFreqs[band - 1], "Hz",
                 TextStyle::eqFrequency);
        addFloat(layout, id + "_gain", name + "Gain", { -18.0f, 18.0f }, 0.0f, "dB", TextStyle::eqGain);
        // The logarithmic range puts a Q of 1 at half travel; the default 0.707 shows as "0.71".
        addFloat(layout, id + "_q", name + "Q", logRange(0.1f, 10.0f), 0.707f, "", TextStyle::twoDecimals);
    }
    return layout;
}
} // namespace ParamLayout
} // namespace brm
