/*
 * Turns what a user types into engine indices, preset indices and parameter values, and prints the
 * lists that tell them what to type. The lookups try the strictest reading first and end in a
 * usage error that names valid or similar choices, so callers get a usable index or an exception.
 * Setting a parameter goes from text to a plain value, is checked against that parameter's own
 * choices or range, and only then is normalised and handed to the processor. The same value
 * description serves both the error messages and the parameter list.
 */
#include "ProcessorSetup.h"

#include "ToolError.h"
#include "parameters/EngineTable.h"
#include "parameters/FactoryPresets.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iomanip>

namespace brm
{
namespace ProcessorSetup
{
namespace
{
/** Lower case without spaces, dashes and underscores: "Drum-Slam" and "drumslam" match. */
juce::String looseKey(const juce::String& text) { return text.toLowerCase().removeCharacters(" -_\t"); }

/** Lower case with the spaces around " / " and runs of spaces evened out. */
juce::String programKey(const juce::String& text)
{
    // Splits at slashes only and trims each part, so "FET /  Bass" and "fet/bass" give the same
    // key. Spaces inside a part still count, unlike in looseKey().
    juce::StringArray parts;
    parts.addTokens(text, "/", "");
    for (auto& part : parts)
        part = part.trim().toLowerCase();
    return parts.joinIntoString("/");
}

// Nine digits at most, as 999999999 still fits an int and getIntValue() cannot overflow. Signs and
// decimal points make it false.
bool isWholeNumber(const juce::String& text)
{
    const auto trimmed = text.trim();
    return trimmed.isNotEmpty() && trimmed.length() <= 9 && trimmed.containsOnly("0123456789");
}

std::optional<double> parseNumber(const juce::String& text)
{
    const auto s = text.trim().toStdString();
    if (s.empty())
        return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(s.c_str(), &end);
    // The whole text must be consumed, so "3dB" is refused while "1e3" is taken. strtod() also
    // reads "inf" and "nan", which the finite check turns away.
    if (end != s.c_str() + s.size() || ! std::isfinite(value))
        return std::nullopt;
    return value;
}

juce::String engineList()
{
    juce::StringArray names;
    for (const auto& info : kEngineTable)
        names.add(info.name);
    return names.joinIntoString(", ");
}

juce::String numberText(double value)
{
    // Four decimals are always written first, so trimming zeros stops at the point: "20.0000"
    // becomes "20." and then "20", and "0.5000" becomes "0.5".
    return juce::String(value, 4).trimCharactersAtEnd("0").trimCharactersAtEnd(".");
}

// Hosts see parameters as 0..1, so the plain value goes through the parameter's own range first.
// Index 2 of four choices becomes 2/3.
void setPlainValue(juce::RangedAudioParameter& parameter, float value)
{
    parameter.setValueNotifyingHost(parameter.convertTo0to1(value));
}

juce::String nearestIds(KettleburnProcessor& processor, const juce::String& id)
{
    juce::StringArray matches;
    const auto key = id.toLowerCase();
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p))
        {
            const auto candidate = ranged->getParameterID();
            // A short fragment would be found in far too many IDs, so text under three characters
            // has to match a whole ID, ignoring case.
            if (candidate.toLowerCase() == key || (key.length() >= 3 && candidate.toLowerCase().contains(key)))
                matches.add(candidate);
        }
    if (matches.isEmpty())
        return "; --list-params prints every ID";
    if (matches.size() > 6)
        matches.removeRange(6, matches.size());
    return "; did you mean " + matches.joinIntoString(", ") + "?";
}
} // namespace

// Digits are read as an index only. One that is too large is not retried as a name but falls
// through to the error at the end.
int findEngine(const juce::String& text)
{
    if (isWholeNumber(text))
    {
        const int index = text.trim().getIntValue();
        if (index < kNumEngines)
            return index;
    }
    else
    {
        for (int i = 0; i < kNumEngines; ++i)
            if (looseKey(kEngineTable[static_cast<size_t>(i)].name) == looseKey(text))
                return i;
    }
    throw usageError(
        ("unknown engine \"" + text + "\"; engines are 0.." + juce::String(kNumEngines - 1) + " or " + engineList())
            .toStdString());
}

// Tries an index, then the full program name, then the bare preset name, and throws unless one
// preset is left. Indices are the same for the factory list and the processor's program names.
int findPreset(KettleburnProcessor& processor, const juce::String& text, std::optional<int> engine)
{
    const auto& presets = factoryPresets();
    const int count = static_cast<int>(presets.size());
    // Checked first, because the range in the index message below would otherwise read 0..-1.
    if (count == 0)
        throw usageError("this build has no factory presets");

    if (isWholeNumber(text))
    {
        const int index = text.trim().getIntValue();
        if (index >= count)
            throw usageError(
                ("preset index " + text.trim() + " is out of range: 0.." + juce::String(count - 1)).toStdString());
        return index;
    }

    const auto key = programKey(text);
    for (int i = 0; i < count; ++i)
        if (programKey(processor.getProgramName(i)) == key)
            return i;

    // Both lists are filled in one pass: every preset with this bare name, and those of them that
    // belong to the given engine.
    std::vector<int> named, namedForEngine;
    for (int i = 0; i < count; ++i)
        if (programKey(presets[static_cast<size_t>(i)].name) == key)
        {
            named.push_back(i);
            if (engine && presets[static_cast<size_t>(i)].engine == *engine)
                namedForEngine.push_back(i);
        }
    // The engine is asked first. If presets 3 and 17 share a name and only 17 belongs to the given
    // engine, 17 is returned; without an engine both are listed in the error.
    if (namedForEngine.size() == 1)
        return namedForEngine.front();
    if (named.size() == 1)
        return named.front(); // the caller tells a user who named another engine

    if (named.empty())
    {
        juce::StringArray similar;
        const auto word = looseKey(text);
        // Stops at six suggestions. The test for an empty word matters because every string
        // contains the empty string.
        for (int i = 0; i < count && similar.size() < 6; ++i)
            if (word.isNotEmpty() && looseKey(processor.getProgramName(i)).contains(word))
                similar.add("\"" + processor.getProgramName(i) + "\"");
        auto message = "unknown preset \"" + text + "\"";
        message << (similar.isEmpty() ? juce::String("; --preset list prints all " + juce::String(count))
                                      : "; did you mean " + similar.joinIntoString(", ") + "?");
        throw usageError(message.toStdString());
    }

    // Reached when several presets share the name and the engine was not given or did not single
    // one out.
    juce::StringArray candidates;
    for (int i : named)
        candidates.add("\"" + processor.getProgramName(i) + "\"");
    throw usageError(("preset name \"" + text + "\" is shared by " + candidates.joinIntoString(" and ")
                      + "; give the full name or --engine")
                         .toStdString());
}

// Choice and bool parameters are ranged parameters too, so they have to be recognised before the
// general range text.
juce::String describeValues(const juce::RangedAudioParameter& parameter)
{
    if (auto* choice = dynamic_cast<const juce::AudioParameterChoice*>(&parameter))
        return "0.." + juce::String(choice->choices.size() - 1) + " or " + choice->choices.joinIntoString(", ");
    if (dynamic_cast<const juce::AudioParameterBool*>(&parameter) != nullptr)
        return "on/off (1/0)";
    const auto& range = parameter.getNormalisableRange();
    auto text = numberText(range.start) + " .. " + numberText(range.end);
    if (parameter.getLabel().isNotEmpty())
        text << " " << parameter.getLabel();
    return text;
}

void applySetting(KettleburnProcessor& processor, const juce::String& id, const juce::String& valueText)
{
    auto* parameter = processor.parameters.getParameter(id);
    if (parameter == nullptr)
        throw usageError(("unknown parameter ID \"" + id + "\"" + nearestIds(processor, id)).toStdString());

    // Builds the error without throwing it, so each branch below can write its own throw.
    auto invalid = [&] {
        return usageError(("\"" + valueText + "\" is not a value of " + id + "; it takes " + describeValues(*parameter))
                              .toStdString());
    };

    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*>(parameter))
    {
        // The choice's text wins over its index: with choices "2", "4" and "8", typing 4 selects
        // the second entry. Numbers serve as an index only when no text matches.
        int index = choice->choices.indexOf(valueText.trim(), true);
        // findEngine() returns a valid index or throws its own error, so an unknown engine never
        // reaches the checks below.
        if (index < 0 && id == "engine")
            index = findEngine(valueText);
        if (index < 0 && isWholeNumber(valueText) && valueText.trim().getIntValue() < choice->choices.size())
            index = valueText.trim().getIntValue();
        if (index < 0)
            throw invalid();
        setPlainValue(*choice, static_cast<float>(index));
        return;
    }

    if (dynamic_cast<juce::AudioParameterBool*>(parameter) != nullptr)
    {
        const auto word = valueText.trim().toLowerCase();
        if (word == "1" || word == "on" || word == "true" || word == "yes")
            setPlainValue(*parameter, 1.0f);
        else if (word == "0" || word == "off" || word == "false" || word == "no")
            setPlainValue(*parameter, 0.0f);
        else
            throw invalid();
        return;
    }

    // The ends are floats, printed rounded (0.1f is a little above 0.1): a value as printed
    // is taken, and held inside the range.
    constexpr double kPrintedPrecision = 0.5e-4;
    const auto value = parseNumber(valueText);
    const auto& range = parameter->getNormalisableRange();
    if (! value || *value < range.start - kPrintedPrecision || *value > range.end + kPrintedPrecision)
        throw invalid();
    // A start of 0.1f is really about 0.1000000015, so a typed 0.1 lies just below it. The
    // tolerance lets it pass and the clamp lifts it to the start.
    setPlainValue(*parameter, std::clamp(static_cast<float>(*value), range.start, range.end));
}

juce::MemoryBlock readStateFile(const juce::File& file)
{
    juce::MemoryBlock blob;
    if (! file.existsAsFile() || ! file.loadFileAsData(blob))
        throw ioError(("cannot read the state file " + file.getFullPathName()).toStdString());
    // The XML is decoded only to confirm that the blob is a state of this plugin. The caller gets
    // the original bytes, as setStateInformation() expects.
    const auto xml = juce::AudioProcessor::getXmlFromBinary(blob.getData(), static_cast<int>(blob.getSize()));
    if (xml == nullptr || ! xml->hasTagName("Kettleburn"))
        throw ioError((file.getFullPathName() + " is not a Kettleburn state file").toStdString());
    return blob;
}

juce::String describeSettings(KettleburnProcessor& processor, int numSettings)
{
    auto text = juce::String(kEngineTable[static_cast<size_t>(processor.currentEngineIndex())].name);
    const int program = processor.currentProgram.load();
    // An index outside the factory list, such as a negative one, means that no preset is named.
    if (program >= 0 && program < static_cast<int>(factoryPresets().size()))
        text << ", preset \"" << factoryPresets()[static_cast<size_t>(program)].name << "\"";
    if (numSettings > 0)
        text << ", " << numSettings << (numSettings == 1 ? " setting" : " settings");
    return text;
}

void printPresets(KettleburnProcessor& processor, std::ostream& out)
{
    const int count = static_cast<int>(factoryPresets().size());
    // The number printed is the index findPreset() accepts.
    for (int i = 0; i < count; ++i)
        out << std::setw(4) << i << "  " << processor.getProgramName(i) << "\n";
    if (count == 0)
        out << "no factory presets in this build\n";
}

void printEngines(std::ostream& out)
{
    for (int i = 0; i < kNumEngines; ++i)
    {
        const auto& info = kEngineTable[static_cast<size_t>(i)];
        // Alignment is sticky on a stream while the width lasts for one item, so right alignment
        // is restored for the next row's index.
        out << std::setw(3) << i << "  " << std::left << std::setw(14) << info.name << std::right << info.description
            << "\n";
    }
}

void printParameters(KettleburnProcessor& processor, std::ostream& out)
{
    // getDefaultValue() is normalised, and getText() takes that form and converts it to what a
    // user reads.
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p))
            out << std::left << std::setw(18) << ranged->getParameterID() << std::setw(32) << ranged->getName(100)
                << std::right << describeValues(*ranged) << ", default "
                << ranged->getText(ranged->getDefaultValue(), 100) << "\n";
}
} // namespace ProcessorSetup
} // namespace brm
