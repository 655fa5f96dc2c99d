#include "engines/GateShaperEngine.h"
#include "dsp/ExactMath.h"
#include "engines/EngineMath.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define KETTLEBURN_GATE_SHAPER_SSE2 1
#endif

namespace brm
{
namespace
{
using engine_math::gainToDb;

constexpr float kControlSmoothingSeconds = 0.02f;
constexpr float kPeakReleaseSeconds = 0.003f;
constexpr float kEnvelopeHoldSeconds = 0.01f;

constexpr float kRelativeSnapDistance = 1e-5f;
constexpr float kStateFloor = 1e-20f;
constexpr float kEnvelopeFloor = 1e-12f;
constexpr float kLevelFloor = 1e-7f; // -140 dB before the logarithm
constexpr float kMeterGainFloor = 1e-6f;
constexpr float kMinAttackSamples = 2.0f;
constexpr float kMinReleaseSamples = 1.0f;
constexpr int kFilterUpdateInterval = 16;
constexpr int kSettledChunk = 32;

constexpr float kHighPassOnHz = 20.0f;
constexpr float kLowPassOffHz = 19990.0f;
constexpr float kLowPassMaxNyquistFraction = 0.45f;
constexpr float kButterworthInverseQ = 0.70710677f; // 1 / (2Q) with Q = 1 / sqrt(2)


/** Decay-form glide with a relative snap. It also snaps when a step no longer moves the value:
    close to the target (v - t) * k rounds back to the same float a few hundred ulps short of
    the snap distance, and the work done only while gliding would run for ever. */
float glide(float value, float target, float coefficient) noexcept
{
    const float next = target + (value - target) * coefficient;
    if (exactlyEqual(next, value)
        || std::fabs(next - target) <= std::max(std::fabs(target), 1.0f) * kRelativeSnapDistance)
        return target;
    return next;
}

bool sameBits(float a, float b) noexcept { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

float targetThreshold(const GateShaperParams& p) noexcept { return std::clamp(p.thresholdDb, -80.0f, 0.0f); }
float targetHysteresis(const GateShaperParams& p) noexcept { return std::clamp(p.hysteresisDb, 0.0f, 12.0f); }
float targetRange(const GateShaperParams& p) noexcept { return std::clamp(p.rangeDb, 0.0f, 80.0f); }
float targetWidth(const GateShaperParams& p) noexcept { return std::clamp(p.width, 0.0f, 2.0f); }
float targetHpfHz(const GateShaperParams& p) noexcept { return std::clamp(p.sideHpfHz, 0.0f, 2000.0f); }
float targetLpfHz(const GateShaperParams& p) noexcept { return std::clamp(p.sideLpfHz, 1000.0f, 20000.0f); }

struct ButterworthTerms
{
    float cs;
    float alpha;
    float d;
};

ButterworthTerms butterworthTerms(float frequencyHz, float sampleRate) noexcept
{
    const float w = 2.0f * std::numbers::pi_v<float> * frequencyHz / sampleRate;
    const float cs = std::cos(w);
    const float alpha = std::sin(w) * kButterworthInverseQ;
    return { cs, alpha, 1.0f + alpha };
}

float peakOfPair(float l, float r) noexcept { return std::max(std::fabs(l), std::fabs(r)); }

#if KETTLEBURN_GATE_SHAPER_SSE2
/** One side-chain section running both channels, left in lane 0 and right in lane 1. Each lane
    does BiquadSection::processFlushingBelow's operations in the same order, so the bits match
    the scalar section's; the two chains' states stay in registers for a chunk. */
class TwoLaneSection
{
public:
    TwoLaneSection(const BiquadSection& l, const BiquadSection& r, const BiquadSection::State& sl,
                   const BiquadSection::State& sr) noexcept
        : b0(lanes(l.b0, r.b0)), b1(lanes(l.b1, r.b1)), b2(lanes(l.b2, r.b2)), a1(lanes(l.a1, r.a1)),
          a2(lanes(l.a2, r.a2)), s1(lanes(sl.s1, sr.s1)), s2(lanes(sl.s2, sr.s2))
    {
    }

    /** s1 is kept as computed and flushed where it is read: y is b0 x plus the flushed state, so
        b0 x + 0 where the state is below the floor. The floor test runs beside the addition
        rather than ahead of it, off the chain each sample waits on. */
    __m128 process(__m128 x) noexcept
    {
        const __m128 b0x = _mm_mul_ps(b0, x);
        const __m128 stateBelowFloor = belowFloor(s1);
        const __m128 withState = _mm_add_ps(b0x, s1);
        const __m128 withoutState = _mm_add_ps(b0x, _mm_setzero_ps());
        const __m128 y = selectLanes(stateBelowFloor, withoutState, withState);
        s1 = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(b1, x), _mm_mul_ps(a1, y)), s2);
        s2 = flushed(_mm_sub_ps(_mm_mul_ps(b2, x), _mm_mul_ps(a2, y)));
        return y;
    }

    void storeStates(BiquadSection::State& sl, BiquadSection::State& sr) const noexcept
    {
        const __m128 s1Flushed = flushed(s1);
        sl = { lane0(s1Flushed), lane0(s2) };
        sr = { lane1(s1Flushed), lane1(s2) };
    }

    static __m128 lanes(float l, float r) noexcept { return _mm_setr_ps(l, r, 0.0f, 0.0f); }
    static float lane0(__m128 v) noexcept { return _mm_cvtss_f32(v); }
    static float lane1(__m128 v) noexcept { return _mm_cvtss_f32(_mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1))); }

private:
    /** All ones in the lanes where |v| is below the floor. */
    static __m128 belowFloor(__m128 v) noexcept
    {
        const __m128 magnitude = _mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
        return _mm_cmplt_ps(magnitude, _mm_set1_ps(kStateFloor));
    }

    /** flushedBelow(v, kStateFloor) in every lane: |v| below the floor becomes +0. */
    static __m128 flushed(__m128 v) noexcept { return _mm_andnot_ps(belowFloor(v), v); }

    __m128 b0, b1, b2, a1, a2;
    __m128 s1, s2;
};
#endif
} // namespace

// The per-sample steps below are defined inline, so they fold into the sample loop whatever the
// build says about interposing default-visibility functions, and the gate's state stays in
// registers within a call.

void GateShaperEngine::prepare(const Params& p, double newSampleRate) noexcept
{
    setParameters(p);
    sampleRate = static_cast<float>(newSampleRate);
    smoothCoeff = decayCoefficient(kControlSmoothingSeconds, sampleRate);
    peakReleaseCoeff = decayCoefficient(kPeakReleaseSeconds, sampleRate);
    envHoldSamples = static_cast<int>(kEnvelopeHoldSeconds * sampleRate);
    reset();
}

void GateShaperEngine::setParameters(const Params& p) noexcept { params = p; }

void GateShaperEngine::reset() noexcept
{
    lookahead.clear();
    for (auto* filters : { &highPass, &lowPass })
        for (auto& filter : *filters)
            filter.clear();
    gate.envelope = 0.0f;
    gate.envHoldCounter = 0;
    gate.gateHoldCounter = 0;
    gate.isOpen = false;

    threshold = targetThreshold(params);
    hysteresis = targetHysteresis(params);
    range = targetRange(params);
    widthNow = targetWidth(params);
    hpfHz = targetHpfHz(params);
    lpfHz = targetLpfHz(params);
    computeRangeGain();

    hpfActive = false;
    lpfActive = false;
    updateFilters();

    // Start closed at full attenuation.
    gate.isRamping = false;
    gate.rampCounter = 0.0f;
    gate.gain = rangeGain;
    gate.rampStart = gate.gain;
    gate.gainDb = range > 0.0f ? -range : 0.0f;
}

float GateShaperEngine::meterValueDb() const noexcept
{
    return gate.gain < 1.0f ? gainToDb(std::max(gate.gain, kMeterGainFloor)) : 0.0f;
}

void GateShaperEngine::process(float* left, float* right, int numSamples) noexcept
{
    const Timing timing = currentTiming();
    // Targets only change between calls, so controls that have arrived stay put for the whole call.
    if (controlsHaveArrived())
        for (int start = 0; start < numSamples; start += kSettledChunk)
            processSettled(left + start, right + start, std::min(kSettledChunk, numSamples - start), timing);
    else
        processGliding(left, right, numSamples, timing);
}

void GateShaperEngine::processGliding(float* left, float* right, int numSamples, const Timing& timing) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        glideControls();
        gateSample(left[i], right[i], timing);
    }
}

/** With every control still, the gains of the whole chunk come first, from the gate's state and
    the filters held in locals (the audio buffers cannot alias them), and the audio follows. The
    side chain reads the undelayed input, so the order within a sample is kept. */
void GateShaperEngine::processSettled(float* left, float* right, int numSamples, const Timing& timing) noexcept
{
    const SureLevels levels = sureLevels();
    GateState g = gate;
#if KETTLEBURN_GATE_SHAPER_SSE2
    const bool hpfOn = hpfActive;
    const bool lpfOn = lpfActive;
    TwoLaneSection hp(highPass[0], highPass[1], highPass[0].state, highPass[1].state);
    TwoLaneSection lp(lowPass[0], lowPass[1], lowPass[0].state, lowPass[1].state);
    const auto peakOfSideChain = [&](float l, float r) noexcept {
        if (! hpfOn && ! lpfOn)
            return peakOfPair(l, r);
        __m128 x = TwoLaneSection::lanes(l, r);
        if (hpfOn)
            x = hp.process(x);
        if (lpfOn)
            x = lp.process(x);
        return peakOfPair(TwoLaneSection::lane0(x), TwoLaneSection::lane1(x));
    };
#else
    SideChainFilters hp = highPass;
    SideChainFilters lp = lowPass;
    const auto peakOfSideChain = [&](float l, float r) noexcept { return sideChainPeak(l, r, hp, lp); };
#endif
    // An open gate only asks about the band's floor, a closed one about the threshold.
    std::array<float, kSettledChunk> gains;
    const auto decideSample = [&](int i, auto&& levelDbNearLimit) noexcept {
        bool keepsOpen = false;
        if (g.envelope >= (g.isOpen ? levels.aboveBand : levels.aboveThreshold))
            keepsOpen = true;
        else if (! (g.envelope < (g.isOpen ? levels.belowBand : levels.belowThreshold)))
            keepsOpen = levelKeepsOpen(g, levelDbNearLimit());
        decideGate(g, keepsOpen, timing);
        gains[static_cast<size_t>(i)] = g.gain;
    };

    if (! hpfActive && ! lpfActive)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            followEnvelope(g, peakOfPair(left[i], right[i]));
            decideSample(i, [&] { return gainToDb(std::max(g.envelope, kLevelFloor)); });
        }
    }
    else
    {
        // The filtered side chain and its envelope do not hear the gate: they run first, a chain
        // of filter steps with no call in between, and the decisions follow on their envelopes.
        std::array<float, kSettledChunk> envelopes;
        bool anyNearLimit = false;
        for (int i = 0; i < numSamples; ++i)
        {
            followEnvelope(g, peakOfSideChain(left[i], right[i]));
            envelopes[static_cast<size_t>(i)] = g.envelope;
            anyNearLimit |= mayNeedLevel(g.envelope, levels);
        }
        // Levels for envelopes near a limit, for the whole chunk at once where any is.
        std::array<float, kSettledChunk> levelsDb;
        if (anyNearLimit)
            engine_math::levelsToDb(envelopes.data(), levelsDb.data(), 20.0f, kLevelFloor, numSamples);
        for (int i = 0; i < numSamples; ++i)
        {
            g.envelope = envelopes[static_cast<size_t>(i)];
            decideSample(i, [&] { return levelsDb[static_cast<size_t>(i)]; });
        }
    }
    gate = g;
#if KETTLEBURN_GATE_SHAPER_SSE2
    hp.storeStates(highPass[0].state, highPass[1].state);
    lp.storeStates(lowPass[0].state, lowPass[1].state);
#else
    highPass = hp;
    lowPass = lp;
#endif

    for (int i = 0; i < numSamples; ++i)
    {
        float& l = left[i];
        float& r = right[i];
        lookahead.process(l, r);
        const float gain = gains[static_cast<size_t>(i)];
        if (gain != 1.0f)
        {
            l *= gain;
            r *= gain;
        }
        applyWidth(l, r, widthNow);
    }
}

/** Nothing left for glideControls to do. The three values it always glides must hold their
    targets' very bits: a glide would turn -0 into +0. */
bool GateShaperEngine::controlsHaveArrived() const noexcept
{
    return sameBits(threshold, targetThreshold(params)) && sameBits(hysteresis, targetHysteresis(params))
           && sameBits(widthNow, targetWidth(params)) && exactlyEqual(range, targetRange(params))
           && exactlyEqual(hpfHz, targetHpfHz(params)) && exactlyEqual(lpfHz, targetLpfHz(params));
}

/** The levels for the current threshold and band floor, remembered while both stay put; ask only
    once they have stopped gliding, or they are worked out every sample. */
const GateShaperEngine::SureLevels& GateShaperEngine::sureLevels() noexcept
{
    if (! exactlyEqual(threshold, sureThreshold) || ! exactlyEqual(hysteresis, sureHysteresis))
    {
        sureThreshold = threshold;
        sureHysteresis = hysteresis;
        const float bandFloor = threshold - hysteresis;
        sure = { engine_math::LevelBeyondDb<1> {}(threshold), engine_math::LevelBeyondDb<-1> {}(threshold),
                 engine_math::LevelBeyondDb<1> {}(bandFloor), engine_math::LevelBeyondDb<-1> {}(bandFloor) };
    }
    return sure;
}

GateShaperEngine::Timing GateShaperEngine::currentTiming() const noexcept
{
    const float attackMs = std::clamp(params.attackMs, 0.01f, 50.0f);
    const float holdMs = std::clamp(params.holdMs, 0.0f, 2000.0f);
    const float releaseMs = std::clamp(params.releaseMs, 5.0f, 4000.0f);
    // The lookahead lengthens the hold so that the delayed onset still passes.
    return { std::max(attackMs * 0.001f * sampleRate, kMinAttackSamples),
             std::max(releaseMs * 0.001f * sampleRate, kMinReleaseSamples),
             lookahead.getDelay() + static_cast<int>(holdMs * 0.001f * sampleRate) };
}

void GateShaperEngine::glideControls() noexcept
{
    threshold = glide(threshold, targetThreshold(params), smoothCoeff);
    hysteresis = glide(hysteresis, targetHysteresis(params), smoothCoeff);
    widthNow = glide(widthNow, targetWidth(params), smoothCoeff);

    const float rangeTarget = targetRange(params);
    if (! exactlyEqual(range, rangeTarget))
    {
        range = glide(range, rangeTarget, smoothCoeff);
        computeRangeGain();
    }

    if (! exactlyEqual(hpfHz, targetHpfHz(params)) || ! exactlyEqual(lpfHz, targetLpfHz(params)))
        glideSideChainFrequencies();
}

inline void GateShaperEngine::gateSample(float& l, float& r, const Timing& timing) noexcept
{
    followEnvelope(gate, sideChainPeak(l, r, highPass, lowPass));
    decideGate(gate, envelopeKeepsOpen(gate), timing);

    lookahead.process(l, r);
    if (gate.gain != 1.0f)
    {
        l *= gate.gain;
        r *= gate.gain;
    }
    applyWidth(l, r, widthNow);
}

void GateShaperEngine::glideSideChainFrequencies() noexcept
{
    const float hpfTarget = targetHpfHz(params);
    const float lpfTarget = targetLpfHz(params);
    hpfHz = glide(hpfHz, hpfTarget, smoothCoeff);
    lpfHz = glide(lpfHz, lpfTarget, smoothCoeff);
    ++filterUpdateCounter;
    const bool bothReached = exactlyEqual(hpfHz, hpfTarget) && exactlyEqual(lpfHz, lpfTarget);
    if (filterUpdateCounter % kFilterUpdateInterval == 0 || bothReached)
        updateFilters();
}

void GateShaperEngine::updateFilters() noexcept
{
    const bool hpfNow = hpfHz >= kHighPassOnHz;
    const bool lpfNow = lpfHz < kLowPassOffHz && lpfHz < kLowPassMaxNyquistFraction * sampleRate;

    // A filter that turns on starts from silence, not from states left by its last run.
    if (hpfNow && ! hpfActive)
        for (auto& filter : highPass)
            filter.clear();
    if (lpfNow && ! lpfActive)
        for (auto& filter : lowPass)
            filter.clear();
    hpfActive = hpfNow;
    lpfActive = lpfNow;

    if (hpfActive)
    {
        const auto t = butterworthTerms(hpfHz, sampleRate);
        for (auto& filter : highPass)
        {
            filter.b0 = filter.b2 = (1.0f + t.cs) * 0.5f / t.d;
            filter.b1 = -(1.0f + t.cs) / t.d;
            filter.a1 = -2.0f * t.cs / t.d;
            filter.a2 = (1.0f - t.alpha) / t.d;
        }
    }
    if (lpfActive)
    {
        const auto t = butterworthTerms(lpfHz, sampleRate);
        for (auto& filter : lowPass)
        {
            filter.b0 = filter.b2 = (1.0f - t.cs) * 0.5f / t.d;
            filter.b1 = (1.0f - t.cs) / t.d;
            filter.a1 = -2.0f * t.cs / t.d;
            filter.a2 = (1.0f - t.alpha) / t.d;
        }
    }
}

inline float GateShaperEngine::SideChainFilter::process(float x) noexcept
{
    return processFlushingBelow(x, state, kStateFloor);
}

/** Peak of the band-limited copy of the input; the audio itself stays unfiltered. */
inline float GateShaperEngine::sideChainPeak(float l, float r, SideChainFilters& hp, SideChainFilters& lp) const noexcept
{
    float xL = l;
    float xR = r;
    if (hpfActive)
    {
        xL = hp[0].process(xL);
        xR = hp[1].process(xR);
    }
    if (lpfActive)
    {
        xL = lp[0].process(xL);
        xR = lp[1].process(xR);
    }
    return peakOfPair(xL, xR);
}

inline void GateShaperEngine::followEnvelope(GateState& g, float p) const noexcept
{
    if (p >= g.envelope)
    {
        g.envelope = p;
        g.envHoldCounter = envHoldSamples;
    }
    else if (g.envHoldCounter > 0)
    {
        --g.envHoldCounter;
    }
    else
    {
        g.envelope = p + (g.envelope - p) * peakReleaseCoeff;
        if (g.envelope < kEnvelopeFloor)
            g.envelope = 0.0f;
    }
}

/** At or above the threshold, or within the hysteresis band below it while open. An envelope
    well clear of the limit that decides is judged on its linear level; only one near it
    takes the logarithm. */
inline bool GateShaperEngine::envelopeKeepsOpen(const GateState& g) noexcept
{
    if (exactlyEqual(threshold, targetThreshold(params)) && exactlyEqual(hysteresis, targetHysteresis(params)))
    {
        const SureLevels& levels = sureLevels();
        if (g.envelope >= (g.isOpen ? levels.aboveBand : levels.aboveThreshold))
            return true;
        if (g.envelope < (g.isOpen ? levels.belowBand : levels.belowThreshold))
            return false;
    }
    return levelKeepsOpen(g);
}

/** The decision itself, on the envelope's level in dB. */
inline bool GateShaperEngine::levelKeepsOpen(const GateState& g) const noexcept
{
    return levelKeepsOpen(g, gainToDb(std::max(g.envelope, kLevelFloor)));
}

inline bool GateShaperEngine::levelKeepsOpen(const GateState& g, float levelDb) const noexcept
{
    const float bandFloor = threshold - hysteresis;
    return levelDb >= threshold || (g.isOpen && levelDb >= bandFloor);
}

/** Whether the decision may ask for the envelope's level, open or closed: the decision's own
    tests, so that an envelope no comparison orders (NaN) is asked about here too. */
inline bool GateShaperEngine::mayNeedLevel(float envelope, const SureLevels& levels) noexcept
{
    const bool nearThreshold = ! (envelope >= levels.aboveThreshold) && ! (envelope < levels.belowThreshold);
    const bool nearBand = ! (envelope >= levels.aboveBand) && ! (envelope < levels.belowBand);
    return nearThreshold || nearBand;
}

inline void GateShaperEngine::decideGate(GateState& g, bool keepsOpen, const Timing& timing) const noexcept
{
    if (keepsOpen)
    {
        if (! g.isOpen)
        {
            g.rampStart = g.gain;
            g.isOpen = true;
            g.isRamping = true;
            g.rampCounter = 0.0f;
        }
        g.gateHoldCounter = timing.holdCount;
        followAttackRamp(g, timing.attackSamples);
    }
    else if (g.isOpen && g.gateHoldCounter > 0)
    {
        --g.gateHoldCounter;
        followAttackRamp(g, timing.attackSamples);
    }
    else
    {
        if (g.isOpen)
            close(g);
        releaseStep(g, timing.releaseSamples);
    }
}

/** Raised-cosine fade from the gain the gate had when it began to open up to 1. */
inline void GateShaperEngine::followAttackRamp(GateState& g, float attackSamples) noexcept
{
    if (! g.isRamping)
    {
        g.gain = 1.0f;
        return;
    }
    g.rampCounter += 1.0f;
    if (g.rampCounter >= attackSamples)
    {
        g.isRamping = false;
        g.gain = 1.0f;
        return;
    }
    g.gain = g.rampStart
             + (1.0f - g.rampStart)
                   * (0.5f - 0.5f * std::cos(std::numbers::pi_v<float> * g.rampCounter / attackSamples));
}

/** The hold ran out: the release continues from wherever the gain is now, even mid-ramp. */
inline void GateShaperEngine::close(GateState& g) noexcept
{
    g.isOpen = false;
    g.isRamping = false;
    g.gainDb = g.gain >= 1.0f ? 0.0f : gainToDb(std::max(g.gain, kMeterGainFloor));
}

/** Falls linearly in dB, covering the whole range in the release time. */
inline void GateShaperEngine::releaseStep(GateState& g, float releaseSamples) const noexcept
{
    if (g.gainDb > -range)
    {
        g.gainDb -= range / releaseSamples;
        g.gain = g.gainDb > -range ? dbToGainPow(g.gainDb) : rangeGain;
    }
    else
    {
        g.gainDb = -range;
        g.gain = rangeGain;
    }
}

void GateShaperEngine::computeRangeGain() noexcept { rangeGain = range > 0.0f ? dbToGainPow(-range) : 1.0f; }
} // namespace brm
