#include "editor/GateScope.h"

#include "dsp/InputGate.h"
#include "editor/Palette.h"

namespace
{
constexpr int kRefreshMs = 33;
}

GateScope::GateScope(InputGate* inputGate, juce::AudioProcessorValueTreeState* tree)
    : gate(inputGate), parameters(tree), colour(Palette::accent)
{
}

void GateScope::visibilityChanged()
{
    if (isVisible())
        startTimer(kRefreshMs);
    else
        stopTimer();
}

void GateScope::timerCallback()
{
    repaint();
}

void GateScope::paint(juce::Graphics& g)
{
    g.fillAll(Palette::background);
}
