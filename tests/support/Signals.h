#pragma once

// The shared test signals plus what the tests measure on them and how they run an engine.

#include "tools/signals/TestSignals.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace brm
{
namespace test_signals
{
inline float peak(const std::vector<float>& x)
{
    float p = 0.0f;
    for (float v : x)
        p = std::fmax(p, std::fabs(v));
    return p;
}

inline double rms(const std::vector<float>& x)
{
    double sum = 0.0;
    for (float v : x)
        sum += double(v) * double(v);
    return x.empty() ? 0.0 : std::sqrt(sum / double(x.size()));
}

inline bool allFinite(const std::vector<float>& x)
{
    for (float v : x)
        if (! std::isfinite(v))
            return false;
    return true;
}

/** Runs an engine over a signal in chunks of at most 32 samples, as the processor does. */
template <typename Engine>
void runInChunks(Engine& engine, Stereo& s, int chunk = 32)
{
    const int n = static_cast<int>(s.size());
    for (int start = 0; start < n; start += chunk)
    {
        const int count = std::min(chunk, n - start);
        engine.process(s.left.data() + start, s.right.data() + start, count);
    }
}
} // namespace test_signals
} // namespace brm
