/*
 * Feeds eight-lane signals to two band splitters with the same coefficients, one sample by sample
 * and one in chunks, and compares the outputs bit for bit. Both carry their state from chunk to
 * chunk, so a difference can spread into later samples.
 */
#include "dsp/ThreeBandSplitter.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace brm
{
namespace
{
ThreeBandSplitter::Lanes lanesOf(const test_signals::Stereo& s, size_t i)
{
    const float l = s.left[i];
    const float r = s.right[i];
    return { { l, r, 0.5f * l, -0.25f * r, l - r, 1e-3f * l, 0.0f, r } };
}
} // namespace

// The engine runs the splitter over whole chunks (in SSE2 or, where the processor has it, AVX);
// every band of every lane must come out as process() gives it sample by sample.
TEST(ThreeBandSplitter, ChunkFormGivesTheBitsOfTheSampleForm)
{
    const test_signals::Stereo signals[] = {
        test_signals::drumBursts(24000, 48000.0, 6000, 0.8f),
        test_signals::sine(24000, 19000.0, 48000.0, 0.9f),
        test_signals::click(24000, 10, 1e-12f),
    };
    // The lengths cover a full chunk, shorter tails and a single sample, and repeat every 101
    // samples. The 24000 samples leave 63 over at the end, taken as 32 and then 31.
    constexpr int kChunkLengths[] = { 32, 32, 5, 1, 31 };
    for (const auto& signal : signals)
    {
        ThreeBandSplitter perSample, chunked;
        for (auto* s : { &perSample, &chunked })
            s->setCoefficients(ThreeBandSplitter::design(200.0, 48000.0), ThreeBandSplitter::design(3000.0, 48000.0));
        std::vector<ThreeBandSplitter::Lanes> in(32);
        std::vector<ThreeBandSplitter::Bands> out(32);
        size_t start = 0;
        for (size_t chunk = 0; start < signal.size(); ++chunk)
        {
            const int n = std::min(kChunkLengths[chunk % std::size(kChunkLengths)], int(signal.size() - start));
            for (int k = 0; k < n; ++k)
                in[size_t(k)] = lanesOf(signal, start + size_t(k));
            chunked.processBlock(in.data(), out.data(), n);
            for (int k = 0; k < n; ++k)
            {
                ThreeBandSplitter::Bands expected;
                perSample.process(in[size_t(k)], expected);
                // Comparing bytes also tells -0 from +0, which == would not.
                ASSERT_EQ(std::memcmp(&out[size_t(k)], &expected, sizeof(expected)), 0)
                    << "sample " << start + size_t(k);
            }
            // Both flush at the same sample, or their states could part for reasons unrelated to
            // chunking.
            perSample.flushDenormals();
            chunked.flushDenormals();
            start += size_t(n);
        }
    }
}
} // namespace brm
