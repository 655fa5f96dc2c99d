#include "editor/KettleburnEditor.h"

#include "plugin/KettleburnProcessor.h"

KettleburnEditor::KettleburnEditor(KettleburnProcessor& p) : AudioProcessorEditor(p), processor(p)
{
    setSize(kWidth, kHeight);
}

void KettleburnEditor::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xFF16171A));
}
