#pragma once

#include "dsp/BiquadSection.h"
#include "dsp/Primitives.h"
#include "engines/CompressorStages.h"
#include "engines/EngineId.h"
#include "engines/ParamTable.h"

#include <array>

namespace brm
{
struct DrumBusParams
{
    float drive = 0.0f;
    float crunch = 0.0f;
    float boom = 0.0f;
    float boomFreqHz = 55.0f;
    float boomDecay = 0.5f;
    float transients = 0.0f;
    float dampHz = 20000.0f;
    float compress = 0.0f;
    float width = 1.0f;
};

/** Fixed drum-bus chain: transient shaper, drive, high-band crunch, boom generator,
    compressor with automatic make-up, damp low-pass, width and a soft output clip. */
class DrumBusEngine
{
public:
    using Params = DrumBusParams;
    static constexpr EngineId kEngineId = EngineId::drumBus;
    static constexpr bool kHasOwnLookahead = false;

    /** The record for values in kParamTable order and the global width in percent. */
    static Params makeParams(const float* values, float widthPercent) noexcept
    {
        return engine_params::recordFromValues(kParamTable, values, widthPercent);
    }

    /** Panel curves from percent to the record's amounts, linear between the points at 0, 25, 50, 75, 100. */
    static float crunchCurve(float percentValue) noexcept;
    static float transientsCurve(float percentValue) noexcept;
    static float compressCurve(float percentValue) noexcept;

    void prepare(const Params& p, double sampleRate) noexcept;
    void setParameters(const Params& p) noexcept;
    void reset() noexcept;
    void process(float* left, float* right, int numSamples) noexcept;
    float meterValueDb() const noexcept { return meterDb; }

    /** Compressor gain including make-up plus the transient gain of the latest sample, in dB. */
    float meterDb = 0.0f;

    // clang-format off
    /** The engine's host parameters in creation order, each bound to its record field. */
    static constexpr std::array<ParamRow<Params>, 8> kParamTable = [] {
        using namespace engine_params;
        return std::array<ParamRow<Params>, 8> { {
            bind<&DrumBusParams::drive, &engine_params::percent>(lin("buDrive", "Drum Bus Drive", 0, 100, 0, "%", TextStyle::integer, "DRIVE")),
            bind<&DrumBusParams::crunch, &DrumBusEngine::crunchCurve>(lin("buCrunch", "Drum Bus Crunch", 0, 100, 0, "%", TextStyle::integer, "CRUNCH")),
            bind<&DrumBusParams::boom, &engine_params::percent>(lin("buBoom", "Drum Bus Boom", 0, 100, 0, "%", TextStyle::integer, "BOOM")),
            bind<&DrumBusParams::boomFreqHz, &engine_params::unchanged>(log("buBoomFreq", "Drum Bus Boom Freq", 30, 150, 55, "Hz", TextStyle::frequency, "BOOM FREQ")),
            bind<&DrumBusParams::boomDecay, &engine_params::percent>(lin("buBoomDecay", "Drum Bus Boom Decay", 0, 100, 50, "%", TextStyle::integer, "BOOM DECAY")),
            bind<&DrumBusParams::transients, &DrumBusEngine::transientsCurve>(lin("buTransients", "Drum Bus Transients", -100, 100, 0, "%", TextStyle::signedInteger, "TRANSIENTS")),
            bind<&DrumBusParams::dampHz, &engine_params::unchanged>(log("buDamp", "Drum Bus Damp", 1000, 20000, 20000, "Hz", TextStyle::frequency, "DAMP")),
            bind<&DrumBusParams::compress, &DrumBusEngine::compressCurve>(lin("buCompress", "Drum Bus Compress", 0, 100, 0, "%", TextStyle::integer, "COMPRESS")),
        } };
    }();
    // clang-format on
    static_assert(engine_params::idsAreUnique(kParamTable));

private:
    /** RBJ low-pass with its channel's state; silent until designed. */
    struct LowPass : BiquadSection
    {
        State state;

        LowPass() noexcept : BiquadSection { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f } {}
        void design(double frequencyHz, double q, double sampleRate) noexcept;
        float process(float x) noexcept;
        void clear() noexcept { state = {}; }
    };

    enum Control
    {
        kDrive = 0,
        kCrunch,
        kBoom,
        kBoomFreq,
        kBoomDecay,
        kTransients,
        kDamp,
        kCompress,
        kWidth,
        kNumControls
    };

    bool smoothersHaveArrived() const noexcept;
    void processChunk(float* left, float* right, int numSamples) noexcept;
    void updateResonatorAndDamp() noexcept;
    float processTransients(float inL, float inR) noexcept;
    float processBoom(float inL, float inR) noexcept;
    float compressorGainDb(float L, float R) noexcept;
    void updateCompressorFactors(float compress) noexcept;

    float sampleRate = 48000.0f;

    std::array<FloatParamSmoother, kNumControls> smoothers {};

    float fastPeak = 0.0f;
    float slowPeak = 0.0f;
    float fastPeakCoeff = 0.0f;
    float slowPeakCoeff = 0.0f;
    float transientGainDb = 0.0f;
    float transientGainCoeff = 0.0f;

    float splitLowL = 0.0f;
    float splitLowR = 0.0f;
    float splitCoeff = 0.0f;
    float highEnvelope = 0.0f;
    float highEnvelopeCoeff = 0.0f;

    LowPass boomSideFilter;
    float lowFast = 0.0f;
    float lowSlow = 0.0f;
    float lowFastCoeff = 0.0f;
    float lowSlowCoeff = 0.0f;
    float sinOmega = 0.0f;
    float resA1 = 0.0f;
    float resA2 = 0.0f;
    float resY1 = 0.0f;
    float resY2 = 0.0f;

    float meanSquare = 0.0f;
    float meanSquareCoeff = 0.0f;
    float compGainDb = 0.0f;
    float compAttackCoeff = 0.0f;
    float compReleaseCoeff = 0.0f;
    engine_math::BelowKnee belowKnee;

    float dampMix = 0.0f;
    LowPass dampFilterL;
    LowPass dampFilterR;

    // Drive and crunch factors, kept with the smoothed value they were made for.
    float driveFactorsFor = -1.0f;
    float driveGain = 1.0f;
    float driveMakeup = 1.0f;
    float driveMix = 0.0f;
    float crunchFactorsFor = -1.0f;
    float crunchQ = 1.0f;
    float crunchTanhQ = 1.0f;
    float compressFactorsFor = -1.0f;
    float compThresholdDb = 0.0f;
    float compSlope = 0.0f;
    float compMakeupDb = 0.0f;

    // A peak ratio below it is surely under the 1 dB onset of the transient and boom detectors.
    float onsetRatio = 0.0f;

    float lastBoomFreqHz = -1.0f;
    float lastBoomDecay = -1.0f;
    float lastDampHz = -1.0f;
    int updateCounter = 0;
};
} // namespace brm
