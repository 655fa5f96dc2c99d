#pragma once

#include "dsp/FloatCompare.h"

#include <limits>

namespace brm
{
namespace engine_math
{
/** Remembers the last argument handed to a costly pure conversion and its result. Held
    envelopes, settled gains and idle smoothers repeat one argument for many samples; a repeat
    returns the stored result, bit for bit what the conversion gives. The conversion must give
    the same result for -0 and +0, which compare equal. */
class RepeatCache
{
public:
    template <typename Conversion>
    float operator()(float argument, Conversion&& convert) noexcept
    {
        if (! exactlyEqual(argument, lastArgument))
        {
            lastArgument = argument;
            lastResult = convert(argument);
        }
        return lastResult;
    }

    /** For a conversion that also reads a value which just changed, such as the sample rate. */
    void forget() noexcept { lastArgument = std::numeric_limits<float>::quiet_NaN(); }

private:
    float lastArgument = std::numeric_limits<float>::quiet_NaN(); // NaN never repeats
    float lastResult = 0.0f;
};
} // namespace engine_math
} // namespace brm
