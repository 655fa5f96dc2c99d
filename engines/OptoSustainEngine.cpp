#include "engines/OptoSustainEngine.h"
#include "dsp/ExactMath.h"
#include "engines/CompressorStages.h"
#include "engines/EngineMath.h"

#include <cmath>
#include <emmintrin.h>
#include <numbers>

namespace brm
{
namespace
{
using engine_math::applyGainDb;
using engine_math::interpolate;
using engine_math::widthAndSoftClip;

constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

constexpr std::array<float, 11> kReductionControl { 0.0f,  10.0f, 20.0f, 30.0f, 40.0f, 50.0f,
                                                    60.0f, 70.0f, 80.0f, 90.0f, 100.0f };
constexpr std::array<float, 11> kReduction { 0.0f,      0.041358f, 0.135802f, 0.267284f, 0.393827f, 0.51166f,
                                             0.641975f, 0.758025f, 0.865432f, 0.971605f, 1.0f };

constexpr std::array<float, 5> kGainControl { 0.0f, 10.0f, 30.0f, 70.0f, 100.0f };
constexpr std::array<float, 5> kGainDb { -12.5926f, -8.79012f, 0.0f, 15.7037f, 27.4815f };

constexpr float kSmootherMs = 20.0f;
constexpr float kEmphasisHz = 1500.0f;
constexpr float kEmphasisDepth = 3.0f;
constexpr float kPeakDecayMs = 10.0f;
constexpr float kHoldSeconds = 0.01f;
constexpr float kFastAttackMs = 10.0f;
constexpr float kFastReleaseMs = 60.0f;
constexpr float kSlowAttackMs = 300.0f;
constexpr float kSlowReleaseMinMs = 500.0f;
constexpr float kSlowReleaseSpanMs = 4500.0f;
constexpr float kMemoryRiseMs = 1500.0f;
constexpr float kMemoryFallMs = 5000.0f;
constexpr float kMemoryPerDb = 0.1f; // ten dB of reduction fills the memory
constexpr float kColourMeanMs = 16.0f;
constexpr float kCompressSlope = 0.5f;
constexpr float kLimitSlope = 0.95f;
constexpr float kKneeDb = 6.0f;
constexpr float kDriveDb = 48.0f; // full peak reduction adds 48 dB into the threshold
constexpr float kLevelFloor = 1e-15f;
constexpr float kSettleDb = 0.002f;
constexpr float kEvenAmount = 0.06f;
constexpr float kOddAmount = 0.025f;
constexpr int kConversionGroup = 8; // exact_math's vector kernels take eight values at a time

} // namespace

float OptoSustainEngine::reductionForControl(float control) noexcept
{
    return interpolate(kReductionControl, kReduction, control);
}
float OptoSustainEngine::makeupDbForControl(float control) noexcept
{
    return interpolate(kGainControl, kGainDb, control);
}

float OptoSustainEngine::gainComputerDb(float levelDb, float slope, float kneeDb) noexcept
{
    return engine_math::softKneeGainDb(levelDb, slope, kneeDb);
}


void OptoSustainEngine::setParameters(const Params& p) noexcept
{
    params = p;
    reductionSmoother.setTarget(std::clamp(p.reduction, 0.0f, 1.0f));
    makeupSmoother.setTarget(std::clamp(p.makeupGainDb, -24.0f, 48.0f));
    emphasisSmoother.setTarget(std::clamp(p.emphasis, 0.0f, 1.0f));
    colourSmoother.setTarget(std::clamp(p.colour, 0.0f, 1.0f));
    widthSmoother.setTarget(std::clamp(p.width, 0.0f, 2.0f));
    slopeSmoother.setTarget(p.mode == OptoSustainMode::limit ? kLimitSlope : kCompressSlope);
    kneeSmoother.setTarget(kKneeDb);
}

void OptoSustainEngine::prepare(const Params& p, double newSampleRate) noexcept
{
    setParameters(p);
    sampleRate = static_cast<float>(newSampleRate);
    const float smootherCoefficient = onePoleCoefficient(kSmootherMs, sampleRate);
    for (auto* s : { &reductionSmoother, &makeupSmoother, &emphasisSmoother, &colourSmoother, &widthSmoother,
                     &slopeSmoother, &kneeSmoother })
        s->coefficient = smootherCoefficient;
    emphasisCoef = std::exp(-kTwoPi * kEmphasisHz / sampleRate);
    peakDetector.prepare(sampleRate, kHoldSeconds, kPeakDecayMs);
    fastAttack = onePoleCoefficient(kFastAttackMs, sampleRate);
    fastRelease = onePoleCoefficient(kFastReleaseMs, sampleRate);
    slowAttack = onePoleCoefficient(kSlowAttackMs, sampleRate);
    memoryRise = onePoleCoefficient(kMemoryRiseMs, sampleRate);
    memoryFall = onePoleCoefficient(kMemoryFallMs, sampleRate);
    colourCoef = onePoleCoefficient(kColourMeanMs, sampleRate);
    setParameters(p);
    for (auto* s : { &reductionSmoother, &makeupSmoother, &emphasisSmoother, &colourSmoother, &widthSmoother,
                     &slopeSmoother, &kneeSmoother })
        s->snap();
    reset();
}

void OptoSustainEngine::reset() noexcept
{
    emphasisLowpassLeft = 0.0f;
    emphasisLowpassRight = 0.0f;
    peakDetector.reset();
    fastGrDb = 0.0f;
    slowGrDb = 0.0f;
    memory = 0.0f;
    reportedGainDb = 0.0f;
    colourMeanLeft = 0.0f;
    colourMeanRight = 0.0f;
}

// Tilts the side chain up above about 1.5 kHz: the input plus its difference from a one-pole low-pass.
inline float OptoSustainEngine::emphasise(float x, float& lowpass, float amount) const noexcept
{
    lowpass = x + (lowpass - x) * emphasisCoef + 1e-30f;
    return x + kEmphasisDepth * amount * (x - lowpass);
}

/** The gain computer on the peak envelope driven by the reduction into the 0 dB threshold. An
    envelope surely under the knee gives 0 dB without its conversion to dB. */
inline float OptoSustainEngine::drivenGainDb(float r, float s, float W) noexcept
{
    const float driveDb = kDriveDb * r;
    if (exactlyEqual(r, reductionSmoother.target) && exactlyEqual(W, kneeSmoother.target)
        && belowKnee(peakDetector.envelope, -driveDb, W))
        return 0.0f;
    const float v = peakDetector.envelopeDb(kLevelFloor) + driveDb;
    return gainComputerDb(v, s, W);
}

inline void OptoSustainEngine::runFastStage(float& fastDb, float targetDb) const noexcept
{
    engine_math::decayTowardAndSettleRarely(fastDb, targetDb, fastDb < targetDb ? fastAttack : fastRelease, kSettleDb);
}

template <typename ReleaseCoefficient>
inline void OptoSustainEngine::runSlowStage(float& slowDb, float targetDb,
                                            ReleaseCoefficient&& releaseCoefficient) const noexcept
{
    if (targetDb > slowDb)
    {
        engine_math::decayTowardAndSettleRarely(slowDb, targetDb, slowAttack, kSettleDb);
        return;
    }
    // Resting on its target the stage stays there whatever the coefficient.
    if (exactlyEqual(slowDb, targetDb))
    {
        slowDb = targetDb;
        return;
    }
    engine_math::decayTowardAndSettleRarely(slowDb, targetDb, releaseCoefficient(), kSettleDb);
}

// The longer and harder the unit has compressed, the slower the slow stage lets go.
inline float OptoSustainEngine::slowReleaseMs(float memoryNow) noexcept
{
    return kSlowReleaseMinMs + kSlowReleaseSpanMs * memoryNow;
}

inline void OptoSustainEngine::runMemory(float& memoryNow, float targetDb) const noexcept
{
    const float m = std::min(kMemoryPerDb * targetDb, 1.0f);
    memoryNow = m + (memoryNow - m) * (memoryNow < m ? memoryRise : memoryFall);
}

inline float OptoSustainEngine::colourQuotient(float x) noexcept { return x * x / (0.25f * (x * x) + 1.0f); }

inline float OptoSustainEngine::colourWithQuotient(float x, float q, float& mean, float amount) const noexcept
{
    mean = q + (mean - q) * colourCoef + 1e-30f;
    return x + ((q - mean) * kEvenAmount - x * kOddAmount * q) * amount;
}

inline float OptoSustainEngine::colourSample(float x, float& mean, float amount) const noexcept
{
    return colourWithQuotient(x, colourQuotient(x), mean, amount);
}

namespace
{
/** Runs two passes over their own samples in one loop, a step of each per iteration, so the
    processor works on both recursions at once; a longer range finishes alone. */
template <typename First, typename Second>
void alongside(First& first, int firstBegin, int firstEnd, Second& second, int secondBegin, int secondEnd) noexcept
{
    int a = firstBegin;
    int b = secondBegin;
    for (; a < firstEnd && b < secondEnd; ++a, ++b)
    {
        first.step(a);
        second.step(b);
    }
    for (; a < firstEnd; ++a)
        first.step(a);
    for (; b < secondEnd; ++b)
        second.step(b);
}

template <typename Pass>
void alone(Pass& pass, int begin, int end) noexcept
{
    for (int i = begin; i < end; ++i)
        pass.step(i);
}
} // namespace

// The emphasised side chain into the peak detector, the envelope after each sample. The two
// channels' low-passes are the lanes of one vector, each lane doing emphasise's operations in its
// order.
class OptoSustainEngine::PeakPass
{
public:
    PeakPass(OptoSustainEngine& owner, const float* runLeft, const float* runRight, Run& runEnvelopes) noexcept
        : engine(owner), left(runLeft), right(runRight), envelopes(runEnvelopes), amount(owner.emphasisSmoother.current),
          lowpasses(_mm_setr_ps(owner.emphasisLowpassLeft, owner.emphasisLowpassRight, 0.0f, 0.0f)),
          coefficient(_mm_set1_ps(owner.emphasisCoef)), depth(_mm_set1_ps(kEmphasisDepth * amount)),
          detector(owner.peakDetector)
    {}

    void step(int i) noexcept
    {
        float sideL = left[i];
        float sideR = right[i];
        if (amount > 0.0f)
        {
            const __m128 x = _mm_unpacklo_ps(_mm_set_ss(sideL), _mm_set_ss(sideR));
            lowpasses = _mm_add_ps(_mm_add_ps(x, _mm_mul_ps(_mm_sub_ps(lowpasses, x), coefficient)),
                                   _mm_set1_ps(1e-30f));
            const __m128 side = _mm_add_ps(x, _mm_mul_ps(depth, _mm_sub_ps(x, lowpasses)));
            sideL = _mm_cvtss_f32(side);
            sideR = _mm_cvtss_f32(_mm_shuffle_ps(side, side, _MM_SHUFFLE(1, 1, 1, 1)));
        }
        detector.follow(std::max(std::fabs(sideL), std::fabs(sideR)));
        envelopes[static_cast<size_t>(i)] = detector.envelope;
    }

    void finish() noexcept
    {
        engine.emphasisLowpassLeft = _mm_cvtss_f32(lowpasses);
        engine.emphasisLowpassRight = _mm_cvtss_f32(_mm_shuffle_ps(lowpasses, lowpasses, _MM_SHUFFLE(1, 1, 1, 1)));
        engine.peakDetector.envelope = detector.envelope;
        engine.peakDetector.holdCounter = detector.holdCounter;
    }

private:
    OptoSustainEngine& engine;
    const float* left;
    const float* right;
    Run& envelopes;
    float amount;
    __m128 lowpasses;
    __m128 coefficient;
    __m128 depth;
    engine_math::PeakHoldDetector detector;
};

// The memory depends only on the targets: each sample's slow release time comes from the memory
// the sample before left.
class OptoSustainEngine::MemoryPass
{
public:
    MemoryPass(OptoSustainEngine& owner, const Run& runTargetsDb, Run& runReleaseMs) noexcept
        : engine(owner), targetsDb(runTargetsDb), releaseMs(runReleaseMs), memory(owner.memory)
    {}

    void step(int i) noexcept
    {
        const auto j = static_cast<size_t>(i);
        releaseMs[j] = slowReleaseMs(memory);
        engine.runMemory(memory, targetsDb[j]);
    }

    void finish() noexcept { engine.memory = memory; }

private:
    OptoSustainEngine& engine;
    const Run& targetsDb;
    Run& releaseMs;
    float memory;
};

// The fast and slow stages and the reduction they apply. The slow release coefficients of a range
// are converted, from its first sample that releases to its end, only once one is needed.
class OptoSustainEngine::StagePass
{
public:
    StagePass(OptoSustainEngine& owner, const Run& runTargetsDb, const Run& runReleaseMs, Run& runExponents,
              Run& runReductionsDb) noexcept
        : engine(owner), targetsDb(runTargetsDb), releaseMs(runReleaseMs), exponents(runExponents),
          reductionsDb(runReductionsDb), fast(owner.fastGrDb), slow(owner.slowGrDb)
    {}

    /** The range whose exponents are ready, before its first step. */
    void startRange(int begin, int end) noexcept
    {
        rangeBegin = begin;
        rangeEnd = end;
        converted = false;
    }

    void step(int i) noexcept
    {
        const auto j = static_cast<size_t>(i);
        const float B = targetsDb[j];
        engine.runFastStage(fast, B);
        engine.runSlowStage(slow, B, [&] {
            if (! converted)
            {
                // Whole groups of kConversionGroup values, reaching back into the range's samples
                // already past, convert without the copying a partial group costs.
                const int count = std::min(rangeEnd - rangeBegin,
                                           (rangeEnd - i + kConversionGroup - 1) / kConversionGroup * kConversionGroup);
                float* from = exponents.data() + (rangeEnd - count);
                exact_math::expFloats(from, from, count);
                converted = true;
            }
            return onePoleFromExp(releaseMs[j], exponents[j]);
        });
        reductionsDb[j] = std::max(0.5f * slow, fast);
    }

    void finish() noexcept
    {
        engine.fastGrDb = fast;
        engine.slowGrDb = slow;
    }

private:
    OptoSustainEngine& engine;
    const Run& targetsDb;
    const Run& releaseMs;
    Run& exponents;
    Run& reductionsDb;
    float fast;
    float slow;
    int rangeBegin = 0;
    int rangeEnd = 0;
    bool converted = false;
};

// The colour's means over samples whose quotients are ready, the two channels as the lanes of one
// vector, each lane doing colourWithQuotient's operations in its order.
class OptoSustainEngine::ColourPass
{
public:
    ColourPass(OptoSustainEngine& owner, float* runLeft, float* runRight, const Run& runQuotientsLeft,
               const Run& runQuotientsRight) noexcept
        : engine(owner), left(runLeft), right(runRight), quotientsLeft(runQuotientsLeft),
          quotientsRight(runQuotientsRight), amount(owner.colourSmoother.current),
          means(_mm_setr_ps(owner.colourMeanLeft, owner.colourMeanRight, 0.0f, 0.0f)),
          coefficient(_mm_set1_ps(owner.colourCoef)), amounts(_mm_set1_ps(amount))
    {}

    bool active() const noexcept { return amount > 0.0f; }

    void step(int i) noexcept
    {
        if (! active())
            return;
        const auto j = static_cast<size_t>(i);
        const __m128 x = _mm_unpacklo_ps(_mm_set_ss(left[i]), _mm_set_ss(right[i]));
        const __m128 q = _mm_unpacklo_ps(_mm_set_ss(quotientsLeft[j]), _mm_set_ss(quotientsRight[j]));
        means = _mm_add_ps(_mm_add_ps(q, _mm_mul_ps(_mm_sub_ps(means, q), coefficient)), _mm_set1_ps(1e-30f));
        const __m128 even = _mm_mul_ps(_mm_sub_ps(q, means), _mm_set1_ps(kEvenAmount));
        const __m128 odd = _mm_mul_ps(_mm_mul_ps(x, _mm_set1_ps(kOddAmount)), q);
        const __m128 y = _mm_add_ps(x, _mm_mul_ps(_mm_sub_ps(even, odd), amounts));
        left[i] = _mm_cvtss_f32(y);
        right[i] = _mm_cvtss_f32(_mm_shuffle_ps(y, y, _MM_SHUFFLE(1, 1, 1, 1)));
    }

    void finish() noexcept
    {
        engine.colourMeanLeft = _mm_cvtss_f32(means);
        engine.colourMeanRight = _mm_cvtss_f32(_mm_shuffle_ps(means, means, _MM_SHUFFLE(1, 1, 1, 1)));
    }

private:
    OptoSustainEngine& engine;
    float* left;
    float* right;
    const Run& quotientsLeft;
    const Run& quotientsRight;
    float amount;
    __m128 means;
    __m128 coefficient;
    __m128 amounts;
};

// With the controls settled nothing inside a run needs a per-sample control, so the engine runs
// each step over a whole run: the level and gain conversions and the slow stage's release
// coefficients go through exact_math a range at a time, and the colour and width stages follow
// the gain stages. Each sample sees the values, in the order, that the per-sample steps give it.
void OptoSustainEngine::processSettled(float* left, float* right, int numSamples) noexcept
{
    for (int start = 0; start < numSamples; start += kBlockSamples)
        processSettledRun(left + start, right + start, std::min(kBlockSamples, numSamples - start));
}

// Each pass is a recursion the processor would wait on, sample after sample. The run goes in two
// halves, the second a pass behind the first, so that every loop but the first and the last
// carries two recursions that do not feed each other (the first half's pass and the second's pass
// before it) and the processor overlaps them.
void OptoSustainEngine::processSettledRun(float* left, float* right, int n) noexcept
{
    const int h = n / 2;
    Run envelopes, targetsDb, releaseMs, exponents, reductionsDb, quotientsLeft, quotientsRight;
    PeakPass peaks(*this, left, right, envelopes);
    MemoryPass memories(*this, targetsDb, releaseMs);
    StagePass stages(*this, targetsDb, releaseMs, exponents, reductionsDb);
    ColourPass colour(*this, left, right, quotientsLeft, quotientsRight);

    alone(peaks, 0, h);
    targetReductions(envelopes, 0, h, targetsDb);
    alongside(peaks, h, n, memories, 0, h);
    targetReductions(envelopes, h, n, targetsDb);
    slowReleaseExponents(releaseMs, 0, h, exponents);
    stages.startRange(0, h);
    alongside(memories, h, n, stages, 0, h);
    slowReleaseExponents(releaseMs, h, n, exponents);
    applyGains(left, right, reductionsDb, 0, h);
    if (colour.active())
        colourQuotients(left, right, 0, h, quotientsLeft, quotientsRight);
    stages.startRange(h, n);
    alongside(stages, h, n, colour, 0, h);
    applyGains(left, right, reductionsDb, h, n);
    if (colour.active())
        colourQuotients(left, right, h, n, quotientsLeft, quotientsRight);
    alone(colour, h, n);

    peaks.finish();
    memories.finish();
    stages.finish();
    colour.finish();

    const float w = widthSmoother.current;
    if (w != 1.0f)
        for (int i = 0; i < n; ++i)
            applyWidth(left[i], right[i], w);
    engine_math::softClipBoth(left, right, n);
}

// drivenGainDb's target reduction for each envelope; a range wholly under the knee needs no
// conversion, and in a converted range an envelope under the knee keeps its 0 dB.
inline void OptoSustainEngine::targetReductions(const Run& envelopes, int begin, int end, Run& targetsDb) noexcept
{
    const float r = reductionSmoother.current;
    const float W = kneeSmoother.current;
    const float s = slopeSmoother.current;
    const float driveDb = kDriveDb * r;
    const float scale = std::min(20.0f * r, 1.0f);
    const float edge = belowKnee.amplitudeEdge(-driveDb, W);
    Run levelsDb;
    bool anyReaches = false;
    for (int i = begin; i < end; ++i)
    {
        const auto j = static_cast<size_t>(i);
        levelsDb[j] = std::max(envelopes[j], kLevelFloor);
        anyReaches |= ! (envelopes[j] < edge);
    }
    if (! anyReaches)
    {
        for (int i = begin; i < end; ++i)
            targetsDb[static_cast<size_t>(i)] = -0.0f * scale;
        return;
    }
    exact_math::log10Floats(levelsDb.data() + begin, levelsDb.data() + begin, end - begin);
    for (int i = begin; i < end; ++i)
    {
        const auto j = static_cast<size_t>(i);
        const float gc = envelopes[j] < edge ? 0.0f : gainComputerDb(20.0f * levelsDb[j] + driveDb, s, W);
        targetsDb[j] = -gc * scale;
    }
}

// The exponent onePoleCoefficient takes of each release time.
inline void OptoSustainEngine::slowReleaseExponents(const Run& releaseMs, int begin, int end,
                                                    Run& exponents) const noexcept
{
    for (int i = begin; i < end; ++i)
        exponents[static_cast<size_t>(i)] = onePoleExponent(releaseMs[static_cast<size_t>(i)], sampleRate);
}

// applyGainDb for each sample, the gains of a range converted at once.
inline void OptoSustainEngine::applyGains(float* left, float* right, const Run& reductionsDb, int begin,
                                          int end) noexcept
{
    const float g = makeupSmoother.current;
    Run totalsDb, gains;
    bool anyGain = false;
    for (int i = begin; i < end; ++i)
    {
        const auto j = static_cast<size_t>(i);
        totalsDb[j] = g - reductionsDb[j];
        gains[j] = dbToGainExponent(totalsDb[j]);
        anyGain |= totalsDb[j] != 0.0f;
    }
    if (! anyGain)
        return;
    exact_math::expFloats(gains.data() + begin, gains.data() + begin, end - begin);
    engine_math::applyRunGains(left + begin, right + begin, totalsDb.data() + begin, gains.data() + begin, end - begin);
}

// The colour's quotients (a division per sample) as a vector loop.
inline void OptoSustainEngine::colourQuotients(const float* left, const float* right, int begin, int end,
                                               Run& quotientsLeft, Run& quotientsRight) noexcept
{
    for (int i = begin; i < end; ++i)
    {
        quotientsLeft[static_cast<size_t>(i)] = colourQuotient(left[i]);
        quotientsRight[static_cast<size_t>(i)] = colourQuotient(right[i]);
    }
}

inline float OptoSustainEngine::appliedReductionDb() const noexcept { return std::max(0.5f * slowGrDb, fastGrDb); }

void OptoSustainEngine::process(float* left, float* right, int numSamples) noexcept
{
    // Targets only change between calls, so smoothers that have arrived stay put for the whole call.
    if (engine_math::allArrived(reductionSmoother, makeupSmoother, emphasisSmoother, colourSmoother, widthSmoother,
                                slopeSmoother, kneeSmoother))
        processSettled(left, right, numSamples);
    else
        processGliding(left, right, numSamples);
    reportedGainDb = -appliedReductionDb();
}

void OptoSustainEngine::processGliding(float* left, float* right, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        float L = left[i];
        float R = right[i];

        const float e = emphasisSmoother.nextOffset();
        float sideL = L;
        float sideR = R;
        if (e > 0.0f)
        {
            sideL = emphasise(L, emphasisLowpassLeft, e);
            sideR = emphasise(R, emphasisLowpassRight, e);
        }

        peakDetector.follow(std::max(std::fabs(sideL), std::fabs(sideR)));

        const float r = reductionSmoother.nextOffset();
        const float W = kneeSmoother.nextOffset();
        const float s = slopeSmoother.nextOffset();

        const float gc = drivenGainDb(r, s, W);
        const float B = -gc * std::min(20.0f * r, 1.0f);

        runFastStage(fastGrDb, B);
        runSlowStage(slowGrDb, B, [this] { return onePoleCoefficient(slowReleaseMs(memory), sampleRate); });
        runMemory(memory, B);

        const float g = makeupSmoother.nextOffset();
        applyGainDb(L, R, g - appliedReductionDb(), gainCache);

        const float k = colourSmoother.nextOffset();
        if (k > 0.0f)
        {
            L = colourSample(L, colourMeanLeft, k);
            R = colourSample(R, colourMeanRight, k);
        }
        widthAndSoftClip(L, R, widthSmoother.nextOffset());
        left[i] = L;
        right[i] = R;
    }
}
} // namespace brm
