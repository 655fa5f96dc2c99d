/*
 * Declares a stereo drum engine whose settings travel as one flat record. Host values pass through
 * makeParams into that record, prepare and setParameters take it, and process then works on the
 * two channel buffers. The band shaping is delegated to an owned MultibandEngine, whose own record
 * comes from bandShaperParams. Smoothers, shelf states, peak level and pound gain are members that
 * live between process calls, so an instance carries the history of one stereo stream.
 */
#pragma once

#include "dsp/BiquadSection.h"
#include "dsp/Primitives.h"
#include "engines/EngineId.h"
#include "engines/MultibandEngine.h"
#include "engines/ParamTable.h"

#include <array>

namespace brm
{
// A drum chain: three-band transient shaping, parallel compression (pound), tanh saturation
// (crush), low and high shelves (thump, fizz), width and a soft output clip.
struct DrumSlamParams
{
    // The ten amounts are fractions, not percentages: kParamTable converts each by dividing by
    // 100. Pound and crush run 0 to 1, the others -1 to 1, so a host value of -50 for thump is
    // stored as -0.5.
    float pound = 0.0f;
    float crush = 0.0f;
    float thump = 0.0f;
    float fizz = 0.0f;
    float lowAttack = 0.0f;
    float lowSustain = 0.0f;
    float midAttack = 0.0f;
    float midSustain = 0.0f;
    float highAttack = 0.0f;
    float highSustain = 0.0f;
    // Has no row in kParamTable because the width is global and reaches makeParams as a separate
    // argument. It must stay the last field, and a 4-byte one, to meet the engine contract.
    float width = 1.0f;
};

class DrumSlamEngine
{
public:
    using Params = DrumSlamParams;
    // The engine list checks this at compile time: the value is 15, so the class must be the
    // tuple's last entry, at index 15.
    static constexpr EngineId kEngineId = EngineId::drumSlam;
    // False keeps the class out of OwnsLookahead, so it needs no lookahead member.
    static constexpr bool kHasOwnLookahead = false;

    /** The record for values in kParamTable order and the global width in percent. */
    static Params makeParams(const float* values, float widthPercent) noexcept
    {
        // The array must hold one value per table row, ten in all. The table is declared further
        // down, which works because member function bodies are compiled with the class complete.
        return engine_params::recordFromValues(kParamTable, values, widthPercent);
    }

    /** The record the band shaper runs with: half-strength band amounts, fixed crossovers, Medium, solo Off. */
    static MultibandParams bandShaperParams(const Params& p) noexcept;

    DrumSlamEngine() noexcept;

    void prepare(const Params& p, double newSampleRate) noexcept;
    void setParameters(const Params& p) noexcept;
    void reset() noexcept;
    void process(float* left, float* right, int numSamples) noexcept;
    float meterValueDb() const noexcept { return meterDb; }

    // clang-format off
    /** The engine's host parameters in creation order, each bound to its record field. */
    static constexpr std::array<ParamRow<Params>, 10> kParamTable = [] {
        using namespace engine_params;
        // Row order is the order in which makeParams expects its values, so moving a row shifts
        // the meaning of the array for its callers. Each row names its record field by member
        // pointer. A new amount needs a field, a row and a larger array size in both places.
        return std::array<ParamRow<Params>, 10> { {
            bind<&DrumSlamParams::pound, &engine_params::percent>(lin("slPound", "Drum Slam Pound", 0, 100, 0, "%", TextStyle::integer, "POUND")),
            bind<&DrumSlamParams::crush, &engine_params::percent>(lin("slCrush", "Drum Slam Crush", 0, 100, 0, "%", TextStyle::integer, "CRUSH")),
            bind<&DrumSlamParams::thump, &engine_params::percent>(lin("slThump", "Drum Slam Thump", -100, 100, 0, "%", TextStyle::signedInteger, "THUMP")),
            bind<&DrumSlamParams::fizz, &engine_params::percent>(lin("slFizz", "Drum Slam Fizz", -100, 100, 0, "%", TextStyle::signedInteger, "FIZZ")),
            bind<&DrumSlamParams::lowAttack, &engine_params::percent>(lin("slLowAttack", "Drum Slam Low Attack", -100, 100, 0, "%", TextStyle::signedInteger, "LOW ATK")),
            bind<&DrumSlamParams::lowSustain, &engine_params::percent>(lin("slLowSustain", "Drum Slam Low Sustain", -100, 100, 0, "%", TextStyle::signedInteger, "LOW SUS")),
            bind<&DrumSlamParams::midAttack, &engine_params::percent>(lin("slMidAttack", "Drum Slam Mid Attack", -100, 100, 0, "%", TextStyle::signedInteger, "MID ATK")),
            bind<&DrumSlamParams::midSustain, &engine_params::percent>(lin("slMidSustain", "Drum Slam Mid Sustain", -100, 100, 0, "%", TextStyle::signedInteger, "MID SUS")),
            bind<&DrumSlamParams::highAttack, &engine_params::percent>(lin("slHighAttack", "Drum Slam High Attack", -100, 100, 0, "%", TextStyle::signedInteger, "HIGH ATK")),
            bind<&DrumSlamParams::highSustain, &engine_params::percent>(lin("slHighSustain", "Drum Slam High Sustain", -100, 100, 0, "%", TextStyle::signedInteger, "HIGH SUS")),
        } };
    }();
    // clang-format on
    static_assert(engine_params::idsAreUnique(kParamTable));

private:
    /** RBJ shelf coefficients with one state pair per channel. */
    struct Shelf : BiquadSection
    {
        // Both channels share the inherited coefficients, so one design call serves left and
        // right, while their filter memories stay separate.
        std::array<State, 2> states {};

        // Const because it advances just the state passed in; the caller must hand over the entry
        // that belongs to the channel.
        float process(float x, State& state) const noexcept;
        // Wipes the filter memory but leaves the coefficients, so clearing needs no new shelf
        // design.
        void clear() noexcept { states = {}; }
    };

    void processStage(float* left, float* right, int numSamples) noexcept;
    bool stageIsNeutral() const noexcept;
    void processNeutralStage(float* left, float* right, int numSamples) noexcept;
    void updateShelves() noexcept;
    void designLowShelf(float gainDb) noexcept;
    void designHighShelf(float gainDb) noexcept;
    void trackPeak(float l, float r) noexcept;
    float poundTargetDb(float peakLevel) const noexcept;
    // Not const, unlike poundTargetDb, since it may store a new amount and gain in the crushDrive
    // members.
    float crushDrive(float amount) noexcept;

    DrumSlamParams params {};
    float sampleRate = 48000.0f;
    MultibandEngine bandShaper;
    ParamSmoother poundSmoother, crushSmoother, thumpSmoother, fizzSmoother, widthSmoother;
    Shelf thumpShelf, fizzShelf;
    bool thumpActive = false;
    bool fizzActive = false;
    // Starts far outside the -1 to 1 range of the amounts, as lastFizz does, so no real setting
    // can equal it by accident.
    float lastThump = 1e9f;
    float lastFizz = 1e9f;
    float peakDecayCoeff = 0.0f;
    float poundAttackCoeff = 0.0f;
    float poundReleaseCoeff = 0.0f;
    float peak = 0.0f;
    float poundGainDb = 0.0f;
    float meterDb = 0.0f;
    int updateCounter = 0;
    float crushDriveAmount = -1.0f; // no amount yet: the first crush computes its drive
    // Belongs to crushDriveAmount: the two form a pair and must change together.
    float crushDriveGain = 1.0f;
};
} // namespace brm
