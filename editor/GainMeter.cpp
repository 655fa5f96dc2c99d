#include "editor/GainMeter.h"

#include "editor/Palette.h"

GainMeter::GainMeter(std::atomic<float>* minimum, std::atomic<float>* maximum) : minSource(minimum), maxSource(maximum) {}

void GainMeter::timerCallback()
{
    repaint();
}

void GainMeter::paint(juce::Graphics& g)
{
    g.fillAll(Palette::panel);
    g.setColour(Palette::outline);
    g.fillRect(0, 0, 1, getHeight());
}
