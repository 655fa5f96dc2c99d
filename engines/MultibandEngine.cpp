#include "engines/MultibandEngine.h"
#include "engines/EngineMath.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define KETTLEBURN_MULTIBAND_SSE2 1
#endif

#include <cmath>
#include <cstdint>
#include <cstring>

namespace brm
{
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
bool MultibandEngine::smoothersSettled() const noexcept
{
    return std::all_of(amountSmoothers.begin(), amountSmoothers.end(),
                       [](const ParamSmoother& s) { return exactlyEqual(s.current, s.target); })
           && exactlyEqual(widthSmoother.current, widthSmoother.target);
}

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

// Per band (aL^2 + bL^2 + aR^2 + bR^2) * 0.5 + 1e-30, summed in that order; the SSE2 form
// gathers each square of the three bands into one vector, so each lane sums as the scalar does.
void MultibandEngine::bandLevels(const ThreeBandSplitter::Bands* split, BandFrames& levelDb, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const auto& bands = split[i];
        auto& frame = levelDb[size_t(i)].v;
#if KETTLEBURN_MULTIBAND_SSE2
        const auto squares = [](const ThreeBandSplitter::Lanes& lanes, int half) noexcept {
            const __m128 v = _mm_load_ps(lanes.v.data() + 4 * half);
            return _mm_mul_ps(v, v);
        };
        const __m128 zero = _mm_setzero_ps();
        // Lanes 2, 3 of the first half are aL, bL; lanes 0, 1 of the second half aR, bR.
        const __m128 leftLowMid = _mm_unpackhi_ps(squares(bands.low, 0), squares(bands.mid, 0));
        const __m128 leftHigh = _mm_unpackhi_ps(squares(bands.high, 0), zero);
        const __m128 rightLowMid = _mm_unpacklo_ps(squares(bands.low, 1), squares(bands.mid, 1));
        const __m128 rightHigh = _mm_unpacklo_ps(squares(bands.high, 1), zero);
        const __m128 aL = _mm_movelh_ps(leftLowMid, leftHigh);
        const __m128 bL = _mm_movehl_ps(leftHigh, leftLowMid);
        const __m128 aR = _mm_movelh_ps(rightLowMid, rightHigh);
        const __m128 bR = _mm_movehl_ps(rightHigh, rightLowMid);
        const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_add_ps(aL, bL), aR), bR);
        _mm_store_ps(frame.data(), _mm_add_ps(_mm_mul_ps(sum, _mm_set1_ps(0.5f)), _mm_set1_ps(1e-30f)));
#else
        for (size_t j = 0; j < kNumBands; ++j)
        {
            const auto& lanes = bandOf(bands, j).v;
            frame[j] =
                (lanes[2] * lanes[2] + lanes[3] * lanes[3] + lanes[4] * lanes[4] + lanes[5] * lanes[5]) * 0.5f + 1e-30f;
        }
        frame[kNumBands] = 0.0f;
#endif
    }
}

// Solo Off without a fade: soloOutput(0, ...) for both channels at once, as lanes 0 and 1 of
// the audio band vectors, each lane with the scalar operations in their order.
void MultibandEngine::writeAllBands(float* left, float* right, const ThreeBandSplitter::Bands* split,
                                    const BandFrames& gain, const Block& width, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const auto t = static_cast<size_t>(i);
        const float inL = left[i];
        const float inR = right[i];
        float outL, outR;
#if KETTLEBURN_MULTIBAND_SSE2
        const __m128 change = _mm_sub_ps(_mm_load_ps(gain[t].v.data()), _mm_set1_ps(1.0f));
        __m128 out = _mm_setr_ps(inL, inR, 0.0f, 0.0f);
        out = _mm_add_ps(out, _mm_mul_ps(_mm_shuffle_ps(change, change, 0x00), _mm_load_ps(split[t].low.v.data())));
        out = _mm_add_ps(out, _mm_mul_ps(_mm_shuffle_ps(change, change, 0x55), _mm_load_ps(split[t].mid.v.data())));
        out = _mm_add_ps(out, _mm_mul_ps(_mm_shuffle_ps(change, change, 0xAA), _mm_load_ps(split[t].high.v.data())));
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, out);
        outL = lanes[0];
        outR = lanes[1];
#else
        const auto& bands = split[t];
        const BandGains gains { gain[t].v[0], gain[t].v[1], gain[t].v[2] };
        outL = soloOutput(0, inL, { bands.low.v[0], bands.mid.v[0], bands.high.v[0] }, gains);
        outR = soloOutput(0, inR, { bands.low.v[1], bands.mid.v[1], bands.high.v[1] }, gains);
#endif
        applyWidth(outL, outR, width[t]);
        left[i] = safetyClamp(outL, inL);
        right[i] = safetyClamp(outR, inR);
    }
}

namespace
{
bool isMinusZero(float x) noexcept
{
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof(bits));
    return bits == 0x80000000u;
}
} // namespace

// With every band at exactly 0 dB and width 1, writeAllBands adds (1 - 1) x band three times to
// each input: the input itself, bit for bit, unless the input is -0 (-0 + +0 is +0) or a value is
// not finite (0 x inf is NaN). Checking that costs less than the conversion and the pass it saves.
bool MultibandEngine::outputEqualsInput(const float* left, const float* right, const ThreeBandSplitter::Bands* split,
                                        const BandFrames& gainDb, const Block& width, int n) noexcept
{
    bool atUnity = true;
    for (int i = 0; i < n; ++i)
    {
        const auto& g = gainDb[static_cast<size_t>(i)].v;
        atUnity &= g[0] == 0.0f && g[1] == 0.0f && g[2] == 0.0f && width[static_cast<size_t>(i)] == 1.0f;
    }
    if (! atUnity)
        return false;
    bool exact = true;
    for (int i = 0; i < n; ++i)
    {
        const auto& bands = split[static_cast<size_t>(i)];
        exact &= std::isfinite(left[i]) && std::isfinite(right[i]) && ! isMinusZero(left[i]) && ! isMinusZero(right[i]);
        for (const auto* band : { &bands.low, &bands.mid, &bands.high })
            exact &= std::isfinite(band->v[0]) && std::isfinite(band->v[1]);
    }
    return exact;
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

// The detectors, the band gain computers and the glides of the three bands, sample by sample.
void MultibandEngine::detectBands(const BandFrames& levelDb, Block& width, BandFrames& gain, int n) noexcept
{
#if KETTLEBURN_MULTIBAND_SSE2
    detectBandsSse2(levelDb, width, gain, n);
#else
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
            const auto [transientDb, sustainDb, bodyDb] = detectors[b].process(levelDb[t].v[b], coefficients[b]);
            const float total = bandTotalDb(amounts[2 * b], amounts[2 * b + 1], transientDb, sustainDb, bodyDb);
            advanceBandGain(j, total);
            gain[t].v[b] = bandGainDb[b];
        }
        gain[t].v[kNumBands] = 0.0f;
    }
#endif
}

#if KETTLEBURN_MULTIBAND_SSE2
namespace
{
// Lane-wise forms of the scalar steps: each is the scalar expression's operations in its order,
// comparisons and selections included, so -0, +0 and every rounding come out as they do there.
inline __m128 select(__m128 mask, __m128 ifTrue, __m128 ifFalse) noexcept
{
    return selectLanes(mask, ifTrue, ifFalse);
}
inline __m128i selectInt(__m128 mask, __m128i ifTrue, __m128i ifFalse) noexcept
{
    const __m128i m = _mm_castps_si128(mask);
    return _mm_or_si128(_mm_and_si128(m, ifTrue), _mm_andnot_si128(m, ifFalse));
}
// std::max(x, 0): 0 only when x < 0, so -0 stays -0.
inline __m128 maxZero(__m128 x) noexcept { return select(_mm_cmplt_ps(x, _mm_setzero_ps()), _mm_setzero_ps(), x); }
// std::clamp(x, 0, 1).
inline __m128 clampUnit(__m128 x) noexcept
{
    const __m128 one = _mm_set1_ps(1.0f);
    return select(_mm_cmplt_ps(x, _mm_setzero_ps()), _mm_setzero_ps(), select(_mm_cmplt_ps(one, x), one, x));
}
inline __m128 magnitude(__m128 x) noexcept { return _mm_andnot_ps(_mm_set1_ps(-0.0f), x); }
inline __m128 smoothstepLanes(__m128 u) noexcept
{
    return _mm_mul_ps(_mm_mul_ps(u, u), _mm_sub_ps(_mm_set1_ps(3.0f), _mm_mul_ps(_mm_set1_ps(2.0f), u)));
}
inline __m128 softLimitDbLanes(__m128 x, float k) noexcept
{
    const __m128 m = magnitude(x);
    const __m128 bent = _mm_sub_ps(_mm_set1_ps(2.0f * k), _mm_div_ps(_mm_set1_ps(k * k), m));
    const __m128 signedBent = _mm_or_ps(magnitude(bent), _mm_and_ps(_mm_set1_ps(-0.0f), x));
    return select(_mm_cmple_ps(m, _mm_set1_ps(k)), x, signedBent);
}
inline __m128 moveTowardLanes(__m128 value, __m128 goal, __m128 k) noexcept
{
    return _mm_add_ps(value, _mm_mul_ps(_mm_sub_ps(goal, value), k));
}
} // namespace

// The three bands as lanes 0..2 of SSE2 vectors (lane 3 idle) for TransientDetector::process,
// bandTotalDb and advanceBandGain, which then leave the same bits as the scalar loop.
void MultibandEngine::detectBandsSse2(const BandFrames& levelDb, Block& width, BandFrames& gain, int n) noexcept
{
    alignas(16) std::array<float, 4> lane {};
    const auto gather = [&lane](auto field) {
        for (size_t b = 0; b < kNumBands; ++b)
            lane[b] = field(b);
        lane[3] = 0.0f;
        return _mm_load_ps(lane.data());
    };
    const __m128 attackK = gather([this](size_t b) { return coefficients[b].attack; });
    const __m128 slowRiseK = gather([this](size_t b) { return coefficients[b].slowRise; });
    const __m128 fastReleaseK = gather([this](size_t b) { return coefficients[b].fastRelease; });
    const __m128 bodyReleaseK = gather([this](size_t b) { return coefficients[b].bodyRelease; });
    const __m128 holdReleaseK = gather([this](size_t b) { return coefficients[b].holdRelease; });
    const __m128 glideK = gather([this](size_t b) { return coefficients[b].gainGlide; });
    const __m128 rearmDb = gather([this](size_t b) { return coefficients[b].rearmDb; });
    const __m128i holdSamples = _mm_setr_epi32(coefficients[0].holdSamples, coefficients[1].holdSamples,
                                               coefficients[2].holdSamples, 0);
    __m128 fastDb = gather([this](size_t b) { return detectors[b].fastDb; });
    __m128 slowDb = gather([this](size_t b) { return detectors[b].slowDb; });
    __m128 bodyDb = gather([this](size_t b) { return detectors[b].bodyDb; });
    __m128 holdDb = gather([this](size_t b) { return detectors[b].holdDb; });
    __m128 prevTransientDb = gather([this](size_t b) { return detectors[b].prevTransientDb; });
    __m128i holdCounter = _mm_setr_epi32(detectors[0].holdCounter, detectors[1].holdCounter,
                                         detectors[2].holdCounter, 0);
    __m128 gainDb = gather([this](size_t b) { return bandGainDb[b]; });

    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 rearmLow = _mm_mul_ps(_mm_set1_ps(0.25f), rearmDb);
    // Settled smoothers stay settled for the whole block: their values are read once.
    const bool amountsSettled = smoothersSettled();
    std::array<float, 2 * kNumBands> amounts;
    const auto nextAmounts = [this, &amounts, &width](size_t t) {
        for (size_t m = 0; m < amounts.size(); ++m)
            amounts[m] = static_cast<float>(amountSmoothers[m].next());
        width[t] = static_cast<float>(widthSmoother.next());
    };
    if (amountsSettled)
    {
        nextAmounts(0);
        width.fill(width[0]);
    }
    const bool amountsAtZero =
        amountsSettled && std::all_of(amounts.begin(), amounts.end(), [](float a) { return a == 0.0f; });
    for (int i = 0; i < n; ++i)
    {
        const auto t = static_cast<size_t>(i);
        if (! amountsSettled)
            nextAmounts(t);
        const __m128 attack = _mm_setr_ps(amounts[0], amounts[2], amounts[4], 0.0f);
        const __m128 sustain = _mm_setr_ps(amounts[1], amounts[3], amounts[5], 0.0f);
        const __m128 g = _mm_load_ps(levelDb[t].v.data());

        // TransientDetector::process
        fastDb = moveTowardLanes(fastDb, g, select(_mm_cmpgt_ps(g, fastDb), attackK, fastReleaseK));
        const __m128 risenSlowDb = _mm_add_ps(slowDb, _mm_mul_ps(_mm_sub_ps(fastDb, slowDb), slowRiseK));
        slowDb = select(_mm_cmpgt_ps(fastDb, slowDb), risenSlowDb, fastDb);
        bodyDb = moveTowardLanes(bodyDb, g, select(_mm_cmpgt_ps(g, bodyDb), attackK, bodyReleaseK));
        const __m128 transientDb = maxZero(_mm_sub_ps(fastDb, slowDb));

        const __m128 rising = _mm_cmpge_ps(g, holdDb);
        const __m128 counting = _mm_castsi128_ps(_mm_cmpgt_epi32(holdCounter, _mm_setzero_si128()));
        const __m128 holding = _mm_andnot_ps(rising, counting);
        const __m128 movedHoldDb = moveTowardLanes(holdDb, g, select(rising, attackK, holdReleaseK));
        holdDb = select(holding, holdDb, movedHoldDb);
        holdCounter = selectInt(rising, holdSamples, _mm_add_epi32(holdCounter, _mm_castps_si128(holding)));

        const __m128 rearm = _mm_and_ps(_mm_cmpgt_ps(transientDb, rearmDb), _mm_cmpgt_ps(holdDb, fastDb));
        holdDb = select(rearm, fastDb, holdDb);
        holdCounter = selectInt(rearm, holdSamples, holdCounter);

        __m128 sustainDb = maxZero(_mm_sub_ps(holdDb, bodyDb));
        const __m128 w = clampUnit(_mm_div_ps(_mm_sub_ps(transientDb, rearmLow), _mm_sub_ps(rearmDb, rearmLow)));
        const __m128 fade = _mm_sub_ps(one, smoothstepLanes(w));
        sustainDb = _mm_mul_ps(sustainDb, select(_mm_cmpgt_ps(transientDb, prevTransientDb), fade, one));
        prevTransientDb = transientDb;

        // bandTotalDb. With every amount at rest on 0 the boost branch is never taken and both
        // products are +-0, which the soft limits pass unchanged: the sum of the two products is
        // the total bit for bit (the detector values are finite).
        const __m128 cut = _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(kSustainCutScale), sustain), sustainDb);
        const __m128 attackGain = _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(kAttackScale), attack), transientDb);
        __m128 total;
        if (amountsAtZero)
        {
            total = _mm_add_ps(cut, attackGain);
        }
        else
        {
            const __m128 u =
                clampUnit(_mm_div_ps(_mm_sub_ps(bodyDb, _mm_set1_ps(kGateFloorDb)), _mm_set1_ps(kGateSpanDb)));
            const __m128 boost = _mm_mul_ps(smoothstepLanes(u),
                                            _mm_mul_ps(_mm_mul_ps(sustain, _mm_set1_ps(kSustainBoostScale)), sustainDb));
            const __m128 sustainGain = select(_mm_cmpgt_ps(sustain, zero), boost, cut);
            total = _mm_add_ps(softLimitDbLanes(sustainGain, kSustainLimitDb),
                               softLimitDbLanes(attackGain, kAttackLimitDb));
        }

        // advanceBandGain
        gainDb = moveTowardLanes(gainDb, total, glideK);
        gainDb = select(_mm_cmplt_ps(magnitude(_mm_sub_ps(total, gainDb)), _mm_set1_ps(kGainSnapDb)), total, gainDb);

        _mm_store_ps(gain[t].v.data(), gainDb);
    }

    const auto scatter = [&lane](__m128 v, auto store) {
        _mm_store_ps(lane.data(), v);
        for (size_t b = 0; b < kNumBands; ++b)
            store(b, lane[b]);
    };
    scatter(fastDb, [this](size_t b, float v) { detectors[b].fastDb = v; });
    scatter(slowDb, [this](size_t b, float v) { detectors[b].slowDb = v; });
    scatter(bodyDb, [this](size_t b, float v) { detectors[b].bodyDb = v; });
    scatter(holdDb, [this](size_t b, float v) { detectors[b].holdDb = v; });
    scatter(prevTransientDb, [this](size_t b, float v) { detectors[b].prevTransientDb = v; });
    scatter(gainDb, [this](size_t b, float v) { bandGainDb[b] = v; });
    alignas(16) std::array<int, 4> counters;
    _mm_store_si128(reinterpret_cast<__m128i*>(counters.data()), holdCounter);
    for (size_t b = 0; b < kNumBands; ++b)
        detectors[b].holdCounter = counters[b];
}
#endif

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
    BandFrames levelDb, gain;
    std::array<ThreeBandSplitter::Lanes, kBlockSamples> lanesIn; // the first n are filled below
    std::array<ThreeBandSplitter::Bands, kBlockSamples> split;

    // One filter per pass: a short loop body lets the processor overlap the filter chains of
    // neighbouring samples, which one long body of every filter in turn does not.
    // Lanes: audio left and right, then the quadrature pairs of both channels; two lanes idle.
    Block xL, xR;
    guard.addTo(left, right, xL.data(), xR.data(), n);
    std::array<StereoHilbertPair::Output, kBlockSamples> quadrature;
    hilbert.processBlock(xL.data(), xR.data(), quadrature.data(), n);
    for (int i = 0; i < n; ++i)
    {
        const auto t = static_cast<size_t>(i);
        const auto& q = quadrature[t];
        lanesIn[t] = { { xL[t], xR[t], q.aL, q.bL, q.aR, q.bR, 0.0f, 0.0f } };
    }
    splitBlock(lanesIn.data(), split.data(), n);
    // Band levels and gains sample by sample, the three bands side by side (the fourth value idle),
    // so the conversions run over one contiguous row and the detectors load each sample at once.
    bandLevels(split.data(), levelDb, n);
    powerToDbFloored(levelDb[0].v.data(), levelDb[0].v.data(), kFrameValues * n);

    Block width;
    detectBands(levelDb, width, gain, n);
    const bool soloOff = soloCurrent == 0 && soloFadeCounter == 0;
    if (soloOff && outputEqualsInput(left, right, split.data(), gain, width, n))
        return;
    fastDbToGainBlock(gain[0].v.data(), gain[0].v.data(), kFrameValues * n);

    if (soloOff)
    {
        writeAllBands(left, right, split.data(), gain, width, n);
        return;
    }

    for (int i = 0; i < n; ++i)
    {
        const auto t = static_cast<size_t>(i);
        const float inL = left[i];
        const float inR = right[i];
        const auto& bands = split[t];
        const BandValues bandsL { bands.low.v[0], bands.mid.v[0], bands.high.v[0] };
        const BandValues bandsR { bands.low.v[1], bands.mid.v[1], bands.high.v[1] };
        const BandGains gains { gain[t].v[0], gain[t].v[1], gain[t].v[2] };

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
} // namespace brm
