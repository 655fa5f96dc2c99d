#pragma once

#include "dsp/Primitives.h"
#include "engines/EngineParams.h"
#include "engines/ThreeBandSplitter.h"

#include <array>

// Three-band transient shaper: attack and sustain per band from a detector per band, with a
// band solo that crossfades. Also the first stage of the Drum Slam engine.
struct MultibandParams
{
    float lowAttack = 0.0f;
    float lowSustain = 0.0f;
    float midAttack = 0.0f;
    float midSustain = 0.0f;
    float highAttack = 0.0f;
    float highSustain = 0.0f;
    float lowCrossoverHz = 200.0f;
    float highCrossoverHz = 3000.0f;
    int speed = 1;   // 0 Sharp, 1 Medium, 2 Smooth
    int solo = 0;    // 0 Off, 1 Low, 2 Mid, 3 High
    float width = 1.0f;
};

class MultibandEngine
{
public:
    using Params = MultibandParams;
    static constexpr bool kHasOwnLookahead = false;
    static constexpr std::array<const char*, 10> kParamIds { "mbLowAttack", "mbLowSustain", "mbMidAttack", "mbMidSustain", "mbHighAttack", "mbHighSustain", "mbLowX", "mbHighX", "mbSpeed", "mbSolo" };

    static Params makeParams(const float* values, float widthPercent) noexcept;

    MultibandEngine() noexcept;

    void prepare(const Params& p, double newSampleRate) noexcept;
    void setParameters(const Params& p) noexcept;
    void reset() noexcept;
    void process(float* left, float* right, int numSamples) noexcept;
    float meterValueDb() const noexcept { return reportedGainDb; }

private:
    static constexpr int kNumBands = 3;
    using BandGains = std::array<float, kNumBands>;
    using Bands = ThreeBandSplitter::Bands;

    void setCrossoverTargets() noexcept;
    void applySolo(int solo) noexcept;
    void updateDetectorCoefficients() noexcept;
    void updateSplitterCoefficients() noexcept;
    void advanceCrossovers() noexcept;
    static float bandTotalDb(float attack, float sustain, float transientDb, float sustainDb, float bodyDb) noexcept;
    void advanceBandGain(int band, float totalDb) noexcept;
    static float soloOutput(int solo, float in, const Bands& bands, const BandGains& gains) noexcept;
    float loudestBandGainDb() const noexcept;

    MultibandParams params {};
    double sampleRate = 48000.0;
    std::array<ParamSmoother, 2 * kNumBands> amountSmoothers;   // low/mid/high attack and sustain, in record order
    ParamSmoother widthSmoother;
    ParamSmoother lowCrossoverSmoother, highCrossoverSmoother;  // log2 Hz
    ThreeBandSplitter audioLeft, audioRight;
    ThreeBandSplitter quadratureLeftA, quadratureLeftB, quadratureRightA, quadratureRightB;
    HilbertPair hilbertLeft, hilbertRight;
    std::array<TransientDetector, kNumBands> detectors;
    std::array<TransientCoefficients, kNumBands> coefficients;
    DenormalGuard guard;
    BandGains bandGainDb {};
    float reportedGainDb = 0.0f;
    int soloCurrent = 0;
    int soloPrevious = 0;
    int soloFadeCounter = 0;
    int soloFadeLength = 1;
    int crossoverUpdateCounter = 0;
};
