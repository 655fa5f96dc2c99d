#pragma once

#include "dsp/Primitives.h"
#include "engines/EngineParams.h"

#include <array>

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
    static constexpr bool kHasOwnLookahead = false;
    static constexpr std::array<const char*, 8> kParamIds { "buDrive", "buCrunch", "buBoom", "buBoomFreq", "buBoomDecay", "buTransients", "buDamp", "buCompress" };

    static Params makeParams(const float* values, float widthPercent) noexcept;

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

private:
    /** RBJ low-pass in transposed direct form II. */
    struct LowPass
    {
        float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
        float s1 = 0.0f, s2 = 0.0f;

        void design(double frequencyHz, double q, double sampleRate) noexcept;
        float process(float x) noexcept;
        void clear() noexcept { s1 = s2 = 0.0f; }
    };

    enum Control { kDrive = 0, kCrunch, kBoom, kBoomFreq, kBoomDecay, kTransients, kDamp, kCompress, kWidth, kNumControls };

    void updateResonatorAndDamp() noexcept;
    float processTransients(float inL, float inR) noexcept;
    float processBoom(float inL, float inR) noexcept;
    float compressorGainDb(float L, float R) noexcept;

    Params params {};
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

    float lastBoomFreqHz = -1.0f;
    float lastBoomDecay = -1.0f;
    float lastDampHz = -1.0f;
    int updateCounter = 0;
};
