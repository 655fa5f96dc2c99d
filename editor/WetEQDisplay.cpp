#include "editor/WetEQDisplay.h"

#include "editor/Palette.h"
#include "plugin/KettleburnProcessor.h"

WetEQDisplay::WetEQDisplay(KettleburnProcessor& owner, juce::AudioProcessorValueTreeState& tree, int band,
                           float gainRangeDb)
    : processor(&owner), parameters(&tree), selectedBand(band), gainRange(gainRangeDb)
{
}

void WetEQDisplay::setSelectedBand(int band)
{
    selectedBand = band;
    repaint();
}

void WetEQDisplay::timerCallback()
{
    if (isShowing())
        repaint();
}

void WetEQDisplay::paint(juce::Graphics& g)
{
    g.fillAll(Palette::background);
}
