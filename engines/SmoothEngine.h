/*
 * Declares a stereo processor that reshapes onsets and tails through a time-varying gain, together
 * with the recursive filter type its detector uses. Host values arrive as an array in table order;
 * makeParams turns them into a record, which prepare or setParameters then takes. Between calls
 * the members keep filter memories, two pairs of power envelopes (focused and full), dB followers
 * and the current gain, so one instance serves one stereo stream and its samples must arrive in
 * order.
 */
#pragma once

#include "dsp/Primitives.h"
#include "engines/EngineId.h"
#include "engines/ParamTable.h"

#include <array>

namespace brm
{
// Smooth: a transient shaper whose detector listens to a focus region only, while the gain acts
// on the whole signal. Attack follows the focused level's rise over its slow envelope; sustain
// follows how far it has fallen below a peak hold and a slow follower.
struct SmoothParams
{
    float attack = 0.0f;    // -1..1
    float sustain = 0.0f;   // -1..1
    float smoothing = 0.5f; // 0..1
    float focusHz = 1000.0f;
    float focusWidth = 1.0f; // 0..1
    // Has no row in kParamTable; makeParams receives it separately as the global width.
    float width = 1.0f;
};

/** Second-order Butterworth section in transposed direct form II, double precision. */
struct FocusFilter
{
    // With these defaults process returns its input unchanged: y = 1 * x + 0, and both memories
    // stay at zero.
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double z1 = 0.0, z2 = 0.0;

    void setHighPass(double frequencyHz, double sampleRate) noexcept;
    void setLowPass(double frequencyHz, double sampleRate) noexcept;

    // The order of the three updates matters: y needs the old z1, and z1 needs the old z2 before
    // the last line replaces it. With b0 = 0.5, b1 = 0.5, a1 = 0 and cleared memories, an input of
    // 2 returns 1 and leaves z1 = 1 for the next sample.
    double process(double x) noexcept
    {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

    // Clears the memories and keeps the coefficients, so the filter restarts from silence with the
    // same response.
    void reset() noexcept { z1 = z2 = 0.0; }
    void flushStates() noexcept;

private:
    void design(double frequencyHz, double sampleRate, bool highPass) noexcept;
};

class SmoothEngine
{
public:
    using Params = SmoothParams;
    static constexpr EngineId kEngineId = EngineId::smooth;
    static constexpr bool kHasOwnLookahead = true;

    SmoothEngine() noexcept;

    /** The record for values in kParamTable order and the global width in percent. */
    static Params makeParams(const float* values, float widthPercent) noexcept
    {
        // Values are matched to fields by position, so the caller's array must follow the row
        // order of kParamTable and hold one value per row.
        return engine_params::recordFromValues(kParamTable, values, widthPercent);
    }

    // Takes the sample rate, which setParameters does not, so a change of rate has to come through
    // here.
    void prepare(const Params& p, double sampleRate) noexcept;
    void setParameters(const Params& p) noexcept;
    void reset() noexcept;
    void process(float* left, float* right, int numSamples) noexcept;
    float meterValueDb() const noexcept { return reportedGainDb; }

    LookaheadDelay lookahead;

    // clang-format off
    /** The engine's host parameters in creation order, each bound to its record field. */
    static constexpr std::array<ParamRow<Params>, 5> kParamTable = [] {
        using namespace engine_params;
        // The percent rows span -100..100 or 0..100 while their fields span -1..1 or 0..1: the
        // smoothing default of 50 stands for 0.5 in the record. The row defaults agree with the
        // initial values in SmoothParams, and a change to one needs the same change in the other.
        return std::array<ParamRow<Params>, 5> { {
            bind<&SmoothParams::attack, &engine_params::percent>(lin("smAttack", "Smooth Attack", -100, 100, 0, "%", TextStyle::signedInteger, "ATTACK")),
            bind<&SmoothParams::sustain, &engine_params::percent>(lin("smSustain", "Smooth Sustain", -100, 100, 0, "%", TextStyle::signedInteger, "SUSTAIN")),
            bind<&SmoothParams::smoothing, &engine_params::percent>(lin("smSmoothing", "Smooth Smoothing", 0, 100, 50, "%", TextStyle::integer, "SMOOTHING")),
            bind<&SmoothParams::focusHz, &engine_params::unchanged>(log("smFocus", "Smooth Focus", 60, 8000, 1000, "Hz", TextStyle::frequency, "FOCUS")),
            bind<&SmoothParams::focusWidth, &engine_params::percent>(lin("smFocusWidth", "Smooth Focus Width", 0, 100, 100, "%", TextStyle::integer, "FOCUS WIDTH")),
        } };
    }();
    // clang-format on
    static_assert(engine_params::idsAreUnique(kParamTable));

private:
    bool detectorSettingsMoving() const noexcept;
    void advanceDetectorSettings() noexcept;
    void recomputeCoefficients() noexcept;
    float focusedPower(float xL, float xR) noexcept;
    void focus(float xL, float xR, float& focusedL, float& focusedR) noexcept;
    void focusBlock(const float* xL, const float* xR, float* focusedL, float* focusedR, int n) noexcept;
    void updateEnvelopes(float focusedPowerValue, float fullPowerValue) noexcept;
    float targetGainDb(float a, float u) noexcept;
    void followLevel(float n) noexcept;
    bool gainRestsAtZero() const noexcept;
    bool levelsFinite() const noexcept;
    float targetGainDbFromLevels(float a, float u, float n, float ns, float fullFastDb, float fullSlowDb) noexcept;
    void processSampleBySample(float* left, float* right, int numSamples) noexcept;
    void processSettledBlock(float* left, float* right, int numSamples) noexcept;
    void writeOutput(float& left, float& right, float gain, float width) noexcept;

    static constexpr int kBlockSamples = 32;
    void glideGain(float total, float gate) noexcept;
    void flushStates() noexcept;

    Params params {};
    double sampleRate = 48000.0;

    ParamSmoother attackSmoother, sustainSmoother, widthSmoother;
    ParamSmoother smoothingSmoother, focusSmoother, focusWidthSmoother;

    // Left and right need separate filters, because z1 and z2 hold the history of a single signal.
    FocusFilter highPassLeft, lowPassLeft, highPassRight, lowPassRight;
    StereoHilbertPair hilbert;
    DenormalGuard guard;

    // Starting the power envelopes above zero keeps their logarithm finite: 1e-24 is -240 dB as a
    // power.
    static constexpr float kPowerFloor = 1e-24f;
    float focusedFast = kPowerFloor;
    float focusedSlow = kPowerFloor;
    float fullFast = kPowerFloor;
    float fullSlow = kPowerFloor;

    float peakHoldDb = -120.0f;
    float followDb = -120.0f;
    float gainDb = 0.0f;
    float reportedGainDb = 0.0f;

    float fastCoef = 1.0f, slowCoef = 1.0f, holdDecay = 1.0f, followRise = 1.0f, followFall = 1.0f;
    float glideNormal = 1.0f;
    float lastGate = 1.0f;
    float fullFastCoef = 1.0f, fullSlowCoef = 1.0f, glideFast = 1.0f, catchUpCoef = 1.0f;

    bool focusMoving = false;
    int coefficientCounter = 0;
};
} // namespace brm
