#pragma once

#include "dsp/Primitives.h"
#include "dsp/SpectralSplitter.h"
#include "engines/EngineId.h"
#include "engines/ParamTable.h"

#include <array>

namespace brm
{
// Spectral: transient and sustain shaping in ten bands. Each band has its own detector beside a
// broadband one; selectivity blends between the two, a focus range weights the bands, and each
// band's gain is applied as band * (gain - 1) added to the dry input, so 0 dB everywhere is the
// input itself.
/** The ten band detectors and the broadband one as lanes of one record: band j in lane j, the
    broadband in lane 10, lane 11 idle. One step runs every lane through TransientDetector's
    operations in its order, four lanes to a vector, with the results of eleven separate
    TransientDetector steps bit for bit. */
class SpectralDetectorLanes
{
public:
    static constexpr int kLanes = 12;
    static constexpr int kBroadbandLane = 10;
    using Floats = std::array<float, kLanes>;

    void setCoefficients(int lane, const TransientCoefficients& tc) noexcept;
    void reset() noexcept;
    /** levelDb, transientDb, sustainDb and bodyDb hold one value per lane. */
    void process(const float* levelDb, float* transientDb, float* sustainDb, float* bodyDb) noexcept;

private:
    alignas(16) Floats fastDb {}, slowDb {}, bodyDb {}, holdDb {}, prevTransientDb {};
    alignas(16) std::array<int, kLanes> holdCounter {};
    alignas(16) Floats attack {}, slowRise {}, fastRelease {}, bodyRelease {}, holdRelease {}, rearmDb {};
    alignas(16) std::array<int, kLanes> holdSamples {};
};

struct SpectralParams
{
    float amount = 0.0f;  // -1..1, transient gain
    float sustain = 0.0f; // -1..1, sustain gain
    float focusLowHz = 20.0f;
    float focusHighHz = 20000.0f;
    float selectivity = 0.5f; // 0 broadband .. 1 own band
    TransientSpeed speed = TransientSpeed::medium;
    float width = 1.0f;
};

class SpectralEngine
{
public:
    using Params = SpectralParams;
    static constexpr EngineId kEngineId = EngineId::spectral;
    static constexpr bool kHasOwnLookahead = false;

    static constexpr int kBands = SpectralSplitter::kBands;
    static constexpr std::array<float, kBands + 1> kBandEdgesHz { 30.0f,   60.0f,   120.0f,  240.0f,   480.0f,  960.0f,
                                                                  1900.0f, 3800.0f, 7500.0f, 13000.0f, 26000.0f };

    SpectralEngine() noexcept;

    /** The record for values in kParamTable order and the global width in percent. */
    static Params makeParams(const float* values, float widthPercent) noexcept
    {
        return engine_params::recordFromValues(kParamTable, values, widthPercent);
    }

    void prepare(const Params& p, double sampleRate) noexcept;
    void setParameters(const Params& p) noexcept;
    void reset() noexcept;
    void process(float* left, float* right, int numSamples) noexcept;
    float meterValueDb() const noexcept { return meterDb; }

    float bandWeightOf(int band) const noexcept { return bandWeight[static_cast<size_t>(band)]; }
    float bandGainDbOf(int band) const noexcept { return bandGainDb[static_cast<size_t>(band)]; }
    const SpectralSplitter& splitter() const noexcept { return bandSplitter; }

    // clang-format off
    static constexpr const char* kSpeedChoices[] { "Sharp", "Medium", "Smooth" };
    /** The engine's host parameters in creation order, each bound to its record field. */
    static constexpr std::array<ParamRow<Params>, 6> kParamTable = [] {
        using namespace engine_params;
        return std::array<ParamRow<Params>, 6> { {
            bind<&SpectralParams::amount, &engine_params::percent>(lin("spAmount", "Spectral Amount", -100, 100, 0, "%", TextStyle::signedInteger, "AMOUNT")),
            bind<&SpectralParams::sustain, &engine_params::percent>(lin("spSustain", "Spectral Sustain", -100, 100, 0, "%", TextStyle::signedInteger, "SUSTAIN")),
            bind<&SpectralParams::focusLowHz, &engine_params::unchanged>(log("spFocusLow", "Spectral Focus Low", 20, 20000, 20, "Hz", TextStyle::frequency, "FOCUS LOW")),
            bind<&SpectralParams::focusHighHz, &engine_params::unchanged>(log("spFocusHigh", "Spectral Focus High", 20, 20000, 20000, "Hz", TextStyle::frequency, "FOCUS HIGH")),
            bind<&SpectralParams::selectivity, &engine_params::percent>(lin("spSelectivity", "Spectral Selectivity", 0, 100, 50, "%", TextStyle::integer, "SELECTIVITY")),
            bind<&SpectralParams::speed, &engine_params::choice<TransientSpeed>>(choice("spSpeed", "Spectral Speed", kSpeedChoices, 1, "SPEED")),
        } };
    }();
    // clang-format on
    static_assert(engine_params::idsAreUnique(kParamTable));

private:
    void computeBandLayout() noexcept;
    void computeDetectorCoefficients() noexcept;
    void updateBandWeights() noexcept;
    void updateMeter() noexcept;
    void processBlock(float* left, float* right, int numSamples) noexcept;
    static void bandPowers(const SpectralSplitter::Bands& bands, SpectralDetectorLanes::Floats& power) noexcept;
    void advanceBandGains(const SpectralDetectorLanes::Floats& transientDb,
                          const SpectralDetectorLanes::Floats& sustainDb, const SpectralDetectorLanes::Floats& bodyDb,
                          float amount, float sustain, float selectivity,
                          SpectralDetectorLanes::Floats& gainMinusOne) noexcept;

    static constexpr int kBlockSamples = 32;

    Params params {};
    double sampleRate = 48000.0;

    ParamSmoother amountSmoother, sustainSmoother, selectivitySmoother, widthSmoother;
    ParamSmoother focusLowSmoother, focusHighSmoother;

    SpectralSplitter bandSplitter;

    StereoHilbertPair hilbert;
    DenormalGuard guard;

    std::array<float, kBands> bandPosition {};
    std::array<float, kBands> bandTimeScale {};

    SpectralDetectorLanes detectors;
    // Per band, as the detectors' lanes; the lanes past the bands keep weight 0 and gain 0 dB.
    alignas(16) SpectralDetectorLanes::Floats bandGainGlide {};

    alignas(16) SpectralDetectorLanes::Floats bandWeight {};
    bool weightsValid = false;
    alignas(16) SpectralDetectorLanes::Floats bandGainDb {};
    float meterDb = 0.0f;
};
} // namespace brm
