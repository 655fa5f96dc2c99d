#pragma once

#include "dsp/Primitives.h"
#include "engines/EngineId.h"
#include "engines/ParamTable.h"
#include "engines/RepeatCache.h"

#include <array>
#include <cstdint>

namespace brm
{
// Drum Shaper: detects each hit's onset and draws a gain curve over the time since it, an
// attack curve for the first milliseconds and a sustain curve from how far the level has fallen
// since the hit's peak. The gain acts on both channels, the mid or the side signal.
enum class DrumShaperGuard : int
{
    off,
    clip,
    limit,
};

enum class DrumShaperStereo : int
{
    stereo,
    mid,
    side,
};

/** The onset strength k = 8.685889 ln(ratio) dB of the envelope ratio, without the logarithm where
    its exact value cannot matter. Every use of k compares it with 4, 5 or 10 dB, or clamps it to
    the sustain fade's 2..6 dB; a ratio surely inside one zone between those edges gets a stand-in
    from that zone, which decides and fades exactly as k would. "Surely" is 0.01 dB clear of an
    edge, far beyond the rounding of the float logarithm. */
struct DrumShaperOnsetStrength
{
    static float strengthDb(float ratio, bool fadeReadsStrength) noexcept;
    static float exactStrengthDb(float ratio) noexcept;
};

struct DrumShaperParams
{
    float attack = 0.0f; // -1..1
    float attackTimeMs = 8.0f;
    float attackCurve = 0.0f; // -1..1
    float sustain = 0.0f;     // -1..1
    float sustainTimeMs = 200.0f;
    float sustainCurve = 0.0f; // -1..1
    float sensitivity = 0.6f;  // 0..1
    DrumShaperGuard guardMode = DrumShaperGuard::off;
    DrumShaperStereo stereoMode = DrumShaperStereo::stereo;
    float width = 1.0f;
};

class DrumShaperEngine
{
public:
    using Params = DrumShaperParams;
    static constexpr EngineId kEngineId = EngineId::drumShaper;
    static constexpr bool kHasOwnLookahead = true;


    DrumShaperEngine() noexcept;

    /** The record for values in kParamTable order and the global width in percent. */
    static Params makeParams(const float* values, float widthPercent) noexcept
    {
        return engine_params::recordFromValues(kParamTable, values, widthPercent);
    }

    void prepare(const Params& p, double sampleRate) noexcept;
    void setParameters(const Params& p) noexcept;
    void reset() noexcept;
    void process(float* left, float* right, int numSamples) noexcept;
    float meterValueDb() const noexcept { return reportedGainDb; }

    LookaheadDelay lookahead;

    // clang-format off
    static constexpr const char* kGuardChoices[] { "Off", "Clip", "Limit" };
    static constexpr const char* kMsModeChoices[] { "Stereo", "Mid", "Side" };
    /** The engine's host parameters in creation order, each bound to its record field. */
    static constexpr std::array<ParamRow<Params>, 9> kParamTable = [] {
        using namespace engine_params;
        return std::array<ParamRow<Params>, 9> { {
            bind<&DrumShaperParams::attack, &engine_params::percent>(lin("dsAttack", "Drum Shaper Attack", -100, 100, 0, "%", TextStyle::signedInteger, "ATTACK")),
            bind<&DrumShaperParams::attackTimeMs, &engine_params::unchanged>(log("dsAttackTime", "Drum Shaper Attack Time", 0.5f, 100, 8, "ms", TextStyle::time, "ATTACK TIME")),
            bind<&DrumShaperParams::attackCurve, &engine_params::percent>(lin("dsAttackCurve", "Drum Shaper Attack Curve", -100, 100, 0, "%", TextStyle::signedInteger, "ATTACK CURVE")),
            bind<&DrumShaperParams::sustain, &engine_params::percent>(lin("dsSustain", "Drum Shaper Sustain", -100, 100, 0, "%", TextStyle::signedInteger, "SUSTAIN")),
            bind<&DrumShaperParams::sustainTimeMs, &engine_params::unchanged>(log("dsSustainTime", "Drum Shaper Sustain Time", 30, 1333, 200, "ms", TextStyle::time, "SUSTAIN TIME")),
            bind<&DrumShaperParams::sustainCurve, &engine_params::percent>(lin("dsSustainCurve", "Drum Shaper Sustain Curve", -100, 100, 0, "%", TextStyle::signedInteger, "SUSTAIN CURVE")),
            bind<&DrumShaperParams::sensitivity, &engine_params::percent>(lin("dsSensitivity", "Drum Shaper Sensitivity", 0, 100, 60, "%", TextStyle::integer, "SENSITIVITY")),
            bind<&DrumShaperParams::guardMode, &engine_params::choice<DrumShaperGuard>>(choice("dsGuard", "Drum Shaper Guard", kGuardChoices, 0, "GUARD")),
            bind<&DrumShaperParams::stereoMode, &engine_params::choice<DrumShaperStereo>>(choice("dsMsMode", "Drum Shaper Stereo Mode", kMsModeChoices, 0, "STEREO")),
        } };
    }();
    // clang-format on
    static_assert(engine_params::idsAreUnique(kParamTable));

private:
    struct Smoothed
    {
        float attack, sustain, attackTimeMs, sustainTimeMs, attackCurve, sustainCurve, width;
        float stereoWeight, midWeight, sideWeight;
    };

    Smoothed advanceSmoothers() noexcept;
    bool smoothersSettled() const noexcept;
    float heardTimeMs() const noexcept;
    float detectorLevel(float l, float r, const Smoothed& v) const noexcept;
    void updateHitLevel(float x) noexcept;
    void updateEnvelopes(float x) noexcept;
    float onsetStrengthDb(bool fadeReadsStrength) const noexcept;
    void updateOnset(float k, float h) noexcept;
    enum class AttackForm : std::uint8_t
    {
        none,     // no attack shaping
        finished, // worked out whole: attackDb
        boost,    // waits for ln(baseArgument) and exp(shapeArgument)
    };
    struct AttackStep
    {
        AttackForm form;
        bool shaped; // the shape's exponential is read
        float gateWeight;
        float attackDb;
        float baseArgument;
        float shapeArgument;
    };
    /** One sample's curve up to the conversions that the block does at once. Plain, so that a
        block's array of them is not filled in before every sample writes its own. */
    struct CurveStep
    {
        bool active;
        float t;
        float sustainDb;
        AttackStep attack;
    };
    // Unused arguments convert harmlessly: ln 1 and exp 0.
    static constexpr CurveStep kIdleCurveStep { false, 0.0f, 0.0f, { AttackForm::none, false, 0.0f, 0.0f, 1.0f, 0.0f } };
    void prepareCurve(float k, float h, const Smoothed& v, CurveStep& step) noexcept;
    void updateAttackTimeTerms(float attackTimeMs) noexcept;
    float onsetGateWeight() noexcept;
    void prepareAttack(float t, const Smoothed& v, AttackStep& step) noexcept;
    static float boostDb(float t, const Smoothed& v, float gateWeight, float baseLog, float shapeExp) noexcept;
    static float curveGainDb(const CurveStep& step, const Smoothed& v, float baseLog, float shapeExp) noexcept;
    float sustainGainDb(float k, float h, const Smoothed& v) noexcept;
    void glideGain(float g, float k) noexcept;
    static void applyGain(float& l, float& r, const Smoothed& v, float gain) noexcept;
    void applyGuard(float& l, float& r, float sampleGainDb) noexcept;
    void processBlock(float* left, float* right, int numSamples) noexcept;

    static constexpr int kBlockSamples = 32;

    static float sustainTimeWeight(float sustainTimeMs) noexcept;

    Params params {};
    float sampleRate = 48000.0f;

    float peakEnv = 0.0f;
    float smoothEnv = 0.0f;
    float peakDecay = 0.0f;
    float envSmooth = 0.0f;

    FloatParamSmoother attackSmoother, sustainSmoother, attackTimeSmoother, sustainTimeSmoother;
    FloatParamSmoother attackCurveSmoother, sustainCurveSmoother, widthSmoother;
    FloatParamSmoother stereoWeight, midWeight, sideWeight;

    static constexpr float kOnsetThresholdDb = 10.0f;
    static constexpr float kMinOnsetLevel = 1e-4f; // -80 dB
    float levelFloorDb = 2.0f - 80.0f * 0.6f;
    DrumShaperGuard guardMode = DrumShaperGuard::off;

    float limiterRelease = 0.0f;
    float gainGlide = 0.0f;
    float gainGlideFast = 0.0f;

    float limiterDb = 0.0f;
    float gainDb = 0.0f;
    float reportedGainDb = 0.0f;

    // Onset state. The onset clock is 64-bit: a tail may run for hours without a new hit.
    static constexpr int kTriggerClockLimit = 1 << 30;
    bool active = false;
    bool armed = true;
    std::int64_t samplesSinceOnset = 0;
    int samplesSinceTrigger = kTriggerClockLimit;
    int rearmSamples = 0;
    float windowMax = 0.0f;
    float previousWindowMax = 0.0f;
    float onsetPeak = 0.0f;
    int windowLength = 1;
    int windowCounter = 0;

    // Terms of the curves that depend only on a smoothed time, kept until that time moves.
    struct AttackTimeTerms
    {
        float attackTimeMs = -1.0f;
        float boostScale = 0.0f;   // tA^0.725 * 7.265
        float cutTimeScale = 0.0f; // (8 / tA)^0.725
    };
    AttackTimeTerms attackTimeTerms;
    float cachedSustainTimeMs = -1.0f;
    float cachedSustainWeight = 0.0f;
    engine_math::RepeatCache onsetGateCache; // forgotten when the sensitivity moves the level floor
};
} // namespace brm
