#pragma once

// What the engine tests share besides the test signals: shaped copies of signals, per-sample
// meter traces, tone measurement, a smoother for the reference models and the side-by-side run
// of an engine and its reference model with the sample-by-sample comparison.

#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <limits>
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

/** The input delayed by `delay` samples with the width applied, as a bypassed engine gives it. */
inline Stereo delayedWithWidth(const Stereo& in, int delay, float width)
{
    Stereo out(in.size());
    for (size_t i = size_t(delay); i < in.size(); ++i)
    {
        float l = in.left[i - size_t(delay)];
        float r = in.right[i - size_t(delay)];
        if (width != 1.0f)
        {
            const float side = (l - r) * 0.5f * width;
            const float mid = (l + r) * 0.5f;
            l = mid + side;
            r = mid - side;
        }
        out.left[i] = l;
        out.right[i] = r;
    }
    return out;
}

//==============================================================================
// Measurements

/** The engine's meter after running it over the whole signal in chunks. */
template <typename Engine>
float meterAfter(Engine& engine, Stereo s)
{
    test_signals::runInChunks(engine, s);
    return engine.meterValueDb();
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

/** How runBesideModel drives the pair. `handOver()` runs once, before the first chunk starting
    at or after `handOverAt`, to give both new settings; `afterChunk(start)` runs after every
    chunk, and a fatal failure in it ends the run. */
struct ModelRun
{
    int chunk = 32;
    size_t handOverAt = std::numeric_limits<size_t>::max();
    std::function<void()> handOver = [] {};
    std::function<void(size_t)> afterChunk = [](size_t) {};
};

/** Runs the engine over `actual` and `modelChunk(left, right, count)` over `expected` in the same
    chunks. */
template <typename Engine, typename ModelChunk>
void runBesideModel(Engine& engine, ModelChunk&& modelChunk, Stereo& actual, Stereo& expected, const ModelRun& run)
{
    ASSERT_EQ(actual.size(), expected.size());
    ASSERT_GT(run.chunk, 0);
    bool handedOver = false;
    for (size_t start = 0; start < actual.size(); start += size_t(run.chunk))
    {
        if (! handedOver && start >= run.handOverAt)
        {
            run.handOver();
            handedOver = true;
        }
        const int count = int(std::min(size_t(run.chunk), actual.size() - start));
        engine.process(actual.left.data() + start, actual.right.data() + start, count);
        modelChunk(expected.left.data() + start, expected.right.data() + start, count);
        run.afterChunk(start);
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

/** Prepares engine and model with `first` at `rate`, runs both over `signal` in chunks of `chunk`
    samples, hands both `second` after `handOverChunks` chunks, checks the engine's meter against
    the model's `meterDb` after every chunk, and leaves the two outputs in actual and expected. */
template <typename Engine, typename Model, typename Params>
void runBesideModelWithHandOver(Engine& engine, Model& model, const Params& first, const Params& second, double rate,
                                const Stereo& signal, int chunk, size_t handOverChunks, Stereo& actual,
                                Stereo& expected)
{
    engine.prepare(first, rate);
    model.prepare(first, rate);
    actual = signal;
    expected = signal;
    runBesideModel(
        engine, [&](float* l, float* r, int n) { model.process(l, r, n); }, actual, expected,
        ModelRun {
            .chunk = chunk,
            .handOverAt = size_t(chunk) * handOverChunks,
            .handOver =
                [&] {
                    engine.setParameters(second);
                    model.setParameters(second);
                },
            .afterChunk = [&](size_t start) { ASSERT_NEAR(engine.meterValueDb(), model.meterDb, 1e-4f) << start; } });
}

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
} // namespace engine_test
} // namespace brm
