// Writes one line per parameter of a fresh processor: name, tab, default value text.
// The host check compares what a real VST3 host sees against it.

#include "plugin/KettleburnProcessor.h"

#include <iostream>

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    brm::KettleburnProcessor processor;
    juce::String out;
    for (auto* parameter : processor.getParameters())
        out << parameter->getName(100) << "\t" << parameter->getText(parameter->getDefaultValue(), 100) << "\n";
    if (argc > 1)
        return juce::File(argv[1]).replaceWithText(out) ? 0 : 2;
    std::cout << out;
    return 0;
}
