#include "engines/MultibandEngine.h"
#include "engines/EngineMath.h"

#include <cmath>

namespace
{
using engine_math::moveTowardAndSnap;
using engine_math::safetyClamp;
using engine_math::smoothstep;

constexpr double kAmountSmoothingSeconds = 0.02;
constexpr double kCrossoverSmoothingSeconds = 0.06;
constexpr double kSoloFadeSeconds = 0.01;
constexpr int kCrossoverUpdateInterval = 16;

constexpr float kMinLowCrossoverHz = 20.0f;
constexpr float kMinHighCrossoverHz = 30.0f;
constexpr float kMaxHighCrossoverRatio = 0.45f; // of the sample rate
constexpr float kMinCrossoverSpacing = 1.5f;    // high / low

struct BandDetectorSetting
{
    double lengthMs;
    double timeScale;
};
constexpr std::array<BandDetectorSetting, 3> kBandDetectorSettings { {
    { 180.0, 1.2 }, // low
    { 140.0, 1.0 }, // mid
    { 100.0, 0.7 }, // high
} };

constexpr float kSustainBoostScale = 1.3f;
constexpr float kSustainCutScale = 2.0f;
constexpr float kAttackScale = 2.0f;
constexpr float kSustainLimitDb = 12.0f;
constexpr float kAttackLimitDb = 7.5f;
constexpr float kGateFloorDb = -90.0f;
constexpr float kGateSpanDb = 20.0f;
constexpr float kGainSnapDb = 1e-6f;

} // namespace


MultibandEngine::MultibandEngine() noexcept { prepare(params, sampleRate); }

void MultibandEngine::prepare(const Params& p, double newSampleRate) noexcept
{
    setParameters(p);
    sampleRate = newSampleRate;
    for (auto& smoother : amountSmoothers)
        smoother.setTimeSeconds(kAmountSmoothingSeconds, sampleRate);
    widthSmoother.setTimeSeconds(kAmountSmoothingSeconds, sampleRate);
    lowCrossoverSmoother.setTimeSeconds(kCrossoverSmoothingSeconds, sampleRate);
    highCrossoverSmoother.setTimeSeconds(kCrossoverSmoothingSeconds, sampleRate);
    setCrossoverTargets();
    for (auto& smoother : amountSmoothers)
        smoother.snap();
    widthSmoother.snap();
    lowCrossoverSmoother.snap();
    highCrossoverSmoother.snap();
    const auto fadeLength = static_cast<int>(sampleRate * kSoloFadeSeconds);
    soloFadeLength = fadeLength < 2 ? 1 : fadeLength;
    updateDetectorCoefficients();
    reset();
}

void MultibandEngine::setParameters(const Params& p) noexcept
{
    const bool speedChanged = p.speed != params.speed;
    params = p;
    const std::array<float, 2 * kNumBands> amounts { p.lowAttack,  p.lowSustain, p.midAttack,
                                                     p.midSustain, p.highAttack, p.highSustain };
    for (size_t i = 0; i < amounts.size(); ++i)
        amountSmoothers[i].setTarget(amounts[i]);
    widthSmoother.setTarget(p.width);
    setCrossoverTargets();
    applySolo(p.solo);
    if (speedChanged)
        updateDetectorCoefficients();
}

void MultibandEngine::setCrossoverTargets() noexcept
{
    const float maxHighHz = kMaxHighCrossoverRatio * static_cast<float>(sampleRate);
    const float high = std::clamp(params.highCrossoverHz, kMinHighCrossoverHz, maxHighHz);
    const float low = std::clamp(params.lowCrossoverHz, kMinLowCrossoverHz, high / kMinCrossoverSpacing);
    lowCrossoverSmoother.setTarget(std::log2(static_cast<double>(low)));
    highCrossoverSmoother.setTarget(std::log2(static_cast<double>(high)));
}

// A change during a running fade keeps fading from the choice that was fading out.
void MultibandEngine::applySolo(MultibandSolo solo) noexcept
{
    const int s = std::clamp(engine_params::indexOf(solo), 0, 3);
    if (s == soloCurrent)
        return;
    if (soloFadeCounter < 1)
        soloPrevious = soloCurrent;
    soloFadeCounter = soloFadeLength;
    soloCurrent = s;
}

void MultibandEngine::updateDetectorCoefficients() noexcept
{
    const auto& times = TransientTimes::forSpeed(params.speed);
    for (size_t j = 0; j < coefficients.size(); ++j)
        coefficients[j] = makeTransientCoefficients(times, kBandDetectorSettings[j].timeScale,
                                                    kBandDetectorSettings[j].lengthMs, sampleRate);
}

void MultibandEngine::updateSplitterCoefficients() noexcept
{
    const auto lowDesign = ThreeBandSplitter::design(std::exp2(lowCrossoverSmoother.current), sampleRate);
    const auto midDesign = ThreeBandSplitter::design(std::exp2(highCrossoverSmoother.current), sampleRate);
    splitter.setCoefficients(lowDesign, midDesign);
}

void MultibandEngine::reset() noexcept
{
    splitter.reset();
    hilbert.reset();
    for (auto& detector : detectors)
        detector.reset();
    bandGainDb = {};
    reportedGainDb = 0.0f;
    soloCurrent = soloPrevious = std::clamp(engine_params::indexOf(params.solo), 0, 3);
    soloFadeCounter = 0;
    updateSplitterCoefficients();
}

// Coefficients follow a crossover glide every 16 samples and land exactly on the final value.
// The counter wraps at the interval, which keeps "every 16th sample" without ever overflowing.
bool MultibandEngine::crossoversSettled() const noexcept
{
    return exactlyEqual(lowCrossoverSmoother.current, lowCrossoverSmoother.target)
           && exactlyEqual(highCrossoverSmoother.current, highCrossoverSmoother.target);
}

void MultibandEngine::advanceCrossovers() noexcept
{
    if (crossoversSettled())
        return;
    lowCrossoverSmoother.next();
    highCrossoverSmoother.next();
    crossoverUpdateCounter = (crossoverUpdateCounter + 1) % kCrossoverUpdateInterval;
    if (crossoverUpdateCounter == 0 || crossoversSettled())
        updateSplitterCoefficients();
}

// A boost fades in as the band's body rises from -90 to -70 dB; a cut always applies.
float MultibandEngine::bandTotalDb(float attack, float sustain, float transientDb, float sustainDb,
                                   float bodyDb) noexcept
{
    float sustainGain;
    if (sustain > 0.0f)
    {
        const float u = std::clamp((bodyDb - kGateFloorDb) / kGateSpanDb, 0.0f, 1.0f);
        sustainGain = smoothstep(u) * (sustain * kSustainBoostScale * sustainDb);
    }
    else
    {
        sustainGain = kSustainCutScale * sustain * sustainDb;
    }
    const float attackGain = kAttackScale * attack * transientDb;
    return softLimitDb(sustainGain, kSustainLimitDb) + softLimitDb(attackGain, kAttackLimitDb);
}

void MultibandEngine::advanceBandGain(int band, float totalDb) noexcept
{
    const auto j = static_cast<size_t>(band);
    moveTowardAndSnap(bandGainDb[j], totalDb, coefficients[j].gainGlide, kGainSnapDb);
}

// Solo Off adds each band's gain change to the untouched input, so unity gains give the input exactly.
float MultibandEngine::soloOutput(int solo, float in, const BandValues& bands, const BandGains& gains) noexcept
{
    if (solo == 0)
        return in + (gains[0] - 1.0f) * bands[0] + (gains[1] - 1.0f) * bands[1] + (gains[2] - 1.0f) * bands[2];
    const auto j = static_cast<size_t>(solo - 1);
    return gains[j] * bands[j];
}

float MultibandEngine::loudestBandGainDb() const noexcept { return engine_math::largestMagnitude(bandGainDb); }

// In passes over short blocks: quadrature filters and band split, the level conversion, the
// detectors with their gain glides, the dB-to-gain conversion and the output. Only the filters,
// the detectors and the glides depend on the previous sample, so the conversions between them run
// as vector loops; every value is computed by the same operations as one sample at a time.
void MultibandEngine::process(float* left, float* right, int numSamples) noexcept
{
    for (int start = 0; start < numSamples; start += kBlockSamples)
        processBlock(left + start, right + start, std::min(kBlockSamples, numSamples - start));

    reportedGainDb = soloCurrent > 0 ? bandGainDb[static_cast<size_t>(soloCurrent - 1)] : loudestBandGainDb();
    hilbert.flushDenormals();
    splitter.flushDenormals();
}

void MultibandEngine::processBlock(float* left, float* right, int n) noexcept
{
    using Block = std::array<float, kBlockSamples>;
    std::array<Block, kNumBands> levelDb, gain;
    std::array<ThreeBandSplitter::Lanes, kBlockSamples> lanesIn;
    std::array<ThreeBandSplitter::Bands, kBlockSamples> split;

    // One filter per pass: a short loop body lets the processor overlap the filter chains of
    // neighbouring samples, which one long body of every filter in turn does not.
    // Lanes: audio left and right, then the quadrature pairs of both channels; two lanes idle.
    Block xL, xR;
    for (int i = 0; i < n; ++i)
    {
        const float g = guard.flip();
        xL[size_t(i)] = left[i] + g;
        xR[size_t(i)] = right[i] + g;
    }
    std::array<StereoHilbertPair::Output, kBlockSamples> quadrature;
    hilbert.processBlock(xL.data(), xR.data(), quadrature.data(), n);
    for (int i = 0; i < n; ++i)
    {
        const auto t = static_cast<size_t>(i);
        const auto& q = quadrature[t];
        lanesIn[t] = { { xL[t], xR[t], q.aL, q.bL, q.aR, q.bR, 0.0f, 0.0f } };
    }
    splitBlock(lanesIn.data(), split.data(), n);
    for (size_t j = 0; j < kNumBands; ++j)
        for (int i = 0; i < n; ++i)
        {
            const auto& lanes = bandOf(split[size_t(i)], j).v;
            levelDb[j][size_t(i)] =
                (lanes[2] * lanes[2] + lanes[3] * lanes[3] + lanes[4] * lanes[4] + lanes[5] * lanes[5]) * 0.5f + 1e-30f;
        }
    for (auto& band : levelDb)
        powerToDbFloored(band.data(), band.data(), n);

    Block width;
    for (int i = 0; i < n; ++i)
    {
        const auto t = static_cast<size_t>(i);
        std::array<float, 2 * kNumBands> amounts;
        for (size_t m = 0; m < amounts.size(); ++m)
            amounts[m] = static_cast<float>(amountSmoothers[m].next());
        width[t] = static_cast<float>(widthSmoother.next());

        for (int j = 0; j < kNumBands; ++j)
        {
            const auto b = static_cast<size_t>(j);
            const auto [transientDb, sustainDb, bodyDb] = detectors[b].process(levelDb[b][t], coefficients[b]);
            const float total = bandTotalDb(amounts[2 * b], amounts[2 * b + 1], transientDb, sustainDb, bodyDb);
            advanceBandGain(j, total);
            gain[b][t] = bandGainDb[b];
        }
    }
    for (auto& band : gain)
        fastDbToGainBlock(band.data(), band.data(), n);

    for (int i = 0; i < n; ++i)
    {
        const auto t = static_cast<size_t>(i);
        const float inL = left[i];
        const float inR = right[i];
        const auto& bands = split[t];
        const BandValues bandsL { bands.low.v[0], bands.mid.v[0], bands.high.v[0] };
        const BandValues bandsR { bands.low.v[1], bands.mid.v[1], bands.high.v[1] };
        const BandGains gains { gain[0][t], gain[1][t], gain[2][t] };

        float outL = soloOutput(soloCurrent, inL, bandsL, gains);
        float outR = soloOutput(soloCurrent, inR, bandsR, gains);

        if (soloFadeCounter > 0)
        {
            const float previousL = soloOutput(soloPrevious, inL, bandsL, gains);
            const float previousR = soloOutput(soloPrevious, inR, bandsR, gains);
            const float fade = static_cast<float>(soloFadeCounter) / static_cast<float>(soloFadeLength);
            outL += (previousL - outL) * fade;
            outR += (previousR - outR) * fade;
            --soloFadeCounter;
        }

        applyWidth(outL, outR, width[t]);

        left[i] = safetyClamp(outL, inL);
        right[i] = safetyClamp(outR, inR);
    }
}

// Settled crossovers stay settled for the whole block, so their check leaves the loop.
void MultibandEngine::splitBlock(const ThreeBandSplitter::Lanes* in, ThreeBandSplitter::Bands* out, int n) noexcept
{
    if (crossoversSettled())
    {
        splitter.processBlock(in, out, n);
        return;
    }
    for (int i = 0; i < n; ++i)
    {
        advanceCrossovers();
        splitter.process(in[i], out[i]);
    }
}
