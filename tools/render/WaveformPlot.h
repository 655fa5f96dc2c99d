#pragma once

#include "RenderJob.h"

namespace brm
{
/** What the plot's header says about the render. */
struct PlotCaption
{
    juce::String title;    // the input's file name
    juce::String settings; // engine and preset
    const RenderResult* result = nullptr;
    int blockSize = 0; // 0: random blocks
    bool compensated = false;
};

/** Columns of data the plot draws: one per pixel of its time axis. */
int plotColumns();

/** Draws input and output waveforms over time with the engine's gain change and writes a PNG.
    Returns an error message, empty on success. */
juce::String writePlot(const PlotTrace& trace, const PlotCaption& caption, const juce::File& file, bool replace);
} // namespace brm
