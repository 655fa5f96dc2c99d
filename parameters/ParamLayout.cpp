#include "parameters/ParamLayout.h"

#include "parameters/EngineTable.h"

#include <cmath>
#include <vector>

namespace ParamLayout
{
namespace
{
using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;

constexpr int kVersionHint = 1;

enum class RangeKind { linear, logarithmic, centred, choice };

/** One engine parameter: everything the host, the editor and the engines know about it. */
struct EngineParamEntry
{
    const char* id;
    const char* name;
    RangeKind kind;
    float min;
    float max;
    float centre; // centred ranges only
    float defaultValue;
    const char* label;
    TextStyle text;
    std::vector<const char*> choices;
};

EngineParamEntry lin(const char* id, const char* name, float min, float max, float def,
                              const char* label, TextStyle text)
{
    return { id, name, RangeKind::linear, min, max, 0.0f, def, label, text, {} };
}
EngineParamEntry log(const char* id, const char* name, float min, float max, float def,
                              const char* label, TextStyle text)
{
    return { id, name, RangeKind::logarithmic, min, max, 0.0f, def, label, text, {} };
}
EngineParamEntry centre(const char* id, const char* name, float min, float max, float mid,
                                 float def, const char* label, TextStyle text)
{
    return { id, name, RangeKind::centred, min, max, mid, def, label, text, {} };
}
EngineParamEntry choice(const char* id, const char* name, std::vector<const char*> choices, int def)
{
    return { id, name, RangeKind::choice, 0.0f, 0.0f, 0.0f, float(def), "", TextStyle::integer, std::move(choices) };
}

constexpr auto sgn = TextStyle::signedInteger;
constexpr auto inte = TextStyle::integer;
constexpr auto dec1 = TextStyle::oneDecimal;
constexpr auto dec2 = TextStyle::twoDecimals;
constexpr auto offInt = TextStyle::offOrInteger;
constexpr auto freq = TextStyle::frequency;
constexpr auto time = TextStyle::time;

const std::vector<EngineParamEntry>& engineParamEntries()
{
    static const std::vector<EngineParamEntry> entries {
        // Classic
        lin("clAttack", "Classic Attack", -100, 100, 0, "%", sgn),
        lin("clSustain", "Classic Sustain", -100, 100, 0, "%", sgn),
        choice("clSpeed", "Classic Speed", { "Sharp", "Medium", "Smooth" }, 1),
        log("clLength", "Classic Length", 20, 2000, 150, "ms", time),
        lin("clClip", "Classic Clip", 0, 100, 0, "%", inte),
        // Multiband
        lin("mbLowAttack", "Multiband Low Attack", -100, 100, 0, "%", sgn),
        lin("mbLowSustain", "Multiband Low Sustain", -100, 100, 0, "%", sgn),
        lin("mbMidAttack", "Multiband Mid Attack", -100, 100, 0, "%", sgn),
        lin("mbMidSustain", "Multiband Mid Sustain", -100, 100, 0, "%", sgn),
        lin("mbHighAttack", "Multiband High Attack", -100, 100, 0, "%", sgn),
        lin("mbHighSustain", "Multiband High Sustain", -100, 100, 0, "%", sgn),
        log("mbLowX", "Multiband Low X-Over", 40, 1000, 200, "Hz", freq),
        log("mbHighX", "Multiband High X-Over", 1000, 12000, 3000, "Hz", freq),
        choice("mbSpeed", "Multiband Speed", { "Sharp", "Medium", "Smooth" }, 1),
        choice("mbSolo", "Multiband Solo", { "Off", "Low", "Mid", "High" }, 0),
        // Drum Shaper
        lin("dsAttack", "Drum Shaper Attack", -100, 100, 0, "%", sgn),
        log("dsAttackTime", "Drum Shaper Attack Time", 0.5f, 100, 8, "ms", time),
        lin("dsAttackCurve", "Drum Shaper Attack Curve", -100, 100, 0, "%", sgn),
        lin("dsSustain", "Drum Shaper Sustain", -100, 100, 0, "%", sgn),
        log("dsSustainTime", "Drum Shaper Sustain Time", 30, 1333, 200, "ms", time),
        lin("dsSustainCurve", "Drum Shaper Sustain Curve", -100, 100, 0, "%", sgn),
        lin("dsSensitivity", "Drum Shaper Sensitivity", 0, 100, 60, "%", inte),
        choice("dsGuard", "Drum Shaper Guard", { "Off", "Clip", "Limit" }, 0),
        choice("dsMsMode", "Drum Shaper Stereo Mode", { "Stereo", "Mid", "Side" }, 0),
        // Smooth
        lin("smAttack", "Smooth Attack", -100, 100, 0, "%", sgn),
        lin("smSustain", "Smooth Sustain", -100, 100, 0, "%", sgn),
        lin("smSmoothing", "Smooth Smoothing", 0, 100, 50, "%", inte),
        log("smFocus", "Smooth Focus", 60, 8000, 1000, "Hz", freq),
        lin("smFocusWidth", "Smooth Focus Width", 0, 100, 100, "%", inte),
        // VCA Punch
        choice("vcMode", "VCA Punch Mode", { "Channel", "Bus" }, 0),
        log("vcThreshold", "VCA Punch Threshold", 0.01f, 3, 1, "V", dec2),
        log("vcRatio", "VCA Punch Ratio", 1, 20, 4, ":1", dec2),
        log("vcAttack", "VCA Punch Attack", 0.1f, 100, 10.4f, "ms", time),
        log("vcRelease", "VCA Punch Release", 10, 2000, 123, "ms", time),
        centre("vcScHpf", "VCA Punch SC High Pass", 0, 500, 100, 0, "Hz", offInt),
        lin("vcMakeup", "VCA Punch Output", -20, 20, 0, "dB", dec1),
        // FET Snap
        lin("feInput", "FET Snap Input", -48, 0, -30, "", dec1),
        lin("feAttack", "FET Snap Attack", 1, 7, 3, "", dec1),
        lin("feRelease", "FET Snap Release", 1, 7, 4, "", dec1),
        choice("feRatio", "FET Snap Ratio", { "4:1", "8:1", "12:1", "20:1", "All" }, 0),
        lin("feMakeup", "FET Snap Output", -48, 0, -18, "", dec1),
        lin("feColour", "FET Snap Colour", 0, 100, 71, "%", inte),
        // Opto Sustain
        lin("opReduction", "Opto Sustain Peak Reduction", 0, 100, 30, "%", inte),
        lin("opGain", "Opto Sustain Gain", 0, 100, 30, "", inte),
        choice("opMode", "Opto Sustain Mode", { "Compress", "Limit" }, 0),
        lin("opEmphasis", "Opto Sustain HF Emphasis", 0, 100, 25, "%", inte),
        lin("opColour", "Opto Sustain Colour", 0, 100, 38, "%", inte),
        // Clipper
        lin("cpDrive", "Clipper Drive", 0, 24, 0, "dB", dec1),
        lin("cpCeiling", "Clipper Ceiling", -24, 0, 0, "dB", dec1),
        choice("cpShape", "Clipper Shape", { "Hard", "Soft", "Smooth", "Analog", "Fold" }, 1),
        lin("cpKnee", "Clipper Knee", 0, 100, 50, "%", inte),
        choice("cpOversample", "Clipper Oversample", { "1x", "2x", "4x" }, 0),
        choice("cpAutoGain", "Clipper Auto Gain", { "Off", "On" }, 0),
        // Restorer
        lin("rsThreshold", "Restorer Threshold", -60, 0, -24, "dB", dec1),
        lin("rsAmount", "Restorer Amount", 0, 100, 0, "%", inte),
        log("rsAttack", "Restorer Attack", 0.1f, 50, 2, "ms", time),
        log("rsRelease", "Restorer Release", 10, 1000, 80, "ms", time),
        lin("rsRange", "Restorer Range", 0, 18, 9, "dB", dec1),
        choice("rsDetector", "Restorer Detector", { "Peak", "RMS" }, 0),
        // Gate Shaper
        lin("gtThreshold", "Gate Shaper Threshold", -80, 0, -80, "dB", dec1),
        lin("gtRange", "Gate Shaper Range", 0, 80, 40, "dB", dec1),
        log("gtAttack", "Gate Shaper Attack", 0.01f, 50, 0.1f, "ms", time),
        centre("gtHold", "Gate Shaper Hold", 0, 2000, 100, 20, "ms", offInt),
        log("gtRelease", "Gate Shaper Release", 5, 4000, 100, "ms", time),
        lin("gtHysteresis", "Gate Shaper Hysteresis", 0, 12, 3, "dB", dec1),
        centre("gtScHpf", "Gate Shaper SC High Pass", 0, 2000, 200, 0, "Hz", offInt),
        log("gtScLpf", "Gate Shaper SC Low Pass", 1000, 20000, 20000, "Hz", freq),
        // Drum Bus
        lin("buDrive", "Drum Bus Drive", 0, 100, 0, "%", inte),
        lin("buCrunch", "Drum Bus Crunch", 0, 100, 0, "%", inte),
        lin("buBoom", "Drum Bus Boom", 0, 100, 0, "%", inte),
        log("buBoomFreq", "Drum Bus Boom Freq", 30, 150, 55, "Hz", freq),
        lin("buBoomDecay", "Drum Bus Boom Decay", 0, 100, 50, "%", inte),
        lin("buTransients", "Drum Bus Transients", -100, 100, 0, "%", sgn),
        log("buDamp", "Drum Bus Damp", 1000, 20000, 20000, "Hz", freq),
        lin("buCompress", "Drum Bus Compress", 0, 100, 0, "%", inte),
        // Spectral
        lin("spAmount", "Spectral Amount", -100, 100, 0, "%", sgn),
        lin("spSustain", "Spectral Sustain", -100, 100, 0, "%", sgn),
        log("spFocusLow", "Spectral Focus Low", 20, 20000, 20, "Hz", freq),
        log("spFocusHigh", "Spectral Focus High", 20, 20000, 20000, "Hz", freq),
        lin("spSelectivity", "Spectral Selectivity", 0, 100, 50, "%", inte),
        choice("spSpeed", "Spectral Speed", { "Sharp", "Medium", "Smooth" }, 1),
        // Tape Round
        lin("tpDrive", "Tape Round Drive", 0, 100, 0, "%", inte),
        lin("tpRound", "Tape Round Round", 0, 100, 0, "%", inte),
        choice("tpSpeed", "Tape Round Tape Speed", { "7.5 ips", "15 ips", "30 ips" }, 1),
        lin("tpBump", "Tape Round Head Bump", 0, 100, 0, "%", inte),
        lin("tpTone", "Tape Round Tone", 0, 100, 50, "%", inte),
        // Sustainer
        lin("suAmount", "Sustainer Amount", 0, 100, 0, "%", inte),
        lin("suThreshold", "Sustainer Threshold", -60, 0, -30, "dB", dec1),
        log("suAttack", "Sustainer Attack", 1, 200, 20, "ms", time),
        log("suRelease", "Sustainer Release", 20, 3000, 300, "ms", time),
        lin("suMaxGain", "Sustainer Max Gain", 0, 30, 12, "dB", dec1),
        lin("suFloor", "Sustainer Noise Floor", -90, -30, -60, "dB", dec1),
        // FET Feedback
        lin("fbInput", "FET Feedback Input", 0, 48, 30, "", dec1),
        lin("fbAttack", "FET Feedback Attack", 1, 7, 1.6f, "", dec1),
        lin("fbRelease", "FET Feedback Release", 1, 7, 1.8f, "", dec1),
        choice("fbRatio", "FET Feedback Ratio", { "4:1", "8:1", "12:1", "20:1" }, 0),
        lin("fbOutput", "FET Feedback Output", 0, 24, 13, "", dec1),
        // Drum Slam
        lin("slPound", "Drum Slam Pound", 0, 100, 0, "%", inte),
        lin("slCrush", "Drum Slam Crush", 0, 100, 0, "%", inte),
        lin("slThump", "Drum Slam Thump", -100, 100, 0, "%", sgn),
        lin("slFizz", "Drum Slam Fizz", -100, 100, 0, "%", sgn),
        lin("slLowAttack", "Drum Slam Low Attack", -100, 100, 0, "%", sgn),
        lin("slLowSustain", "Drum Slam Low Sustain", -100, 100, 0, "%", sgn),
        lin("slMidAttack", "Drum Slam Mid Attack", -100, 100, 0, "%", sgn),
        lin("slMidSustain", "Drum Slam Mid Sustain", -100, 100, 0, "%", sgn),
        lin("slHighAttack", "Drum Slam High Attack", -100, 100, 0, "%", sgn),
        lin("slHighSustain", "Drum Slam High Sustain", -100, 100, 0, "%", sgn),
    };
    return entries;
}

struct SyncNote { const char* name; float beats; };

const std::array<SyncNote, 22>& syncNotes()
{
    static const std::array<SyncNote, 22> notes { {
        { "1/64", 0.0625f }, { "1/32T", 1.0f / 12.0f }, { "1/32", 0.125f }, { "1/32D", 0.1875f },
        { "1/16T", 1.0f / 6.0f }, { "1/16", 0.25f }, { "1/16D", 0.375f }, { "1/8T", 1.0f / 3.0f },
        { "1/8", 0.5f }, { "1/8D", 0.75f }, { "1/4T", 2.0f / 3.0f }, { "1/4", 1.0f },
        { "1/4D", 1.5f }, { "1/2T", 4.0f / 3.0f }, { "1/2", 2.0f }, { "1/2D", 3.0f },
        { "1/1T", 8.0f / 3.0f }, { "1/1", 4.0f }, { "1/1D", 6.0f }, { "2/1", 8.0f },
        { "4/1", 16.0f }, { "8/1", 32.0f },
    } };
    return notes;
}

juce::NormalisableRange<float> linearRange(float min, float max, float step, float skew)
{
    return juce::NormalisableRange<float>(min, max, step, skew);
}

juce::NormalisableRange<float> centredRange(float min, float max, float mid)
{
    juce::NormalisableRange<float> range(min, max);
    range.setSkewForCentre(mid);
    return range;
}

juce::NormalisableRange<float> rangeFor(const EngineParamEntry& entry)
{
    switch (entry.kind)
    {
        case RangeKind::logarithmic: return logRange(entry.min, entry.max);
        case RangeKind::centred: return centredRange(entry.min, entry.max, entry.centre);
        case RangeKind::linear:
        case RangeKind::choice: break;
    }
    return juce::NormalisableRange<float>(entry.min, entry.max);
}

void addFloat(Layout& layout, const juce::String& id, const juce::String& name,
              juce::NormalisableRange<float> range, float def, const juce::String& label, TextStyle style)
{
    layout.add(std::make_unique<juce::AudioParameterFloat>(
        juce::ParameterID { id, kVersionHint }, name, range, def,
        juce::AudioParameterFloatAttributes()
            .withLabel(label)
            .withStringFromValueFunction([style](float v, int) { return formatValue(style, v); })));
}

/** Global floats: integer text when decimals <= 0, otherwise a fixed number of decimals. */
void addGlobalFloat(Layout& layout, const juce::String& id, const juce::String& name,
                    juce::NormalisableRange<float> range, float def, const juce::String& label, int decimals)
{
    layout.add(std::make_unique<juce::AudioParameterFloat>(
        juce::ParameterID { id, kVersionHint }, name, range, def,
        juce::AudioParameterFloatAttributes()
            .withLabel(label)
            .withStringFromValueFunction([decimals](float v, int) {
                return decimals <= 0 ? juce::String(juce::roundToInt(v)) : juce::String(v, decimals);
            })));
}

void addChoice(Layout& layout, const juce::String& id, const juce::String& name,
               const juce::StringArray& choices, int def)
{
    layout.add(std::make_unique<juce::AudioParameterChoice>(juce::ParameterID { id, kVersionHint }, name, choices, def));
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
            if (value >= 1000.0f) return kiloText(value);
            if (value < 10.0f) return juce::String(value, 2);
            if (value < 100.0f) return juce::String(value, 1);
            return juce::String(juce::roundToInt(value));
        case TextStyle::time:
            if (value < 10.0f) return juce::String(value, 2);
            if (value < 100.0f) return juce::String(value, 1);
            return juce::String(juce::roundToInt(value));
        case TextStyle::eqFrequency:
            return value >= 1000.0f ? kiloText(value) : juce::String(juce::roundToInt(value));
        case TextStyle::eqGain:
            return (value > 0.0f ? "+" : "") + juce::String(value, 1);
    }
    return {};
}

juce::NormalisableRange<float> logRange(float min, float max)
{
    return juce::NormalisableRange<float>(
        min, max,
        [](float start, float end, float proportion) { return start * std::pow(end / start, proportion); },
        [](float start, float end, float value) { return std::log(value / start) / std::log(end / start); },
        [](float start, float end, float value) { return juce::jlimit(start, end, value); });
}

void addEngineParams(Layout& layout)
{
    for (const auto& entry : engineParamEntries())
    {
        if (entry.kind == RangeKind::choice)
        {
            juce::StringArray choices;
            for (const char* c : entry.choices)
                choices.add(c);
            addChoice(layout, entry.id, entry.name, choices, static_cast<int>(entry.defaultValue));
        }
        else
        {
            addFloat(layout, entry.id, entry.name, rangeFor(entry), entry.defaultValue, entry.label, entry.text);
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

float syncNoteBeats(int index)
{
    return syncNotes()[static_cast<size_t>(juce::jlimit(0, 21, index))].beats;
}

Layout create(const juce::StringArray& names, int defaultEngine)
{
    Layout layout;
    addChoice(layout, "engine", "Engine", names, defaultEngine);
    addEngineParams(layout);

    juce::StringArray noteNames;
    for (const auto& note : syncNotes())
        noteNames.add(note.name);
    addSwitch(layout, "sync", "Sync", false);
    addChoice(layout, "syncNote", "Note", noteNames, 11);
    addGlobalFloat(layout, "presetTrim", "Preset Trim", { -24.0f, 24.0f }, 0.0f, "dB", 1);
    addGlobalFloat(layout, "width", "Width", { 0.0f, 200.0f }, 100.0f, "%", 0);
    addGlobalFloat(layout, "mix", "Mix", { 0.0f, 100.0f }, 100.0f, "%", 0);
    addGlobalFloat(layout, "output", "Output", { -24.0f, 12.0f }, 0.0f, "dB", 1);
    addChoice(layout, "lookahead", "Lookahead", { "Off", "1 ms", "2 ms" }, 0);

    addSwitch(layout, "gateOn", "Gate On", false);
    addGlobalFloat(layout, "gateThreshold", "Gate Threshold", linearRange(-80, 0, 0.1f, 1), -43.0f, "dB", 1);
    addGlobalFloat(layout, "gateClose", "Gate Close", linearRange(-80, 0, 0.1f, 1), -46.0f, "dB", 1);
    addGlobalFloat(layout, "gateRange", "Gate Range", linearRange(-80, 0, 0.1f, 1), -40.0f, "dB", 1);
    addGlobalFloat(layout, "gateAttack", "Gate Attack", linearRange(0.1f, 50, 0.1f, 0.5f), 1.0f, "ms", 1);
    addGlobalFloat(layout, "gateHold", "Gate Hold", linearRange(0, 500, 1, 0.5f), 50.0f, "ms", 0);
    addGlobalFloat(layout, "gateRelease", "Gate Release", linearRange(10, 2000, 1, 0.4f), 150.0f, "ms", 0);
    addGlobalFloat(layout, "gateRatio", "Gate Ratio", linearRange(1, 20, 0.1f, 0.5f), 8.0f, ":1", 1);

    constexpr float kDefaultFreqs[] = { 150.0f, 1200.0f, 7000.0f };
    constexpr int kDefaultTypes[] = { 1, 0, 1 };
    for (int band = 1; band <= 3; ++band)
    {
        const juce::String id = "eq" + juce::String(band);
        const juce::String name = "EQ " + juce::String(band) + " ";
        addSwitch(layout, id + "_on", name + "On", true);
        addChoice(layout, id + "_type", name + "Type", { "Bell", "Shelf" }, kDefaultTypes[band - 1]);
        addFloat(layout, id + "_freq", name + "Freq", logRange(20.0f, 20000.0f), kDefaultFreqs[band - 1], "Hz",
                 TextStyle::eqFrequency);
        addFloat(layout, id + "_gain", name + "Gain", { -18.0f, 18.0f }, 0.0f, "dB", TextStyle::eqGain);
        addFloat(layout, id + "_q", name + "Q", logRange(0.1f, 10.0f), 0.707f, "", TextStyle::twoDecimals);
    }
    return layout;
}
} // namespace ParamLayout
