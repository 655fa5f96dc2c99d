#pragma once

// What the engine tests share besides the test signals: shaped copies of signals, per-sample
// meter traces, the settling run the hand-worked anchors read, tone measurement, a smoother for
// the reference models and the side-by-side run of an engine and its reference model with the
// sample-by-sample comparison.

#include "dsp/FloatCompare.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

namespace brm
{
namespace engine_test
{
using test_signals::Stereo;

//==============================================================================
// Signals

/** Both channels held at one value. */
inline Stereo constant(size_t n, float value)
{
    Stereo s(n);
    std::fill(s.left.begin(), s.left.end(), value);
    std::fill(s.right.begin(), s.right.end(), value);
    return s;
}

/** One drum hit, then silence up to `n` samples: what a tail decays from. */
inline Stereo hitThenSilence(size_t n, double rate)
{
    Stereo s = test_signals::drumBursts(4800, rate, 100000);
    s.left.resize(n, 0.0f);
    s.right.resize(n, 0.0f);
    return s;
}

/** A sine whose level moves in a straight line in dB, from startDb at dbPerSecond (negative
    decays): once the detectors settle, every one-pole follower of its dB level lags the level by
    a fixed amount. */
inline Stereo sineRampingInDb(size_t n, double frequency, double rate, double startDb, double dbPerSecond)
{
    Stereo s(n);
    for (size_t i = 0; i < n; ++i)
    {
        const double t = double(i) / rate;
        const double amplitude = std::pow(10.0, (startDb + dbPerSecond * t) / 20.0);
        s.left[i] = s.right[i] = static_cast<float>(amplitude * std::sin(2.0 * test_signals::kPi * frequency * t));
    }
    return s;
}

/** The signal with both channels multiplied by `gain`. */
inline Stereo scaled(Stereo s, float gain)
{
    for (size_t i = 0; i < s.size(); ++i)
    {
        s.left[i] *= gain;
        s.right[i] *= gain;
    }
    return s;
}

/** The width stage as every engine applies it, written out: the side scaled by `width` around
    the mid; at exactly 1 both channels pass untouched. */
inline void modelWidth(float& left, float& right, float width)
{
    if (exactlyEqual(width, 1.0f))
        return;
    const float side = (left - right) * 0.5f * width;
    const float mid = (left + right) * 0.5f;
    left = mid + side;
    right = mid - side;
}

/** The input delayed by `delay` samples with the width applied, as a bypassed engine gives it. */
inline Stereo delayedWithWidth(const Stereo& in, int delay, float width)
{
    Stereo out(in.size());
    for (size_t i = size_t(delay); i < in.size(); ++i)
    {
        float l = in.left[i - size_t(delay)];
        float r = in.right[i - size_t(delay)];
        modelWidth(l, r, width);
        out.left[i] = l;
        out.right[i] = r;
    }
    return out;
}

//==============================================================================
// Bits

/** True when both floats have the same bits: -0 differs from +0, a NaN equals its own bits. */
inline bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

/** The bit patterns of a signal, for comparisons that tell -0 from +0. */
inline std::vector<uint32_t> bitsOf(const std::vector<float>& x)
{
    std::vector<uint32_t> bits(x.size());
    std::memcpy(bits.data(), x.data(), x.size() * sizeof(float));
    return bits;
}

//==============================================================================
// Measurements

/** The output of a fresh engine, prepared with `params` at `rate`, over the signal in chunks. */
template <typename Engine>
Stereo renderFresh(const typename Engine::Params& params, Stereo signal, double rate)
{
    Engine engine;
    engine.prepare(params, rate);
    test_signals::runInChunks(engine, signal);
    return signal;
}

/** The level a settling measurement feeds a fresh engine: a sine at `frequency` (0 Hz: a constant)
    for `samples` samples, whose level starts at startDb and moves in a straight line at
    dbPerSecond (0: a steady level). */
struct SettlingLevel
{
    size_t samples = 48000;
    double startDb = 0.0;
    double dbPerSecond = 0.0;
    double frequency = 1000.0;
};

/** What a fresh engine shows at the end of a settling run: its meter and its whole output. */
struct SettledReading
{
    float meterDb;
    Stereo out;
};

inline Stereo settlingSignal(const SettlingLevel& level, double rate)
{
    if (level.frequency > 0.0)
        return sineRampingInDb(level.samples, level.frequency, rate, level.startDb, level.dbPerSecond);
    Stereo s(level.samples);
    for (size_t i = 0; i < s.size(); ++i)
    {
        const double db = level.startDb + level.dbPerSecond * double(i) / rate;
        s.left[i] = s.right[i] = static_cast<float>(std::pow(10.0, db / 20.0));
    }
    return s;
}

/** Prepares a fresh engine with `params` at `rate`, runs the level through it in chunks, as the
    processor does, and reads where it has settled. */
template <typename Engine>
SettledReading settleOn(const typename Engine::Params& params, double rate, const SettlingLevel& level)
{
    Engine engine;
    engine.prepare(params, rate);
    SettledReading reading { 0.0f, settlingSignal(level, rate) };
    test_signals::runInChunks(engine, reading.out);
    reading.meterDb = engine.meterValueDb();
    return reading;
}

/** The engine's output and meter in calls of `chunk` samples, taking `later` at sample
    handOverAt; the meter is read after the call that ends on each sample. */
template <typename Engine>
std::pair<Stereo, std::vector<float>> renderInCalls(Engine& engine, const typename Engine::Params& later,
                                                    size_t handOverAt, Stereo s, int chunk)
{
    std::vector<float> meterAtCallEnds(s.size());
    for (size_t start = 0; start < s.size(); start += size_t(chunk))
    {
        if (start == handOverAt)
            engine.setParameters(later);
        const int count = int(std::min(size_t(chunk), s.size() - start));
        engine.process(s.left.data() + start, s.right.data() + start, count);
        meterAtCallEnds[start + size_t(count) - 1] = engine.meterValueDb();
    }
    return { s, meterAtCallEnds };
}

/** A reference model's output and gain change (its grDb) one sample at a time, taking `later` at
    sample handOverAt. */
template <typename Model, typename Params>
std::pair<Stereo, std::vector<float>> modelOneSampleAtATime(Model& model, const Params& later, size_t handOverAt,
                                                            Stereo s)
{
    std::vector<float> meter(s.size());
    for (size_t i = 0; i < s.size(); ++i)
    {
        if (i == handOverAt)
            model.set(later);
        model.process(&s.left[i], &s.right[i], 1);
        meter[i] = model.grDb;
    }
    return { s, meter };
}

/** Asserts that a render in calls of `chunk` samples has the expected output's bits, and its meter
    after each call the expected meter's bits at the call's last sample. */
inline void expectSameBitsAtCallEnds(const std::pair<Stereo, std::vector<float>>& actual,
                                     const std::pair<Stereo, std::vector<float>>& expected, int chunk)
{
    const auto& [out, meter] = actual;
    const auto& [expectedOut, expectedMeter] = expected;
    for (size_t i = 0; i < out.size(); ++i)
    {
        ASSERT_TRUE(sameBits(out.left[i], expectedOut.left[i])) << "chunk " << chunk << ", left " << i;
        ASSERT_TRUE(sameBits(out.right[i], expectedOut.right[i])) << "chunk " << chunk << ", right " << i;
        if ((i + 1) % size_t(chunk) == 0 || i + 1 == out.size())
        {
            ASSERT_TRUE(sameBits(meter[i], expectedMeter[i])) << "chunk " << chunk << ", meter " << i;
        }
    }
}

/** A model chunk for expectMatchesModel: the model's process(l, r) on every sample, then its
    endBlock() where it has one. */
template <typename Model>
auto samplewiseChunk(Model& model)
{
    return [&model](float* l, float* r, int n) {
        for (int i = 0; i < n; ++i)
            model.process(l[i], r[i]);
        if constexpr (requires { model.endBlock(); })
            model.endBlock();
    };
}

/** Processes one sample per call and returns the meter value after each. */
template <typename Engine>
std::vector<float> meterTrace(Engine& engine, Stereo& s)
{
    std::vector<float> trace(s.size());
    for (size_t i = 0; i < s.size(); ++i)
    {
        engine.process(&s.left[i], &s.right[i], 1);
        trace[i] = engine.meterValueDb();
    }
    return trace;
}

/** Asserts that the last `count` samples of both channels lie below `floor` and none is
    subnormal. */
inline void expectTailBelowWithoutSubnormals(const Stereo& out, size_t count, float floor)
{
    ASSERT_GE(out.size(), count);
    for (size_t i = out.size() - count; i < out.size(); ++i)
        for (float x : { out.left[i], out.right[i] })
        {
            ASSERT_LT(std::fabs(x), floor) << i;
            ASSERT_NE(std::fpclassify(x), FP_SUBNORMAL) << i;
        }
}

/** Amplitude and phase of one frequency over a window of whole cycles, by correlation; the phase
    counts from sample 0 of the signal, not of the window. */
inline std::complex<double> toneAt(const std::vector<float>& x, size_t from, size_t count, double frequency,
                                   double rate)
{
    std::complex<double> sum = 0.0;
    for (size_t n = from; n < from + count; ++n)
        sum += double(x[n]) * std::polar(1.0, -2.0 * test_signals::kPi * frequency * double(n) / rate);
    return sum * (2.0 / double(count));
}

inline double toneAmplitude(const std::vector<float>& x, size_t from, size_t count, double frequency, double rate)
{
    return std::abs(toneAt(x, from, count, frequency, rate));
}

//==============================================================================
// Reference models

/** The tanh soft limit the engines protect their output with: beyond `knee` the magnitude bends
    toward knee + range. */
inline float modelSoftLimit(float y, float knee, float range)
{
    const float m = std::fabs(y);
    return m <= knee ? y : std::copysign(knee + range * std::tanh((m - knee) / range), y);
}

/** Decay-form smoother with the offset snap rule of the float engines: it lands on the target
    within (|target| + 1) * tolerance, or when a step stalls short of it. */
struct ModelOffsetSmoother
{
    float current = 0.0f, target = 0.0f, coefficient = 0.0f;
    float tolerance = 1e-6f;

    float step()
    {
        if (exactlyEqual(current, target))
            return current;
        const float next = target + (current - target) * coefficient;
        current = (exactlyEqual(next, current) || (std::fabs(target) + 1.0f) * tolerance >= std::fabs(next - target))
                      ? target
                      : next;
        return current;
    }
};

/** Tolerance relative to the expected sample, but never below `relative` in absolute terms. */
struct RelativeAboveUnity
{
    float relative;
    float operator()(float expected) const { return relative * std::max(1.0f, std::fabs(expected)); }
};

/** Tolerance relative to the expected sample plus an absolute floor. */
struct RelativePlusAbsolute
{
    float relative;
    float absolute;
    float operator()(float expected) const { return relative * std::fabs(expected) + absolute; }
};

/** Asserts that both channels agree sample by sample within tolerance(expected sample). */
template <typename Tolerance>
void compareSampleBySample(const Stereo& actual, const Stereo& expected, Tolerance tolerance)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
    {
        ASSERT_NEAR(actual.left[i], expected.left[i], tolerance(expected.left[i])) << "left, sample " << i;
        ASSERT_NEAR(actual.right[i], expected.right[i], tolerance(expected.right[i])) << "right, sample " << i;
    }
}

/** How expectMatchesModel drives and checks the pair. `handOver()` runs once, before the first
    chunk starting at or after `handOverAt`, to give both new settings; when `modelMeterDb` is
    given, the engine's meter must stay within meterTolerance(model's meter) of it after every
    chunk. */
struct ModelComparison
{
    int chunk = 32;
    size_t handOverAt = std::numeric_limits<size_t>::max();
    std::function<void()> handOver = [] {};
    std::function<float()> modelMeterDb {};
    std::function<float(float)> meterTolerance = [](float) { return 1e-4f; };
};

/** The usual hand-over: the engine and its model take the same new record at once. */
template <typename Engine, typename Model, typename Params>
std::function<void()> bothTake(Engine& engine, Model& model, Params params)
{
    return [&engine, &model, params] {
        engine.setParameters(params);
        if constexpr (requires { model.set(params); })
            model.set(params);
        else
            model.setParameters(params);
    };
}

/** Runs the engine and `modelChunk(left, right, count)` over copies of `in` in the same chunks and
    asserts that the outputs agree within sampleTolerance(expected sample). */
template <typename Engine, typename ModelChunk, typename Tolerance>
void expectMatchesModel(Engine& engine, ModelChunk&& modelChunk, const Stereo& in, const ModelComparison& comparison,
                        Tolerance sampleTolerance)
{
    ASSERT_GT(comparison.chunk, 0);
    Stereo actual = in;
    Stereo expected = in;
    bool handedOver = false;
    for (size_t start = 0; start < in.size(); start += size_t(comparison.chunk))
    {
        if (! handedOver && start >= comparison.handOverAt)
        {
            comparison.handOver();
            handedOver = true;
        }
        const int count = int(std::min(size_t(comparison.chunk), in.size() - start));
        engine.process(actual.left.data() + start, actual.right.data() + start, count);
        modelChunk(expected.left.data() + start, expected.right.data() + start, count);
        if (comparison.modelMeterDb)
        {
            const float modelDb = comparison.modelMeterDb();
            ASSERT_NEAR(engine.meterValueDb(), modelDb, comparison.meterTolerance(modelDb)) << "chunk at " << start;
        }
    }
    compareSampleBySample(actual, expected, sampleTolerance);
}

/** expectMatchesModel for a model with the engine's own prepare and setParameters and a `meterDb`
    member: both start with `first` at `rate` and take `second` after `handOverChunks` chunks. */
template <typename Engine, typename Model, typename Params, typename Tolerance>
void expectMatchesModelWithHandOver(Engine& engine, Model& model, const Params& first, const Params& second,
                                    double rate, const Stereo& signal, int chunk, size_t handOverChunks,
                                    Tolerance sampleTolerance)
{
    engine.prepare(first, rate);
    model.prepare(first, rate);
    expectMatchesModel(
        engine, [&](float* l, float* r, int n) { model.process(l, r, n); }, signal,
        ModelComparison { .chunk = chunk,
                          .handOverAt = size_t(chunk) * handOverChunks,
                          .handOver = bothTake(engine, model, second),
                          .modelMeterDb = [&] { return model.meterDb; } },
        sampleTolerance);
}
} // namespace engine_test
} // namespace brm
