/*
 * Boosts or cuts the attack and sustain of drum hits with a time-varying gain. The undelayed input
 * feeds a fast peak envelope and its smoothed copy; their ratio is the onset strength that starts
 * a hit. The curve code turns the time since that onset and the drop from the hit's peak into a
 * target in dB, which glides, becomes a linear gain and multiplies the delayed audio before width,
 * guard and a last soft clip. setParameters mostly moves smoother targets, prepare derives the
 * coefficients from the sample rate and ends in reset, and detector and gain state carry over from
 * block to block.
 */
#include "engines/DrumShaperEngine.h"
#include "dsp/ExactMath.h"
#include "engines/EngineMath.h"

namespace brm
{
namespace
{
using engine_math::smoothstep;
using engine_math::tanhSoftClip;

constexpr float kNepersToDb = 8.685889f; // 20 / ln 10
constexpr float kEnvelopeFloor = 1e-15f;
// Added to both sides of a level ratio: silence gives 1e-12 / 1e-12 = 1, so 0 dB, with no division
// by zero and no logarithm of zero.
constexpr float kLevelEpsilon = 1e-12f;
constexpr float kParamGlideSeconds = 0.02f;
constexpr float kModeGlideSeconds = 0.01f;
constexpr float kPeakDecaySeconds = 0.05f;
constexpr float kEnvSmoothSeconds = 0.01f;
constexpr float kLimiterReleaseSeconds = 0.025f;
constexpr float kGainGlideSeconds = 0.0005f;
constexpr float kGainGlideFastSeconds = 0.0001f;
constexpr float kRearmSeconds = 0.025f;
constexpr float kWindowSeconds = 0.01f;
constexpr float kFastGlideOnsetDb = 4.0f;
constexpr float kGainSnapDb = 1e-5f;
constexpr float kMaxAttackBoostDb = 24.0f;
constexpr float kMaxAttackCutDb = 24.3f;
constexpr float kSustainBoundDb = 30.0f;
// Knee plus range is the level the clip bends toward: 0.9 + 0.1 = 1 for the guard, and 2.5 + 1.5 =
// 4 for the final stage below.
constexpr float kClipKnee = 0.9f;
constexpr float kClipRange = 0.1f;
constexpr float kSafetyKnee = 2.5f;
constexpr float kSafetyRange = 1.5f;

constexpr int kSustainPoints = 7;
constexpr std::array<float, kSustainPoints> kSustainTimesMs { 30.0f, 50.0f, 100.0f, 200.0f, 400.0f, 800.0f, 1333.0f };
constexpr std::array<float, kSustainPoints> kSustainWeights { 0.93f, 0.94f, 0.98f, 1.0f, 0.98f, 0.63f, 0.45f };

// The weight table is interpolated in the logarithm of the time.
const std::array<float, kSustainPoints> kSustainLogTimes = [] {
    std::array<float, kSustainPoints> logs {};
    for (int i = 0; i < kSustainPoints; ++i)
        logs[size_t(i)] = std::log(kSustainTimesMs[size_t(i)]);
    return logs;
}();

// The ratio kSureMarginDb beyond an edge of the onset strength, on the given side.
constexpr double kSureMarginDb = 0.01;
// The margin keeps float rounding of the ratio and its logarithm from putting a level on the wrong
// side of an edge. For the 4 dB edge (ratio 1.5849), side -1 gives about 1.5831 and side +1 about
// 1.5867; ratios in between take the real logarithm.
float ratioBeyond(double edgeDb, double side) noexcept
{
    return static_cast<float>(std::pow(10.0, (edgeDb + side * kSureMarginDb) / 20.0));
}

struct StrengthEdges
{
    float below2 = ratioBeyond(2.0, -1.0);
    float below4 = ratioBeyond(4.0, -1.0);
    float above4 = ratioBeyond(4.0, 1.0);
    float below5 = ratioBeyond(5.0, -1.0);
    float above5 = ratioBeyond(5.0, 1.0);
    float above6 = ratioBeyond(6.0, 1.0);
    float below10 = ratioBeyond(10.0, -1.0);
    float above10 = ratioBeyond(10.0, 1.0);
};
const StrengthEdges kStrengthEdges;

// Stand-ins, one per zone: below 2 (or 4 when the fade does not read it), 4..5, 5..10 (6..10
// when the fade reads it, where the fade is complete) and above 10 dB.
constexpr float kStandInLowDb = 0.0f;
constexpr float kStandInRearmGapDb = 4.5f;
// With the fade, (8 - 2) * 0.25 = 1.5 clamps to 1, the same complete fade as for any strength from
// 6 dB up, so one value serves both ranges.
constexpr float kStandInBelowTriggerDb = 8.0f;
constexpr float kStandInAboveTriggerDb = 20.0f;
inline float exactStrengthDb(float ratio) noexcept { return kNepersToDb * std::log(ratio); }

// Saves the logarithm where the strength is merely compared with edges, since any value in the
// same zone leads to the same decisions. A ratio of 1.7 (4.61 dB) returns 4.5 without the fade,
// but the exact value with it, because the fade is a continuous function between 2 and 6 dB. A NaN
// ratio fails each comparison and reaches the exact logarithm.
inline float strengthDb(float ratio, bool fadeReadsStrength) noexcept
{
    const StrengthEdges& e = kStrengthEdges;
    if (ratio > e.above10)
        return kStandInAboveTriggerDb;
    if (ratio > (fadeReadsStrength ? e.above6 : e.above5) && ratio < e.below10)
        return kStandInBelowTriggerDb;
    if (fadeReadsStrength)
        return ratio < e.below2 ? kStandInLowDb : exactStrengthDb(ratio);
    if (ratio < e.below4)
        return kStandInLowDb;
    if (ratio > e.above4 && ratio < e.below5)
        return kStandInRearmGapDb;
    return exactStrengthDb(ratio);
}
} // namespace

// The brm:: qualifier matters: an unqualified name would find this member first and call itself
// without end.
float DrumShaperOnsetStrength::exactStrengthDb(float ratio) noexcept { return brm::exactStrengthDb(ratio); }

float DrumShaperOnsetStrength::strengthDb(float ratio, bool fadeReadsStrength) noexcept
{
    return brm::strengthDb(ratio, fadeReadsStrength);
}

// Prepares with defaults so that coefficients, window length and smoothers hold usable values
// before the first outside call to prepare.
DrumShaperEngine::DrumShaperEngine() noexcept { prepare(Params {}, 48000.0); }


// Values are clamped here, so the curves can rely on their ranges, such as an attack time target
// of at least 0.5 ms, which is later a divisor. The smoothed controls glide to the new targets,
// while the sensitivity floor and the guard mode take effect at once.
void DrumShaperEngine::setParameters(const Params& p) noexcept
{
    params = p;
    attackSmoother.setTarget(std::clamp(p.attack, -1.0f, 1.0f));
    sustainSmoother.setTarget(std::clamp(p.sustain, -1.0f, 1.0f));
    attackTimeSmoother.setTarget(std::clamp(p.attackTimeMs, 0.5f, 100.0f));
    sustainTimeSmoother.setTarget(std::clamp(p.sustainTimeMs, 30.0f, 1333.0f));
    attackCurveSmoother.setTarget(std::clamp(p.attackCurve, -1.0f, 1.0f));
    sustainCurveSmoother.setTarget(std::clamp(p.sustainCurve, -1.0f, 1.0f));
    widthSmoother.setTarget(std::clamp(p.width, 0.0f, 2.0f));

    const DrumShaperStereo mode = engine_params::clampedChoice(p.stereoMode, DrumShaperStereo::side);
    // One target is 1 and the other two are 0, so a change of mode crossfades the detector and the
    // gain stage instead of switching them.
    stereoWeight.setTarget(mode == DrumShaperStereo::stereo ? 1.0f : 0.0f);
    midWeight.setTarget(mode == DrumShaperStereo::mid ? 1.0f : 0.0f);
    sideWeight.setTarget(mode == DrumShaperStereo::side ? 1.0f : 0.0f);

    // Sensitivity 0 puts the floor at +2 dB, 0.5 at -38 dB and 1 at -78 dB.
    levelFloorDb = 2.0f - 80.0f * std::clamp(p.sensitivity, 0.0f, 1.0f);
    // The cache is keyed by the onset peak alone, yet its result also depends on levelFloorDb;
    // without this a held peak would keep the weight of the old floor.
    onsetGateCache.forget();
    guardMode = engine_params::clampedChoice(p.guardMode, DrumShaperGuard::limit);
}

void DrumShaperEngine::prepare(const Params& p, double newSampleRate) noexcept
{
    setParameters(p);
    sampleRate = static_cast<float>(newSampleRate);

    peakDecay = decayCoefficient(kPeakDecaySeconds, sampleRate);
    envSmooth = decayCoefficient(kEnvSmoothSeconds, sampleRate);

    const float paramCoefficient = decayCoefficient(kParamGlideSeconds, sampleRate);
    for (auto* s : { &attackSmoother, &sustainSmoother, &attackTimeSmoother, &sustainTimeSmoother, &attackCurveSmoother,
                     &sustainCurveSmoother, &widthSmoother })
        s->coefficient = paramCoefficient;
    const float modeCoefficient = decayCoefficient(kModeGlideSeconds, sampleRate);
    for (auto* s : { &stereoWeight, &midWeight, &sideWeight })
        s->coefficient = modeCoefficient;

    limiterRelease = decayCoefficient(kLimiterReleaseSeconds, sampleRate);
    gainGlide = decayCoefficient(kGainGlideSeconds, sampleRate);
    gainGlideFast = decayCoefficient(kGainGlideFastSeconds, sampleRate);

    // At 48 kHz this gives 1200 samples before a new trigger and level windows of 480 samples.
    rearmSamples = static_cast<int>(sampleRate * kRearmSeconds);
    windowLength = std::max(1, static_cast<int>(sampleRate * kWindowSeconds));

    // Comes last because it snaps the smoothers to the targets set above, so processing starts at
    // the new values without a glide.
    reset();
}

// Clears signal state only. The attack-time terms and the sustain weight stay, since each is
// stored with the input it was computed from.
void DrumShaperEngine::reset() noexcept
{
    lookahead.clear();
    peakEnv = smoothEnv = 0.0f;
    limiterDb = gainDb = reportedGainDb = 0.0f;
    samplesSinceOnset = 0;
    windowMax = previousWindowMax = onsetPeak = 0.0f;
    windowCounter = 0;
    active = false;
    armed = true;
    // A clock already at its limit reads as a trigger long past, so no rearm wait is left over.
    samplesSinceTrigger = kTriggerClockLimit;
    for (auto* s : { &attackSmoother, &sustainSmoother, &attackTimeSmoother, &sustainTimeSmoother, &attackCurveSmoother,
                     &sustainCurveSmoother, &widthSmoother, &stereoWeight, &midWeight, &sideWeight })
        s->snap();
}

// The per-sample steps are defined inline, so they fold into the sample loop whatever the build
// says about interposing default-visibility functions.
inline DrumShaperEngine::Smoothed DrumShaperEngine::advanceSmoothers() noexcept
{
    // Has to run once per sample while a control glides; processBlock calls it once per block when
    // none does.
    Smoothed v;
    v.attack = attackSmoother.nextRelative();
    v.sustain = sustainSmoother.nextRelative();
    v.attackTimeMs = attackTimeSmoother.nextRelative();
    v.sustainTimeMs = sustainTimeSmoother.nextRelative();
    v.attackCurve = attackCurveSmoother.nextRelative();
    v.sustainCurve = sustainCurveSmoother.nextRelative();
    v.width = widthSmoother.nextRelative();
    v.stereoWeight = stereoWeight.nextRelative();
    v.midWeight = midWeight.nextRelative();
    v.sideWeight = sideWeight.nextRelative();
    return v;
}

// For l = 0.8 and r = 0.4 the stereo level is 0.8, the mid level 0.6 and the side level 0.2. While
// the mode changes, the result is a weighted mix of them.
inline float DrumShaperEngine::detectorLevel(float l, float r, const Smoothed& v) const noexcept
{
    return v.stereoWeight * std::max(std::fabs(l), std::fabs(r)) + v.midWeight * std::fabs((l + r) * 0.5f)
           + v.sideWeight * std::fabs((l - r) * 0.5f);
}

// Keeps a sliding maximum without a history buffer: the larger of the open and the last closed
// window covers at least one window length and less than two, so 480 to 959 samples at 48 kHz.
inline void DrumShaperEngine::updateHitLevel(float x) noexcept
{
    windowMax = std::max(windowMax, x);
    ++windowCounter;
    if (windowCounter >= windowLength)
    {
        previousWindowMax = windowMax;
        windowMax = 0.0f;
        windowCounter = 0;
    }
}

// The peak envelope jumps to a louder sample at once while its smoothed copy lags behind, so their
// ratio leaps on a hit and returns toward 1 as the copy catches up. The copy must follow the peak
// already updated for this sample.
inline void DrumShaperEngine::updateEnvelopes(float x) noexcept
{
    peakEnv = std::max(peakEnv * peakDecay, x);
    smoothEnv = peakEnv + (smoothEnv - peakEnv) * envSmooth;
    // An exponential decay would creep on into subnormals; the cut makes silence end at exactly 0.
    if (peakEnv < kEnvelopeFloor)
        peakEnv = 0.0f;
    if (smoothEnv < kEnvelopeFloor)
        smoothEnv = 0.0f;
}

inline float DrumShaperEngine::onsetStrengthDb(bool fadeReadsStrength) const noexcept
{
    return strengthDb((peakEnv + kLevelEpsilon) / (smoothEnv + kLevelEpsilon), fadeReadsStrength);
}

inline void DrumShaperEngine::updateOnset(float k, float h) noexcept
{
    // Two conditions rearm the trigger, a strength below half the threshold and the elapsed wait,
    // so ripple within one hit does not start another. The active flag is not cleared here: after
    // the first hit the curve keeps running until the next onset restarts its clock.
    if (armed)
    {
        // The ratio alone would fire on a minute sample after silence, so the envelope must also
        // exceed an absolute level.
        if (k > kOnsetThresholdDb && peakEnv > kMinOnsetLevel)
        {
            onsetPeak = h;
            samplesSinceOnset = 0;
            samplesSinceTrigger = 0;
            active = true;
            armed = false;
        }
    }
    else if (k < 0.5f * kOnsetThresholdDb && samplesSinceTrigger >= rearmSamples)
    {
        armed = true;
    }
}

inline void DrumShaperEngine::updateAttackTimeTerms(float tA) noexcept
{
    // Powers of the attack time only change while its knob glides.
    if (exactlyEqual(tA, attackTimeTerms.attackTimeMs))
        return;
    attackTimeTerms.attackTimeMs = tA;
    attackTimeTerms.boostScale = std::pow(tA, 0.725f) * 7.265f;
    // At 8 ms the scale is 1; at 16 ms it is 0.5^0.725, about 0.6, which stretches the cut over
    // roughly 1.65 times the time.
    attackTimeTerms.cutTimeScale = std::pow(8.0f / tA, 0.725f);
}

inline float DrumShaperEngine::onsetGateWeight() noexcept
{
    // The gate's weight follows the onset peak, which holds through most of a hit.
    return onsetGateCache(onsetPeak + kLevelEpsilon, [this](float x) {
        const float peakDb = kNepersToDb * std::log(x);
        // The gate opens from 6 dB below the floor to 6 dB above it: with a floor of -38 dB, peaks
        // from -44 to -32 dB go from no attack shaping to the full amount.
        const float gate = std::clamp((peakDb - (levelFloorDb - 6.0f)) / 12.0f, 0.0f, 1.0f);
        return smoothstep(gate);
    });
}

// The boost's logarithm and the shape's exponential wait for the block's conversions: here only
// their arguments are formed, and a cut, whose power the arrays do not cover, is worked out whole.
inline void DrumShaperEngine::prepareAttack(float t, const Smoothed& v, AttackStep& step) noexcept
{
    const float a = v.attack;
    const float tA = v.attackTimeMs;
    const float cA = v.attackCurve;

    step.gateWeight = onsetGateWeight();
    updateAttackTimeTerms(tA);
    if (a > 0.0f)
    {
        const float Y = attackTimeTerms.boostScale;
        step.form = AttackForm::boost;
        if (cA >= 0.0f)
        {
            step.baseArgument = 1.0f + Y / (t + 2.766f);
            // The same test on t as in boostDb, which reads the exponential from the attack time
            // onward. The argument starts at 0 there, so the shape leaves 1 without a jump.
            step.shaped = cA != 0.0f && ! (t < tA);
            if (step.shaped)
                step.shapeArgument = -(t - tA) / (0.5f * tA);
        }
        else
        {
            const float u = -cA;
            // A negative curve slows the decay: at -1 the elapsed time counts for 1 / 1.6 of its
            // length.
            step.baseArgument = 1.0f + Y / (t / (1.0f + 0.6f * u) + 2.766f);
        }
    }
    else
    {
        // The lower bound keeps 129.7 / o finite at the onset, where t is 0. The cut is then about
        // 37.4 dB, which an attack of -0.5 limits to 24.3 * 0.5 = 12.15 dB.
        const float o = std::max(attackTimeTerms.cutTimeScale * t, 0.01f);
        const float cut = 22.07f * std::exp(-std::pow(o / 17.75f, 2.107f)) + 1.62f * std::log(1.0f + 129.7f / o);
        const float Q = -std::min(cut, -kMaxAttackCutDb * a);
        step.form = AttackForm::finished;
        step.attackDb = step.gateWeight * Q;
    }
}

/** The boost from the block's conversions: baseLog = ln(baseArgument), shapeExp =
    exp(shapeArgument), in the order the curve takes them. */
inline float DrumShaperEngine::boostDb(float t, const Smoothed& v, float gateWeight, float baseLog,
                                       float shapeExp) noexcept
{
    const float a = v.attack;
    const float tA = v.attackTimeMs;
    const float cA = v.attackCurve;
    float boost;
    if (cA >= 0.0f)
    {
        const float base = 6.6f * baseLog;
        // With no curve the shape (finite, at most 1) is weighted by 0: the boost is the base.
        if (cA == 0.0f)
        {
            boost = base;
        }
        else
        {
            // Half an attack time past tA the exponential is exp(-1), giving a shape of 0.32 +
            // 0.68 * 0.368 = 0.57; in the long run it settles at 0.32.
            const float shape = t < tA ? 1.0f : 0.32f + 0.68f * shapeExp;
            boost = base * (1.0f - (1.0f - shape) * cA);
        }
    }
    else
    {
        const float u = -cA;
        // Here the boost swells in over the first 40 % of the attack time; at a curve of -1 it
        // starts from nothing.
        const float p = std::clamp(t / (0.4f * tA), 0.0f, 1.0f);
        const float base = 6.6f * baseLog;
        boost = base * (1.0f - (1.0f - smoothstep(p)) * u);
    }
    // The attack amount is a ceiling, not a factor. With an 8 ms attack time and no curve the base
    // starts near 16.9 dB; at 0.5 it is held at 12 dB until it falls below that after about 3.6
    // ms.
    const float Q = std::min(boost, kMaxAttackBoostDb * a);
    return gateWeight * Q;
}

/** The target gain of a prepared sample; a boost takes its conversions from the block. */
inline float DrumShaperEngine::curveGainDb(const CurveStep& step, const Smoothed& v, float baseLog,
                                           float shapeExp) noexcept
{
    if (! step.active)
        return 0.0f;
    const AttackStep& attack = step.attack;
    const float attackDb =
        attack.form == AttackForm::boost ? boostDb(step.t, v, attack.gateWeight, baseLog, shapeExp) : attack.attackDb;
    return attackDb + step.sustainDb;
}

float DrumShaperEngine::sustainTimeWeight(float sustainTimeMs) noexcept
{
    const float x = std::log(std::clamp(sustainTimeMs, kSustainTimesMs.front(), kSustainTimesMs.back()));
    size_t i = 0;
    // The loop stops at the last segment at the latest, so i + 1 stays inside the tables. A time
    // of 141.4 ms lies halfway between 100 and 200 ms in the logarithm and gets 0.99.
    while (i + 2 < kSustainPoints && x > kSustainLogTimes[i + 1])
        ++i;
    const float fraction = (x - kSustainLogTimes[i]) / (kSustainLogTimes[i + 1] - kSustainLogTimes[i]);
    return kSustainWeights[i] + (kSustainWeights[i + 1] - kSustainWeights[i]) * std::clamp(fraction, 0.0f, 1.0f);
}

inline float DrumShaperEngine::sustainGainDb(float k, float h, const Smoothed& v) noexcept
{
    const float s = v.sustain;
    const float cS = v.sustainCurve;

    // How far the held level has fallen from the hit's peak. It is 0 at the peak, so sustain acts
    // only as the hit dies away.
    float drop = std::max(kNepersToDb * std::log((onsetPeak + kLevelEpsilon) / (h + kLevelEpsilon)), 0.0f);
    // The curve bends the drop around a fixed point of 12 dB: at +1 a drop of 6 dB counts as 3 dB,
    // at -1 as about 8.5 dB.
    if (cS != 0.0f)
        drop = 12.0f * std::pow(drop / 12.0f, std::exp2(cS));
    // Cuts act more strongly per knob step than boosts but stop growing at about s = -0.75.
    const float amount = s > 0.0f ? 0.92f * s : std::max(1.38f * s, -1.04f);
    if (! exactlyEqual(v.sustainTimeMs, cachedSustainTimeMs))
    {
        cachedSustainTimeMs = v.sustainTimeMs;
        cachedSustainWeight = sustainTimeWeight(v.sustainTimeMs);
    }
    const float weight = cachedSustainWeight;
    // Fade the sustain out while the onset is still strong.
    const float q = std::clamp((k - 2.0f) * 0.25f, 0.0f, 1.0f);
    // The tanh keeps the gain within 30 dB either way: full sustain at weight 1 and a 20 dB drop
    // asks for 18.4 dB and gets about 16.4 dB before the fade.
    float sustainDb = kSustainBoundDb * std::tanh(weight * amount * drop / kSustainBoundDb) * (1.0f - smoothstep(q));
    if (sustainDb > 0.0f)
    {
        // Boosts fade in between -86 dB and -70 dB so the noise floor is not raised.
        const float r = std::clamp((kNepersToDb * std::log(h + kLevelEpsilon) + 86.0f) * 0.0625f, 0.0f, 1.0f);
        sustainDb *= smoothstep(r);
    }
    return sustainDb;
}

// Time since the onset as heard after the lookahead, in double so long tails stay exact.
inline float DrumShaperEngine::heardTimeMs() const noexcept
{
    const double heardSamples = static_cast<double>(samplesSinceOnset - lookahead.getDelay());
    // The detector hears the hit before the delayed audio does, so the count is negative at first;
    // the clamp holds the curve at its start until the hit comes out.
    return std::max(static_cast<float>(heardSamples * 1000.0 / static_cast<double>(sampleRate)), 0.0f);
}

inline void DrumShaperEngine::prepareCurve(float k, float h, const Smoothed& v, CurveStep& step) noexcept
{
    step.active = active;
    if (! active)
        return;

    // The trigger often fires before the hit has reached its top, so the peak keeps rising with
    // it. This must precede the gate and the drop, which both measure from it.
    onsetPeak = std::max(onsetPeak, h);
    if (v.attack != 0.0f)
    {
        step.t = heardTimeMs();
        prepareAttack(step.t, v, step.attack);
    }
    step.sustainDb = v.sustain != 0.0f ? sustainGainDb(k, h, v) : 0.0f;

    // Counted after use, so the onset sample itself is at time 0.
    ++samplesSinceOnset;
}

inline void DrumShaperEngine::glideGain(float g, float k) noexcept
{
    // Falling gain catches up faster while the onset is still strong.
    const float coefficient = (k > kFastGlideOnsetDb && std::fabs(gainDb) > std::fabs(g)) ? gainGlideFast : gainGlide;
    // The coefficient is the share of the old distance kept per sample. The fast choice compares
    // magnitudes, so it also serves a cut that returns toward 0 dB.
    gainDb = g + (gainDb - g) * coefficient;
    // Landing on exactly 0 lets processBlock recognise idle samples and skip the gain stage.
    if (g == 0.0f && std::fabs(gainDb) < kGainSnapDb)
        gainDb = 0.0f;
    reportedGainDb = gainDb;
}

inline void DrumShaperEngine::applyGain(float& l, float& r, const Smoothed& v, float G) noexcept
{
    // Scales just the selected part by adding G - 1 times it. In mid mode l = 1, r = 0 and G = 2
    // give 1.5 and 0.5: the mid doubles from 0.5 to 1 and the side stays 0.5.
    const float mid = (l + r) * 0.5f;
    const float side = (l - r) * 0.5f;
    const float newL = l + (v.stereoWeight * l + v.midWeight * mid + v.sideWeight * side) * (G - 1.0f);
    const float newR = r + (v.stereoWeight * r + v.midWeight * mid - v.sideWeight * side) * (G - 1.0f);
    l = newL;
    r = newR;
}

inline void DrumShaperEngine::applyGuard(float& l, float& r, float sampleGainDb) noexcept
{
    if (guardMode == DrumShaperGuard::clip)
    {
        l = tanhSoftClip(l, kClipKnee, kClipRange);
        r = tanhSoftClip(r, kClipKnee, kClipRange);
    }
    else if (guardMode == DrumShaperGuard::limit)
    {
        // One reduction for both channels keeps the stereo image. It rises at once, so a peak of 2
        // gets 6.02 dB and comes out at 1 on the same sample, then releases gradually.
        const float peak = std::max(std::fabs(l), std::fabs(r));
        const float over = peak > 1.0f ? kNepersToDb * std::log(peak) : 0.0f;
        if (over > limiterDb)
            limiterDb = over;
        else
            limiterDb = over + (limiterDb - over) * limiterRelease;
        if (limiterDb > 1e-6f)
        {
            const float reduction = dbToGainExp(-limiterDb);
            l *= reduction;
            r *= reduction;
        }
        else
        {
            limiterDb = 0.0f;
        }
        // Uses the gain stored for this sample, because gainDb has already advanced to the end of
        // the block by now.
        reportedGainDb = sampleGainDb - limiterDb;
    }
}

inline bool DrumShaperEngine::smoothersSettled() const noexcept
{
    // Compares exactly, since a settled block reads its values once: a smoother that is merely
    // close would be treated as constant while still moving.
    for (const auto* smoother :
         { &attackSmoother, &sustainSmoother, &attackTimeSmoother, &sustainTimeSmoother, &attackCurveSmoother,
           &sustainCurveSmoother, &widthSmoother, &stereoWeight, &midWeight, &sideWeight })
        if (! exactlyEqual(smoother->current, smoother->target))
            return false;
    return true;
}

// In passes over short blocks: the detector, onset and gain curve, which depend on the previous
// sample; the dB-to-gain conversions, independent of each other; and the output stages. Every
// sample meets the same operations in the same order as one sample at a time.
void DrumShaperEngine::process(float* left, float* right, int numSamples) noexcept
{
    // Accepts any length; the cut into blocks keeps n within the fixed arrays of processBlock.
    for (int start = 0; start < numSamples; start += kBlockSamples)
        processBlock(left + start, right + start, std::min(kBlockSamples, numSamples - start));
}

void DrumShaperEngine::processBlock(float* left, float* right, int n) noexcept
{
    // Settled smoothers stay settled for the whole block: their values are read once.
    const bool settled = smoothersSettled();
    std::array<Smoothed, kBlockSamples> values;
    if (settled)
        values[0] = advanceSmoothers();
    const auto valuesAt = [&](int i) -> const Smoothed& { return values[settled ? 0 : size_t(i)]; };

    // Only a boost waits for the block's conversions; without one each sample's gain is final
    // at once and the curve's inputs need not be kept.
    const bool boostsWait = ! settled || values[0].attack > 0.0f;
    std::array<CurveStep, kBlockSamples> steps;
    std::array<float, kBlockSamples> strengths;
    std::array<float, kBlockSamples> sampleGainDb;
    for (int i = 0; i < n; ++i)
    {
        if (! settled)
            values[size_t(i)] = advanceSmoothers();
        const Smoothed& v = valuesAt(i);
        const float x = detectorLevel(left[i], right[i], v);
        updateHitLevel(x);
        // Read after updateHitLevel, so it includes the current sample even when that sample has
        // just closed a window.
        const float h = std::max(windowMax, previousWindowMax);
        updateEnvelopes(x);
        const float k = onsetStrengthDb(v.sustain != 0.0f);
        // The clock stops at its limit and so cannot overflow in a long pause. It ticks before
        // updateOnset, which sets it to 0 on a trigger.
        if (samplesSinceTrigger < kTriggerClockLimit)
            ++samplesSinceTrigger;
        updateOnset(k, h);
        // Starts from the idle step because prepareCurve leaves fields unset when there is no hit
        // or no attack.
        CurveStep step = kIdleCurveStep;
        prepareCurve(k, h, v, step);
        if (boostsWait)
        {
            steps[size_t(i)] = step;
            strengths[size_t(i)] = k;
        }
        else
        {
            glideGain(curveGainDb(step, v, 0.0f, 0.0f), k);
            sampleGainDb[size_t(i)] = gainDb;
        }
    }

    if (boostsWait)
    {
        // The boosts' logarithms and exponentials for the whole block at once.
        std::array<float, kBlockSamples> baseLogs, shapeExps;
        bool anyBoost = false;
        bool anyShape = false;
        for (int i = 0; i < n; ++i)
        {
            const AttackStep& attack = steps[size_t(i)].attack;
            anyBoost |= attack.form == AttackForm::boost;
            anyShape |= attack.shaped;
            // Steps without a boost go through the conversion as well; curveGainDb ignores their
            // results.
            baseLogs[size_t(i)] = attack.baseArgument;
            shapeExps[size_t(i)] = attack.shapeArgument;
        }
        if (anyBoost)
            exact_math::logFloats(baseLogs.data(), baseLogs.data(), n);
        if (anyShape)
            exact_math::expFloats(shapeExps.data(), shapeExps.data(), n);
        for (int i = 0; i < n; ++i)
        {
            // Runs in sample order, as each glide continues from the previous sample's gain.
            glideGain(curveGainDb(steps[size_t(i)], valuesAt(i), baseLogs[size_t(i)], shapeExps[size_t(i)]),
                      strengths[size_t(i)]);
            sampleGainDb[size_t(i)] = gainDb;
        }
    }

    // A sample at 0 dB keeps its value; a block without any gain change skips the gain stage.
    bool anyGainChange = false;
    for (int i = 0; i < n; ++i)
        anyGainChange |= sampleGainDb[size_t(i)] != 0.0f;
    std::array<float, kBlockSamples> gain;
    if (anyGainChange)
    {
        for (int i = 0; i < n; ++i)
            gain[size_t(i)] = dbToGainExponent(sampleGainDb[size_t(i)]);
        exact_math::expFloats(gain.data(), gain.data(), n);
    }

    // The delay overwrites the buffers in place, so it has to wait until the detector pass has
    // read the whole block.
    if (lookahead.getDelay() != 0)
        for (int i = 0; i < n; ++i)
            lookahead.process(left[i], right[i]);

    // With settled weights the gain stage is the same few operations on every sample, in a loop
    // the compiler turns into vector code; a sample at 0 dB keeps its value.
    if (settled && anyGainChange)
    {
        const Smoothed& v = values[0];
        for (int i = 0; i < n; ++i)
        {
            float l = left[i];
            float r = right[i];
            applyGain(l, r, v, gain[size_t(i)]);
            const bool applies = sampleGainDb[size_t(i)] != 0.0f;
            left[i] = applies ? l : left[i];
            right[i] = applies ? r : right[i];
        }
    }

    for (int i = 0; i < n; ++i)
    {
        float l = left[i];
        float r = right[i];
        const Smoothed& v = valuesAt(i);

        // While controls glide the weights differ per sample, so the gain is applied here; a
        // settled block already had it in the loop above.
        if (! settled && sampleGainDb[size_t(i)] != 0.0f)
            applyGain(l, r, v, gain[size_t(i)]);
        // Width comes before the guard because widening can raise the peaks the guard has to
        // catch. The final soft clip bounds the output whichever guard mode is set.
        applyWidth(l, r, v.width);
        applyGuard(l, r, sampleGainDb[size_t(i)]);
        l = tanhSoftClip(l, kSafetyKnee, kSafetyRange);
        r = tanhSoftClip(r, kSafetyKnee, kSafetyRange);

        left[i] = l;
        right[i] = r;
    }
}
} // namespace brm
