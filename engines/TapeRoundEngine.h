#pragma once

#include "dsp/Primitives.h"
#include "engines/EngineId.h"
#include "engines/ParamTable.h"

#include <array>

namespace brm
{
enum class TapeSpeed : int
{
    ips7_5,
    ips15,
    ips30,
};

struct TapeRoundParams
{
    float drive = 0.0f;
    float round = 0.0f;
    TapeSpeed speed = TapeSpeed::ips15;
    float bump = 0.0f;
    float tone = 0.5f;
    float width = 1.0f;
};

/** Tape-style rounding: onsets turned down and softened, a saturator that darkens as it is
    driven, a head bump per tape speed and a tilt around 1200 Hz. */
class TapeRoundEngine
{
public:
    using Params = TapeRoundParams;
    static constexpr EngineId kEngineId = EngineId::tapeRound;
    static constexpr bool kHasOwnLookahead = false;

    struct SpeedFrequencies
    {
        float bumpHz;
        float softenHz;
        float darkenHz;
    };

    static constexpr std::array<SpeedFrequencies, 3> kSpeedTable { {
        { 40.0f, 3000.0f, 9000.0f },   // 7.5 ips
        { 55.0f, 4500.0f, 14000.0f },  // 15 ips
        { 100.0f, 7000.0f, 19000.0f }, // 30 ips
    } };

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

    /** The onset gain of the latest sample in dB (0 or below). */
    float meterDb = 0.0f;

    // clang-format off
    static constexpr const char* kSpeedChoices[] { "7.5 ips", "15 ips", "30 ips" };
    /** The engine's host parameters in creation order, each bound to its record field. */
    static constexpr std::array<ParamRow<Params>, 5> kParamTable = [] {
        using namespace engine_params;
        return std::array<ParamRow<Params>, 5> { {
            bind<&TapeRoundParams::drive, &engine_params::percent>(lin("tpDrive", "Tape Round Drive", 0, 100, 0, "%", TextStyle::integer, "DRIVE")),
            bind<&TapeRoundParams::round, &engine_params::percent>(lin("tpRound", "Tape Round Round", 0, 100, 0, "%", TextStyle::integer, "ROUND")),
            bind<&TapeRoundParams::speed, &engine_params::choice<TapeSpeed>>(choice("tpSpeed", "Tape Round Tape Speed", kSpeedChoices, 1, "SPEED")),
            bind<&TapeRoundParams::bump, &engine_params::percent>(lin("tpBump", "Tape Round Head Bump", 0, 100, 0, "%", TextStyle::integer, "HEAD BUMP")),
            bind<&TapeRoundParams::tone, &engine_params::percent>(lin("tpTone", "Tape Round Tone", 0, 100, 50, "%", TextStyle::integer, "TONE")),
        } };
    }();
    // clang-format on
    static_assert(engine_params::idsAreUnique(kParamTable));

private:
    /** Constant 0 dB peak band-pass in transposed direct form II (b1 = 0, b2 = -b0). */
    struct BandPass
    {
        float b0 = 0.0f, a1 = 0.0f, a2 = 0.0f;
        float s1 = 0.0f, s2 = 0.0f;

        void design(double frequencyHz, double q, double sampleRate) noexcept;
        float process(float x) noexcept;
        void clear() noexcept { s1 = s2 = 0.0f; }
    };

    struct TapeChannel
    {
        float sat = 0.0f;
        float softenCoeff = 0.0f;
        float soften = 0.0f;
        float darkenCoeff = 0.0f;
        float darken = 0.0f;
        float tiltCoeff = 0.0f;
        float tilt = 0.0f;
        BandPass headBump;
        BandPass secondBand;

        void clearStates() noexcept;
    };

    /** The per-sample gains every channel shares. */
    struct SampleFactors
    {
        float drive;
        float base;
        float feedback;
        float makeup;
        float mix;
        float roundGain;
        float bumpGain1;
        float bumpGain2;
        float tilt;
        float highGain;
        float lowGain;
    };

    enum Control
    {
        kDrive = 0,
        kRound,
        kBump,
        kTone,
        kWidth,
        kBumpHz,
        kSoftenHz,
        kDarkenHz,
        kNumControls
    };

    void updateFilters() noexcept;
    void detectOnset(float inL, float inR) noexcept;
    void updateSampleFactors() noexcept;
    float processChannel(TapeChannel& channel, float x, const SampleFactors& f) const noexcept;

    Params params {};
    float sampleRate = 48000.0f;

    float fastPeak = 0.0f;
    float slowPeak = 0.0f;
    float fastPeakCoeff = 0.0f;
    float slowPeakCoeff = 0.0f;

    std::array<TapeChannel, 2> channels {};
    std::array<FloatParamSmoother, kNumControls> smoothers {};

    float roundCoeff = 0.0f;
    float satCoeff = 0.0f;

    float roundGainDb = 0.0f;
    float softenAmount = 0.0f;

    // The gain factors only change while their control glides; they are kept with the value they were made for.
    SampleFactors factors {};
    float factorsDrive = -1.0f;
    float factorsBump = -1.0f;
    float factorsTone = -1.0f;

    float lastBumpHz = -1.0f;
    float lastSoftenHz = -1.0f;
    float lastDarkenHz = -1.0f;
    int updateCounter = 0;
};
} // namespace brm
