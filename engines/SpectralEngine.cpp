/*
 * Shapes transients and sustain separately in several frequency bands of a stereo signal. Each
 * block passes through quadrature filters and a band splitter, and the resulting powers become dB
 * levels; then, sample by sample, the detectors turn levels into transient, sustain and body
 * values, advanceBandGains glides a gain per band towards its target, and the output is the input
 * plus each band times its gain minus one. Parameters set targets that smoothers approach during
 * processing, except speed, which changes the detector coefficients at once. The SSE2 and scalar
 * branches express the same arithmetic, so a change to one belongs in the other too.
 */
#include "engines/SpectralEngine.h"
#include "engines/EngineMath.h"

namespace brm
{
namespace
{
using engine_math::moveTowardAndSnap;
using engine_math::powerLevelDb;
using engine_math::safetyClamp;
using engine_math::smoothstep;

constexpr double kParamGlideSeconds = 0.02;
constexpr double kMinFocusHz = 10.0;
constexpr double kMaxFocusHz = 40000.0;
constexpr double kBroadbandLengthMs = 120.0;
constexpr double kBandHoldReleaseSeconds = 0.042;
constexpr double kBandHoldSeconds = 0.12;
constexpr float kBandRearmDb = 9.0f;
// The scale is sqrt(600 / centre), held within 0.6..1.4: a band centred at 600 Hz gets 1, one at
// 150 Hz would get 2 and is held at 1.4, and one at 2400 Hz would get 0.5 and is held at 0.6.
constexpr float kTimeScaleReferenceHz = 600.0f;
constexpr float kMinTimeScale = 0.6f;
constexpr float kMaxTimeScale = 1.4f;

constexpr float kSustainDbPerDb = 3.0f;
constexpr float kTransientDbPerDb = 2.0f;
// Up to 6 dB a value passes as it is; beyond that it bends as 12 - 36 / x, so 12 dB becomes 9 and
// no input reaches 12. Sustain and transient are limited separately, which keeps their sum under
// 24 dB.
constexpr float kSoftLimitKneeDb = 6.0f;
// A glide by fractions only creeps towards its target. The snap lets a gain land on exactly 0 dB,
// which processBlock tests for to leave a band out.
constexpr float kGainSnapDb = 1e-6f;

/** Sustain boosts fade in as the body rises from -90 to -70 dB. */
inline float bodyWeight(float bodyDb) noexcept { return smoothstep(std::clamp((bodyDb + 90.0f) / 20.0f, 0.0f, 1.0f)); }
} // namespace

// Prepares with default parameters at 48 kHz, so coefficients and band layout exist before the
// host supplies its own rate.
SpectralEngine::SpectralEngine() noexcept { prepare(Params {}, 48000.0); }


void SpectralEngine::setParameters(const Params& p) noexcept
{
    // Compared with the record handed over before, so a speed change is seen after storing.
    const bool speedChanged = p.speed != params.speed;
    // Must be stored before computeDetectorCoefficients runs, since that reads params.speed.
    params = p;
    amountSmoother.setTarget(p.amount);
    sustainSmoother.setTarget(p.sustain);
    widthSmoother.setTarget(p.width);
    // Selectivity is the blend fraction between the broadband and the band's own detector values;
    // outside 0..1 the blend would overshoot both.
    selectivitySmoother.setTarget(std::clamp(static_cast<double>(p.selectivity), 0.0, 1.0));
    // The focus edges glide in octaves, the unit of bandPosition, so a move from 1000 to 2000 Hz
    // is a step of 1. The clamp keeps the argument of log2 positive.
    focusLowSmoother.setTarget(std::log2(std::clamp(static_cast<double>(p.focusLowHz), kMinFocusHz, kMaxFocusHz)));
    focusHighSmoother.setTarget(std::log2(std::clamp(static_cast<double>(p.focusHighHz), kMinFocusHz, kMaxFocusHz)));
    if (speedChanged)
        computeDetectorCoefficients();
}

// The order matters. The smoothers need their targets before they snap, the coefficients need
// bandTimeScale from the layout, and reset comes last so that the band weights are computed again
// for the new setup.
void SpectralEngine::prepare(const Params& p, double newSampleRate) noexcept
{
    // A changed speed computes coefficients here with the previous rate still in place; the later
    // call replaces them using the new one, so that call cannot be dropped.
    setParameters(p);
    sampleRate = newSampleRate;
    for (auto* s : { &amountSmoother, &sustainSmoother, &selectivitySmoother, &widthSmoother, &focusLowSmoother,
                     &focusHighSmoother })
    {
        s->setTimeSeconds(kParamGlideSeconds, sampleRate);
        s->snap();
    }
    bandSplitter.setSampleRate(sampleRate);
    computeBandLayout();
    computeDetectorCoefficients();
    reset();
}

// Clears signal history but keeps parameters, coefficients and smoother positions. Gains restart
// at 0 dB, and the cleared weightsValid makes the next sample compute the weights even if the
// focus is at rest.
void SpectralEngine::reset() noexcept
{
    bandSplitter.reset();
    hilbert.reset();
    detectors.reset();
    weightsValid = false;
    bandGainDb.fill(0.0f);
    meterDb = 0.0f;
}

void SpectralEngine::computeBandLayout() noexcept
{
    for (size_t j = 0; j < kBands; ++j)
    {
        // The geometric mean lies midway between the edges in octaves: edges of 200 and 800 Hz
        // give 400 Hz. kBandEdgesHz therefore needs one more entry than there are bands.
        const float centre = std::sqrt(kBandEdgesHz[j] * kBandEdgesHz[j + 1]);
        bandPosition[j] = std::log2(centre);
        // Lower bands get slower detectors.
        bandTimeScale[j] = std::clamp(std::sqrt(kTimeScaleReferenceHz / centre), kMinTimeScale, kMaxTimeScale);
    }
}

// Depends on params.speed, sampleRate and bandTimeScale, and has to run again when one of them
// changes. The detectors' running levels are left alone, so a speed change during playback carries
// on from the present state.
void SpectralEngine::computeDetectorCoefficients() noexcept
{
    const TransientTimes& times = TransientTimes::forSpeed(params.speed);
    const TransientCoefficients broadbandCoefficients = makeTransientCoefficients(times, 1.0, kBroadbandLengthMs,
                                                                                  sampleRate);
    // The idle lane runs as the broadband, on silence.
    detectors.setCoefficients(SpectralDetectorLanes::kBroadbandLane, broadbandCoefficients);
    detectors.setCoefficients(SpectralDetectorLanes::kBroadbandLane + 1, broadbandCoefficients);

    const auto holdRelease = static_cast<float>(followCoefficientSeconds(kBandHoldReleaseSeconds, sampleRate));
    // Hold length and hold release are the same for every band, unlike the times scaled by s
    // below. At 48 kHz the hold is 0.12 * 48000 = 5760 samples.
    const auto holdSamples = static_cast<int>(std::lround(kBandHoldSeconds * sampleRate));
    for (size_t j = 0; j < kBands; ++j)
    {
        const double s = bandTimeScale[j];
        TransientCoefficients tc;
        tc.attack = smoothingCoefficient(times.attackMs * s, sampleRate);
        tc.slowRise = smoothingCoefficient(times.slowRiseMs * s, sampleRate);
        tc.fastRelease = smoothingCoefficient(times.fastReleaseMs * s, sampleRate);
        tc.bodyRelease = smoothingCoefficient(times.bodyReleaseMs * s, sampleRate);
        tc.holdRelease = holdRelease;
        tc.holdSamples = holdSamples;
        tc.gainGlide = smoothingCoefficient(times.gainGlideMs * s, sampleRate);
        tc.rearmDb = kBandRearmDb;
        detectors.setCoefficients(int(j), tc);
        // The detector lanes do not store the gain glide; advanceBandGains reads it from this
        // array.
        bandGainGlide[j] = tc.gainGlide;
    }
}

// A band's weight is the product of two fades, so it is 1 when the centre lies between the edges.
// With the low edge at 1000 Hz, a centre at 707 Hz is half an octave below: -0.5 + 1 = 0.5, which
// smoothstep leaves at 0.5. From one octave outside, the weight is 0.
void SpectralEngine::updateBandWeights() noexcept
{
    const bool focusMoving = ! exactlyEqual(focusLowSmoother.current, focusLowSmoother.target)
                             || ! exactlyEqual(focusHighSmoother.current, focusHighSmoother.target);
    // Both smoothers advance only past this point. weightsValid covers the first call after reset,
    // when the smoothers may already rest on their targets but no weights exist for them.
    if (! focusMoving && weightsValid)
        return;
    // One-octave fades below the low edge and above the high edge.
    const auto lo = static_cast<float>(focusLowSmoother.next());
    const auto hi = static_cast<float>(focusHighSmoother.next());
    for (size_t j = 0; j < kBands; ++j)
        bandWeight[j] = smoothstep(std::clamp(bandPosition[j] - lo + 1.0f, 0.0f, 1.0f))
                        * smoothstep(std::clamp(hi - bandPosition[j] + 1.0f, 0.0f, 1.0f));
    weightsValid = true;
}

void SpectralEngine::updateMeter() noexcept
{
    std::array<float, kBands> bandGains;
    // bandGainDb also has entries for the lanes past the bands; copying kBands values keeps those
    // out of the meter.
    std::copy_n(bandGainDb.begin(), kBands, bandGains.begin());
    meterDb = engine_math::largestMagnitude(bandGains);
}

// In passes over short blocks: quadrature filters and band split, the level conversions, the
// detectors with their gain glides, and the output. Only the filters, the detectors and the glides
// depend on the previous sample, so the conversions between them run as vector loops; every value
// is computed by the same operations as one sample at a time.
void SpectralEngine::process(float* left, float* right, int numSamples) noexcept
{
    // The last block may be shorter than the rest. Filters, detectors and gains keep their state
    // from block to block, so the cuts leave no seam.
    for (int start = 0; start < numSamples; start += kBlockSamples)
        processBlock(left + start, right + start, std::min(kBlockSamples, numSamples - start));
    // Runs once per call, so the meter shows the gains as they stand after the last sample of the
    // buffer.
    updateMeter();
    // Filter memories decaying in silence can shrink to denormal numbers, which many processors
    // handle slowly; clearing them once per call costs little.
    hilbert.flushDenormals();
    bandSplitter.flushDenormals();
}

// Expects n no larger than kBlockSamples, the size of every local array; process guarantees this.
// Analysis of the whole block is finished before the sample loop starts to overwrite left and
// right.
void SpectralEngine::processBlock(float* left, float* right, int n) noexcept
{
    constexpr int kLanes = SpectralDetectorLanes::kLanes;
    constexpr int kBroadband = SpectralDetectorLanes::kBroadbandLane;
    using Block = std::array<float, kBlockSamples>;
    // One row of detector lanes per sample: the band levels, the broadband level, the idle lane.
    alignas(16) std::array<SpectralDetectorLanes::Floats, kBlockSamples> levelDb;
    std::array<SpectralSplitter::Bands, kBlockSamples> split;

    Block xL, xR;
    // The copies feed the filters alone. The output starts from left[i] and right[i], so while all
    // band gains rest at 0 dB nothing added by the guard gets into it.
    guard.addTo(left, right, xL.data(), xR.data(), n);
    std::array<StereoHilbertPair::Output, kBlockSamples> quadrature;
    hilbert.processBlock(xL.data(), xR.data(), quadrature.data(), n);
    std::array<SpectralSplitter::Lanes, kBlockSamples> splitInput;
    for (int i = 0; i < n; ++i)
    {
        const auto t = static_cast<size_t>(i);
        const auto& q = quadrature[t];
        // Lanes 0 and 1 carry the audio that is mixed into the output, lanes 2..5 the quadrature
        // pairs used for measuring, and the last two are padding. Sending them through the
        // splitter together puts the measured power and the audio of a band through the same
        // split.
        splitInput[t] = { { xL[t], xR[t], q.aL, q.bL, q.aR, q.bR, 0.0f, 0.0f } };
    }
    bandSplitter.splitBlock(splitInput.data(), split.data(), n);
    for (int i = 0; i < n; ++i)
    {
        const auto t = static_cast<size_t>(i);
        bandPowers(split[t], levelDb[t]);
        // These two writes must follow bandPowers, whose SSE2 form fills every lane and would
        // replace the broadband level with its floor value.
        levelDb[t][kBroadband] = StereoHilbertPair::power(quadrature[t], 1e-30f);
        levelDb[t][kBroadband + 1] = 1e-30f;
    }
    // The rows lie one after another in memory, so the first n are converted in place as a single
    // run of n * kLanes values.
    powerToDbFloored(levelDb[0].data(), levelDb[0].data(), n * kLanes);

    for (int i = 0; i < n; ++i)
    {
        const auto t = static_cast<size_t>(i);
        const float inL = left[i];
        const float inR = right[i];

        const auto a = static_cast<float>(amountSmoother.next());
        const auto su = static_cast<float>(sustainSmoother.next());
        const auto sel = static_cast<float>(selectivitySmoother.next());
        const auto wd = static_cast<float>(widthSmoother.next());
        // Has to come before advanceBandGains, which reads bandWeight for this same sample.
        updateBandWeights();

        alignas(16) SpectralDetectorLanes::Floats transient, sustain, body;
        detectors.process(levelDb[t].data(), transient.data(), sustain.data(), body.data());
        // Left uninitialised on purpose of speed: advanceBandGains may return without filling it
        // when every gain is 0 dB. The test on bandGainDb in the loop below is what keeps those
        // values from being read.
        alignas(16) SpectralDetectorLanes::Floats gainMinusOne;
        advanceBandGains(transient, sustain, body, a, su, sel, gainMinusOne);

        float yL = inL;
        float yR = inR;
        for (size_t j = 0; j < kBands; ++j)
            if (bandGainDb[j] != 0.0f)
            {
                // Adding the band times its gain minus one changes that band without rebuilding
                // the signal from the split. A band sample of 0.2 at a gain of 2 adds 0.2 * 1,
                // which doubles the band's share; at a gain of 1 the input passes untouched.
                yL += split[t][j].v[0] * gainMinusOne[j];
                yR += split[t][j].v[1] * gainMinusOne[j];
            }

        applyWidth(yL, yR, wd);
        left[i] = safetyClamp(yL, inL);
        right[i] = safetyClamp(yR, inR);
    }
}

#if KETTLEBURN_PRIMITIVES_SSE2
// Four bands at a time: their quadrature lanes 2..5 squared, turned so that each vector holds one
// lane of four bands, then summed in the scalar order ((2 + 3) + 4) + 5. The lanes past the bands
// get what the caller writes there afterwards.
void SpectralEngine::bandPowers(const SpectralSplitter::Bands& bands, SpectralDetectorLanes::Floats& power) noexcept
{
    for (size_t j = 0; j < size_t(SpectralDetectorLanes::kLanes); j += 4)
    {
        __m128 rows[4];
        for (size_t b = 0; b < 4; ++b)
        {
            // The last vector may reach past the final band; zeros stand in there instead of a
            // read beyond the array.
            const __m128 quadrature = j + b < kBands ? _mm_loadu_ps(&bands[j + b].v[2]) : _mm_setzero_ps();
            rows[b] = _mm_mul_ps(quadrature, quadrature);
        }
        _MM_TRANSPOSE4_PS(rows[0], rows[1], rows[2], rows[3]);
        // Floating-point sums depend on their order, so regrouping these additions could make the
        // result differ from the scalar form.
        const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_add_ps(rows[0], rows[1]), rows[2]), rows[3]);
        _mm_store_ps(&power[j], _mm_add_ps(_mm_mul_ps(sum, _mm_set1_ps(0.5f)), _mm_set1_ps(1e-30f)));
    }
}
#else
void SpectralEngine::bandPowers(const SpectralSplitter::Bands& bands, SpectralDetectorLanes::Floats& power) noexcept
{
    for (size_t j = 0; j < kBands; ++j)
    {
        const auto& lanes = bands[j].v;
        // Squares of a quadrature pair sum to a steady value instead of rippling with the
        // waveform. Pairs of amplitude 1 in both channels give 1 + 1 = 2, halved to 1, or 0 dB.
        // The tiny offset added afterwards keeps the logarithm of silence finite.
        const float bandPower = lanes[2] * lanes[2] + lanes[3] * lanes[3] + lanes[4] * lanes[4] + lanes[5] * lanes[5];
        power[j] = bandPower * 0.5f + 1e-30f;
    }
}
#endif

#if KETTLEBURN_PRIMITIVES_SSE2
namespace
{
/** softLimitDb(x, 6) per lane: the same operations, the magnitude and sign taken by their bits. */
inline __m128 softLimit6(__m128 x) noexcept
{
    // Negative zero has just the sign bit set, so it serves as a mask both to strip the sign and
    // to put it back.
    const __m128 signBit = _mm_set1_ps(-0.0f);
    const __m128 k = _mm_set1_ps(kSoftLimitKneeDb);
    const __m128 magnitude = _mm_andnot_ps(signBit, x);
    const __m128 withinKnee = _mm_cmple_ps(magnitude, k);
    if (_mm_movemask_ps(withinKnee) == 0xF) // every lane passes as it is: no division to make
        return x;
    // Computes 12 - 36 / magnitude, which meets the straight part at 6: 12 - 6 = 6. A lane holding
    // 0 divides by zero here, but it lies within the knee, so the final select takes x for it.
    const __m128 bent = _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(2.0f), k), _mm_div_ps(_mm_mul_ps(k, k), magnitude));
    const __m128 signedBent = _mm_or_ps(_mm_andnot_ps(signBit, bent), _mm_and_ps(signBit, x));
    return selectLanes(withinKnee, x, signedBent);
}

/** bodyWeight per lane: smoothstep(clamp((b + 90) / 20, 0, 1)), the clamp as minps(1, maxps(0, v)). */
inline __m128 bodyWeight4(__m128 b) noexcept
{
    // Operand order matters: both instructions return their second operand when one is NaN, so a
    // NaN passes through as it would with std::clamp. A body of -85 dB gives u = 0.25 and a weight
    // of 0.0625 * 2.5 = 0.156.
    const __m128 u = _mm_min_ps(
        _mm_set1_ps(1.0f),
        _mm_max_ps(_mm_setzero_ps(), _mm_div_ps(_mm_add_ps(b, _mm_set1_ps(90.0f)), _mm_set1_ps(20.0f))));
    return _mm_mul_ps(_mm_mul_ps(u, u), _mm_sub_ps(_mm_set1_ps(3.0f), _mm_mul_ps(_mm_set1_ps(2.0f), u)));
}
} // namespace
#endif

// The per-band step; with SSE2 four bands to a vector, in the scalar form's order of operations
// (the idle lanes have weight 0, so their gains stay 0 dB).
void SpectralEngine::advanceBandGains(const SpectralDetectorLanes::Floats& transient,
                                      const SpectralDetectorLanes::Floats& sustain,
                                      const SpectralDetectorLanes::Floats& body, float a, float su, float sel,
                                      SpectralDetectorLanes::Floats& gainMinusOne) noexcept
{
    constexpr int kBroadband = SpectralDetectorLanes::kBroadbandLane;
    const float Tb = transient[kBroadband];
    const float Sb = sustain[kBroadband];
    // The body weight applies to boosts alone, so near silence is not raised while a sustain cut
    // still acts at any level. With su at or below 0 the value is not used.
    const float wb = su > 0.0f ? bodyWeight(body[kBroadband]) : 1.0f;
#if KETTLEBURN_PRIMITIVES_SSE2
    const __m128 TbV = _mm_set1_ps(Tb), SbV = _mm_set1_ps(Sb), wbV = _mm_set1_ps(wb);
    const __m128 selV = _mm_set1_ps(sel), suV = _mm_set1_ps(su);
    const __m128 transientScale = _mm_set1_ps(kTransientDbPerDb * a);
    const __m128 snap = _mm_set1_ps(kGainSnapDb);
    const __m128 signBit = _mm_set1_ps(-0.0f);
    int anyGain = 0;
    for (size_t j = 0; j < size_t(SpectralDetectorLanes::kLanes); j += 4)
    {
        const __m128 weight = _mm_load_ps(&bandWeight[j]);
        // Blends from the broadband value at selectivity 0 to the band's own at 1. With 4 dB
        // broadband, 10 dB in the band and a selectivity of 0.5, T is 4 + 6 * 0.5 = 7 dB.
        const __m128 T = _mm_add_ps(TbV, _mm_mul_ps(_mm_sub_ps(_mm_load_ps(&transient[j]), TbV), selV));
        __m128 U = _mm_mul_ps(_mm_mul_ps(_mm_add_ps(SbV, _mm_mul_ps(_mm_sub_ps(_mm_load_ps(&sustain[j]), SbV), selV)),
                                         _mm_set1_ps(kSustainDbPerDb)),
                              suV);
        if (su > 0.0f)
            U = _mm_mul_ps(U, _mm_add_ps(wbV, _mm_mul_ps(_mm_sub_ps(bodyWeight4(_mm_load_ps(&body[j])), wbV), selV)));
        // Each part is limited before the sum. U = 6 dB passes whole and a transient part of 12 dB
        // becomes 9, giving 15 dB; a weight of 0.5 makes the target 7.5 dB.
        const __m128 weighted = _mm_mul_ps(_mm_add_ps(softLimit6(U), softLimit6(_mm_mul_ps(transientScale, T))),
                                           weight);
        // The mask gives exactly +0 where the weight is 0, matching the scalar branch's initial
        // target. The product alone could yield -0, or NaN from a value that is not finite.
        const __m128 target = _mm_and_ps(_mm_cmpgt_ps(weight, _mm_setzero_ps()), weighted);

        __m128 gainDb = _mm_load_ps(&bandGainDb[j]);
        gainDb = _mm_add_ps(gainDb, _mm_mul_ps(_mm_sub_ps(target, gainDb), _mm_load_ps(&bandGainGlide[j])));
        // Measured after the glide step: a gain now within 1e-6 dB of its target takes the target
        // itself.
        const __m128 settled = _mm_cmplt_ps(_mm_andnot_ps(signBit, _mm_sub_ps(target, gainDb)), snap);
        gainDb = selectLanes(settled, target, gainDb);
        _mm_store_ps(&bandGainDb[j], gainDb);
        anyGain |= _mm_movemask_ps(_mm_cmpneq_ps(gainDb, _mm_setzero_ps()));
    }
    // Bands at exactly 0 dB are not applied, so with all of them there the gains are not needed.
    if (anyGain == 0)
        return;
    fastDbToGainBlock(bandGainDb.data(), gainMinusOne.data(), SpectralDetectorLanes::kLanes);
    // Turns gains into the difference that processBlock multiplies with the band, so 0 dB
    // corresponds to 0.
    for (float& k : gainMinusOne)
        k -= 1.0f;
#else
    for (size_t j = 0; j < size_t(SpectralDetectorLanes::kLanes); ++j)
    {
        float target = 0.0f;
        // A band outside the focus keeps a target of 0 dB and still goes through the glide below,
        // so its gain fades out instead of jumping when the focus moves away.
        if (bandWeight[j] > 0.0f)
        {
            const float T = Tb + (transient[j] - Tb) * sel;
            float U = (Sb + (sustain[j] - Sb) * sel) * kSustainDbPerDb * su;
            if (su > 0.0f)
                U *= wb + (bodyWeight(body[j]) - wb) * sel;
            target = (softLimitDb(U, kSoftLimitKneeDb) + softLimitDb(kTransientDbPerDb * a * T, kSoftLimitKneeDb))
                     * bandWeight[j];
        }
        moveTowardAndSnap(bandGainDb[j], target, bandGainGlide[j], kGainSnapDb);
        gainMinusOne[j] = fastDbToGain(bandGainDb[j]) - 1.0f;
    }
#endif
}

//==============================================================================
void SpectralDetectorLanes::setCoefficients(int lane, const TransientCoefficients& tc) noexcept
{
    // Every coefficient has an array of its own, so that process can load the same one for four
    // neighbouring lanes in a single read.
    const auto l = static_cast<size_t>(lane);
    attack[l] = tc.attack;
    slowRise[l] = tc.slowRise;
    fastRelease[l] = tc.fastRelease;
    bodyRelease[l] = tc.bodyRelease;
    holdRelease[l] = tc.holdRelease;
    rearmDb[l] = tc.rearmDb;
    holdSamples[l] = tc.holdSamples;
}

void SpectralDetectorLanes::reset() noexcept
{
    // Start values come from a default TransientDetector, which keeps them the same as for a
    // single detector. Coefficients are not touched.
    const TransientDetector fresh;
    fastDb.fill(fresh.fastDb);
    slowDb.fill(fresh.slowDb);
    bodyDb.fill(fresh.bodyDb);
    holdDb.fill(fresh.holdDb);
    prevTransientDb.fill(fresh.prevTransientDb);
    holdCounter.fill(fresh.holdCounter);
}

#if KETTLEBURN_PRIMITIVES_SSE2
namespace
{
inline __m128 select(__m128 mask, __m128 ifTrue, __m128 ifFalse) noexcept
{
    return selectLanes(mask, ifTrue, ifFalse);
}
inline __m128i select(__m128i mask, __m128i ifTrue, __m128i ifFalse) noexcept
{
    // Works bit by bit, so each mask lane must be all ones or all zeros, as the comparisons
    // produce.
    return _mm_or_si128(_mm_and_si128(mask, ifTrue), _mm_andnot_si128(mask, ifFalse));
}
} // namespace

// TransientDetector::process per lane. std::max(x, y) is (x < y ? y : x), which is maxps(y, x);
// std::clamp(v, lo, hi) is minps(hi, maxps(lo, v)), NaN and signed zeros included.
void SpectralDetectorLanes::process(const float* levels, float* transientOut, float* sustainOut,
                                    float* bodyOut) noexcept
{
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1.0f);
    for (size_t k = 0; k < size_t(kLanes); k += 4)
    {
        // The caller's level array is loaded without an alignment requirement, whereas the aligned
        // loads of the member arrays need them on 16-byte boundaries.
        const __m128 g = _mm_loadu_ps(levels + k);
        const __m128 cAttack = _mm_load_ps(&attack[k]);
        __m128 fast = _mm_load_ps(&fastDb[k]);
        __m128 slow = _mm_load_ps(&slowDb[k]);
        __m128 bodyV = _mm_load_ps(&bodyDb[k]);
        __m128 hold = _mm_load_ps(&holdDb[k]);
        __m128i counter = _mm_load_si128(reinterpret_cast<const __m128i*>(&holdCounter[k]));
        const __m128i samples = _mm_load_si128(reinterpret_cast<const __m128i*>(&holdSamples[k]));
        const __m128 rearmV = _mm_load_ps(&rearmDb[k]);

        // The fast level approaches the input by a fraction of the gap, using the attack rate
        // upwards and the release rate downwards. From -40 dB with an input of -20 and a
        // coefficient of 0.25 it moves to -35.
        fast = _mm_add_ps(fast, _mm_mul_ps(_mm_sub_ps(g, fast),
                                           select(_mm_cmpgt_ps(g, fast), cAttack, _mm_load_ps(&fastRelease[k]))));

        const __m128 risenSlow = _mm_add_ps(slow, _mm_mul_ps(_mm_sub_ps(fast, slow), _mm_load_ps(&slowRise[k])));
        // The slow level climbs gradually but drops at once with the fast one, so a falling signal
        // shows no transient. With fast at -30, slow at -40 and a rise of 0.1, slow becomes -39
        // and the transient is 9 dB.
        slow = select(_mm_cmpgt_ps(fast, slow), risenSlow, fast);

        bodyV = _mm_add_ps(bodyV, _mm_mul_ps(_mm_sub_ps(g, bodyV),
                                             select(_mm_cmpgt_ps(g, bodyV), cAttack, _mm_load_ps(&bodyRelease[k]))));

        const __m128 transient = _mm_max_ps(zero, _mm_sub_ps(fast, slow));

        const __m128 rising = _mm_cmpge_ps(g, hold);
        const __m128i risingI = _mm_castps_si128(rising);
        const __m128i counterPositive = _mm_cmpgt_epi32(counter, _mm_setzero_si128());
        // Three cases follow. A level at or above the hold pulls it up at the attack rate and
        // reloads the counter; a lower level freezes the hold while the counter is positive; after
        // that the hold sinks at its release rate. With holdSamples at 3, three lower samples
        // leave it frozen and the fourth starts the release.
        const __m128i holdingI = _mm_andnot_si128(risingI, counterPositive);
        const __m128 holding = _mm_castsi128_ps(holdingI);
        const __m128 movedHold = _mm_add_ps(
            hold, _mm_mul_ps(_mm_sub_ps(g, hold), select(rising, cAttack, _mm_load_ps(&holdRelease[k]))));
        hold = select(holding, hold, movedHold);
        // holding is all ones (-1) where the counter counts down.
        counter = select(risingI, samples, _mm_add_epi32(counter, holdingI));

        // A new onset quieter than the old peak would otherwise be measured against that peak.
        // With the hold at -10, fast at -28 and slow at -40, the transient of 12 dB exceeds a
        // threshold of 9, so the hold drops to -28 and counts afresh. This overrides the ordinary
        // hold step and so must follow it.
        const __m128 rearm = _mm_and_ps(_mm_cmpgt_ps(transient, rearmV), _mm_cmpgt_ps(hold, fast));
        hold = select(rearm, fast, hold);
        counter = select(_mm_castps_si128(rearm), samples, counter);

        __m128 sustain = _mm_max_ps(zero, _mm_sub_ps(hold, bodyV));

        // Only a growing transient fades the sustain; elsewhere the factor is 1, which leaves it as it is.
        const __m128 growing = _mm_cmpgt_ps(transient, _mm_load_ps(&prevTransientDb[k]));
        if (_mm_movemask_ps(growing) != 0)
        {
            // The fade runs from a quarter of the rearm threshold to the full threshold: for 9 dB
            // it starts at 2.25, reaches half at 5.625 and removes the sustain from 9 upwards. The
            // threshold must not be 0, or the division below has a zero divisor.
            const __m128 low = _mm_mul_ps(_mm_set1_ps(0.25f), rearmV);
            const __m128 w = _mm_min_ps(
                one, _mm_max_ps(zero, _mm_div_ps(_mm_sub_ps(transient, low), _mm_sub_ps(rearmV, low))));
            const __m128 fade = _mm_sub_ps(
                one, _mm_mul_ps(_mm_mul_ps(w, w), _mm_sub_ps(_mm_set1_ps(3.0f), _mm_mul_ps(_mm_set1_ps(2.0f), w))));
            sustain = _mm_mul_ps(sustain, select(growing, fade, one));
        }

        _mm_store_ps(&fastDb[k], fast);
        _mm_store_ps(&slowDb[k], slow);
        _mm_store_ps(&bodyDb[k], bodyV);
        _mm_store_ps(&holdDb[k], hold);
        _mm_store_ps(&prevTransientDb[k], transient);
        _mm_store_si128(reinterpret_cast<__m128i*>(&holdCounter[k]), counter);
        _mm_storeu_ps(transientOut + k, transient);
        _mm_storeu_ps(sustainOut + k, sustain);
        _mm_storeu_ps(bodyOut + k, bodyV);
    }
}
#else
void SpectralDetectorLanes::process(const float* levels, float* transientOut, float* sustainOut,
                                    float* bodyOut) noexcept
{
    for (size_t l = 0; l < size_t(kLanes); ++l)
    {
        // Rebuilds a single detector from the lane's stored state, runs one sample and copies the
        // state back. Every state field must appear in both copies; one left out would lose its
        // history from sample to sample.
        TransientDetector d;
        d.fastDb = fastDb[l];
        d.slowDb = slowDb[l];
        d.bodyDb = bodyDb[l];
        d.holdDb = holdDb[l];
        d.prevTransientDb = prevTransientDb[l];
        d.holdCounter = holdCounter[l];
        TransientCoefficients tc;
        tc.attack = attack[l];
        tc.slowRise = slowRise[l];
        tc.fastRelease = fastRelease[l];
        tc.bodyRelease = bodyRelease[l];
        tc.holdRelease = holdRelease[l];
        tc.holdSamples = holdSamples[l];
        tc.rearmDb = rearmDb[l];
        const auto r = d.process(levels[l], tc);
        fastDb[l] = d.fastDb;
        slowDb[l] = d.slowDb;
        bodyDb[l] = d.bodyDb;
        holdDb[l] = d.holdDb;
        prevTransientDb[l] = d.prevTransientDb;
        holdCounter[l] = d.holdCounter;
        transientOut[l] = r.transientDb;
        sustainOut[l] = r.sustainDb;
        bodyOut[l] = r.bodyDb;
    }
}
#endif
} // namespace brm
