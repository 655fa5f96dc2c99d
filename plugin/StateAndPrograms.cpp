// Saved state and host programs: the parameter tree as JUCE binary XML, the factory table as programs.

#include "parameters/FactoryPresets.h"
#include "plugin/KettleburnProcessor.h"

#include <charconv>
#include <cmath>
#include <string>

namespace
{
constexpr juce::uint32 kStateMagic = 0x21324356; // JUCE's binary XML wrapper, bytes 56 43 32 21
constexpr int kStateHeaderBytes = 8;             // magic, then the text length
// JUCE's UTF-8 decoder looks up to three bytes past a multi-byte sequence cut off at the end.
constexpr size_t kDecoderOverrunBytes = 4;

const juce::Identifier kProgramProperty { "program" };
const juce::Identifier kIdProperty { "id" };
const juce::Identifier kValueProperty { "value" };

int numFactoryPresets()
{
    return static_cast<int>(factoryPresets().size());
}

bool isFactoryPresetIndex(int index)
{
    return index >= 0 && index < numFactoryPresets();
}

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
    Copies the blob's header and text into a buffer with zero padding behind it, or returns an
    empty block when the header is not ours. The length field counts as signed, and a length
    beyond the data present is cut to the bytes present.
*/
juce::MemoryBlock paddedStateBlob(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= kStateHeaderBytes)
        return {};
    if (juce::ByteOrder::littleEndianInt(data) != kStateMagic)
        return {};
    const auto length = static_cast<juce::int32>(juce::ByteOrder::littleEndianInt(juce::addBytesToPointer(data, 4)));
    if (length <= 0)
        return {};

    const auto usedBytes = static_cast<size_t>(kStateHeaderBytes + std::min(length, sizeInBytes - kStateHeaderBytes));
    juce::MemoryBlock blob(usedBytes + kDecoderOverrunBytes, true);
    blob.copyFrom(data, 0, usedBytes);
    return blob;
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
} // namespace

int KettleburnProcessor::getNumPrograms()
{
    return std::max(1, numFactoryPresets());
}

int KettleburnProcessor::getCurrentProgram()
{
    return std::max(0, currentProgram.load());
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
}

const juce::String KettleburnProcessor::getProgramName(int index)
{
    return juce::String(factoryProgramName(index));
}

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
    const auto blob = paddedStateBlob(data, sizeInBytes);
    if (blob.isEmpty())
        return;
    const auto xml = getXmlFromBinary(blob.getData(), static_cast<int>(blob.getSize() - kDecoderOverrunBytes));
    if (xml == nullptr || ! xml->hasTagName(parameters.state.getType()))
        return;

    auto newTree = juce::ValueTree::fromXml(*xml);
    dropNonFiniteValues(newTree);
    currentProgram.store(static_cast<int>(newTree.getProperty(kProgramProperty, -1)));
    parameters.replaceState(newTree);
    engineHost.forceUpdateAll();
}
