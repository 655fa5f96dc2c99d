/*
 * Colours a stereo signal in place, one sample at a time. Parameter changes only move smoother
 * targets; the sample loop advances the smoothers, derives one onset reduction from both inputs,
 * refreshes the gain factors and then runs each channel through saturation, onset gain, three
 * low-pass blends or tilts and two band-pass boosts, ending with width and a soft clip. Envelopes
 * and factors are shared, so both channels get the same gain, while filter states belong to each
 * channel. Prepare has to run before processing, since every coefficient depends on the sample
 * rate.
 */
#include "engines/TapeRoundEngine.h"
#include "engines/EngineMath.h"

#include <numbers>

namespace brm
{
namespace
{

constexpr float kControlSeconds = 0.02f;
constexpr float kFrequencySeconds = 0.03f;
constexpr float kFastPeakSeconds = 0.05f;
constexpr float kSlowPeakSeconds = 0.01f;
constexpr float kRoundSeconds = 0.0003f;
constexpr double kSaturatorHz = 15000.0;
constexpr double kTiltHz = 1200.0;
constexpr double kHeadBumpQ = 1.2;
constexpr double kSecondBandQ = 1.5;
constexpr double kSecondBandRatio = 2.2;
constexpr double kMaxFrequencyRatio = 0.45;
constexpr int kUpdateInterval = 16;

constexpr float kEnvelopeFloor = 1e-15f;
constexpr float kFilterFloor = 1e-20f;

constexpr float kOnsetThresholdDb = 1.5f;
constexpr float kMaxRoundDb = 9.0f;
constexpr float kDriveMaxDb = 18.0f;
constexpr float kBumpDb = 4.0f;
constexpr float kSecondBandDb = -1.5f;
constexpr float kTiltHighDb = 6.0f;
constexpr float kTiltLowDb = -3.0f;
constexpr float kClipStart = 2.5f;
constexpr float kClipRange = 1.5f;

/** One-pole decay factor for a corner frequency, limited to 0.45 of the sample rate. */
float cornerCoefficient(double frequencyHz, double sampleRate) noexcept
{
    // The result is the share of the old state kept per sample, so a lower corner gives a value
    // nearer 1: 1200 Hz at 48 kHz gives exp(-0.157), about 0.855.
    return static_cast<float>(
        std::exp(-2.0 * std::numbers::pi * std::min(kMaxFrequencyRatio * sampleRate, frequencyHz) / sampleRate));
}

float outputClip(float x) noexcept { return engine_math::tanhSoftClip(x, kClipStart, kClipRange); }
} // namespace


//==============================================================================
void TapeRoundEngine::BandPass::design(double frequencyHz, double q, double rate) noexcept
{
    const double f = std::min(kMaxFrequencyRatio * rate, frequencyHz);
    const double w = 2.0 * std::numbers::pi * f / rate;
    const double alpha = std::sin(w) / (2.0 * q);
    // With b1 = 0 and b2 = -b0 the response is 1 at the centre and zero at DC and half the sample
    // rate, so callers can set the boost purely by how much of the output they add.
    b0 = static_cast<float>(alpha / (1.0 + alpha));
    a1 = static_cast<float>(-2.0 * std::cos(w) / (1.0 + alpha));
    a2 = static_cast<float>((1.0 - alpha) / (1.0 + alpha));
}

float TapeRoundEngine::BandPass::process(float x) noexcept
{
    const float y = b0 * x + s1;
    // Transposed form: s1 needs the previous s2, so it must be updated first. Flushing tiny states
    // keeps a decaying tail from lingering in denormals.
    s1 = flushedBelow(s2 - a1 * y, kFilterFloor);
    s2 = flushedBelow(-b0 * x - a2 * y, kFilterFloor);
    return y;
}

void TapeRoundEngine::TapeChannel::clearStates() noexcept
{
    sat = soften = darken = tilt = 0.0f;
    headBump.clear();
    secondBand.clear();
}

//==============================================================================
void TapeRoundEngine::prepare(const Params& p, double newSampleRate) noexcept
{
    // Targets must be set before reset at the end, which snaps the smoothers to them and designs
    // the filters from the snapped frequencies.
    setParameters(p);
    sampleRate = static_cast<float>(newSampleRate);
    fastPeakCoeff = decayCoefficient(kFastPeakSeconds, sampleRate);
    slowPeakCoeff = decayCoefficient(kSlowPeakSeconds, sampleRate);
    const float controlCoeff = decayCoefficient(kControlSeconds, sampleRate);
    const float frequencyCoeff = decayCoefficient(kFrequencySeconds, sampleRate);
    // Relies on the three frequency controls having the highest indices, from kBumpHz on; a gain
    // control placed after it would get the slower 30 ms glide.
    for (int i = 0; i < kNumControls; ++i)
        smoothers[size_t(i)].coefficient = i >= kBumpHz ? frequencyCoeff : controlCoeff;
    roundCoeff = decayCoefficient(kRoundSeconds, sampleRate);
    // Unlike the corner coefficients this is the complement, the fraction moved towards the new
    // value per sample: about 0.86 at 48 kHz.
    satCoeff = static_cast<float>(
        1.0 - std::exp(-2.0 * std::numbers::pi * std::min(kMaxFrequencyRatio * sampleRate, kSaturatorHz) / sampleRate));
    for (auto& channel : channels)
        channel.tiltCoeff = cornerCoefficient(kTiltHz, sampleRate);
    reset();
}

void TapeRoundEngine::setParameters(const Params& p) noexcept
{
    params = p;
    smoothers[kDrive].setTarget(std::clamp(p.drive, 0.0f, 1.0f));
    smoothers[kRound].setTarget(std::clamp(p.round, 0.0f, 1.0f));
    smoothers[kBump].setTarget(std::clamp(p.bump, 0.0f, 1.0f));
    smoothers[kTone].setTarget(std::clamp(p.tone, 0.0f, 1.0f));
    smoothers[kWidth].setTarget(std::clamp(p.width, 0.0f, 2.0f));
    const auto& row = kSpeedTable[static_cast<size_t>(std::clamp(engine_params::indexOf(p.speed), 0, 2))];
    smoothers[kBumpHz].setTarget(row.bumpHz);
    smoothers[kSoftenHz].setTarget(row.softenHz);
    smoothers[kDarkenHz].setTarget(row.darkenHz);
}

void TapeRoundEngine::reset() noexcept
{
    fastPeak = slowPeak = 0.0f;
    roundGainDb = 0.0f;
    softenAmount = 0.0f;
    meterDb = 0.0f;
    updateCounter = 0;
    // Controls are clamped to 0..1, so -1 matches none of them and the next sample recomputes
    // every cached factor.
    factorsDrive = factorsBump = factorsTone = -1.0f;
    for (auto& channel : channels)
        channel.clearStates();
    for (auto& smoother : smoothers)
        smoother.snap();
    updateFilters();
}

void TapeRoundEngine::updateFilters() noexcept
{
    lastBumpHz = smoothers[kBumpHz].current;
    lastSoftenHz = smoothers[kSoftenHz].current;
    lastDarkenHz = smoothers[kDarkenHz].current;
    const double rate = sampleRate;
    for (auto& channel : channels)
    {
        channel.softenCoeff = cornerCoefficient(lastSoftenHz, rate);
        channel.darkenCoeff = cornerCoefficient(lastDarkenHz, rate);
        channel.headBump.design(lastBumpHz, kHeadBumpQ, rate);
        channel.secondBand.design(kSecondBandRatio * double(lastBumpHz), kSecondBandQ, rate);
    }
}

void TapeRoundEngine::detectOnset(float inL, float inR) noexcept
{
    fastPeak = std::max({ fastPeak * fastPeakCoeff, std::fabs(inL), std::fabs(inR) });
    // The fast peak jumps up at once and decays over 50 ms; the slow one trails it by a 10 ms
    // glide, so their ratio rises at an onset and returns to 1 on steady sound.
    slowPeak = fastPeak + (slowPeak - fastPeak) * slowPeakCoeff;
    fastPeak = flushedBelow(fastPeak, kEnvelopeFloor);
    slowPeak = flushedBelow(slowPeak, kEnvelopeFloor);

    const float r = smoothers[kRound].current;
    float g = -0.0f;
    float s = 0.0f;
    // With round at +0 the targets are -0 and +0 for any finite onset e, so the logarithm and
    // tanh are skipped; a round of -0 or peaks that are not finite still take the full path.
    if (r != 0.0f || std::signbit(r) || isNonFinite(fastPeak) || isNonFinite(slowPeak))
    {
        // With the fast peak at twice the slow one, e is 6.02 - 1.5 = 4.52 dB; at full round that
        // asks for -9 * tanh(0.753), about -5.7 dB, and a softening of 0.5. The small offsets make
        // silence a ratio of 1 instead of 0 / 0.
        const float e = std::max(20.0f * std::log10((fastPeak + 1e-12f) / (slowPeak + 1e-12f)) - kOnsetThresholdDb,
                                 0.0f);
        g = -kMaxRoundDb * r * std::tanh(e / 6.0f);
        s = std::min(e / 9.0f, 1.0f) * r;
    }
    roundGainDb = g + (roundGainDb - g) * roundCoeff;
    // The glide only approaches zero, so the tail is cut to exactly 0; that lets the factor update
    // skip the power and the channel skip the multiply.
    if (g == 0.0f && std::fabs(roundGainDb) < 1e-5f)
        roundGainDb = 0.0f;
    softenAmount = s + (softenAmount - s) * roundCoeff;
    if (s == 0.0f && softenAmount < 1e-6f)
        softenAmount = 0.0f;
    meterDb = roundGainDb;
}

void TapeRoundEngine::updateSampleFactors() noexcept
{
    SampleFactors& f = factors;
    const float d = smoothers[kDrive].current;
    // The powers are recomputed only while the control glides, as a settled smoother repeats the
    // same value.
    if (! exactlyEqual(d, factorsDrive))
    {
        factorsDrive = d;
        f.drive = d;
        if (d > 0.0f)
        {
            f.base = dbToGainPow(kDriveMaxDb * d);
            f.feedback = 0.3f * d;
            // Takes back 70 % of the drive in dB, then allows for the feedback: at full drive 18
            // dB gives a base of 7.94 and a makeup of 0.234 * 0.7, about 0.164.
            f.makeup = std::pow(f.base, -0.7f) * (1.0f - 0.3f * d);
            // Reaches fully wet at a drive of 0.25, so the saturator fades in from zero without a
            // step.
            f.mix = std::min(4.0f * d, 1.0f);
        }
        else
        {
            f.base = 1.0f;
            f.feedback = 0.0f;
            f.makeup = 1.0f;
            f.mix = 0.0f;
        }
    }

    f.roundGain = roundGainDb == 0.0f ? 1.0f : dbToGainPow(roundGainDb);

    const float b = smoothers[kBump].current;
    if (! exactlyEqual(b, factorsBump))
    {
        factorsBump = b;
        // Stored as gain minus 1 because the band is added to the signal: +4 dB becomes 0.585, and
        // -1.5 dB becomes -0.159, which subtracts.
        f.bumpGain1 = b > 0.0f ? dbToGainPow(kBumpDb * b) - 1.0f : 0.0f;
        f.bumpGain2 = b > 0.0f ? dbToGainPow(kSecondBandDb * b) - 1.0f : 0.0f;
    }

    const float t = smoothers[kTone].current;
    if (! exactlyEqual(t, factorsTone))
    {
        factorsTone = t;
        // Maps tone 0..1 to -1..1 with 0.5 flat; at 1 the highs rise 6 dB and the lows drop 3 dB,
        // at 0 the reverse.
        f.tilt = (t - 0.5f) * 2.0f;
        f.highGain = f.tilt != 0.0f ? dbToGainPow(kTiltHighDb * f.tilt) - 1.0f : 0.0f;
        f.lowGain = f.tilt != 0.0f ? dbToGainPow(kTiltLowDb * f.tilt) - 1.0f : 0.0f;
    }
}

float TapeRoundEngine::processChannel(TapeChannel& c, float x, const SampleFactors& f) const noexcept
{
    if (f.drive > 0.0f)
    {
        // The feedback is the previous filtered output. As tanh stays within -1..1 and the filter
        // moves only part of the way towards it, the state stays bounded too.
        const float y = std::tanh(x * f.base + c.sat * f.feedback);
        c.sat = c.sat + (y - c.sat) * satCoeff;
        x = x + (c.sat * f.makeup - x) * f.mix;
    }
    else
    {
        c.sat = 0.0f;
    }

    if (f.roundGain != 1.0f)
        x *= f.roundGain;

    // This and the later filters run even when their blend is zero, so their states already follow
    // the signal when a control comes up.
    c.soften = flushedBelow(x + (c.soften - x) * c.softenCoeff, kFilterFloor);
    if (softenAmount > 0.0f)
        x = x + (c.soften - x) * softenAmount;

    const float y1 = c.headBump.process(x);
    if (f.bumpGain1 != 0.0f)
        x = x + y1 * f.bumpGain1;

    const float y2 = c.secondBand.process(x);
    if (f.bumpGain2 != 0.0f)
        x = x + y2 * f.bumpGain2;

    // Driving harder also darkens: the low-pass is mixed in by the drive amount.
    c.darken = flushedBelow(x + (c.darken - x) * c.darkenCoeff, kFilterFloor);
    if (f.drive > 0.0f)
        x = x + (c.darken - x) * f.drive;

    c.tilt = flushedBelow(x + (c.tilt - x) * c.tiltCoeff, kFilterFloor);
    // The low-pass splits x into c.tilt and the remainder; adding each part times its gain minus 1
    // equals scaling the two parts separately.
    if (f.tilt != 0.0f)
        x = x + (x - c.tilt) * f.highGain + c.tilt * f.lowGain;

    return x;
}

void TapeRoundEngine::process(float* left, float* right, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        for (auto& smoother : smoothers)
            smoother.nextRelative();

        if (++updateCounter >= kUpdateInterval)
        {
            updateCounter = 0;
            // Comparing with the last designed values, not the targets, ensures that the end of a
            // glide is still picked up at the next check.
            if (! exactlyEqual(smoothers[kBumpHz].current, lastBumpHz)
                || ! exactlyEqual(smoothers[kSoftenHz].current, lastSoftenHz)
                || ! exactlyEqual(smoothers[kDarkenHz].current, lastDarkenHz))
                updateFilters();
        }

        const float inL = left[i];
        const float inR = right[i];
        // Must precede the factor update, which turns this sample's roundGainDb into the gain both
        // channels use.
        detectOnset(inL, inR);
        updateSampleFactors();

        float L = processChannel(channels[0], inL, factors);
        float R = processChannel(channels[1], inR, factors);
        applyWidth(L, R, smoothers[kWidth].current);

        // Clipping follows the width so that it also acts on peaks the widening creates.
        left[i] = outputClip(L);
        right[i] = outputClip(R);
    }
}
} // namespace brm
