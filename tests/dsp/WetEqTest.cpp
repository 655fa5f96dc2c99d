/*
 * Tests a three-band equaliser against closed-form responses and against ReferenceEq, a second
 * implementation of its design and glide. Settings reach the EQ in two ways: prepare starts the
 * bands at them, while setTargets lets the bands glide there in steps of 16 samples. The
 * closed-form tests measure sines, and the model comparison runs both side by side within a margin
 * for float rounding. Block processing is held to a stricter rule: it has to reproduce
 * sample-by-sample output to the bit, with glides under way, unusual input values and either flush
 * mode.
 */
#include "dsp/WetEq.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <vector>

#if defined(__SSE__) || defined(_M_X64)
 #include <xmmintrin.h>
#endif

namespace brm
{
namespace
{
constexpr double kFs = 48000.0;
constexpr double kPi = test_signals::kPi;

// Each entry is on, type, frequency, gain and Q. Every band is on at 0 dB, so a test can change
// one band and the other two leave the signal unchanged.
WetEqSettings flatSettings()
{
    WetEqSettings s;
    s[0] = { true, 1, 150.0f, 0.0f, 0.707f };
    s[1] = { true, 0, 1200.0f, 0.0f, 0.707f };
    s[2] = { true, 1, 7000.0f, 0.0f, 0.707f };
    return s;
}

enum class Cookbook
{
    Bell,
    LowShelf,
    HighShelf
};

/** |H| in dB of the cookbook peaking EQ and shelves (shelf slope from 2 sqrt(A) alpha). */
double cookbookDb(Cookbook kind, double f0, double gainDb, double q, double fs, double f)
{
    // A is the square root of the linear gain, hence 40 and not 20: 6 dB gives an A of about
    // 1.413. At its centre the bell's gain comes to A * A, which is the full 6 dB.
    const double A = std::pow(10.0, gainDb / 40.0);
    const double w0 = 2.0 * kPi * f0 / fs;
    const double c = std::cos(w0);
    const double alpha = std::sin(w0) / (2.0 * q);
    const double s = 2.0 * std::sqrt(A) * alpha;
    double b[3] {}, a[3] { 1.0, 0.0, 0.0 };
    switch (kind)
    {
        case Cookbook::Bell:
            b[0] = 1 + alpha * A;
            b[1] = -2 * c;
            b[2] = 1 - alpha * A;
            a[0] = 1 + alpha / A;
            a[1] = -2 * c;
            a[2] = 1 - alpha / A;
            break;
        case Cookbook::LowShelf:
            b[0] = A * ((A + 1) - (A - 1) * c + s);
            b[1] = 2 * A * ((A - 1) - (A + 1) * c);
            b[2] = A * ((A + 1) - (A - 1) * c - s);
            a[0] = (A + 1) + (A - 1) * c + s;
            a[1] = -2 * ((A - 1) + (A + 1) * c);
            a[2] = (A + 1) + (A - 1) * c - s;
            break;
        case Cookbook::HighShelf:
            b[0] = A * ((A + 1) + (A - 1) * c + s);
            b[1] = -2 * A * ((A - 1) + (A + 1) * c);
            b[2] = A * ((A + 1) + (A - 1) * c - s);
            a[0] = (A + 1) - (A - 1) * c + s;
            a[1] = 2 * ((A - 1) - (A + 1) * c);
            a[2] = (A + 1) - (A - 1) * c - s;
            break;
    }
    const std::complex<double> z = std::polar(1.0, -2.0 * kPi * f / fs);
    return 20.0 * std::log10(std::abs((b[0] + b[1] * z + b[2] * z * z) / (a[0] + a[1] * z + a[2] * z * z)));
}

/** Gain in dB of the EQ for a sine at an integer frequency: left channel, one second (whole periods)
    measured after a quarter second of settling. */
double measuredGainDb(WetEq& eq, double frequencyHz)
{
    const int settle = int(kFs / 4), measure = int(kFs);
    const double amplitude = 0.25;
    std::complex<double> sum {};
    for (int i = 0; i < settle + measure; ++i)
    {
        const double phase = 2.0 * kPi * frequencyHz * double(i) / kFs;
        float l = float(amplitude * std::sin(phase));
        float r = l;
        eq.processStereo(l, r);
        if (i >= settle)
            sum += double(l) * std::polar(1.0, -phase);
    }
    // Correlating with a unit exponential over whole periods leaves half the amplitude per sample,
    // so an unchanged sine of 0.25 sums to 6000 in magnitude and comes out as 0 dB.
    return 20.0 * std::log10(2.0 * std::abs(sum) / double(measure) / amplitude);
}

// Processes the half-open range from "from" to "to" in place. The default end is the largest
// size_t, which the min cuts to the signal's length, and consecutive ranges carry on from the EQ's
// state.
void runStereo(WetEq& eq, test_signals::Stereo& s, size_t from = 0, size_t to = ~size_t(0))
{
    for (size_t i = from; i < std::min(to, s.size()); ++i)
        eq.processStereo(s.left[i], s.right[i]);
}

//==============================================================================
// Independent model of the three bands, written step by step from the algorithm.
struct ReferenceBand
{
    // 0 is a bell, 1 a high shelf and 2 a low shelf. This numbering is the model's own and differs
    // from the settings, where a type above 0 means a shelf for either outer band; map translates.
    int type = 0;
    double fs = 48000.0;
    float freq = 1000, gain = 0, offset = 0, q = 0.707f;
    float tFreq = 1000, tGain = 0, tOffset = 0, tQ = 0.707f;
    float glideCoef = 0.0f;
    int counter = 0;
    float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    float z1[2] {}, z2[2] {};

    void design()
    {
        double f = freq;
        if (f < 20.0)
            f = 20.0;
        // The upper limit comes second, so it decides if the two ever cross. At 32000 Hz it is
        // 15968 Hz.
        if (f > 0.499 * fs)
            f = 0.499 * fs;
        const double g = double(gain) + double(offset);
        // G is the linear gain and A its root, which equals the 10^(gain / 40) of cookbookDb: 12
        // dB gives a G of about 3.98 and an A of about 1.995.
        const double G = g > -100.0 ? std::pow(10.0, g / 20.0) : 0.0;
        const double A = std::sqrt(G);
        const double Q = std::min(std::max(double(q), 0.05), 20.0);
        const double w = 2.0 * kPi * f / fs;
        const double cs = std::cos(w), sn = std::sin(w), alpha = sn / (2.0 * Q);
        const double S = 2.0 * std::sqrt(A) * alpha;
        double rb0 = 1, rb1 = 0, rb2 = 0, ra0 = 1, ra1 = 0, ra2 = 0;
        if (type == 0)
        {
            rb0 = 1 + alpha * A;
            rb1 = -2 * cs;
            rb2 = 1 - alpha * A;
            ra0 = 1 + alpha / A;
            ra1 = -2 * cs;
            ra2 = 1 - alpha / A;
        }
        else if (type == 1)
        {
            rb0 = A * ((A + 1) + (A - 1) * cs + S);
            rb1 = -2 * A * ((A - 1) + (A + 1) * cs);
            rb2 = A * ((A + 1) + (A - 1) * cs - S);
            ra0 = (A + 1) - (A - 1) * cs + S;
            ra1 = 2 * ((A - 1) - (A + 1) * cs);
            ra2 = (A + 1) - (A - 1) * cs - S;
        }
        else if (type == 2)
        {
            // The low shelf mirrors the high shelf in frequency: replace cs by -cs in the branch
            // above and negate the two middle coefficients.
            rb0 = A * ((A + 1) - (A - 1) * cs + S);
            rb1 = 2 * A * ((A - 1) - (A + 1) * cs);
            rb2 = A * ((A + 1) - (A - 1) * cs - S);
            ra0 = (A + 1) + (A - 1) * cs + S;
            ra1 = -2 * ((A - 1) + (A + 1) * cs);
            ra2 = (A + 1) + (A - 1) * cs - S;
        }
        // The arithmetic stays in double until here. Dividing by ra0 makes the leading denominator
        // 1, so process need not apply it. Equal numerator and denominator, as at 0 dB, give b0 =
        // 1, b1 = a1 and b2 = a2.
        b0 = float(rb0 / ra0);
        b1 = float(rb1 / ra0);
        b2 = float(rb2 / ra0);
        a1 = float(ra1 / ra0);
        a2 = float(ra2 / ra0);
    }

    float process(float x, int ch)
    {
        // Channel 0 alone drives the counter, so the left sample must come before the right one of
        // the same frame for both to use the same coefficients. The step happens before the 16th
        // sample is filtered, not after it.
        if (ch == 0 && ++counter == 16)
        {
            counter = 0;
            const float lf = std::log(std::max(1.0f, freq));
            // Moving in the log domain covers equal ratios instead of equal distances: halfway
            // from 100 to 10000 Hz is 1000 Hz, not 5050. The floor of 1 Hz keeps both logarithms
            // finite.
            freq = std::exp(lf + (std::log(std::max(1.0f, tFreq)) - lf) * glideCoef);
            gain = gain + (tGain - gain) * glideCoef;
            offset = offset + (tOffset - offset) * glideCoef;
            q = q + (tQ - q) * glideCoef;
            design();
        }
        // This is the transposed direct form II. The output needs z1 from the previous sample, and
        // z1 must take the old z2 before z2 is overwritten.
        const float y = b0 * x + z1[ch];
        z1[ch] = b1 * x - a1 * y + z2[ch];
        z2[ch] = b2 * x - a2 * y;
        return y;
    }
};

struct ReferenceEq
{
    ReferenceBand bands[3];

    void map(const WetEqSettings& s)
    {
        // The type changes at once, but the coefficients follow at the next glide step, so a
        // switch between bell and shelf is heard from that redesign on.
        bands[0].type = s[0].type > 0 ? 2 : 0;
        bands[1].type = 0;
        bands[2].type = s[2].type > 0 ? 1 : 0;
        for (int i = 0; i < 3; ++i)
        {
            bands[i].tFreq = s[size_t(i)].frequencyHz;
            // Off is modelled as a target of 0 dB, with frequency and Q still gliding; the band
            // keeps filtering and becomes neutral.
            bands[i].tGain = s[size_t(i)].on ? s[size_t(i)].gainDb : 0.0f;
            bands[i].tQ = s[size_t(i)].q;
        }
    }

    void prepare(double fs, const WetEqSettings& s)
    {
        map(s);
        for (auto& b : bands)
        {
            b.fs = fs;
            b.glideCoef = float(1.0 - std::exp(-(16.0 / fs) / 0.02));
            // Taking the targets as current values lets the first sample meet the final design, so
            // a glide starts only when a later map call brings different targets.
            b.freq = b.tFreq;
            b.gain = b.tGain;
            b.offset = b.tOffset;
            b.q = b.tQ;
            b.design();
        }
    }

    void process(float& l, float& r)
    {
        for (auto& b : bands)
        {
            l = b.process(l, 0);
            r = b.process(r, 1);
        }
    }
};
} // namespace

TEST(WetEq, AllBandsAtZeroDbPassTheSignalUnchanged)
{
    // At 0 dB every type's numerator equals its denominator, so the bands cancel exactly.
    WetEqSettings bells = flatSettings();
    bells[0].type = bells[2].type = 0;
    bells[1].q = 9.0f;
    WetEqSettings off = flatSettings();
    for (auto& band : off)
    {
        band.on = false;
        band.gainDb = 12.0f;
    }
    for (const WetEqSettings& settings : { flatSettings(), bells, off })
    {
        WetEq eq;
        eq.prepare(kFs, settings);
        auto drum = test_signals::drumBursts(24000, kFs, 6000);
        const auto input = drum;
        runStereo(eq, drum);
        for (size_t i = 0; i < drum.size(); ++i)
        {
            ASSERT_EQ(drum.left[i], input.left[i]) << i;
            ASSERT_EQ(drum.right[i], input.right[i]) << i;
        }
    }
}

TEST(WetEq, BandResponsesMatchTheCookbookFormulasMeasuredWithSines)
{
    struct Case
    {
        int band;
        int typeSetting;
        float freqHz;
        float gainDb;
        float q;
        Cookbook expected;
    };
    const Case cases[] = {
        { 0, 1, 150.0f, 6.0f, 0.707f, Cookbook::LowShelf },
        { 0, 0, 150.0f, 6.0f, 2.0f, Cookbook::Bell },
        { 1, 0, 1200.0f, -9.0f, 1.4f, Cookbook::Bell },
        { 1, 1, 1200.0f, 5.0f, 0.5f, Cookbook::Bell }, // band 2 ignores its type
        { 2, 1, 7000.0f, -6.0f, 0.707f, Cookbook::HighShelf },
        { 2, 0, 7000.0f, 4.0f, 3.0f, Cookbook::Bell },
    };
    for (const Case& c : cases)
        for (double f : { 50.0, 150.0, 1200.0, 3000.0, 7000.0, 15000.0 })
        {
            WetEqSettings s = flatSettings();
            s[size_t(c.band)] = { true, c.typeSetting, c.freqHz, c.gainDb, c.q };
            WetEq eq;
            eq.prepare(kFs, s);
            // Float coefficients and states; the measurement itself is exact for whole periods.
            EXPECT_NEAR(measuredGainDb(eq, f), cookbookDb(c.expected, c.freqHz, c.gainDb, c.q, kFs, f), 0.01)
                << "band " << c.band + 1 << " type " << c.typeSetting << " at " << f << " Hz";
        }
}

TEST(WetEq, BandTwoIgnoresItsTypeSetting)
{
    EXPECT_EQ(WetEq::bandType(0, { true, 1, 150, 0, 1 }), BiquadType::kLowShelf);
    EXPECT_EQ(WetEq::bandType(0, { true, 0, 150, 0, 1 }), BiquadType::kBell);
    EXPECT_EQ(WetEq::bandType(1, { true, 1, 150, 0, 1 }), BiquadType::kBell);
    EXPECT_EQ(WetEq::bandType(2, { true, 1, 150, 0, 1 }), BiquadType::kHighShelf);
    EXPECT_EQ(WetEq::bandType(2, { true, 0, 150, 0, 1 }), BiquadType::kBell);

    WetEqSettings bell = flatSettings(), shelf = flatSettings();
    // The two settings differ in the type field alone, so identical output shows that the field
    // has no influence on processing, beyond the mapping checked above.
    bell[1] = { true, 0, 2500.0f, 8.0f, 1.2f };
    shelf[1] = { true, 1, 2500.0f, 8.0f, 1.2f };
    WetEq a, b;
    a.prepare(kFs, bell);
    b.prepare(kFs, shelf);
    auto x = test_signals::drumBursts(12000, kFs, 3000), y = x;
    runStereo(a, x);
    runStereo(b, y);
    EXPECT_EQ(x.left, y.left);
    EXPECT_EQ(x.right, y.right);
}

TEST(WetEq, TwentyKilohertzAt32KilohertzDesignsAt15968Hz)
{
    WetEqSettings high = flatSettings(), clamped = flatSettings();
    high[2] = { true, 0, 20000.0f, 6.0f, 0.707f };
    clamped[2] = { true, 0, 15968.0f, 6.0f, 0.707f };
    WetEq a, b;
    a.prepare(32000.0, high);
    b.prepare(32000.0, clamped);
    const auto expected = designBiquad(BiquadType::kBell, 15968.0, 6.0, 0.707f, 32000.0);
    // Comparing a with b alone would also pass if both were clamped to some other frequency, so b0
    // is held against a direct design at 15968 Hz as well.
    EXPECT_EQ(a.bands[2].b0, float(expected.b0));
    EXPECT_EQ(a.bands[2].b0, b.bands[2].b0);
    EXPECT_EQ(a.bands[2].b1, b.bands[2].b1);
    EXPECT_EQ(a.bands[2].b2, b.bands[2].b2);
    EXPECT_EQ(a.bands[2].a1, b.bands[2].a1);
    EXPECT_EQ(a.bands[2].a2, b.bands[2].a2);
}

TEST(WetEq, GlideCoversAbout63PercentInTheLogDomainAfter20Ms)
{
    WetEqSettings s = flatSettings();
    s[1] = { true, 0, 100.0f, 0.0f, 0.707f };
    WetEq eq;
    eq.prepare(kFs, s);
    s[1] = { true, 0, 10000.0f, 12.0f, 0.707f };
    eq.setTargets(s);

    const int samples20Ms = int(0.02 * kFs); // 960 = 60 glide steps
    for (int i = 0; i < samples20Ms; ++i)
    {
        float l = 0.0f, r = 0.0f;
        eq.processStereo(l, r);
        // i = 14 is the 15th sample; the step comes with the 16th, at i = 15, so the check stops
        // just short of it.
        if (i < 15)
        {
            ASSERT_EQ(eq.bands[1].freqHz, 100.0f) << "moved before the first 16-sample step";
        }
    }
    const auto& band = eq.bands[1];
    // 0 stands for the start at 100 Hz and 1 for the target at 10000 Hz. The expected 0.632 is
    // about 1838 Hz, while the gain, which glides linearly in dB, reaches about 7.59 dB.
    const double logPosition = std::log(band.freqHz / 100.0) / std::log(100.0);
    const double expected = 1.0 - std::exp(-1.0); // 60 steps of 1 - exp(-1/60)
    EXPECT_NEAR(logPosition, expected, 1e-3);     // float log/exp per step
    EXPECT_NEAR(band.gainDb, 12.0 * expected, 1e-3);
}

TEST(WetEq, PreparedBandsStartAtTheirSettingsWithoutGlide)
{
    WetEqSettings s = flatSettings();
    s[0] = { true, 1, 120.0f, 6.0f, 0.9f };
    s[1] = { true, 0, 1000.0f, -8.0f, 2.0f };
    s[2] = { false, 1, 9000.0f, 5.0f, 0.707f };
    WetEq eq;
    eq.prepare(kFs, s);
    for (size_t b = 0; b < 3; ++b)
    {
        const auto& band = eq.bands[b];
        EXPECT_EQ(band.freqHz, s[b].frequencyHz) << b;
        EXPECT_EQ(band.gainDb, s[b].on ? s[b].gainDb : 0.0f) << b;
        EXPECT_EQ(band.q, s[b].q) << b;
        EXPECT_EQ(band.glideMs, 20.0f);
    }

    // From the first sample, the 1 kHz bell cuts a 1 kHz sine by 8 dB: the first 10 ms match the settled
    // filter; an EQ that glides from flat instead is far off.
    WetEq gliding;
    gliding.prepare(kFs, flatSettings());
    gliding.setTargets(s);
    ReferenceEq fixed;
    fixed.prepare(kFs, s);
    double preparedError = 0.0, glidingError = 0.0;
    for (int i = 0; i < 480; ++i)
    {
        const float x = float(0.5 * std::sin(2.0 * kPi * 1000.0 * i / kFs));
        float l = x, r = x, gl = x, gr = x, fl = x, fr = x;
        eq.processStereo(l, r);
        gliding.processStereo(gl, gr);
        fixed.process(fl, fr);
        preparedError = std::max(preparedError, double(std::fabs(l - fl)));
        glidingError = std::max(glidingError, double(std::fabs(gl - fl)));
    }
    EXPECT_LT(preparedError, 1e-6); // float rounding
    // The lower bound shows that the comparison can tell a glide from a prepared start; without
    // it, a small prepared error would prove little.
    EXPECT_GT(glidingError, 0.05);
}

TEST(WetEq, BandSwitchedOffGlidesToZeroDbAndPassesUnchanged)
{
    struct Case
    {
        size_t band;
        int type;
        float freqHz;
    };
    for (const Case c : { Case { 0, 1, 150.0f }, Case { 1, 0, 1200.0f }, Case { 2, 1, 7000.0f } })
    {
        WetEqSettings s = flatSettings();
        s[c.band] = { true, c.type, c.freqHz, 12.0f, 1.0f };
        WetEq eq;
        eq.prepare(kFs, s);
        s[c.band].on = false;
        eq.setTargets(s);
        EXPECT_EQ(eq.bands[c.band].targetGainDb, 0.0f);

        // These are 960 samples, or 60 glide steps, after which about 4.41 of the 12 dB remain.
        // Silence is enough, since the glide counts samples whatever their level, and it puts no
        // signal into the filter states.
        auto silence = test_signals::silence(size_t(kFs / 50));
        runStereo(eq, silence);
        EXPECT_NEAR(eq.bands[c.band].gainDb, 12.0 * std::exp(-1.0), 0.01) << c.band; // 20 ms: one time constant
        // After 0.4 s more (20 time constants) the band is flat to within a few thousandths of a dB.
        auto more = test_signals::silence(size_t(kFs * 0.4));
        runStereo(eq, more);
        EXPECT_NEAR(measuredGainDb(eq, c.freqHz), 0.0, 0.001) << c.band;
    }
}

TEST(WetEq, MatchesReferenceModelSampleBySampleWhileTargetsMove)
{
    struct Case
    {
        double fs;
        WetEqSettings start;
        WetEqSettings moved;
    };
    WetEqSettings a = flatSettings(), b = flatSettings(), c = flatSettings(), d = flatSettings();
    a[0].gainDb = 6.0f;
    a[1].gainDb = -4.0f;
    a[2].gainDb = 3.0f;
    b[0] = { true, 0, 400.0f, -12.0f, 4.0f };
    b[1] = { false, 1, 3000.0f, 9.0f, 0.3f };
    b[2] = { true, 1, 12000.0f, -18.0f, 10.0f };
    c[0] = { true, 1, 20.0f, 18.0f, 0.1f };
    c[1] = { true, 0, 20000.0f, 18.0f, 10.0f };
    c[2] = { true, 0, 60.0f, -18.0f, 0.5f };
    d[0] = { false, 1, 150.0f, 6.0f, 0.707f };
    d[1] = { true, 0, 500.0f, 12.0f, 6.0f };
    d[2] = { true, 1, 5000.0f, 6.0f, 1.0f };
    // Each case moves to the set that the next one starts from, and the last returns to the first,
    // so all four sets serve in both roles and at two sample rates.
    const Case cases[] = { { 48000.0, a, b }, { 44100.0, b, c }, { 96000.0, c, d }, { 32000.0, d, a } };

    for (const Case& k : cases)
    {
        WetEq eq;
        ReferenceEq ref;
        eq.prepare(k.fs, k.start);
        ref.prepare(k.fs, k.start);
        auto drum = test_signals::drumBursts(size_t(k.fs * 0.5), k.fs, size_t(k.fs / 8));
        double worst = 0.0;
        for (size_t i = 0; i < drum.size(); ++i)
        {
            if (i % 512 == 0 && i > 0) // the processor refreshes targets once per block
            {
                // The target set flips every 4096 samples, about 85 ms at 48000 Hz, so the glides
                // run in both directions. The refreshes in between repeat the same targets, which
                // must not disturb a glide under way.
                const auto& s = (i / 4096) % 2 == 0 ? k.moved : k.start;
                eq.setTargets(s);
                ref.map(s);
            }
            float l = drum.left[i], r = drum.right[i];
            float rl = l, rr = r;
            eq.processStereo(l, r);
            ref.process(rl, rr);
            worst = std::max({ worst, double(std::fabs(l - rl)), double(std::fabs(r - rr)) });
        }
        EXPECT_LT(worst, 1e-5) << k.fs; // float rounding on signals of up to about 8x full scale
    }
}

namespace
{
#if defined(__SSE__) || defined(_M_X64)
/** Flush-to-zero and denormals-are-zero, as the processor runs every block. */
struct ScopedFlushModes
{
    // The control register is read in either case, so the destructor has a value to put back. The
    // new bits are ORed in, which leaves the rounding mode and exception masks as they were.
    explicit ScopedFlushModes(bool on) : saved(_mm_getcsr())
    {
        if (on)
            _mm_setcsr(saved | 0x8040u);
    }
    // Restoring at the end of the scope keeps the modes from reaching later passes and tests on
    // the same thread.
    ~ScopedFlushModes() { _mm_setcsr(saved); }
    unsigned int saved;
};
#else
struct ScopedFlushModes
{
    explicit ScopedFlushModes(bool) {}
};
#endif

/** Drum hits with silent gaps, plus the values whose bits a shortcut could get wrong: runs of
    -0 and +0, subnormals of both signs and the smallest normals. */
test_signals::Stereo edgeValueDrums(size_t n, bool withNonFinite)
{
    auto s = test_signals::drumBursts(n, kFs, 4000);
    const float specials[] = {
        -0.0f, -0.0f, -0.0f, 0.0f, -0.0f, 1e-40f, -1e-40f, -0.0f, -0.0f, 1.17549435e-38f, -1.17549435e-38f,
        -0.0f, -0.0f, -0.0f
    };
    // The runs are 14 samples long, so n must be at least 9015, and the last one fills n - 20 to n
    // - 7.
    for (size_t start : { size_t(1000), size_t(3990), size_t(9001), size_t(n - 20) })
        for (size_t k = 0; k < std::size(specials); ++k)
        {
            s.left[start + k] = specials[k];
            // The right channel is shifted by three places, so the two channels receive different
            // values at most of these samples and a mix-up between them can show.
            s.right[start + k] = specials[(k + 3) % std::size(specials)];
        }
    if (withNonFinite)
    {
        // Infinity goes to the left and NaN, seven samples later, to the right. Non-finite values
        // can stay in a recursive filter's states, so the samples that follow are compared under
        // that condition too.
        s.left[n / 2] = std::numeric_limits<float>::infinity();
        s.right[n / 2 + 7] = std::numeric_limits<float>::quiet_NaN();
    }
    return s;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    // The sizes come first, so that memcmp stays within both buffers. Bytes are compared because
    // -0 and +0 must count as different, and two NaNs with equal bits as equal.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}
} // namespace

TEST(WetEq, BlocksGiveTheBitsOfSampleBySampleAcrossGlidesAndSettledBands)
{
    WetEqSettings boosted = flatSettings();
    boosted[1].gainDb = 6.0f;
    WetEqSettings highBand = flatSettings();
    highBand[2] = { true, 0, 15000.0f, -3.0f, 2.0f }; // above a quarter of the rate: b1 > 0
    WetEqSettings highBandFlat = highBand;
    highBandFlat[2].gainDb = 0.0f;
    WetEqSettings shelvesOff = flatSettings();
    shelvesOff[0].gainDb = 4.0f;
    shelvesOff[2].gainDb = -5.0f;
    WetEqSettings allOff = shelvesOff;
    for (auto& band : allOff)
        band.on = false;
    WetEqSettings movedFlat = flatSettings();
    movedFlat[1].frequencyHz = 5000.0f;

    struct Case
    {
        const char* name;
        WetEqSettings start, later;
        int block;
        bool nonFinite;
    };
    const Case cases[] = {
        { "flat throughout", flatSettings(), flatSettings(), 512, false },
        { "band 2 +6 dB back to 0 dB", boosted, flatSettings(), 512, false },
        { "band 2 from 0 dB to +6 dB, odd blocks", flatSettings(), boosted, 37, false },
        { "15 kHz band -3 dB back to 0 dB", highBand, highBandFlat, 32, false },
        { "shelves switched off", shelvesOff, allOff, 100, false },
        { "frequency glide at 0 dB", flatSettings(), movedFlat, 512, false },
        { "flat with Inf and NaN", flatSettings(), highBandFlat, 64, true },
        { "boosted with Inf and NaN", boosted, boosted, 64, true },
    };
    constexpr size_t kLength = 24000;
    for (const Case& c : cases)
        for (bool flushModes : { false, true })
        {
            // The modes are set before prepare and held to the end of the pass, so both EQs
            // design, glide and filter under the same ones.
            const ScopedFlushModes modes(flushModes);
            WetEq bySample, byBlock;
            bySample.prepare(kFs, c.start);
            byBlock.prepare(kFs, c.start);
            auto reference = edgeValueDrums(kLength, c.nonFinite);
            auto blocks = reference;
            for (size_t start = 0; start < kLength; start += size_t(c.block))
            {
                // The change comes with the first block that starts at sample 8000 or later: 8192
                // for blocks of 512, 8029 for blocks of 37. Both EQs get it at the same sample.
                // Blocks of 37 do not line up with the 16-sample glide steps, so coefficients also
                // change in the middle of a block.
                if (start >= kLength / 3)
                {
                    bySample.setTargets(c.later);
                    byBlock.setTargets(c.later);
                }
                const size_t count = std::min(size_t(c.block), kLength - start);
                runStereo(bySample, reference, start, start + count);
                byBlock.processBlock(blocks.left.data() + start, blocks.right.data() + start, int(count));
            }
            EXPECT_TRUE(sameBits(blocks.left, reference.left)) << c.name << (flushModes ? ", flushing" : "");
            EXPECT_TRUE(sameBits(blocks.right, reference.right)) << c.name << (flushModes ? ", flushing" : "");
        }
}
} // namespace brm
