// Saved state and host programs: the parameter tree as JUCE binary XML, the factory table as programs.

#include "dsp/FloatCompare.h"
#include "parameters/FactoryPresets.h"
#include "plugin/KettleburnProcessor.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

namespace brm
{
namespace
{
constexpr juce::uint32 kStateMagic = 0x21324356; // JUCE's binary XML wrapper, bytes 56 43 32 21
constexpr int kStateHeaderBytes = 8;             // magic, then the text length

const juce::Identifier kProgramProperty { "program" };

/** The saved program index; one outside the factory table means none, so hosts never see an
    index beyond getNumPrograms(). */
int restoredProgram(const juce::ValueTree& tree)
{
    const int program = static_cast<int>(tree.getProperty(kProgramProperty, -1));
    return program >= 0 && program < static_cast<int>(factoryPresets().size()) ? program : -1;
}
const juce::Identifier kIdProperty { "id" };
const juce::Identifier kValueProperty { "value" };

int numFactoryPresets() { return static_cast<int>(factoryPresets().size()); }

bool isFactoryPresetIndex(int index) { return index >= 0 && index < numFactoryPresets(); }

/** Snaps and normalises with the parameter's own range, so hosts and the editor see the change. */
void setDenormalised(juce::RangedAudioParameter& parameter, float value)
{
    parameter.setValueNotifyingHost(parameter.convertTo0to1(value));
}

/** The lookahead choice and the input gate belong to the session, not to a preset. */
bool returnsToDefaultOnProgramChange(const juce::String& id)
{
    return id != "engine" && id != "lookahead" && ! id.startsWith("gate");
}

/**
    Our own check of the header before JUCE decodes the text: the magic, and a length field that
    is positive when read as signed, whichever way the JUCE version at hand reads it. A length
    beyond the data is cut to the bytes present by the decoder.
*/
/** True when the text up to its first zero byte (or numBytes) is UTF-8 whose every lead byte
    is followed by as many continuation bytes as it announces. JUCE's XML parser steps over a
    lead byte's announced length without looking, so a malformed sequence before the end would
    walk it past the end of the data; such a blob is foreign, like any other we did not write. */
bool isWellFormedUtf8(const char* text, int numBytes)
{
    for (int i = 0; i < numBytes && text[i] != 0; ++i)
    {
        const auto lead = static_cast<unsigned char>(text[i]);
        const int continuationBytes = lead < 0x80   ? 0
                                      : lead < 0xc2 ? -1
                                      : lead < 0xe0 ? 1
                                      : lead < 0xf0 ? 2
                                      : lead < 0xf5 ? 3
                                                    : -1;
        if (continuationBytes < 0 || i + continuationBytes >= numBytes)
            return false;
        for (int k = 0; k < continuationBytes; ++k)
            if ((static_cast<unsigned char>(text[++i]) & 0xc0) != 0x80)
                return false;
    }
    return true;
}

/** True unless a "<?" follows the XML declaration: JUCE's XML parser loops for ever on a
    processing instruction followed by text inside an element. We never write one. */
bool hasNoProcessingInstructionAfterTheDeclaration(const char* text, int numBytes)
{
    const std::string_view view(text, static_cast<size_t>(numBytes));
    const auto end = std::min(view.find('\0'), view.size());
    const auto body = view.substr(0, end);
    auto from = body.find_first_not_of(" \t\r\n");
    if (from != std::string_view::npos && body.substr(from, 2) == "<?")
        from = body.find("?>", from);
    return from == std::string_view::npos || body.find("<?", from) == std::string_view::npos;
}

bool hasStateHeader(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= kStateHeaderBytes)
        return false;
    if (juce::ByteOrder::littleEndianInt(data) != kStateMagic)
        return false;
    const auto length = static_cast<juce::int32>(juce::ByteOrder::littleEndianInt(juce::addBytesToPointer(data, 4)));
    if (length <= 0)
        return false;
    const int textBytes = std::min(length, sizeInBytes - kStateHeaderBytes);
    const auto* text = static_cast<const char*>(data) + kStateHeaderBytes;
    return isWellFormedUtf8(text, textBytes) && hasNoProcessingInstructionAfterTheDeclaration(text, textBytes);
}

/** True for a value that reads as a finite float in full: no trailing text, no nan or inf. */
bool isFiniteNumber(const juce::var& value)
{
    if (value.isInt() || value.isInt64() || value.isBool())
        return true;
    if (value.isDouble())
        return std::isfinite(static_cast<float>(static_cast<double>(value)));
    if (! value.isString())
        return false;

    const std::string text = value.toString().trim().toStdString();
    const char* const end = text.data() + text.size();
    double number = 0.0;
    const auto [stop, error] = std::from_chars(text.data(), end, number);
    return error == std::errc() && stop == end && std::isfinite(static_cast<float>(number));
}

/** Drops the parameter children whose value is not a finite number; those parameters take their defaults. */
void dropNonFiniteValues(juce::ValueTree& tree)
{
    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        const auto child = tree.getChild(i);
        if (child.hasProperty(kIdProperty) && ! isFiniteNumber(child.getProperty(kValueProperty)))
            tree.removeChild(i, nullptr);
    }
}
/**
    A restore leaves a parameter whose plain value did not change at the normalised value it had,
    and a switch keeps whatever normalised value a host last sent it (0.4 reads as off). The host
    reads that value back, so it is set to the exact normalised value of the plain one.
*/
void snapSwitchesAndChoices(const juce::Array<juce::AudioProcessorParameter*>& all)
{
    for (auto* p : all)
        if (auto* parameter = dynamic_cast<juce::RangedAudioParameter*>(p);
            parameter != nullptr && parameter->isDiscrete())
        {
            const float exact = parameter->convertTo0to1(parameter->convertFrom0to1(parameter->getValue()));
            if (! exactlyEqual(parameter->getValue(), exact))
                parameter->setValueNotifyingHost(exact);
        }
}
} // namespace

int KettleburnProcessor::getNumPrograms() { return std::max(1, numFactoryPresets()); }

/** -1 while no program is current: the VST3 wrapper applies a host's program selection only when
    it differs from this, so reporting 0 there would make the first program unselectable. */
int KettleburnProcessor::getCurrentProgram()
{
    // Until the host prepares, none reads as the first program: the VST3 program parameter takes
    // this as its default, which must lie inside its range. Once prepared, none reads as -1, so
    // selecting the first program is a change the VST3 wrapper passes on (it skips a selection
    // equal to the current program).
    const int program = currentProgram.load();
    return program < 0 && ! hostHasEngaged.load() ? 0 : program;
}

void KettleburnProcessor::setCurrentProgram(int index)
{
    if (! isFactoryPresetIndex(index))
        return;
    const auto& preset = factoryPresets()[static_cast<size_t>(index)];

    if (auto* engine = parameters.getParameter("engine"))
        setDenormalised(*engine, static_cast<float>(preset.engine));

    for (auto* p : getParameters())
        if (auto* parameter = dynamic_cast<juce::RangedAudioParameter*>(p))
            if (returnsToDefaultOnProgramChange(parameter->paramID))
                parameter->setValueNotifyingHost(parameter->getDefaultValue());

    for (const auto& [id, value] : preset.values)
        if (auto* parameter = parameters.getParameter(id))
            setDenormalised(*parameter, value);

    if (auto* trim = parameters.getParameter("presetTrim"))
        setDenormalised(*trim, preset.trimDb);

    currentProgram.store(index);
    hostValueHandOver.afterProgramChange();
}

const juce::String KettleburnProcessor::getProgramName(int index) { return juce::String(factoryProgramName(index)); }

void KettleburnProcessor::changeProgramName(int, const juce::String&) {}

void KettleburnProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    auto tree = parameters.copyState();
    tree.setProperty(kProgramProperty, currentProgram.load(), nullptr);
    if (auto xml = tree.createXml())
        copyXmlToBinary(*xml, destData);
}

void KettleburnProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    if (! hasStateHeader(data, sizeInBytes))
        return;
    const auto xml = getXmlFromBinary(data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName(parameters.state.getType()))
        return;

    auto newTree = juce::ValueTree::fromXml(*xml);
    dropNonFiniteValues(newTree);
    currentProgram.store(restoredProgram(newTree));
    parameters.replaceState(newTree);
    snapSwitchesAndChoices(getParameters());
    engineHost.forceUpdateAll();
}
} // namespace brm
