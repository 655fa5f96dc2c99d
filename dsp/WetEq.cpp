#include "dsp/WetEq.h"

int WetEq::bandType(int bandIndex, const WetEqBandSettings& settings) noexcept
{
    const bool shelf = settings.type > 0;
    switch (bandIndex)
    {
        case 0:  return shelf ? BiquadType::kLowShelf : BiquadType::kBell;
        case 2:  return shelf ? BiquadType::kHighShelf : BiquadType::kBell;
        default: return BiquadType::kBell; // band 2 has no shelf
    }
}

void WetEq::prepare(double sampleRate, const WetEqSettings& settings) noexcept
{
    for (auto& band : bands)
    {
        band.prepare(sampleRate, kNumChannels);
        band.setGlideTime(kGlideMs);
    }
    setTargets(settings);
    for (auto& band : bands)
        band.snapToTargets();
}

void WetEq::setTargets(const WetEqSettings& settings) noexcept
{
    for (size_t i = 0; i < bands.size(); ++i)
    {
        const WetEqBandSettings& s = settings[i];
        SmoothedBiquad& band = bands[i];
        band.setType(bandType(int(i), s));
        band.setTargetFrequency(s.frequencyHz);
        band.setTargetGain(s.on ? s.gainDb : 0.0f);
        band.setTargetQ(s.q);
    }
}
