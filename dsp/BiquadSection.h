#pragma once

// The second-order section every float biquad here runs: transposed direct form II. Designs
// stay with their users, since they differ in shape and in the precision they are computed in.

#include "dsp/Primitives.h"

namespace brm
{
struct BiquadSection
{
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;

    /** One channel's memory; a section can run several channels with one state each. */
    struct State
    {
        float s1 = 0.0f;
        float s2 = 0.0f;
    };

    float process(float x, State& state) const noexcept
    {
        const float y = b0 * x + state.s1;
        state.s1 = b1 * x - a1 * y + state.s2;
        state.s2 = b2 * x - a2 * y;
        return y;
    }

    /** process, then each state below `floor` in magnitude set to 0: a decaying tail stops at
        silence instead of running on in subnormals. */
    float processFlushingBelow(float x, State& state, float floor) const noexcept
    {
        const float y = process(x, state);
        state.s1 = flushedBelow(state.s1, floor);
        state.s2 = flushedBelow(state.s2, floor);
        return y;
    }

    void setPassThrough() noexcept
    {
        b0 = 1.0f;
        b1 = b2 = a1 = a2 = 0.0f;
    }
};
} // namespace brm
