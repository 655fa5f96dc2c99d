#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

namespace brm
{
using test_signals::Stereo;

namespace
{
Stereo drums(size_t n) { return test_signals::drumBursts(n, 48000.0, 6000, 0.8f); }

Stereo slice(const Stereo& s, size_t from, size_t count)
{
    Stereo out(count);
    std::copy_n(s.left.begin() + long(from), count, out.left.begin());
    std::copy_n(s.right.begin() + long(from), count, out.right.begin());
    return out;
}
} // namespace

TEST(EngineHost, KnobOfTheSelectedEngineActsFromTheNextChunk)
{
    ProcessorHarness h;
    h.set("engine", 0);
    h.prepare(48000.0, 64);
    Stereo loud(64);
    std::fill(loud.left.begin(), loud.left.end(), 0.999f);
    std::fill(loud.right.begin(), loud.right.end(), -0.999f);
    auto first = loud;
    h.process(first);
    EXPECT_EQ(first.left, loud.left);
    h.set("clClip", 100);
    auto second = loud;
    h.process(second);
    // The clip control starts gliding at the first sample of the next chunk.
    EXPECT_LT(second.left[0], 0.999f);
    EXPECT_GT(second.right[0], -0.999f);
}

TEST(EngineHost, KnobOfAnotherEngineWaitsUntilThatEngineIsSelected)
{
    auto input = drums(9600);
    auto changedWhileIdle = input;
    auto changedAfterSelect = input;
    for (auto* s : { &changedWhileIdle, &changedAfterSelect })
    {
        ProcessorHarness h;
        h.set("engine", 0);
        h.prepare();
        if (s == &changedWhileIdle)
            h.set("mbMidAttack", 80);
        auto head = slice(*s, 0, 4800);
        h.process(head);
        EXPECT_EQ(head.left, slice(input, 0, 4800).left) << "Classic at defaults passes the audio";
        h.set("engine", 1);
        if (s == &changedAfterSelect)
            h.set("mbMidAttack", 80);
        auto tail = slice(*s, 4800, 4800);
        h.process(tail);
        std::copy(tail.left.begin(), tail.left.end(), s->left.begin() + 4800);
    }
    EXPECT_EQ(changedWhileIdle.left, changedAfterSelect.left);
    EXPECT_NE(changedWhileIdle.left, input.left);
}

TEST(EngineHost, SwitchingAwayAndBackResetsTheEngine)
{
    // A -> B -> A: A's envelopes restart, so its output equals a fresh instance's on the same audio.
    const auto input = drums(14400);
    ProcessorHarness switched;
    switched.set("engine", 0);
    switched.set("clAttack", 100);
    switched.set("clSustain", 100);
    switched.prepare();
    auto a1 = slice(input, 0, 4800);
    switched.process(a1);
    switched.set("engine", 4);
    auto b = slice(input, 4800, 4800);
    switched.process(b);
    switched.set("engine", 0);
    auto a2 = slice(input, 2400, 4800); // mid-hit, where a stale envelope would show
    switched.process(a2);

    ProcessorHarness fresh;
    fresh.set("engine", 0);
    fresh.set("clAttack", 100);
    fresh.set("clSustain", 100);
    fresh.prepare();
    auto expected = slice(input, 2400, 4800);
    fresh.process(expected);
    EXPECT_EQ(a2.left, expected.left);
    EXPECT_EQ(a2.right, expected.right);
}

TEST(EngineHost, ClassicLookaheadDelaysAudioWhileGainReactsToUndelayedInput)
{
    // Both runs compute the same gain g[i] from the undelayed input; with lookahead it is applied
    // to the input of 48 samples earlier: yLookahead[i] = x[i - 48] * g[i], g[i] = yPlain[i] / x[i].
    const auto input = drums(9600);
    auto withLookahead = input;
    auto plain = input;
    for (auto* s : { &withLookahead, &plain })
    {
        ProcessorHarness h;
        h.set("engine", 0);
        h.set("clAttack", 100);
        h.set("clSustain", -50);
        h.set("clSpeed", 0);
        h.set("lookahead", s == &withLookahead ? 1.0f : 0.0f);
        h.prepare();
        h.process(*s);
    }
    int compared = 0;
    float largestGain = 0.0f;
    for (size_t i = 48; i < input.size(); ++i)
    {
        if (std::fabs(input.left[i]) < 1e-3f)
            continue;
        const float gain = plain.left[i] / input.left[i];
        largestGain = std::max(largestGain, gain);
        ASSERT_NEAR(withLookahead.left[i], input.left[i - 48] * gain, 1e-4f * std::max(1.0f, gain)) << i;
        ++compared;
    }
    EXPECT_GT(compared, 4000);
    EXPECT_GT(largestGain, 2.0f) << "the attack boost must show";
}

TEST(EngineHost, RestoredStateForcesEveryEngineToTakeItsRecord)
{
    ProcessorHarness source;
    source.set("engine", 0);
    source.set("clClip", 100);
    juce::MemoryBlock state;
    source.processor.getStateInformation(state);

    ProcessorHarness h;
    h.prepare();
    h.set("engine", 0);
    h.processor.setStateInformation(state.getData(), int(state.getSize()));
    Stereo loud(64);
    std::fill(loud.left.begin(), loud.left.end(), 0.999f);
    std::fill(loud.right.begin(), loud.right.end(), 0.999f);
    h.process(loud);
    EXPECT_LT(loud.left[0], 0.999f);
}

TEST(EngineHost, SwitchingToAnEngineWithoutItsOwnDelayReplaysNoOldAudio)
{
    // Multiband (processor-delayed) hears a hit, Classic (own delay) runs on silence for a
    // while, then FET Snap (processor-delayed) takes over: it must hear silence, not the hit.
    ProcessorHarness h;
    h.set("lookahead", 1);
    h.set("engine", 1);
    h.prepare();
    auto hit = drums(512);
    h.process(hit);
    h.set("engine", 0);
    Stereo quiet(48000);
    h.process(quiet);
    h.set("engine", 5);
    Stereo after(4800);
    h.process(after);
    EXPECT_LT(test_signals::peak(after.left), 1e-20f);
}

TEST(EngineHost, SwitchingToAProcessorDelayedEngineKeepsTheAudioContinuous)
{
    // Identity settings throughout: an engine the processor delays continues the delayed input
    // seamlessly from the first sample after a switch, whatever ran before it. (An engine with its
    // own delay starts from a cleared delay line, as its reset clears it.)
    const auto input = drums(19200);
    ProcessorHarness h;
    h.set("lookahead", 2);
    h.prepare();
    auto s = input;
    const int engines[] = { 0, 1, 2, 15, 13, 11, 0, 1 };
    for (size_t part = 0; part < std::size(engines); ++part)
    {
        h.set("engine", float(engines[part]));
        auto chunk = slice(s, part * 2400, 2400);
        h.process(chunk);
        std::copy(chunk.left.begin(), chunk.left.end(), s.left.begin() + long(part * 2400));
        if (EngineHost::hasOwnLookahead(engines[part]) || part == 0)
            continue;
        for (size_t i = part * 2400; i < (part + 1) * 2400; ++i)
            ASSERT_NEAR(s.left[i], input.left[i - 96], 1e-5f) << "engine " << engines[part] << " at " << i;
    }
}
} // namespace brm
