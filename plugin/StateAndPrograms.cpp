// Saved state and host programs. Placeholder programs until the factory preset table lands.

#include "plugin/KettleburnProcessor.h"

int KettleburnProcessor::getNumPrograms() { return 1; }

int KettleburnProcessor::getCurrentProgram() { return std::max(0, currentProgram.load()); }

void KettleburnProcessor::setCurrentProgram(int) {}

const juce::String KettleburnProcessor::getProgramName(int) { return {}; }

void KettleburnProcessor::changeProgramName(int, const juce::String&) {}

void KettleburnProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    auto tree = parameters.copyState();
    tree.setProperty("program", currentProgram.load(), nullptr);
    if (auto xml = tree.createXml())
        copyXmlToBinary(*xml, destData);
}

void KettleburnProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    const auto xml = getXmlFromBinary(data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName(parameters.state.getType()))
        return;
    const auto newTree = juce::ValueTree::fromXml(*xml);
    currentProgram.store(static_cast<int>(newTree.getProperty("program", -1)));
    parameters.replaceState(newTree);
    engineHost.forceUpdateAll();
}
