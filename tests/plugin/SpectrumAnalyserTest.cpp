/*
 * Checks the analyser from the audio side, which calls push, to the display side, which calls
 * copySpectrum. Samples are gathered only while at least one display watches; each full
 * 4096-sample frame updates 2049 levels in dB, with -120 as the floor. Tests therefore call
 * prepare, then startWatching, then push. Levels rise at once but fall gradually, and a new start
 * of watching clears both the gathered samples and the levels.
 */
#include "plugin/SpectrumAnalyser.h"
#include "support/AllocationCounter.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

namespace brm
{
namespace
{
// The last block is shortened to what remains, so lengths that are not a multiple of block are
// pushed in full.
void pushInBlocks(SpectrumAnalyser& a, const test_signals::Stereo& s, int block)
{
    for (size_t start = 0; start < s.size(); start += size_t(block))
    {
        const int n = int(std::min(size_t(block), s.size() - start));
        a.push(s.left.data() + start, s.right.data() + start, n);
    }
}

// Returns -120 when no frame has been published, which the tests use as the sign of an empty
// spectrum.
float peakDb(const SpectrumAnalyser& a)
{
    std::vector<float> spectrum;
    a.copySpectrum(spectrum);
    EXPECT_EQ(spectrum.size(), 2049u);
    return *std::max_element(spectrum.begin(), spectrum.end());
}
} // namespace

TEST(SpectrumAnalyser, SilenceAndAFreshPrepareGiveTheFloorEverywhere)
{
    SpectrumAnalyser a;
    a.prepare(48000.0);
    a.startWatching();
    std::vector<float> spectrum;
    a.copySpectrum(spectrum);
    ASSERT_EQ(spectrum.size(), 2049u);
    for (float v : spectrum)
        EXPECT_EQ(v, -120.0f);
    pushInBlocks(a, test_signals::silence(3 * 4096), 512);
    a.copySpectrum(spectrum);
    for (float v : spectrum)
        EXPECT_EQ(v, -120.0f);
}

TEST(SpectrumAnalyser, FullScaleSineAtBin512SettlesNearZeroDb)
{
    SpectrumAnalyser a;
    a.prepare(48000.0);
    a.startWatching();
    // 48000 / 8 = 6000 Hz falls exactly on a bin, as 6000 / (48000 / 4096) = 512, so the peak is
    // not split between neighbours.
    pushInBlocks(a, test_signals::sine(4 * 4096, 48000.0 / 8.0, 48000.0, 1.0f), 512);
    std::vector<float> spectrum;
    a.copySpectrum(spectrum);
    const auto peakBin = std::max_element(spectrum.begin(), spectrum.end()) - spectrum.begin();
    EXPECT_EQ(peakBin, 512);
    // The normalised window keeps a full-scale sine near 0 dB (4096-point transform on 8192 zero-padded).
    EXPECT_NEAR(spectrum[512], 0.0f, 1.0f);
    EXPECT_LT(spectrum[400], -60.0f);
}

TEST(SpectrumAnalyser, RefreshesEveryEighthBlockOf512)
{
    SpectrumAnalyser a;
    a.prepare(48000.0);
    a.startWatching();
    const auto sine = test_signals::sine(512, 1000.0, 48000.0, 0.5f);
    std::vector<float> spectrum;
    for (int block = 1; block <= 16; ++block)
    {
        a.push(sine.left.data(), sine.right.data(), 512);
        a.copySpectrum(spectrum);
        const bool published = *std::max_element(spectrum.begin(), spectrum.end()) > -120.0f;
        // Eight blocks of 512 make the first 4096-sample frame. From then on the levels stay above
        // the floor, because copySpectrum keeps returning the latest spectrum.
        EXPECT_EQ(published, block >= 8) << block;
    }
}

TEST(SpectrumAnalyser, FallsByTheDecayPerFrameAfterTheInputStops)
{
    SpectrumAnalyser a;
    a.prepare(48000.0);
    a.startWatching();
    pushInBlocks(a, test_signals::sine(4096, 3000.0, 48000.0, 0.5f), 512);
    std::vector<float> before, after;
    a.copySpectrum(before);
    pushInBlocks(a, test_signals::silence(4096), 512);
    a.copySpectrum(after);
    // One frame of silence moves each level 15% of the way to the floor: -20 becomes 0.85 * -20 -
    // 18 = -35. Bin 256 is the 3000 Hz tone itself; the other two lie well away from it.
    for (size_t k : { size_t(256), size_t(100), size_t(1500) })
        EXPECT_NEAR(after[k], 0.85f * before[k] + 0.15f * -120.0f, 1e-3f) << k;
}

TEST(SpectrumAnalyser, PushAllocatesNothingAndDropsWhatDoesNotFit)
{
    SpectrumAnalyser a;
    a.prepare(44100.0);
    a.startWatching();
    const auto noiseBlock = test_signals::drumBursts(20000, 44100.0, 5000);
    allocation_counter::start();
    a.push(noiseBlock.left.data(), noiseBlock.right.data(), 20000); // more than the ring holds
    // These pushes follow one that overfills the ring, so they cover going on from a full ring,
    // and the empty push after them covers a count of zero.
    for (int i = 0; i < 20; ++i)
        a.push(noiseBlock.left.data(), noiseBlock.right.data(), 512);
    a.push(noiseBlock.left.data(), noiseBlock.right.data(), 0);
    // Counting ends before the vector below is filled, since that allocates on the reading side.
    EXPECT_EQ(allocation_counter::stop(), 0);
    std::vector<float> spectrum;
    a.copySpectrum(spectrum);
    for (float v : spectrum)
        EXPECT_TRUE(std::isfinite(v));
}

TEST(SpectrumAnalyser, AnalysesOnlyWhileSomeDisplayWatches)
{
    SpectrumAnalyser a;
    a.prepare(48000.0);
    const auto sine = test_signals::sine(2 * 4096, 1000.0, 48000.0, 0.5f);
    pushInBlocks(a, sine, 512);
    EXPECT_EQ(peakDb(a), -120.0f) << "nobody watches: nothing is gathered";

    a.startWatching();
    a.startWatching(); // a second display
    a.stopWatching();
    pushInBlocks(a, sine, 512);
    // Two starts and one stop leave one watcher, so watching has to be counted and not kept as a
    // simple on or off state.
    EXPECT_GT(peakDb(a), -20.0f) << "one display still watches";

    a.stopWatching();
    EXPECT_FALSE(a.isWatched());
    a.startWatching();
    EXPECT_EQ(peakDb(a), -120.0f) << "a new start shows no spectrum from before";
}

TEST(SpectrumAnalyser, EachStartOfWatchingBeginsWithAnEmptyRingAndTheFloor)
{
    SpectrumAnalyser a;
    a.prepare(48000.0);
    a.startWatching();
    // 6144 samples make one full frame and leave 2048 waiting in the ring.
    pushInBlocks(a, test_signals::sine(4096 + 2048, 3000.0, 48000.0, 0.5f), 512);
    ASSERT_GT(peakDb(a), -20.0f);
    a.stopWatching();
    pushInBlocks(a, test_signals::sine(4096, 3000.0, 48000.0, 0.5f), 512); // ignored

    a.startWatching();
    const auto silence = test_signals::silence(2048);
    pushInBlocks(a, silence, 512);
    // Had the waiting 2048 samples been kept, these 2048 would complete a frame that is half sine.
    EXPECT_EQ(peakDb(a), -120.0f) << "the 2048 sine samples left in the ring are gone: no frame yet";
    pushInBlocks(a, silence, 512);
    // Decay from an old level of -6 would give about -23 here, so -120 shows the levels were reset
    // too.
    EXPECT_EQ(peakDb(a), -120.0f) << "the first frame is silence from the floor, not a decay from the sine";
}
} // namespace brm
