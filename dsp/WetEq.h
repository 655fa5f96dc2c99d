#pragma once

#include "dsp/SmoothedBiquad.h"

#include <array>

/** One band's controls as the eq parameters give them. */
struct WetEqBandSettings
{
    bool on = true;
    int type = 0; // 0 Bell, 1 Shelf
    float frequencyHz = 1000.0f;
    float gainDb = 0.0f;
    float q = 0.707f;
};

using WetEqSettings = std::array<WetEqBandSettings, 3>;

// Placeholder wet EQ: keeps the interface the processor drives and passes audio through
// unchanged until the EQ's DSP lands.
class WetEq
{
public:
    /** Prepares the bands and snaps them to the settings, so playback starts without a glide. */
    void prepare(double sampleRate, const WetEqSettings& settings) noexcept;
    /** New targets; the bands glide toward them. */
    void setTargets(const WetEqSettings& settings) noexcept;
    /** Band 1, then band 2, then band 3, in place. */
    void processStereo(float& left, float& right) noexcept;
};
