/*
 * Turns times in milliseconds and levels in dB into per-sample multipliers, and holds the state
 * upkeep that runs outside the sample loops. The array forms write exponents into the output
 * array, then exponentiate it in place. Transient settings flow from a speed row through
 * makeTransientCoefficients into TransientDetector::process.
 */
#include "dsp/Primitives.h"
#include "dsp/ExactMath.h"

namespace brm
{
float smoothingCoefficient(double ms, double sampleRate) noexcept
{
    return static_cast<float>(1.0 - std::exp(-1.0 / (std::max(ms, 1e-6) * 0.001 * sampleRate)));
}

float onePoleCoefficient(float ms, float sampleRate) noexcept
{
    // A negative time would give a positive exponent and a coefficient above 1, so the state would
    // grow.
    if (ms <= 0.0f)
        return 0.0f;
    return std::exp(onePoleExponent(ms, sampleRate));
}

void onePoleCoefficients(const float* ms, float sampleRate, float* coefficient, int n) noexcept
{
    // ms must not overlap coefficient, because the last loop reads the original times again to
    // zero the entries at or below 0.
    for (int i = 0; i < n; ++i)
        coefficient[i] = onePoleExponent(ms[i], sampleRate);
    exact_math::expFloats(coefficient, coefficient, n);
    for (int i = 0; i < n; ++i)
        coefficient[i] = onePoleFromExp(ms[i], coefficient[i]);
}

void dbToGainsExp(const float* db, float* gain, int n) noexcept
{
    // For -20 dB the exponent is about -2.3026, which becomes a gain of 0.1.
    for (int i = 0; i < n; ++i)
        gain[i] = dbToGainExponent(db[i]);
    exact_math::expFloats(gain, gain, n);
}

void HilbertPair::flushDenormals() noexcept
{
    for (auto* chain : { &chainA, &chainB })
        for (auto& s : *chain)
            brm::flushDenormals(s.x1, s.x2, s.y1, s.y2);
    brm::flushDenormals(delayedA);
}

void StereoHilbertPair::flushDenormals() noexcept
{
    for (auto& s : sections)
        for (auto* lanes : { &s.x1, &s.x2, &s.y1, &s.y2 })
            for (float& v : *lanes)
                brm::flushDenormals(v);
    for (float& v : delayedA)
        brm::flushDenormals(v);
}

const TransientTimes& TransientTimes::forSpeed(TransientSpeed speed) noexcept
{
    static constexpr TransientTimes kRows[] = {
        { 0.25f, 8.0f, 40.0f, 8.0f, 0.05f }, // Sharp
        { 0.8f, 15.0f, 60.0f, 15.0f, 0.3f }, // Medium
        { 2.5f, 28.0f, 90.0f, 25.0f, 1.2f }, // Smooth
    };
    // Out-of-range values take the nearest end row, so the index stays inside the table.
    return kRows[std::clamp(static_cast<int>(speed), 0, 2)];
}

TransientCoefficients makeTransientCoefficients(const TransientTimes& times, double timeScale, double lengthMs,
                                                double sampleRate) noexcept
{
    TransientCoefficients tc;
    tc.attack = smoothingCoefficient(timeScale * times.attackMs, sampleRate);
    tc.slowRise = smoothingCoefficient(timeScale * times.slowRiseMs, sampleRate);
    tc.fastRelease = smoothingCoefficient(timeScale * times.fastReleaseMs, sampleRate);
    tc.bodyRelease = smoothingCoefficient(timeScale * times.bodyReleaseMs, sampleRate);
    // Follows the length, not timeScale: 100 ms gives 35 ms, and lengths under about 28.6 ms get
    // 10 ms.
    tc.holdRelease = smoothingCoefficient(std::max(0.35 * lengthMs, 10.0), sampleRate);
    tc.holdSamples = static_cast<int>(std::lround(lengthMs * 0.001 * sampleRate));
    tc.gainGlide = smoothingCoefficient(timeScale * times.gainGlideMs, sampleRate);
    // process() fades sustain between a quarter of this and all of it, 1 to 4 dB, and divides by
    // that span, so it must not be 0.
    tc.rearmDb = 4.0f;
    return tc;
}

void TransientDetector::reset() noexcept
{
    // Equal levels make the transient and sustain differences start at 0.
    fastDb = slowDb = bodyDb = holdDb = -120.0f;
    prevTransientDb = 0.0f;
    holdCounter = 0;
}
} // namespace brm
