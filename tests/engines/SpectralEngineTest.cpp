/*
 * Tests a ten-band transient shaper and its parts: the crossover splitter, the detector lanes and
 * the whole engine. The evidence is of three kinds: properties such as bit-exact passthrough,
 * levels worked out by hand on steady ramps, and a scalar model run beside the engine on the same
 * drum hits. The model takes each sample through Hilbert envelopes, nine crossovers, one broadband
 * and ten band detectors, then adds gained bands to the dry signal. Its filter, detector and gain
 * states persist between calls, so engine and model must receive the same samples and the same
 * parameter change at the same place.
 */
#include "engines/SpectralEngine.h"
#include "support/EnginePanel.h"
#include "support/EngineTestSupport.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace brm
{
using namespace test_signals;

namespace
{
using engine_test::setChoice;
using engine_test::settleOn;
// Sample positions in the tests are literals tied to this rate: 48 samples are 1 ms and 4800 are
// 100 ms. Changing it would move events, windows and settling times.
constexpr double kRate = 48000.0;
constexpr int kBands = SpectralEngine::kBands;

// Defaults leave the focus wide open, with weight 1 on each band, and width at 1. The speed is an
// index passed through setChoice: 0 is Sharp and 1 is Medium in the hand-worked cases below.
SpectralParams makeSpectralParams(float amount, float sustain, float focusLowHz = 20.0f, float focusHighHz = 20000.0f,
                                  float selectivity = 0.5f, int speed = 1, float width = 1.0f)
{
    SpectralParams p;
    p.amount = amount;
    p.sustain = sustain;
    p.focusLowHz = focusLowHz;
    p.focusHighHz = focusHighHz;
    p.selectivity = selectivity;
    setChoice(p.speed, speed);
    p.width = width;
    return p;
}

// Smooth step from 0 to 1 with zero slope at both ends. It does not clamp, so callers must pass a
// value in 0..1; for example 0.5 gives 0.5 and 0.25 gives 0.156.
float sstep(float x) { return x * x * (3.0f - 2.0f * x); }

/** Band gains after every sample, band-major: gains[j][i]. */
std::vector<std::vector<float>> runRecordingBandGains(SpectralEngine& engine, Stereo& s)
{
    // One inner vector per band. The engine runs one sample per call, because bandGainDbOf()
    // reports just the current gain; larger blocks would lose the values in between. The signal
    // passed in is overwritten with the processed output.
    std::vector<std::vector<float>> gains(kBands, std::vector<float>(s.size()));
    for (size_t i = 0; i < s.size(); ++i)
    {
        engine.process(&s.left[i], &s.right[i], 1);
        for (int j = 0; j < kBands; ++j)
            gains[size_t(j)][i] = engine.bandGainDbOf(j);
    }
    return gains;
}

/** A decaying sine from `at` (decayMs = 0: steady), faded in over fadeInMs with a raised cosine. */
void addTone(Stereo& s, size_t at, double frequency, float amplitude, double decayMs, double fadeInMs = 0.0)
{
    // Per-sample factor that brings the envelope down to 1/e after decayMs: 40 ms is 1920 samples
    // at 48 kHz.
    const double decay = decayMs > 0.0 ? std::exp(-1.0 / (decayMs * 0.001 * kRate)) : 1.0;
    const double fadeSamples = fadeInMs * 0.001 * kRate;
    double envelope = amplitude;
    for (size_t i = at; i < s.size(); ++i)
    {
        // With no fade-in, fadeSamples is 0 and the comparison fails at once, so the division by
        // it is not reached. A 5 ms fade lasts 240 samples and stands at one half after 120. The
        // decay already runs during the fade.
        const double fade = double(i - at) < fadeSamples ? 0.5 - 0.5 * std::cos(kPi * double(i - at) / fadeSamples)
                                                         : 1.0;
        const float x = static_cast<float>(fade * envelope * std::sin(2.0 * kPi * frequency * double(i - at) / kRate));
        s.left[i] += x;
        s.right[i] += x;
        envelope *= decay;
    }
}

//==============================================================================
// Reference model: the per-sample algorithm written out step by step, scalar.
// A refactoring oracle, not an independent check: it shares the engine's constants and
// primitives, so a constant changed in both still agrees. The hand-worked tables in this file
// pin the numbers themselves.
class SpectralModel
{
public:
    // Order matters here. set() supplies the targets that the smoothers then jump to, so a run
    // starts without a parameter ramp. It also calls coefficients() while timeScale is still zero,
    // which is why that call is repeated at the end, once the band time scales exist.
    SpectralModel(const SpectralParams& p, double rate) : fs(rate)
    {
        set(p);
        for (auto* s : { &amount, &sustain, &selectivity, &width, &focusLow, &focusHigh })
        {
            // A 20 ms time constant: at 48 kHz that is 960 samples, so each step covers about
            // 0.00104 of the remaining distance.
            s->coefficient = 1.0 - std::exp(-1.0 / (fs * 0.02));
            s->current = s->target;
        }
        const double crossoverHz[9] = { 60, 120, 240, 480, 960, 1900, 3800, 7500, 13000 };
        for (int c = 0; c < 9; ++c)
        {
            // One-pole low-pass by the bilinear transform. The cap at 0.49 of the sample rate
            // keeps the tangent away from its pole at half the rate; at 48 kHz it touches none of
            // the nine frequencies, at 22.05 kHz it lowers the 13 kHz one.
            const double K = std::tan(std::min(crossoverHz[c], 0.49 * fs) * 3.14159265358979323846 / fs);
            xb[c] = float(K / (K + 1.0));
            xa[c] = float((K - 1.0) / (K + 1.0));
        }
        const float edges[11] = { 30, 60, 120, 240, 480, 960, 1900, 3800, 7500, 13000, 26000 };
        for (int j = 0; j < kBands; ++j)
        {
            // The geometric mean is the middle of the band in octaves. Band 5, 960 to 1900 Hz,
            // centres on about 1351 Hz and gets a time scale of sqrt(600 / 1351) = 0.67. Bands 0
            // to 2 hit the upper limit of 1.4, and bands 6 to 9 the lower limit of 0.6.
            const float centre = std::sqrt(edges[j] * edges[j + 1]);
            position[j] = std::log2(centre);
            timeScale[j] = std::clamp(std::sqrt(600.0f / centre), 0.6f, 1.4f);
        }
        coefficients();
    }

    // Moves targets only; the smoothers walk there inside process(). Speed is the exception: it
    // switches at once by recomputing the coefficients, while filter, detector and gain states
    // carry on. Focus limits are held as log2 of the frequency, so they glide, and later fade, in
    // octaves.
    void set(const SpectralParams& p)
    {
        const bool speedChanged = p.speed != speed;
        speed = p.speed;
        amount.target = p.amount;
        sustain.target = p.sustain;
        width.target = p.width;
        selectivity.target = std::clamp(double(p.selectivity), 0.0, 1.0);
        focusLow.target = std::log2(std::clamp(double(p.focusLowHz), 10.0, 40000.0));
        focusHigh.target = std::log2(std::clamp(double(p.focusHighHz), 10.0, 40000.0));
        if (speedChanged)
            coefficients();
    }

    void process(float& L, float& R)
    {
        // The dry samples are kept because the output is built on them, not on the copies that
        // carry the guard offset.
        const float inL = L, inR = R;
        // 1
        const float a = float(amount.next()), su = float(sustain.next()), sel = float(selectivity.next());
        const float wd = float(width.next());
        // 2
        if (! exactlyEqual(focusLow.current, focusLow.target) || ! exactlyEqual(focusHigh.current, focusHigh.target)
            || ! weightsValid)
        {
            // Runs while the focus glides, and once at the start: the smoothers then already sit
            // on their targets, so without weightsValid the weights would stay at zero. Each
            // weight is a rising fade that ends at the lower limit times a falling fade that
            // begins at the upper one, both one octave wide.
            const float lo = float(focusLow.next()), hi = float(focusHigh.next());
            for (int j = 0; j < kBands; ++j)
                weight[j] = sstep(std::clamp(position[j] - lo + 1.0f, 0.0f, 1.0f))
                            * sstep(std::clamp(hi - position[j] + 1.0f, 0.0f, 1.0f));
            weightsValid = true;
        }
        // 3
        guard = -guard;
        // The offset of 1e-18 changes sign each sample, so it adds no constant level. It keeps the
        // recursive filters from sinking into denormal numbers in silence, and ordinary samples
        // lose it in rounding.
        const float xL = inL + guard, xR = inR + guard;
        const auto hl = hilbertL.process(xL);
        const auto hr = hilbertR.process(xR);
        // 4: each lane through the nine crossovers
        const float input[8] = { xL, xR, hl.a, hl.b, hr.a, hr.b, 0.0f, 0.0f };
        // Lanes 0 and 1 become the audible bands, lanes 2 to 5 carry the Hilbert pairs of left and
        // right for level detection, and the last two are zero. Passing all of them through equal
        // filters keeps detection aligned with the audio.
        float band[kBands][8];
        for (int lane = 0; lane < 8; ++lane)
        {
            float x = input[lane];
            for (int c = 0; c < 9; ++c)
            {
                // Three equal one-pole low-passes in series, each feeding the next; k is the
                // stage, with one state value per stage.
                float in = x, out[3];
                for (int k = 0; k < 3; ++k)
                {
                    out[k] = xb[c] * in + state[lane][c][k];
                    state[lane][c][k] = xb[c] * in - xa[c] * out[k];
                    in = out[k];
                }
                // With L as the one-pole response, out[1] is L squared and out[2] is L cubed, so
                // the band is 3L² - 2L³: 1 at DC, where L is 1, and falling towards 0 above the
                // crossover. The rest is found by subtraction, so the ten bands add up to the
                // input apart from rounding, whatever the coefficients are.
                band[c][lane] = 3.0f * out[1] - 2.0f * out[2];
                x = x - band[c][lane];
            }
            band[9][lane] = x;
        }
        // 5, 6
        const float E = std::max(powerToDb((hl.a * hl.a + hl.b * hl.b + hr.a * hr.a + hr.b * hr.b) * 0.5f + 1e-30f),
                                 -120.0f);
        const auto b = broadband.process(E, broadbandCoefficients);
        // Fades a sustain boost out on quiet material, so that noise is not lifted: 0 at a body
        // level of -90 dB or less, 0.5 at -80 dB, 1 from -70 dB up. Cuts skip the fade.
        const float wb = su > 0.0f ? sstep(std::clamp((b.bodyDb + 90.0f) / 20.0f, 0.0f, 1.0f)) : 1.0f;
        // 7
        float yL = inL, yR = inR;
        for (int j = 0; j < kBands; ++j)
        {
            // Squares of both Hilbert parts are summed for each channel. This gives the squared
            // envelope, without the ripple at twice the signal frequency that squaring the audio
            // lane would leave.
            const float power = band[j][2] * band[j][2] + band[j][3] * band[j][3] + band[j][4] * band[j][4]
                                + band[j][5] * band[j][5];
            const float M = std::max(powerToDb(power * 0.5f + 1e-30f), -120.0f);
            // The detector also runs for bands outside the focus, so its envelopes are up to date
            // when a moving focus reaches the band.
            const auto r = bands[j].process(M, bandCoefficients[j]);
            // A band with zero weight takes 0 dB as its target and still glides there, so leaving
            // the focus causes no jump in gain.
            float g = 0.0f;
            if (weight[j] > 0.0f)
            {
                // Selectivity blends the two detectors: 0 takes the broadband reading for each
                // band, 1 takes the band's own. The sustain reading and the quiet-level fade are
                // blended in the same way.
                const float T = b.transientDb + (r.transientDb - b.transientDb) * sel;
                float U = (b.sustainDb + (r.sustainDb - b.sustainDb) * sel) * 3.0f * su;
                if (su > 0.0f)
                    U *= wb + (sstep(std::clamp((r.bodyDb + 90.0f) / 20.0f, 0.0f, 1.0f)) - wb) * sel;
                // Sustain and attack are limited separately, before the weight. Above 6 dB the
                // limiter follows 12 - 36 / |x|, so 9 dB becomes 8 dB and neither part reaches 12
                // dB.
                g = (softLimitDb(U, 6.0f) + softLimitDb(2.0f * a * T, 6.0f)) * weight[j];
            }
            gain[j] = gain[j] + (g - gain[j]) * bandCoefficients[j].gainGlide;
            // A one-pole glide only creeps up on its target. Snapping within 1e-6 dB lets the gain
            // land on exactly 0, which the test below relies on to leave the band out of the sum.
            if (std::fabs(g - gain[j]) < 1e-6f)
                gain[j] = g;
            if (gain[j] != 0.0f)
            {
                // Adds just the change, band times (gain - 1), to the dry signal. A band at 0 dB
                // therefore contributes nothing, and rounding in the splitter cannot reach the
                // output through it.
                const float k = fastDbToGain(gain[j]) - 1.0f;
                yL += band[j][0] * k;
                yR += band[j][1] * k;
            }
        }
        // 8, 9, 10
        engine_test::modelWidth(yL, yR, wd);
        // The ceiling is 3.98, or the dry sample's own size if that is larger: a dry value of 5
        // may leave at up to 5, so an unshaped loud input is not clipped.
        const float mL = std::max(std::fabs(inL), 3.98f), mR = std::max(std::fabs(inR), 3.98f);
        L = std::clamp(yL, -mL, mL);
        R = std::clamp(yR, -mR, mR);
    }

    // Block-end work, kept apart from process(). The meter takes the band gain with the largest
    // magnitude and keeps its sign: +3 and -5 dB report -5. On a tie the lower band stays. Filter
    // states below 1e-15 are set to zero here, so where blocks end can affect the last bits.
    void endBlock()
    {
        meterDb = gain[0];
        for (int j = 1; j < kBands; ++j)
            if (std::fabs(gain[j]) > std::fabs(meterDb))
                meterDb = gain[j];
        hilbertL.flushDenormals();
        hilbertR.flushDenormals();
        for (auto& lane : state)
            for (auto& crossover : lane)
                for (float& s : crossover)
                    if (std::fabs(s) < 1e-15f)
                        s = 0.0f;
    }

    float meterDb = 0.0f;

private:
    // The bands differ from the broadband detector in three ways: attack, rise and release times
    // are multiplied by the band's time scale, the hold figures are written out directly, and the
    // re-arm threshold is set to 9 dB.
    void coefficients()
    {
        const TransientTimes& t = TransientTimes::forSpeed(speed);
        broadbandCoefficients = makeTransientCoefficients(t, 1.0, 120.0, fs);
        for (int j = 0; j < kBands; ++j)
        {
            const double s = timeScale[j];
            TransientCoefficients& c = bandCoefficients[j];
            c.attack = smoothingCoefficient(t.attackMs * s, fs);
            c.slowRise = smoothingCoefficient(t.slowRiseMs * s, fs);
            c.fastRelease = smoothingCoefficient(t.fastReleaseMs * s, fs);
            c.bodyRelease = smoothingCoefficient(t.bodyReleaseMs * s, fs);
            // The hold is the same in each band and ignores the time scale: release over 42 ms,
            // which is 0.35 of the 120 ms length, after 0.12 * 48000 = 5760 samples of holding at
            // 48 kHz.
            c.holdRelease = float(1.0 - std::exp(-1.0 / (0.042 * fs)));
            c.holdSamples = int(std::lround(0.12 * fs));
            c.gainGlide = smoothingCoefficient(t.gainGlideMs * s, fs);
            c.rearmDb = 9.0f;
        }
    }

    double fs;
    // Starts on a value that matches none of the speeds used here, so the first set() counts as a
    // change.
    TransientSpeed speed = TransientSpeed(-1);
    ParamSmoother amount, sustain, selectivity, width, focusLow, focusHigh;
    float xb[9] {}, xa[9] {};
    // Indexed by lane, then crossover, then filter stage.
    float state[8][9][3] {};
    HilbertPair hilbertL, hilbertR;
    float guard = 1e-18f;
    float position[kBands] {}, timeScale[kBands] {};
    TransientDetector broadband;
    TransientCoefficients broadbandCoefficients;
    TransientDetector bands[kBands];
    TransientCoefficients bandCoefficients[kBands];
    float weight[kBands] {};
    bool weightsValid = false;
    float gain[kBands] {};
};
} // namespace

//==============================================================================
TEST(SpectralEngine, NeutralSettingsPassTheInputBitForBit)
{
    // Every band gain stays exactly 0 dB, so the splitter's rounding never reaches the output.
    const SpectralParams cases[] = {
        makeSpectralParams(0.0f, 0.0f),
        makeSpectralParams(0.0f, 0.0f, 1000.0f, 2000.0f, 1.0f, 0),
        makeSpectralParams(0.0f, 0.0f, 20.0f, 20000.0f, 0.0f, 2),
    };
    // The cases vary focus, selectivity and speed as well, since none of them may matter while
    // amount and sustain are both zero.
    for (const SpectralParams& p : cases)
    {
        SpectralEngine engine;
        engine.prepare(p, kRate);
        const Stereo in = drumBursts(20000, kRate, 6000, 0.95f);
        Stereo out = in;
        runInChunks(engine, out);
        for (size_t i = 0; i < in.size(); ++i)
        {
            ASSERT_EQ(out.left[i], in.left[i]) << i;
            ASSERT_EQ(out.right[i], in.right[i]) << i;
        }
        for (int j = 0; j < kBands; ++j)
            EXPECT_EQ(engine.bandGainDbOf(j), 0.0f) << j;
        EXPECT_EQ(engine.meterValueDb(), 0.0f);
    }
}

TEST(SpectralEngine, FocusRangeWeightsBandsWithOctaveFades)
{
    struct Case
    {
        float low;
        float high;
        std::array<float, kBands> expected;
    };
    // Worked for 1000 to 2000 Hz: band 4 centres on 679 Hz, 0.559 octaves below the lower limit,
    // so its fade is at 0.441 and the smooth step gives 0.41. Band 6 centres on 2687 Hz, 0.426
    // octaves above the upper limit, which gives 0.574 and then 0.61. Bands 3 and 7 lie more than
    // an octave outside and get 0.
    const Case cases[] = {
        { 20.0f, 20000.0f, { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 } },
        { 1000.0f, 2000.0f, { 0, 0, 0, 0, 0.41f, 1, 0.61f, 0, 0, 0 } },
    };
    for (const Case& c : cases)
    {
        SpectralEngine engine;
        engine.prepare(makeSpectralParams(1.0f, 0.0f, c.low, c.high), kRate);
        // One silent sample is enough: the weights depend on the focus settings, not on the
        // signal.
        float l = 0.0f, r = 0.0f;
        engine.process(&l, &r, 1);
        for (int j = 0; j < kBands; ++j)
        {
            const float centre = std::sqrt(SpectralEngine::kBandEdgesHz[size_t(j)]
                                           * SpectralEngine::kBandEdgesHz[size_t(j) + 1]);
            const float position = std::log2(centre);
            const float exact = sstep(std::clamp(position - std::log2(c.low) + 1.0f, 0.0f, 1.0f))
                                * sstep(std::clamp(std::log2(c.high) - position + 1.0f, 0.0f, 1.0f));
            EXPECT_NEAR(engine.bandWeightOf(j), exact, 1e-6f) << "band " << j;
            EXPECT_NEAR(engine.bandWeightOf(j), c.expected[size_t(j)], 0.006f) << "band " << j; // two-decimal figures
        }
    }

    // Bands outside the focus keep exactly 0 dB while the others shape.
    SpectralEngine engine;
    engine.prepare(makeSpectralParams(1.0f, 0.5f, 1000.0f, 2000.0f), kRate);
    Stereo in = drumBursts(24000, kRate, 6000, 0.9f);
    const auto gains = runRecordingBandGains(engine, in);
    // Bands 4 and 6 are left out because they sit in the octave fades and have partial weights;
    // band 5 has full weight and must show a clear boost.
    for (const int j : { 0, 1, 2, 3, 7, 8, 9 })
        for (const float g : gains[size_t(j)])
            ASSERT_EQ(g, 0.0f) << "band " << j;
    EXPECT_GT(*std::max_element(gains[5].begin(), gains[5].end()), 1.0f);
}

TEST(SpectralEngine, SelectivityZeroMovesAllBandsWithOneTarget)
{
    // With selectivity 0 every band glides toward the same broadband target, each with its own
    // glide. Recover that target from band 9 and replay it through every other band's glide.
    struct Case
    {
        float selectivity;
        bool together;
    };
    // The second case is the counter-check: with each band following its own detector, the
    // prediction has to fail, which shows that the comparison can tell the two apart.
    for (const Case c : { Case { 0.0f, true }, Case { 1.0f, false } })
    {
        SpectralEngine engine;
        engine.prepare(makeSpectralParams(0.8f, 0.6f, 20.0f, 20000.0f, c.selectivity, 1), kRate);
        Stereo in = drumBursts(24000, kRate, 6000, 0.9f);
        const auto gains = runRecordingBandGains(engine, in);

        const TransientTimes& medium = TransientTimes::forSpeed(TransientSpeed::medium);
        auto glideOf = [&](int band) {
            // Repeats the time scale rule from the model, because a band's glide is the Medium
            // gain glide times that scale.
            const float centre = std::sqrt(SpectralEngine::kBandEdgesHz[size_t(band)]
                                           * SpectralEngine::kBandEdgesHz[size_t(band) + 1]);
            const double scale = std::clamp(std::sqrt(600.0f / centre), 0.6f, 1.4f);
            return smoothingCoefficient(medium.gainGlideMs * scale, kRate);
        };
        const float k9 = glideOf(9);
        float largestMiss = 0.0f;
        for (int j = 0; j < 9; ++j)
        {
            const float kj = glideOf(j);
            float predicted = gains[size_t(j)][0];
            for (size_t i = 1; i < in.size(); ++i)
            {
                // Solves the glide step g = old + (target - old) * k for the target. With k = 0.1,
                // a move from 2.0 to 2.1 dB means a target of 3.0 dB. This works across bands
                // because the wide focus gives each of them weight 1.
                const float target = gains[9][i - 1] + (gains[9][i] - gains[9][i - 1]) / k9;
                predicted += (target - predicted) * kj;
                largestMiss = std::max(largestMiss, std::fabs(predicted - gains[size_t(j)][i]));
                // Restarts from the measured gain, so each step is judged alone and errors do not
                // build up over the run.
                predicted = gains[size_t(j)][i];
            }
        }
        if (c.together)
            EXPECT_LT(largestMiss, 1e-3f); // float rounding amplified by 1 / k9 (about 10)
        else
            EXPECT_GT(largestMiss, 0.1f);
    }
}

TEST(SpectralEngine, FullSelectivityLetsLowBandsHearTheKickAndTopBandsTheHat)
{
    // A kick at 55 Hz (faded in over 5 ms, so it carries no click), then a 10 kHz hat 300 ms later
    // while the kick still rings, over a quiet steady 11 kHz bed that keeps the top bands above the
    // level floor.
    Stereo in(36000);
    addTone(in, 0, 11000.0, 0.003f, 0.0);
    addTone(in, 4800, 55.0, 0.7f, 200.0, 5.0);
    addTone(in, 19200, 10000.0, 0.3f, 5.0);
    // The windows cover 100 to 400 ms and 400 to 700 ms. The second begins on the hat's first
    // sample, so the kick's onset lies wholly in the first.
    const size_t kickWindow[2] = { 4800, 19200 };
    const size_t hatWindow[2] = { 19200, 33600 };

    struct Case
    {
        float selectivity;
        bool separated;
    };
    for (const Case c : { Case { 1.0f, true }, Case { 0.0f, false } })
    {
        SpectralEngine engine;
        engine.prepare(makeSpectralParams(1.0f, 0.0f, 20.0f, 20000.0f, c.selectivity), kRate);
        Stereo out = in;
        const auto gains = runRecordingBandGains(engine, out);
        // Starts from 0, so a group whose bands are only cut reports 0 instead of a negative gain.
        auto largest = [&](std::initializer_list<int> group, const size_t* window) {
            float m = 0.0f;
            for (const int j : group)
                m = std::max(m, *std::max_element(gains[size_t(j)].begin() + long(window[0]),
                                                  gains[size_t(j)].begin() + long(window[1])));
            return m;
        };
        // Bands 0 and 1 cover 30 to 120 Hz and contain the kick; bands 8 and 9 start at 7.5 kHz
        // and contain the hat and the bed.
        const float lowOnKick = largest({ 0, 1 }, kickWindow), topOnKick = largest({ 8, 9 }, kickWindow);
        const float lowOnHat = largest({ 0, 1 }, hatWindow), topOnHat = largest({ 8, 9 }, hatWindow);
        EXPECT_GT(lowOnKick, 3.0f) << c.selectivity;
        EXPECT_GT(topOnHat, 3.0f) << c.selectivity;
        if (c.separated)
        {
            EXPECT_LT(topOnKick, 0.5f);
            EXPECT_LT(lowOnHat, 0.5f);
        }
        else
        {
            // Without selectivity both groups follow the broadband detector, so each onset must
            // lift the far group too.
            EXPECT_GT(topOnKick, 3.0f);
            EXPECT_GT(lowOnHat, 3.0f);
        }
        EXPECT_TRUE(allFinite(out.left));
    }
}

TEST(SpectralSplitter, BandsAddUpToTheInputOnEveryLane)
{
    // The low rate is included because the top crossover is capped there; the bands must still add
    // up with the altered coefficient.
    for (const double rate : { 48000.0, 22050.0, 96000.0 })
    {
        SpectralSplitter splitter;
        splitter.setSampleRate(rate);
        SpectralSplitter::Bands bands;
        uint32_t seed = 7u;
        for (int i = 0; i < 20000; ++i)
        {
            SpectralSplitter::Lanes input;
            for (float& v : input.v)
                v = noise(seed);
            splitter.split(input, bands);
            for (size_t lane = 0; lane < SpectralSplitter::kLanes; ++lane)
            {
                float sum = 0.0f;
                for (const auto& band : bands)
                    sum += band.v[lane];
                ASSERT_NEAR(sum, input.v[lane], 4e-6f)
                    << rate << " Hz, sample " << i; // nine roundings of values below 2
            }
        }
    }
}

TEST(SpectralSplitter, EachBandCarriesItsOwnRegion)
{
    // A sine at a band's centre leaves most of its energy in that band.
    for (int target = 0; target < kBands; ++target)
    {
        const double centre = std::sqrt(double(SpectralEngine::kBandEdgesHz[size_t(target)])
                                        * SpectralEngine::kBandEdgesHz[size_t(target) + 1]);
        // The top band centres on about 18.4 kHz. Its test tone is lowered to 16 kHz, which is
        // still above the 13 kHz crossover and so still belongs to band 9.
        const double frequency = std::min(centre, 16000.0);
        SpectralSplitter splitter;
        splitter.setSampleRate(kRate);
        SpectralSplitter::Bands bands;
        std::array<double, kBands> energy {};
        for (int i = 0; i < 96000; ++i)
        {
            SpectralSplitter::Lanes input;
            input.v[0] = float(std::sin(2.0 * kPi * frequency * i / kRate));
            splitter.split(input, bands);
            // The first of the two seconds is dropped, so the filters' start-up transient does not
            // count towards the energy.
            if (i >= 48000)
                for (size_t j = 0; j < size_t(kBands); ++j)
                    energy[j] += double(bands[j].v[0]) * bands[j].v[0];
        }
        const auto loudest = size_t(std::max_element(energy.begin(), energy.end()) - energy.begin());
        EXPECT_EQ(loudest, size_t(target)) << frequency << " Hz";
    }
}

TEST(SpectralEngine, TopCrossoverIsLimitedBelowNyquistAt22kHz)
{
    const double rate = 22050.0;
    SpectralEngine engine;
    engine.prepare(makeSpectralParams(1.0f, 0.5f), rate);

    // 13 kHz lies above Nyquist: it becomes 0.49 * 22050 = 10804.5 Hz, K = tan(0.49 pi).
    const double K = std::tan(0.49 * kPi);
    // Crossovers count from 0: index 8 is the ninth and highest, index 7 the one at 7.5 kHz.
    const auto& top = engine.splitter().coefficients(8);
    EXPECT_FLOAT_EQ(top.xb, float(K / (K + 1.0)));
    EXPECT_FLOAT_EQ(top.xa, float((K - 1.0) / (K + 1.0)));
    EXPECT_GT(top.xb, 0.9f);
    const auto& below = engine.splitter().coefficients(7); // 7.5 kHz stays where it is
    const double K7 = std::tan(7500.0 * kPi / rate);
    EXPECT_FLOAT_EQ(below.xb, float(K7 / (K7 + 1.0)));

    Stereo in = drumBursts(22050, rate, 5512, 0.9f);
    const Stereo dry = in;
    runInChunks(engine, in);
    EXPECT_TRUE(allFinite(in.left));
    EXPECT_TRUE(allFinite(in.right));
    // The dry copy is needed because processing is in place, and the output ceiling depends on the
    // dry sample at the same position.
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_LE(std::fabs(in.left[i]), std::max(std::fabs(dry.left[i]), 3.98f)) << i;
}

TEST(SpectralEngine, SpeedChangeAppliesNewCoefficientsWithoutReset)
{
    const Stereo in = drumBursts(24000, kRate, 6000, 0.9f);
    const size_t changeAt = 8000;
    const SpectralParams medium = makeSpectralParams(0.8f, -0.5f, 20.0f, 20000.0f, 0.5f, 1);
    SpectralParams sharp = medium;
    setChoice(sharp.speed, 0);

    // Three runs isolate the effect: one keeps Medium throughout, one switches to Sharp midway,
    // and one starts on Sharp at the switch with empty state. The switched run must differ from
    // the first, showing that the coefficients took effect, and from the last, showing that its
    // state was kept.
    SpectralEngine unchanged, changed, fresh;
    unchanged.prepare(medium, kRate);
    changed.prepare(medium, kRate);
    fresh.prepare(sharp, kRate);
    Stereo a = in, b = in, c = in;
    runInChunks(unchanged, a);
    for (size_t start = 0; start < in.size(); start += 32)
    {
        // The change is applied only if a 32-sample chunk starts exactly here. 8000 is 250 chunks;
        // a value that is no multiple of 32 would skip setParameters() altogether.
        if (start == changeAt)
            changed.setParameters(sharp);
        const int count = int(std::min<size_t>(32, in.size() - start));
        changed.process(b.left.data() + start, b.right.data() + start, count);
        if (start >= changeAt)
            fresh.process(c.left.data() + start, c.right.data() + start, count);
    }
    // Before the switch both runs hold the same settings, so they have to agree exactly, even
    // though they are fed through different loops.
    for (size_t i = 0; i < changeAt; ++i)
        ASSERT_EQ(a.left[i], b.left[i]) << i;
    double differsFromUnchanged = 0.0, differsFromFresh = 0.0;
    for (size_t i = changeAt; i < changeAt + 48; ++i)
        differsFromUnchanged = std::max(differsFromUnchanged, double(std::fabs(a.left[i] - b.left[i])));
    for (size_t i = changeAt; i < changeAt + 4800; ++i)
        differsFromFresh = std::max(differsFromFresh, double(std::fabs(b.left[i] - c.left[i])));
    EXPECT_GT(differsFromUnchanged, 1e-4); // within 1 ms the new coefficients show
    EXPECT_GT(differsFromFresh, 1e-3);     // the detector levels carried on
}

TEST(SpectralEngine, MatchesReferenceModelOnDrumHits)
{
    struct Case
    {
        const char* name;
        SpectralParams params;
        SpectralParams changed;
    };
    const Case cases[] = {
        { "punch", makeSpectralParams(0.4f, 0.0f), makeSpectralParams(-0.7f, 0.3f, 20.0f, 20000.0f, 0.5f, 0) },
        { "clarity", makeSpectralParams(0.2f, -0.1f, 20.0f, 20000.0f, 0.7f),
          makeSpectralParams(0.2f, -0.1f, 200.0f, 3000.0f, 0.7f, 2) },
        { "pick", makeSpectralParams(0.35f, 0.8f, 1500.0f, 8000.0f, 1.0f, 2, 1.5f),
          makeSpectralParams(1.0f, -1.0f, 40.0f, 500.0f, 0.0f, 1, 0.6f) },
    };
    const Stereo in = drumBursts(30000, kRate, 7000, 0.9f, 80.0);
    for (const Case& c : cases)
    {
        SpectralEngine engine;
        engine.prepare(c.params, kRate);
        // Model and engine start from the same parameters and take the changed set together at
        // sample 14016, so smoothers and detectors stay in step through the change.
        SpectralModel model(c.params, kRate);
        SCOPED_TRACE(c.name);
        const auto modelChunk = engine_test::samplewiseChunk(model);
        // The change moves the focus, selectivity and speed mid-way.
        ASSERT_NO_FATAL_FAILURE(engine_test::expectMatchesModel(
            engine, modelChunk, in,
            engine_test::ModelComparison { .handOverAt = 14016,
                                           .handOver = engine_test::bothTake(engine, model, c.changed),
                                           .modelMeterDb = [&] { return model.meterDb; } },
            engine_test::RelativeAboveUnity { 1e-5f }));
    }
}

TEST(SpectralEngine, BroadbandSustainOnASteadyDecayFollowsTheHandWorkedHoldMinusBodyLag)
{
    // Worked by hand: with selectivity 0 every band takes the broadband sustain, whose detector
    // has length 120 ms: on a level falling at r dB/s its hold follower (0.35 * 120 = 42 ms) and
    // body follower (the speed's body release, Medium 15 ms, Sharp 8 ms) lag the level by r times
    // their time constant, so Sb = r * (0.042 - bodyTau). Each band gains 3 * sustain * Sb,
    // soft-limited above 6 dB, times its focus weight (1 over the default focus).
    constexpr double r = 60.0; // dB per second
    struct Case
    {
        const char* what;
        float sustain;
        int speed;
        double expectedDb;
    };
    // The cases come to -0.5 * 3 * 60 * 0.027 = -2.43 dB and -0.25 * 3 * 60 * 0.034 = -1.53 dB.
    // The full cut reaches 6.12 dB, just past the knee, and is limited to 12 - 36 / 6.12 = 6.118
    // dB.
    const Case cases[] = {
        { "half cut, Medium", -0.5f, 1, -0.5 * 3.0 * r * (0.042 - 0.015) },
        { "quarter cut, Sharp", -0.25f, 0, -0.25 * 3.0 * r * (0.042 - 0.008) },
        { "full cut, Sharp, soft-limited", -1.0f, 0, -(12.0 - 36.0 / (3.0 * r * (0.042 - 0.008))) },
    };
    for (const Case& c : cases)
    {
        SpectralParams p;
        p.sustain = c.sustain;
        // Needed for the hand calculation: it removes the band detectors, whose time constants are
        // scaled differently for each band.
        p.selectivity = 0.0f;
        setChoice(p.speed, c.speed);
        // One second: the 120 ms hold has run out and the followers settled.
        const auto settled = settleOn<SpectralEngine>(p, kRate,
                                                      { .samples = 48000, .startDb = 0.0, .dbPerSecond = -r });
        // Discrete followers, Hilbert envelope, polynomial log: ~2e-3 dB.
        EXPECT_NEAR(settled.meterDb, c.expectedDb, 0.006) << c.what;
    }
}

TEST(SpectralEngine, BroadbandAttackOnASteadyRiseFollowsTheHandWorkedSlowEnvelopeLag)
{
    // Worked by hand: with selectivity 0 every band takes the broadband transient; on a level
    // rising at r dB/s its slow envelope lags the fast one by r times the speed's slow rise
    // (Sharp 8 ms, Medium 15 ms), so Tb = r * slowRise. Each band gains 2 * amount * Tb,
    // soft-limited above 6 dB: 12 - 36 / x.
    struct Case
    {
        const char* what;
        double r;
        float amount;
        int speed;
        double expectedDb;
    };
    // The cases come to 1.8 dB, -0.48 dB and, for the fast ramp, 9 dB limited to 12 - 36 / 9 = 8
    // dB. Start levels follow from the slope: at 60 dB/s the ramp runs from -32 to -20 dB, at 300
    // dB/s from -80 to -20 dB.
    const Case cases[] = {
        { "boost, Medium", 60.0, 1.0f, 1, 2.0 * 60.0 * 0.015 },
        { "half cut, Sharp", 60.0, -0.5f, 0, -0.5 * 2.0 * 60.0 * 0.008 },
        { "boost, Medium, soft-limited", 300.0, 1.0f, 1, 12.0 - 36.0 / (2.0 * 300.0 * 0.015) },
    };
    for (const Case& c : cases)
    {
        SpectralParams p;
        p.amount = c.amount;
        p.selectivity = 0.0f;
        setChoice(p.speed, c.speed);
        // A fifth of a second, over ten slow rise time constants, ending at -20 dB.
        const auto settled = settleOn<SpectralEngine>(
            p, kRate, { .samples = 9600, .startDb = -20.0 - 0.2 * c.r, .dbPerSecond = c.r });
        // Discrete envelopes on a sampled ramp, Hilbert envelope, polynomial log: under 0.01 dB.
        EXPECT_NEAR(settled.meterDb, c.expectedDb, 0.01) << c.what;
    }
}
} // namespace brm

namespace brm
{
// The lanes must be eleven TransientDetectors bit for bit: every envelope, hold counter and output,
// on levels that rise, hold, re-arm and sit exactly on the envelopes they are compared with.
TEST(SpectralDetectorLanes, EveryLaneStepsAsItsOwnTransientDetectorBitForBit)
{
    constexpr int kLanes = SpectralDetectorLanes::kLanes;
    SpectralDetectorLanes lanes;
    std::array<TransientDetector, kLanes> detectors {};
    std::array<TransientCoefficients, kLanes> coefficients {};
    // Each lane gets its own mix of speed, time scale (0.6 to 1.4) and hold length (5 to 35 ms),
    // so a coefficient written to the wrong lane shows up as a mismatch.
    for (int l = 0; l < kLanes; ++l)
    {
        const auto speed = static_cast<TransientSpeed>(l % 3);
        // Short holds so the counters run out between the hits; rearm 9 dB for bands, 4 for broadband.
        TransientCoefficients tc = makeTransientCoefficients(TransientTimes::forSpeed(speed), 0.6 + 0.08 * l,
                                                             5.0 + 3.0 * l, kRate);
        tc.rearmDb = l == SpectralDetectorLanes::kBroadbandLane ? 4.0f : 9.0f;
        coefficients[size_t(l)] = tc;
        lanes.setCoefficients(l, tc);
    }
    lanes.reset();

    const Stereo hits = drumBursts(12000, kRate, 1500, 0.9f);
    alignas(16) SpectralDetectorLanes::Floats level {}, transient {}, sustain {}, body {};
    for (size_t i = 0; i < hits.size(); ++i)
    {
        for (int l = 0; l < kLanes; ++l)
        {
            // Even lanes read the left channel; odd lanes read the right one 37 samples further on
            // per lane number, wrapping at the end. Lane 3 is 111 samples ahead. Together with the
            // per-lane scaling below, this makes the lanes rise and re-arm at different moments.
            const float x = l % 2 == 0 ? hits.left[i] : hits.right[(i + size_t(l) * 37) % hits.size()];
            float db = std::max(powerToDb(x * x * (0.2f + 0.1f * float(l)) + 1e-30f), -120.0f);
            // Silence first, on the envelopes' reset level of -120 dB, and runs of one level later.
            if (i < 300 || (i / 700) % 4 == 3)
                db = -120.0f;
            else if ((i / 64) % 5 == 0)
                db = -20.0f - float(l);
            level[size_t(l)] = db;
        }
        lanes.process(level.data(), transient.data(), sustain.data(), body.data());
        for (size_t l = 0; l < size_t(kLanes); ++l)
        {
            // The scalar detector for this lane keeps its own state across the run, so one wrong
            // step in the vector code also shows in later samples.
            const auto r = detectors[l].process(level[l], coefficients[l]);
            const float expected[] = { r.transientDb, r.sustainDb, r.bodyDb };
            const float actual[] = { transient[l], sustain[l], body[l] };
            // Compares bytes because float equality would accept -0 for +0 and would reject two
            // identical NaNs.
            ASSERT_EQ(std::memcmp(expected, actual, sizeof expected), 0)
                << "sample " << i << " lane " << l << ": " << r.transientDb << " " << r.sustainDb << " " << r.bodyDb
                << " vs " << transient[l] << " " << sustain[l] << " " << body[l];
        }
    }
}
} // namespace brm

namespace brm
{
// The band gains run four bands to a vector and the detectors as lanes; the scalar model must
// come out the same to the bit, in whole and odd chunks, with boosts, cuts and bands out of focus.
TEST(SpectralEngine, VectorBandStepsMatchTheScalarModelExactly)
{
    struct Case
    {
        const char* name;
        SpectralParams params;
        SpectralParams changed;
        int chunk;
    };
    // The last field is the chunk length: 32 gives whole blocks, while 7 and 13 leave remainders.
    // The parameter changes cross between boost and cut, wide and narrow focus, and exact rest and
    // shaping, so bands enter and leave the 0 dB state during the run.
    const Case cases[] = {
        { "sustain boost, selective", makeSpectralParams(0.6f, 0.9f, 20.0f, 20000.0f, 0.8f),
          makeSpectralParams(-0.5f, 0.4f, 300.0f, 5000.0f, 0.2f, 0), 32 },
        { "cut, narrow focus", makeSpectralParams(-0.8f, -0.7f, 1000.0f, 2000.0f, 1.0f, 2),
          makeSpectralParams(0.9f, 1.0f, 20.0f, 20000.0f, 0.0f, 1, 0.7f), 7 },
        { "neutral then punch", makeSpectralParams(0.0f, 0.0f), makeSpectralParams(0.4f, 0.0f), 13 },
    };
    const Stereo in = drumBursts(24000, kRate, 5000, 0.9f, 80.0);
    for (const Case& c : cases)
    {
        SpectralEngine engine;
        engine.prepare(c.params, kRate);
        SpectralModel model(c.params, kRate);
        SCOPED_TRACE(c.name);
        const auto modelChunk = engine_test::samplewiseChunk(model);
        // Both tolerances are zero here, unlike the looser drum-hit comparison above. The order of
        // float operations in the model therefore matters: rearranging an expression there can
        // break this test.
        ASSERT_NO_FATAL_FAILURE(engine_test::expectMatchesModel(
            engine, modelChunk, in,
            engine_test::ModelComparison { .chunk = c.chunk,
                                           .handOverAt = 11000,
                                           .handOver = engine_test::bothTake(engine, model, c.changed),
                                           .modelMeterDb = [&] { return model.meterDb; },
                                           .meterTolerance = [](float) { return 0.0f; } },
            [](float) { return 0.0f; }));
    }
}
} // namespace brm

namespace brm
{
// The block form takes a wider path on processors with AVX; its bands and states must be those of
// split() sample by sample, bit for bit, whatever the block lengths.
TEST(SpectralSplitter, BlockSplitGivesTheBandsOfTheSampleSplitBitForBit)
{
    SpectralSplitter bySample, byBlock;
    bySample.setSampleRate(kRate);
    byBlock.setSampleRate(kRate);
    const Stereo hits = drumBursts(6000, kRate, 1000, 0.9f);
    // Lanes get different scale factors, 1.0, 0.9, 0.8 and so on, over alternating channels, so
    // swapped lanes cannot pass unnoticed.
    std::vector<SpectralSplitter::Lanes> input(hits.size());
    for (size_t i = 0; i < hits.size(); ++i)
        for (size_t lane = 0; lane < SpectralSplitter::kLanes; ++lane)
            input[i].v[lane] = (lane % 2 == 0 ? hits.left[i] : hits.right[i]) * (1.0f - 0.1f * float(lane));

    size_t start = 0;
    // Block lengths run 1, 4, 7 up to 34, then 5, 8 up to 32, then 3, 6 and on. This mixes odd and
    // even lengths, very short blocks and blocks longer than 32; the last one is cut to the
    // samples that remain.
    for (int blockLength = 1; start < input.size(); blockLength = blockLength % 32 + 3)
    {
        const int n = int(std::min(size_t(blockLength), input.size() - start));
        std::vector<SpectralSplitter::Bands> expected(static_cast<size_t>(n)), actual(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            bySample.split(input[start + size_t(i)], expected[size_t(i)]);
        // Each splitter carries its filter state from block to block. The states are not compared
        // directly: a wrong one left by a block shows up in the bands of the next.
        byBlock.splitBlock(input.data() + start, actual.data(), n);
        for (int i = 0; i < n; ++i)
            for (size_t band = 0; band < size_t(SpectralSplitter::kBands); ++band)
                ASSERT_EQ(std::memcmp(expected[size_t(i)][band].v.data(), actual[size_t(i)][band].v.data(),
                                      sizeof(float) * SpectralSplitter::kLanes),
                          0)
                    << "sample " << start + size_t(i) << " band " << band;
        start += size_t(n);
    }
}
} // namespace brm
