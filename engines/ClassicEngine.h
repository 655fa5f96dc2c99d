#pragma once

#include "dsp/Primitives.h"
#include "engines/EngineParams.h"

#include <array>

// Broadband transient shaper: attack and sustain boost or cut from a stereo-linked
// analytic-signal envelope, an optional soft clipper and width, with its own lookahead.
struct ClassicParams
{
    float attack = 0.0f;    // -1..1
    float sustain = 0.0f;   // -1..1
    int speed = 1;          // 0 Sharp, 1 Medium, 2 Smooth
    float lengthMs = 150.0f;
    float clip = 0.0f;      // 0..1
    float width = 1.0f;
};

class ClassicEngine
{
public:
    using Params = ClassicParams;
    static constexpr bool kHasOwnLookahead = true;
    static constexpr std::array<const char*, 5> kParamIds { "clAttack", "clSustain", "clSpeed", "clLength", "clClip" };

    static Params makeParams(const float* values, float widthPercent) noexcept;

    ClassicEngine() noexcept;

    void prepare(const Params& p, double newSampleRate) noexcept;
    void setParameters(const Params& p) noexcept;
    void reset() noexcept;
    void process(float* left, float* right, int numSamples) noexcept;
    float meterValueDb() const noexcept { return reportedGainDb; }

    LookaheadDelay lookahead;

private:
    void updateDetectorCoefficients() noexcept;
    float sustainContributionDb(float sustain, float sustainDb, float bodyDb) const noexcept;
    void advanceGain(float totalDb) noexcept;
    static float clipSample(float y, float threshold, float room) noexcept;

    ClassicParams params {};
    double sampleRate = 48000.0;
    ParamSmoother attackSmoother, sustainSmoother, clipSmoother, widthSmoother;
    HilbertPair hilbertLeft, hilbertRight;
    TransientDetector detector;
    TransientCoefficients coefficients;
    DenormalGuard guard;
    float gainDb = 0.0f;
    float reportedGainDb = 0.0f;
};
