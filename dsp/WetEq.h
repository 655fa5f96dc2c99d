#pragma once

#include "dsp/SmoothedBiquad.h"

#include <array>

namespace brm
{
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

/** Three bands in series on the wet signal: band 1 bell or low shelf, band 2 always a bell,
    band 3 bell or high shelf. Parameter moves glide over about 20 ms. */
class WetEq
{
public:
    static constexpr float kGlideMs = 20.0f;
    static constexpr int kNumChannels = 2;

    /** Prepares the bands and snaps them to the settings, so playback starts without a glide. */
    void prepare(double sampleRate, const WetEqSettings& settings) noexcept;
    /** New targets; the bands glide toward them. An off band glides to 0 dB. */
    void setTargets(const WetEqSettings& settings) noexcept;
    /** Band 1, then band 2, then band 3, in place. */
    void processStereo(float& left, float& right) noexcept
    {
        for (auto& band : bands)
        {
            left = band.processSample(left, 0);
            right = band.processSample(right, 1);
        }
    }

    /** A block in place, with the bits of processStereo on every sample. */
    void processBlock(float* left, float* right, int numSamples) noexcept;

    /** The filter type a band runs with for its settings. */
    static int bandType(int bandIndex, const WetEqBandSettings& settings) noexcept;

    std::array<SmoothedBiquad, 3> bands;
};
} // namespace brm
