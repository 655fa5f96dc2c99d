/*
 * Declares a stereo processor that works on three frequency bands, together with its settings
 * record and the table that ties ten host parameters to that record. Host values enter makeParams
 * as plain floats in table order and leave as one record, which prepare and setParameters take.
 * Audio then passes through process in left and right buffers that are overwritten, while the
 * private steps exchange fixed arrays holding one frame of band values per sample. Smoothers,
 * splitter, detectors and solo counters live in the object, so their state carries from one call
 * to the next and an instance belongs to a single stereo stream.
 */
#pragma once

#include "dsp/Primitives.h"
#include "dsp/ThreeBandSplitter.h"
#include "engines/EngineId.h"
#include "engines/ParamTable.h"

#include <array>

namespace brm
{
// Three-band transient shaper: attack and sustain per band from a detector per band, with a
// band solo that crossfades. Also the first stage of the Drum Slam engine.
enum class MultibandSolo : int
{
    // The order has to match kSoloChoices and the band order: mid is band 1 and has the value 2,
    // the band + 1 form that soloCurrent holds.
    off,
    low,
    mid,
    high,
};

struct MultibandParams
{
    float lowAttack = 0.0f;
    float lowSustain = 0.0f;
    float midAttack = 0.0f;
    float midSustain = 0.0f;
    float highAttack = 0.0f;
    float highSustain = 0.0f;
    // The host ranges, 40 to 1000 Hz and 1000 to 12000 Hz, meet at 1000, so host values can make
    // the two crossovers equal but cannot swap them. The record itself does not enforce that
    // order.
    float lowCrossoverHz = 200.0f;
    float highCrossoverHz = 3000.0f;
    TransientSpeed speed = TransientSpeed::medium;
    MultibandSolo solo = MultibandSolo::off;
    // Has no row in kParamTable; it reaches the record through makeParams' separate widthPercent.
    float width = 1.0f;
};

class MultibandEngine
{
public:
    using Params = MultibandParams;
    static constexpr EngineId kEngineId = EngineId::multiband;
    static constexpr bool kHasOwnLookahead = false;

    /** The record for values in kParamTable order and the global width in percent. */
    static Params makeParams(const float* values, float widthPercent) noexcept
    {
        // The array needs one entry for each table row, ten in all: values[6] and values[7] are
        // the crossovers and values[9] is the solo. Moving a row changes what callers must pass.
        return engine_params::recordFromValues(kParamTable, values, widthPercent);
    }

    MultibandEngine() noexcept;

    void prepare(const Params& p, double newSampleRate) noexcept;
    void setParameters(const Params& p) noexcept;
    void reset() noexcept;
    void process(float* left, float* right, int numSamples) noexcept;
    float meterValueDb() const noexcept { return reportedGainDb; }

    // clang-format off
    static constexpr const char* kSpeedChoices[] { "Sharp", "Medium", "Smooth" };
    // A label's position is its choice index, so mbSolo's default of 0 is Off, the same as the
    // record's default.
    static constexpr const char* kSoloChoices[] { "Off", "Low", "Mid", "High" };
    /** The engine's host parameters in creation order, each bound to its record field. */
    static constexpr std::array<ParamRow<Params>, 10> kParamTable = [] {
        using namespace engine_params;
        // An added row needs the 10 raised here and in the declared type. The row defaults repeat
        // the record's initial values, such as 200 and 3000 Hz, so a change belongs in both
        // places.
        return std::array<ParamRow<Params>, 10> { {
            bind<&MultibandParams::lowAttack, &engine_params::percent>(lin("mbLowAttack", "Multiband Low Attack", -100, 100, 0, "%", TextStyle::signedInteger, "ATTACK")),
            bind<&MultibandParams::lowSustain, &engine_params::percent>(lin("mbLowSustain", "Multiband Low Sustain", -100, 100, 0, "%", TextStyle::signedInteger, "SUSTAIN")),
            bind<&MultibandParams::midAttack, &engine_params::percent>(lin("mbMidAttack", "Multiband Mid Attack", -100, 100, 0, "%", TextStyle::signedInteger, "ATTACK")),
            bind<&MultibandParams::midSustain, &engine_params::percent>(lin("mbMidSustain", "Multiband Mid Sustain", -100, 100, 0, "%", TextStyle::signedInteger, "SUSTAIN")),
            bind<&MultibandParams::highAttack, &engine_params::percent>(lin("mbHighAttack", "Multiband High Attack", -100, 100, 0, "%", TextStyle::signedInteger, "ATTACK")),
            bind<&MultibandParams::highSustain, &engine_params::percent>(lin("mbHighSustain", "Multiband High Sustain", -100, 100, 0, "%", TextStyle::signedInteger, "SUSTAIN")),
            bind<&MultibandParams::lowCrossoverHz, &engine_params::unchanged>(log("mbLowX", "Multiband Low X-Over", 40, 1000, 200, "Hz", TextStyle::frequency, "LOW X-OVER")),
            bind<&MultibandParams::highCrossoverHz, &engine_params::unchanged>(log("mbHighX", "Multiband High X-Over", 1000, 12000, 3000, "Hz", TextStyle::frequency, "HIGH X-OVER")),
            bind<&MultibandParams::speed, &engine_params::choice<TransientSpeed>>(choice("mbSpeed", "Multiband Speed", kSpeedChoices, 1, "SPEED")),
            bind<&MultibandParams::solo, &engine_params::choice<MultibandSolo>>(choice("mbSolo", "Multiband Solo", kSoloChoices, 0, "SOLO")),
        } };
    }();
    // clang-format on
    static_assert(engine_params::idsAreUnique(kParamTable));

private:
    static constexpr int kNumBands = 3;
    using BandGains = std::array<float, kNumBands>;
    using BandValues = std::array<float, kNumBands>;
    // Sets the length of Block and BandFrames, so the steps that take an n must get at most 32. A
    // buffer of 100 samples has to be cut into 32, 32, 32 and 4.
    static constexpr int kBlockSamples = 32;

    // An index other than 0 or 1 gives the high band, without a range check. The reference points
    // into bands and lives no longer than they do.
    static const ThreeBandSplitter::Lanes& bandOf(const ThreeBandSplitter::Bands& bands, size_t j) noexcept
    {
        return j == 0 ? bands.low : j == 1 ? bands.mid : bands.high;
    }
    void processBlock(float* left, float* right, int numSamples) noexcept;
    using Block = std::array<float, kBlockSamples>;
    static constexpr int kFrameValues = 4;
    // Four floats fill exactly 16 bytes, one SSE register, and the alignment permits aligned loads
    // and stores; the idle lane pads three bands to that size.
    struct alignas(16) BandFrame
    {
        std::array<float, kFrameValues> v {}; // low, mid, high, idle
    };
    using BandFrames = std::array<BandFrame, kBlockSamples>;
    void bandLevels(const ThreeBandSplitter::Bands* split, BandFrames& levelDb, int n) noexcept;
    void detectBands(const BandFrames& levelDb, Block& width, BandFrames& gain, int n) noexcept;
    void detectBandsSse2(const BandFrames& levelDb, Block& width, BandFrames& gain, int n) noexcept;
    void writeAllBands(float* left, float* right, const ThreeBandSplitter::Bands* split, const BandFrames& gain,
                       const Block& width, int n) noexcept;
    static bool outputEqualsInput(const float* left, const float* right, const ThreeBandSplitter::Bands* split,
                                  const BandFrames& gainDb, const Block& width, int n) noexcept;
    void splitBlock(const ThreeBandSplitter::Lanes* in, ThreeBandSplitter::Bands* out, int n) noexcept;

    void setCrossoverTargets() noexcept;
    void applySolo(MultibandSolo solo) noexcept;
    void updateDetectorCoefficients() noexcept;
    void updateSplitterCoefficients() noexcept;
    bool crossoversSettled() const noexcept;
    bool smoothersSettled() const noexcept;
    void advanceCrossovers() noexcept;
    static float bandTotalDb(float attack, float sustain, float transientDb, float sustainDb, float bodyDb) noexcept;
    void advanceBandGain(int band, float totalDb) noexcept;
    static float soloOutput(int solo, float in, const BandValues& bands, const BandGains& gains) noexcept;
    float loudestBandGainDb() const noexcept;

    MultibandParams params {};
    double sampleRate = 48000.0;
    // Attack sits at 2 * band and sustain one after it, so mid sustain is index 3.
    std::array<ParamSmoother, 2 * kNumBands> amountSmoothers; // low/mid/high attack and sustain, in record order
    ParamSmoother widthSmoother;
    // In log2 a glide covers equal ratios in equal steps: halfway from 200 to 800 Hz is 400 Hz,
    // not 500. Values need converting back to Hz before use as frequencies.
    ParamSmoother lowCrossoverSmoother, highCrossoverSmoother; // log2 Hz
    ThreeBandSplitter splitter;                                // lanes: audio left, right, quadrature aL, bL, aR, bR
    StereoHilbertPair hilbert;
    std::array<TransientDetector, kNumBands> detectors;
    std::array<TransientCoefficients, kNumBands> coefficients;
    DenormalGuard guard;
    BandGains bandGainDb {};
    float reportedGainDb = 0.0f;
    int soloCurrent = 0; // 0 for all bands, else the soloed band + 1
    int soloPrevious = 0;
    int soloFadeCounter = 0;
    // Starting at 1 rather than 0 keeps a division by the length defined.
    int soloFadeLength = 1;
    int crossoverUpdateCounter = 0;
};
} // namespace brm
