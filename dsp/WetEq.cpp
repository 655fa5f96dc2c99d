#include "dsp/WetEq.h"

namespace brm
{
int WetEq::bandType(int bandIndex, const WetEqBandSettings& settings) noexcept
{
    const bool shelf = settings.type > 0;
    switch (bandIndex)
    {
        case 0:
            return shelf ? BiquadType::kLowShelf : BiquadType::kBell;
        case 2:
            return shelf ? BiquadType::kHighShelf : BiquadType::kBell;
        default:
            return BiquadType::kBell; // band 2 has no shelf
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

void WetEq::processBlock(float* left, float* right, int numSamples) noexcept
{
    bool allSettled = true;
    for (const auto& band : bands)
        allSettled = allSettled && band.glideIsSettled() && band.numChannels == kNumChannels;
    if (! allSettled)
    {
        // Band by band: each band's samples see the same steps as sample by sample.
        for (auto& band : bands)
            band.processStereo(left, right, numSamples);
        return;
    }

    // Identity bands drop out while what they see passes unchanged; the rest run together,
    // sample by sample in band order, so their recursions overlap.
    bool allPass = true;
    for (const auto& band : bands)
        allPass = allPass && band.restsAsIdentity();
    if (allPass && SmoothedBiquad::blockIsAllNormal(left, right, numSamples)) // one look for all three
    {
        for (auto& band : bands)
            band.settleAfterPass(numSamples);
        return;
    }
    std::array<bool, 3> identity {};
    for (size_t b = 0; b < bands.size(); ++b)
    {
        identity[b] = bands[b].hasIdentityCoefficients();
        bands[b].skipSettledGlide(numSamples);
    }
    for (int i = 0; i < numSamples; ++i)
    {
        float l = left[i], r = right[i];
        for (size_t b = 0; b < bands.size(); ++b)
        {
            l = bands[b].processSettledSample(l, 0, identity[b]);
            r = bands[b].processSettledSample(r, 1, identity[b]);
        }
        left[i] = l;
        right[i] = r;
    }
}
} // namespace brm
