// What every engine must do, checked once over all sixteen engine types: silence in gives
// silence out, the output stays within the engine's bound, neutral settings pass the input,
// reset equals a fresh engine on both channels, prepare works at the common sample rates, and
// panel values land in the record converted. Each engine contributes a small traits table.

#include "engines/EngineList.h"
#include "support/EnginePanel.h"
#include "support/EngineTestSupport.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace brm
{
using test_signals::Stereo;

namespace
{
// The tests run at this rate except where the prepare test sweeps other ones. Sample counts
// elsewhere are read against it: 48 samples are 1 ms and 96000 samples are two seconds.
constexpr double kRate = 48000.0;

using engine_test::panel;
using engine_test::setChoice;

// Feeds the pass-through test. The prepare test also takes the first entry, but runs it with the
// kit's own lookahead instead of the entry's, so the first record must stay neutral at that delay
// too.
template <typename Params>
struct NeutralCase
{
    Params record;
    // prepared() drops this for an engine that owns no lookahead, while the expected signal is
    // still computed with it, so a nonzero value there would compare against a delay that was
    // never set.
    int lookaheadSamples = 0; // engines with their own lookahead only
    // Neutrality can depend on level: an engine with a threshold passes the input only while the
    // hits stay under it. Such engines override this peak with a lower one.
    float inputPeak = 0.8f;
};

// Feeds the silence and reset tests, and its first entry is the shaped setting of the prepare
// test. That test calls front() without a check, so active() must return at least one case.
template <typename Params>
struct ActiveCase
{
    Params record;
    // Zero demands exact digital silence. A nonzero floor is for engines whose internal guards add
    // tiny values that reach the output.
    float silenceFloor = 0.0f; // what may leak out of a silent input
};

// Drives an engine hard to test its output bound. Records may be filled in directly instead of
// through the panel, which lets values beyond a clamp reach the engine.
template <typename Params>
struct HotCase
{
    Params record;
    float inputPeak;
    bool touchesBound = false; // some sample lands exactly on its bound
    // A lower limit on the left channel's peak, so a case cannot pass merely because the engine
    // stayed quiet. The default of 0 holds for whatever comes out.
    float reachesAtLeast = 0.0f;
};

// One panel setting and the record it must become. Width travels apart from the values because
// recordFromValues takes it as a separate percentage: 150 becomes 1.5.
template <typename Params>
struct PanelCase
{
    std::vector<float> values; // table order
    float widthPercent;
    Params expected;
};

// Selects the formula inside the default bound(). A traits table that supplies its own bound()
// ignores the value, even though the test still passes it.
enum class Bound
{
    inputOr398, // |out| <= max(|in|, 3.98), per channel and sample
    four,       // soft-limited toward 4
};

/** Defaults a traits table may override. */
struct KitDefaults
{
    // Traits replace these members by declaring the same name, which hides the inherited one.
    // Nothing is virtual; it works because the tests name the members through the engine's own
    // KitTraits.
    static constexpr Bound kBound = Bound::four;
    // The meter reading expected after silence, compared exactly. Returning NaN tells the silence
    // test to leave the meter unchecked.
    template <typename Params>
    static float silenceMeterDb(const Params&)
    {
        return 0.0f;
    }
    // The kind arrives as an argument because code in this base would see only its own kBound, not
    // the one a derived table declares. The test therefore passes Traits::kBound in.
    template <typename Params>
    static float bound(const Params&, float input, Bound kind)
    {
        // For inputOr398, an input of 0.5 allows 3.98 and an input of -5 allows 5. For four, the
        // limit is 4 however loud the input is.
        return kind == Bound::inputOr398 ? std::max(std::fabs(input), 3.98f) : 4.0f;
    }
};

// Declared without a body, so an engine that joins the list without a traits table fails to
// compile instead of going untested. A table must supply neutral(), active(), hot() and panels();
// the rest can come from KitDefaults.
template <typename Engine>
struct KitTraits;

//==============================================================================
// Traits, one per engine

template <>
struct KitTraits<ClassicEngine> : KitDefaults
{
    using P = ClassicParams;
    static constexpr Bound kBound = Bound::inputOr398;
    // Attack, sustain and clip are zero while speed, length and lookahead vary, so none of these
    // three may affect the sound once the amounts are zero.
    static std::vector<NeutralCase<P>> neutral()
    {
        return { { panel<ClassicEngine>({ 0, 0, 0, 20, 0 }), 0 },
                 { panel<ClassicEngine>({ 0, 0, 1, 150, 0 }), 0 },
                 { panel<ClassicEngine>({ 0, 0, 2, 2000, 0 }), 48 },
                 { panel<ClassicEngine>({ 0, 0, 1, 150, 0 }), 96 } };
    }
    static std::vector<ActiveCase<P>> active()
    {
        return { { panel<ClassicEngine>({ 100, 100, 0, 20, 100 }, 200) },
                 { panel<ClassicEngine>({ -100, -100, 2, 150, 0 }) },
                 { panel<ClassicEngine>({ 30, 70, 1, 150, 50 }) } };
    }
    // With hits peaking at 0.95 the bound is 3.98 throughout, so touchesBound asks for at least
    // one left sample of exactly 3.98f.
    static std::vector<HotCase<P>> hot() { return { { panel<ClassicEngine>({ 100, 100, 0, 500, 0 }), 0.95f, true } }; }
    static std::vector<PanelCase<P>> panels()
    {
        // Fields left unset would be expected at their defaults, so each panel value needs its own
        // line here. The comparison covers the whole record.
        P e;
        e.attack = 0.5f;
        e.sustain = -0.2f;
        setChoice(e.speed, 2); // truncated
        e.lengthMs = 90.0f;
        e.clip = 0.3f;
        e.width = 1.5f;
        return { { { 50, -20, 2.9f, 90, 30 }, 150, e } };
    }
};

template <>
struct KitTraits<MultibandEngine> : KitDefaults
{
    using P = MultibandParams;
    static constexpr Bound kBound = Bound::inputOr398;
    // The crossovers and speed change from case to case while all six amounts stay zero. An exact
    // match at each setting means the band split may leave no rounding in the output.
    static std::vector<NeutralCase<P>> neutral()
    {
        return { { panel<MultibandEngine>({ 0, 0, 0, 0, 0, 0, 200, 3000, 1, 0 }) },
                 { panel<MultibandEngine>({ 0, 0, 0, 0, 0, 0, 40, 1000, 0, 0 }) },
                 { panel<MultibandEngine>({ 0, 0, 0, 0, 0, 0, 1000, 12000, 2, 0 }) } };
    }
    static std::vector<ActiveCase<P>> active()
    {
        // One case with no solo, which must be exactly silent, and one for each soloed band. The
        // floor of 1e-17 leaves ten times the 1e-18 guard as room.
        std::vector<ActiveCase<P>> cases;
        // A soloed band carries its share of the +-1e-18 detector guard and nothing else.
        for (int solo = 0; solo <= 3; ++solo)
            cases.push_back({ panel<MultibandEngine>({ 100, 100, 100, 100, 100, 100, 200, 3000, 0, float(solo) }, 200),
                              solo == 0 ? 0.0f : 1e-17f });
        return cases;
    }
    static std::vector<HotCase<P>> hot()
    {
        return { { panel<MultibandEngine>({ 100, 100, 100, 100, 100, 100, 200, 3000, 0, 0 }), 0.95f, true } };
    }
    static std::vector<PanelCase<P>> panels()
    {
        P e;
        e.lowAttack = 0.1f;
        e.lowSustain = -0.2f;
        e.midAttack = 0.3f;
        e.midSustain = -0.4f;
        e.highAttack = 0.5f;
        e.highSustain = -0.6f;
        e.lowCrossoverHz = 150.0f;
        e.highCrossoverHz = 4000.0f;
        setChoice(e.speed, 2);
        setChoice(e.solo, 3);
        e.width = 1.0f;
        return { { { 10, -20, 30, -40, 50, -60, 150, 4000, 2.7f, 3.2f }, 100, e } };
    }
};

template <>
struct KitTraits<DrumShaperEngine> : KitDefaults
{
    using P = DrumShaperParams;
    static P neutralRecord() { return panel<DrumShaperEngine>({ 0, 8, 0, 0, 200, 0, 60, 0, 0 }); }
    // The same record is run with no delay and with 96 samples, so the two cases differ only in
    // the lookahead path.
    static std::vector<NeutralCase<P>> neutral()
    {
        return { { neutralRecord(), 0, 0.95f }, { neutralRecord(), 96, 0.95f } };
    }
    static std::vector<ActiveCase<P>> active()
    {
        return { { panel<DrumShaperEngine>({ 100, 8, 0, 100, 200, 0, 60, 0, 0 }) },
                 { panel<DrumShaperEngine>({ -100, 2, 50, -100, 600, -50, 100, 2, 1 }, 150) } };
    }
    // The input peaks at 8, twice the limit of 4 that applies here, so the output stage must pull
    // loud input down and not merely hold back boosts.
    static std::vector<HotCase<P>> hot()
    {
        return { { panel<DrumShaperEngine>({ 100, 100, 100, 100, 1333, 100, 100, 0, 0 }, 200), 8.0f },
                 { panel<DrumShaperEngine>({ 100, 0.5f, -100, 100, 30, -100, 0, 1, 2 }, 200), 8.0f } };
    }
    // Amounts scale from percent to fractions, as -40 to -0.4, while times stay in milliseconds.
    // Choices are truncated and not rounded: 2.9 gives 2 and 1.2 gives 1.
    static std::vector<PanelCase<P>> panels()
    {
        P e;
        e.attack = 0.6f;
        e.attackTimeMs = 5.0f;
        e.attackCurve = -0.4f;
        e.sustain = -0.7f;
        e.sustainTimeMs = 120.0f;
        e.sustainCurve = 0.4f;
        e.sensitivity = 0.35f;
        setChoice(e.guardMode, 2);
        setChoice(e.stereoMode, 1);
        e.width = 1.5f;
        return { { { 60, 5, -40, -70, 120, 40, 35, 2.9f, 1.2f }, 150, e } };
    }
};

template <>
struct KitTraits<SmoothEngine> : KitDefaults
{
    using P = SmoothParams;
    static constexpr Bound kBound = Bound::inputOr398;
    // Smoothing, focus and focus width sweep their values while attack and sustain stay at zero,
    // so these controls must have no effect by themselves.
    static std::vector<NeutralCase<P>> neutral()
    {
        return { { panel<SmoothEngine>({ 0, 0, 50, 1000, 100 }), 0, 0.95f },
                 { panel<SmoothEngine>({ 0, 0, 0, 150, 0 }), 48, 0.95f },
                 { panel<SmoothEngine>({ 0, 0, 100, 8000, 40 }), 96, 0.95f } };
    }
    static std::vector<ActiveCase<P>> active()
    {
        return { { panel<SmoothEngine>({ 100, 100, 50, 1000, 100 }, 200) },
                 { panel<SmoothEngine>({ -100, -100, 0, 60, 0 }) } };
    }
    static std::vector<HotCase<P>> hot() { return { { panel<SmoothEngine>({ 100, 100, 0, 1000, 100 }, 200), 0.95f } }; }
    static std::vector<PanelCase<P>> panels()
    {
        P e;
        e.attack = -0.4f;
        e.sustain = 0.2f;
        e.smoothing = 0.7f;
        e.focusHz = 2500.0f;
        e.focusWidth = 0.6f;
        e.width = 0.5f;
        return { { { -40, 20, 70, 2500, 60 }, 50, e } };
    }
};

template <>
struct KitTraits<VcaPunchEngine> : KitDefaults
{
    using P = VcaPunchParams;
    static std::vector<NeutralCase<P>> neutral()
    {
        // -6 dBFS hits: 3 V sits at -0.52 dB, far above them; ratio 1:1 gives a zero slope.
        std::vector<NeutralCase<P>> cases;
        // Each mode is tried with two independent ways of doing nothing: a threshold out of reach
        // at ratio 4, then a threshold far below the hits at ratio 1.
        for (const float mode : { 0.0f, 1.0f })
        {
            cases.push_back({ panel<VcaPunchEngine>({ mode, 3.0f, 4.0f, 0.1f, 50, 0, 0 }), 48, 0.6f });
            cases.push_back({ panel<VcaPunchEngine>({ mode, 0.01f, 1.0f, 0.1f, 50, 0, 0 }), 48, 0.6f });
        }
        return cases;
    }
    static std::vector<ActiveCase<P>> active()
    {
        return { { panel<VcaPunchEngine>({ 0, 0.01f, 20, 0.1f, 10, 90, 20 }, 200) },
                 { panel<VcaPunchEngine>({ 1, 0.01f, 20, 0.1f, 10, 90, 20 }, 200) },
                 { panel<VcaPunchEngine>({ 0, 0.1f, 10, 1, 500, 90, 0 }) } };
    }
    static std::vector<HotCase<P>> hot()
    {
        std::vector<HotCase<P>> cases;
        for (const int mode : { 0, 1 })
        {
            // The record is filled directly so that makeup and width exceed what the engine
            // accepts, which exercises its clamps as well as its limiter. Fields not set here keep
            // their defaults.
            P p;
            setChoice(p.mode, mode);
            p.thresholdDb = 6.0f;
            p.ratio = 1.0f;
            p.makeupGainDb = 100.0f;                   // clamped to +36 dB
            p.width = 5.0f;                            // clamped to 2
            // At ratio 1 nothing is compressed, so 36 dB of makeup multiplies the peak of 4 by
            // about 63, to roughly 252. The output must then land between 3.9 and 4.
            cases.push_back({ p, 4.0f, false, 3.9f }); // the soft limit bends toward 4, it does not cut at 2
        }
        return cases;
    }
    // Threshold and ratio are computed with the engine's own functions, so this case checks that
    // each value reaches the right field through the right curve, not that the curve itself is
    // correct.
    static std::vector<PanelCase<P>> panels()
    {
        P e;
        setChoice(e.mode, 1);
        e.thresholdDb = VcaPunchEngine::thresholdDbForVolts(1.7f); // the calibrations have their own tests
        e.ratio = VcaPunchEngine::effectiveRatio(4.0f);
        e.attackMs = 25.5f;
        e.releaseMs = 300.0f;
        e.sidechainHpfHz = 90.0f;
        e.makeupGainDb = -3.5f;
        e.width = 1.5f;
        return { { { 1, 1.7f, 4, 25.5f, 300, 90, -3.5f }, 150, e } };
    }
};

template <>
struct KitTraits<FetSnapEngine> : KitDefaults
{
    using P = FetSnapParams;
    static std::vector<NeutralCase<P>> neutral()
    {
        // Unity gains and no colour; 0.2 peaks stay under the 4:1 knee, which starts at -13 dB.
        P p = panel<FetSnapEngine>({ -30, 3, 4, 0, -18, 0 });
        // The gains are overwritten because the panel positions do not mean unity: -30 converts to
        // 11.2889 dB and -18 to -4.73998 dB, as panels() below shows.
        p.inputGainDb = 0.0f;
        p.outputGainDb = 0.0f;
        P wide = p;
        wide.width = 0.6f;
        // The peak of 0.2 is about -14 dB, just under the knee. The default of 0.8, near -2 dB,
        // would be compressed and break the exact match.
        return { { p, 0, 0.2f }, { wide, 0, 0.2f } };
    }
    static std::vector<ActiveCase<P>> active()
    {
        // The colour stage's 1e-30 mean-square floor leaks ~1e-28 at most: far below any audio.
        return { { panel<FetSnapEngine>({ 0, 1, 7, 4, 0, 100 }, 200), 1e-20f },
                 { panel<FetSnapEngine>({ -6, 7, 1, 3, -18, 100 }), 1e-20f } };
    }
    static std::vector<HotCase<P>> hot()
    {
        // With both gains clamped, the record asks for 48 + 24 = 72 dB, close to 4000 times,
        // before any reduction. The output must still stay within 4 at both ratio choices.
        std::vector<HotCase<P>> cases;
        for (const int ratio : { 0, 4 })
        {
            P p;
            p.inputGainDb = 100.0f;  // clamped to +48 dB
            p.outputGainDb = 100.0f; // clamped to +24 dB
            p.colour = 5.0f;         // clamped to 1
            p.width = 9.0f;          // clamped to 2
            setChoice(p.ratioIndex, ratio);
            cases.push_back({ p, 1.0f });
        }
        return cases;
    }
    static std::vector<PanelCase<P>> panels()
    {
        // Table points of the calibration curves, exactly.
        P e;
        // The digits matter, since the comparison allows only 4 ulps. Near 11.3 one ulp is about
        // 0.00000095, so a value shortened to 11.289 would fail.
        e.inputGainDb = 11.2889f;
        e.attackMs = 0.365373f;
        e.releaseMs = 2468.85f;
        setChoice(e.ratioIndex, 4);
        e.outputGainDb = -4.73998f;
        e.colour = 0.71f;
        e.width = 1.5f;
        return { { { -30, 2.5f, 2.5f, 4.9f, -18, 71 }, 150, e } };
    }
};

template <>
struct KitTraits<OptoSustainEngine> : KitDefaults
{
    using P = OptoSustainParams;
    static std::vector<NeutralCase<P>> neutral()
    {
        // No reduction, no makeup and no colour: only the detector runs.
        std::vector<NeutralCase<P>> cases;
        for (const auto& p :
             { panel<OptoSustainEngine>({ 0, 0, 1, 100, 0 }), panel<OptoSustainEngine>({ 0, 0, 0, 0, 0 }, 40) })
        {
            // The loop variable is const, so the record is copied into the list first and its
            // makeup is changed there. Writing 0 dB directly keeps unity gain independent of what
            // the makeup calibration returns for a control at 0.
            cases.push_back({ p, 0, 0.35f });
            cases.back().record.makeupGainDb = 0.0f;
        }
        return cases;
    }
    static std::vector<ActiveCase<P>> active()
    {
        // The 1e-30 floors of the low-pass, detector and colour mean leak ~1e-27 at most.
        return { { panel<OptoSustainEngine>({ 100, 100, 1, 100, 100 }, 200), 1e-20f },
                 { panel<OptoSustainEngine>({ 80, 40, 0, 25, 38 }), 1e-20f } };
    }
    static std::vector<HotCase<P>> hot()
    {
        // Reduction is zero, so the clamped 48 dB, about 251 times, acts in full on a peak of 2.
        // The soft limit alone has to bring roughly 500 down to 4.
        P p;
        p.reduction = 0.0f;
        p.makeupGainDb = 100.0f; // clamped to +48 dB
        p.colour = 3.0f;         // clamped to 1
        p.width = 1.0f;
        return { { p, 2.0f } };
    }
    static std::vector<PanelCase<P>> panels()
    {
        P e;
        e.reduction = OptoSustainEngine::reductionForControl(40.0f); // the calibrations have their own tests
        e.makeupGainDb = OptoSustainEngine::makeupDbForControl(70.0f);
        setChoice(e.mode, 1);
        e.emphasis = 0.25f;
        e.colour = 0.5f;
        e.width = 0.5f;
        return { { { 40, 70, 1.6f, 25, 50 }, 50, e } };
    }
};

template <>
struct KitTraits<ClipperEngine> : KitDefaults
{
    using P = ClipperParams;
    // The values are passed to the panel as choice numbers, so their order must match the engine's
    // shape choices. The loops below count from kHard to kFold, so the values must also stay
    // consecutive.
    enum Shape
    {
        kHard = 0,
        kSoft,
        kSmooth,
        kAnalog,
        kFold
    };
    static std::vector<NeutralCase<P>> neutral()
    {
        // Hard at unity drive passes every sample within +-1.
        return { { panel<ClipperEngine>({ 0, 0, kHard, 50, 0, 0 }), 0, 1.0f },
                 { panel<ClipperEngine>({ 0, 0, kHard, 50, 0, 1 }), 0, 1.0f } };
    }
    static std::vector<ActiveCase<P>> active()
    {
        // Five shapes times three oversampling choices give 15 cases, each of which must return
        // exact silence.
        std::vector<ActiveCase<P>> cases;
        for (int shape = kHard; shape <= kFold; ++shape)
            for (const float factorChoice : { 0.0f, 1.0f, 2.0f })
                cases.push_back({ panel<ClipperEngine>({ 12, -3, float(shape), 50, factorChoice, 1 }) });
        return cases;
    }
    static std::vector<HotCase<P>> hot()
    {
        // Twelve cases come from the four limited shapes at three factors, and one more from fold
        // at 1x. Drive of 24 dB, about 16 times, on a peak of 3.2 pushes far past the ceiling.
        std::vector<HotCase<P>> cases;
        for (int shape = kHard; shape <= kFold; ++shape)
            for (const float factorChoice : { 0.0f, 1.0f, 2.0f })
                // Fold skips the limiter; its 1x curve never exceeds the ceiling, but filter ringing can.
                if (shape != kFold || factorChoice == 0.0f)
                    cases.push_back({ panel<ClipperEngine>({ 24, -6, float(shape), 70, factorChoice, 0 }), 3.2f });
        return cases;
    }
    // Depends on the ceiling alone, not on the input: at -6 dB the limit is about 0.501. The last
    // factor leaves one part in a million for rounding.
    static float bound(const P& p, float, Bound) { return std::pow(10.0f, p.ceilingDb / 20.0f) * 1.000001f; }
    static std::vector<PanelCase<P>> panels()
    {
        P e;
        e.driveDb = 6.5f;
        e.ceilingDb = -3.0f;
        setChoice(e.shape, kAnalog);
        e.knee = 0.4f;
        // The record holds the factor and not the choice number: choice 2 becomes 4 here, and
        // choice 1 becomes 2 in the second case. Copying the choice through unchanged would fail
        // the first.
        e.oversampling = 4;
        setChoice(e.autoGain, 1);
        e.width = 1.5f;
        P twice = P {};
        twice.driveDb = 0.0f;
        twice.ceilingDb = 0.0f;
        setChoice(twice.shape, kHard);
        twice.knee = 0.0f;
        twice.oversampling = 2;
        setChoice(twice.autoGain, 0);
        twice.width = 1.0f;
        return { { { 6.5f, -3, 3.7f, 40, 2, 1 }, 150, e }, { { 0, 0, 0, 0, 1, 0 }, 100, twice } };
    }
};

template <>
struct KitTraits<RestorerEngine> : KitDefaults
{
    using P = RestorerParams;
    // Amount 0 and range 0 are each enough to make the engine neutral, so the cases zero one and
    // leave the other up. The detector still runs with the threshold at -60 dB.
    static std::vector<NeutralCase<P>> neutral()
    {
        return { { panel<RestorerEngine>({ -60, 0, 2, 80, 9, 0 }), 0, 1.0f },
                 { panel<RestorerEngine>({ -60, 100, 2, 80, 0, 0 }), 0, 1.0f },
                 { panel<RestorerEngine>({ -60, 0, 2, 80, 18, 0 }, 50), 0, 1.0f },
                 { panel<RestorerEngine>({ -60, 100, 2, 80, 0, 0 }), 96, 1.0f } };
    }
    static std::vector<ActiveCase<P>> active()
    {
        return { { panel<RestorerEngine>({ -40, 100, 2, 80, 18, 0 }) },
                 { panel<RestorerEngine>({ -60, 100, 0.1f, 20, 18, 1 }, 150) } };
    }
    static std::vector<HotCase<P>> hot()
    {
        // This quieter case proves that the boost happens: the left channel must exceed 1.5 from a
        // peak of 1 while staying within about 2. The second case checks that input already above
        // 2 is not raised.
        return { { panel<RestorerEngine>({ -60, 100, 0.1f, 20, 18, 0 }), 1.0f, false, 1.5f },
                 { panel<RestorerEngine>({ -60, 100, 0.1f, 20, 18, 1 }), 8.0f } };
    }
    /** The boost never drives the peak above 2; louder input passes at unity (2 / q * q rounding). */
    static float bound(const P&, float input, Bound) { return std::max(std::fabs(input), 2.0f) * (1.0f + 2e-7f); }
    static std::vector<PanelCase<P>> panels()
    {
        P e;
        e.thresholdDb = -33.0f;
        e.amount = 0.45f;
        e.attackMs = 0.5f;
        e.releaseMs = 250.0f;
        e.rangeDb = 12.5f;
        setChoice(e.detectorMode, 1);
        e.width = 0.8f;
        return { { { -33, 45, 0.5f, 250, 12.5f, 1.9f }, 80, e } };
    }
};

template <>
struct KitTraits<GateShaperEngine> : KitDefaults
{
    using P = GateShaperParams;
    static std::vector<NeutralCase<P>> neutral()
    {
        // Range 0 changes nothing but width and delay.
        return { { panel<GateShaperEngine>({ -20, 0, 5, 0, 5, 0, 0, 20000 }) },
                 { panel<GateShaperEngine>({ -20, 0, 5, 0, 5, 0, 0, 20000 }, 50) },
                 { panel<GateShaperEngine>({ -20, 0, 5, 0, 5, 0, 0, 20000 }), 96 } };
    }
    // The second value is the range, so after silence the meter must read exactly -40 dB in the
    // first case and -80 dB in the second.
    static std::vector<ActiveCase<P>> active()
    {
        return { { panel<GateShaperEngine>({ -30, 40, 0.1f, 20, 100, 3, 0, 20000 }) },
                 { panel<GateShaperEngine>({ -50, 80, 2, 200, 400, 6, 300, 5000 }, 150) } };
    }
    static std::vector<HotCase<P>> hot()
    {
        // The bound here is the size of the input sample itself, so touchesBound asks that some
        // left sample leave with its level unchanged, and no sample may leave louder than it came
        // in.
        return { { panel<GateShaperEngine>({ -80, 80, 0.01f, 0, 5, 0, 2000, 1000 }), 8.0f, true },
                 { panel<GateShaperEngine>({ -10, 80, 50, 0, 5, 12, 0, 20000 }), 8.0f, true } };
    }
    /** A gate only attenuates. */
    static float bound(const P&, float input, Bound) { return std::fabs(input); }
    /** A closed gate shows its range on the meter. */
    static float silenceMeterDb(const P& p) { return -p.rangeDb; }
    static std::vector<PanelCase<P>> panels()
    {
        P e;
        e.thresholdDb = -42.0f;
        e.rangeDb = 60.0f;
        e.attackMs = 0.5f;
        e.holdMs = 250.0f;
        e.releaseMs = 800.0f;
        e.hysteresisDb = 4.5f;
        e.sideHpfHz = 120.0f;
        e.sideLpfHz = 6000.0f;
        e.width = 1.2f;
        return { { { -42, 60, 0.5f, 250, 800, 4.5f, 120, 6000 }, 120, e } };
    }
};

template <>
struct KitTraits<DrumBusEngine> : KitDefaults
{
    using P = DrumBusParams;
    // Every control at zero passes anything within 2.5 unchanged (the soft clip starts there).
    static std::vector<NeutralCase<P>> neutral()
    {
        return { { panel<DrumBusEngine>({ 0, 0, 0, 55, 50, 0, 20000, 0 }), 0, 2.4f } };
    }
    static std::vector<ActiveCase<P>> active()
    {
        return { { panel<DrumBusEngine>({ 60, 80, 100, 70, 90, 100, 5000, 100 }, 150) } };
    }
    /** The compressor's make-up shows on the meter whatever the level, so silence says nothing here. */
    static float silenceMeterDb(const P&) { return std::numeric_limits<float>::quiet_NaN(); }
    // Input at 9.6 is well over twice the limit of 4. The cases stress different paths: all
    // amounts at full, transients at -100 with no boom, and boom with neither drive nor crunch.
    static std::vector<HotCase<P>> hot()
    {
        return { { panel<DrumBusEngine>({ 100, 100, 100, 150, 100, 100, 1000, 100 }, 200), 9.6f },
                 { panel<DrumBusEngine>({ 100, 100, 100, 30, 0, -100, 20000, 0 }, 0), 9.6f },
                 { panel<DrumBusEngine>({ 0, 0, 100, 150, 100, 100, 20000, 0 }, 200), 9.6f } };
    }
    static std::vector<PanelCase<P>> panels()
    {
        P e;
        e.drive = 0.4f;
        // Crunch, transients and compress go through curves of their own, while drive, boom and
        // decay scale straight from percent, as 40 to 0.4.
        e.crunch = DrumBusEngine::crunchCurve(30.0f); // the curves have their own tests
        e.boom = 0.7f;
        e.boomFreqHz = 80.0f;
        e.boomDecay = 0.2f;
        e.transients = DrumBusEngine::transientsCurve(-50.0f);
        e.dampHz = 9000.0f;
        e.compress = DrumBusEngine::compressCurve(60.0f);
        e.width = 0.7f;
        return { { { 40, 30, 70, 80, 20, -50, 9000, 60 }, 70, e } };
    }
};

template <>
struct KitTraits<SpectralEngine> : KitDefaults
{
    using P = SpectralParams;
    static constexpr Bound kBound = Bound::inputOr398;
    // Focus range, selectivity and speed vary while amount and sustain stay at zero, so the band
    // choice alone may not colour the signal.
    static std::vector<NeutralCase<P>> neutral()
    {
        // Every band gain stays exactly 0 dB, so the splitter's rounding never reaches the output.
        return { { panel<SpectralEngine>({ 0, 0, 20, 20000, 50, 1 }), 0, 0.95f },
                 { panel<SpectralEngine>({ 0, 0, 1000, 2000, 100, 0 }), 0, 0.95f },
                 { panel<SpectralEngine>({ 0, 0, 20, 20000, 0, 2 }), 0, 0.95f } };
    }
    static std::vector<ActiveCase<P>> active()
    {
        return { { panel<SpectralEngine>({ 100, 100, 20, 20000, 50, 0 }, 200) },
                 { panel<SpectralEngine>({ -100, -100, 200, 4000, 100, 2 }) } };
    }
    static std::vector<HotCase<P>> hot()
    {
        return { { panel<SpectralEngine>({ 100, 100, 20, 20000, 0, 0 }, 200), 0.95f } };
    }
    static std::vector<PanelCase<P>> panels()
    {
        P e;
        e.amount = 0.35f;
        e.sustain = -0.1f;
        e.focusLowHz = 1500.0f;
        e.focusHighHz = 8000.0f;
        e.selectivity = 0.7f;
        setChoice(e.speed, 2);
        e.width = 1.2f;
        return { { { 35, -10, 1500, 8000, 70, 2.7f }, 120, e } };
    }
};

template <>
struct KitTraits<TapeRoundEngine> : KitDefaults
{
    using P = TapeRoundParams;
    static std::vector<NeutralCase<P>> neutral()
    {
        std::vector<NeutralCase<P>> cases;
        // The neutral tone position is 50, not 0, while drive, round and bump rest at 0. The input
        // peak of 2.4 must pass unchanged at all three speeds.
        for (const float speed : { 0.0f, 1.0f, 2.0f })
            cases.push_back({ panel<TapeRoundEngine>({ 0, 0, speed, 0, 50 }), 0, 2.4f });
        return cases;
    }
    static std::vector<ActiveCase<P>> active() { return { { panel<TapeRoundEngine>({ 80, 100, 0, 100, 20 }, 150) } }; }
    static std::vector<HotCase<P>> hot()
    {
        return { { panel<TapeRoundEngine>({ 100, 100, 0, 100, 100 }, 200), 9.6f },
                 { panel<TapeRoundEngine>({ 100, 0, 2, 100, 0 }, 0), 9.6f },
                 { panel<TapeRoundEngine>({ 0, 100, 1, 100, 100 }, 200), 9.6f } };
    }
    static std::vector<PanelCase<P>> panels()
    {
        P e;
        e.drive = 0.4f;
        e.round = 0.6f;
        setChoice(e.speed, 2);
        e.bump = 0.3f;
        e.tone = 0.75f;
        e.width = 0.5f;
        return { { { 40, 60, 2, 30, 75 }, 50, e } };
    }
};

template <>
struct KitTraits<SustainerEngine> : KitDefaults
{
    using P = SustainerParams;
    static std::vector<NeutralCase<P>> neutral()
    {
        // Amount 0 is an identity apart from width and delay.
        return { { panel<SustainerEngine>({ 0, -30, 20, 300, 12, -90 }), 0, 0.3f },
                 { panel<SustainerEngine>({ 0, -30, 20, 300, 12, -90 }, 50), 0, 0.3f },
                 { panel<SustainerEngine>({ 0, -30, 20, 300, 12, -90 }), 96, 0.3f } };
    }
    static std::vector<ActiveCase<P>> active()
    {
        return { { panel<SustainerEngine>({ 100, -30, 20, 30, 12, -90 }) },
                 { panel<SustainerEngine>({ 100, -50, 1, 3000, 30, -60 }, 150) } };
    }
    // In the first case input above the lifted threshold may pass but not grow. The second uses a
    // low threshold, so quiet samples have a much tighter limit.
    static std::vector<HotCase<P>> hot()
    {
        return { { panel<SustainerEngine>({ 100, 0, 1, 20, 30, -30 }), 8.0f },
                 { panel<SustainerEngine>({ 100, -20, 1, 20, 30, -90 }), 0.9f } };
    }
    /** The boost never lifts the fast peak above threshold + 3 dB, and no gain below 1 is applied. */
    static float bound(const P& p, float input, Bound)
    {
        // With a threshold of 0 dB the limit is about 1.41, and with -20 dB about 0.141. Where the
        // input is already larger, its own level becomes the limit. The last factor covers
        // rounding.
        return std::max(std::fabs(input), std::pow(10.0f, (p.thresholdDb + 3.0f) / 20.0f) * (1.0f + 1e-5f));
    }
    static std::vector<PanelCase<P>> panels()
    {
        P e;
        e.amount = 0.25f;
        e.thresholdDb = -42.0f;
        e.attackMs = 5.0f;
        e.releaseMs = 900.0f;
        e.maxGainDb = 18.0f;
        e.floorDb = -75.0f;
        e.width = 1.1f;
        return { { { 25, -42, 5, 900, 18, -75 }, 110, e } };
    }
};

template <>
struct KitTraits<FetFeedbackEngine> : KitDefaults
{
    using P = FetFeedbackParams;
    // No setting passes the input unchanged: the input and output knobs always apply their curves.
    static std::vector<NeutralCase<P>> neutral() { return {}; }
    // With no neutral case to offer, this engine is skipped by the pass-through test and is
    // covered by these settings in the silence, reset and prepare tests.
    static std::vector<ActiveCase<P>> active()
    {
        return { { panel<FetFeedbackEngine>({ 48, 7, 7, 3, 24 }, 200) },
                 { panel<FetFeedbackEngine>({ 40, 5, 3, 1, 16 }) } };
    }
    static std::vector<HotCase<P>> hot()
    {
        return { { panel<FetFeedbackEngine>({ 48, 1, 1, 0, 24 }, 200), 8.0f },
                 { panel<FetFeedbackEngine>({ 48, 1, 1, 3, 24 }, 200), 8.0f } };
    }
    static std::vector<PanelCase<P>> panels()
    {
        // Knob positions are stored as they are, so 36 stays 36 and only the ratio is truncated,
        // 2.6 to 2. The panel lists output last, after attack, release and ratio, so 17.1 must not
        // land in the attack field.
        P e;
        e.inputKnob = 36.0f;
        e.outputKnob = 17.1f;
        e.attackKnob = 5.0f;
        e.releaseKnob = 4.0f;
        setChoice(e.ratioIndex, 2);
        e.width = 1.4f;
        return { { { 36, 5, 4, 2.6f, 17.1f }, 140, e } };
    }
};

template <>
struct KitTraits<DrumSlamEngine> : KitDefaults
{
    using P = DrumSlamParams;
    static std::vector<NeutralCase<P>> neutral()
    {
        return { { panel<DrumSlamEngine>({ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }), 0, 2.45f } };
    }
    static std::vector<ActiveCase<P>> active()
    {
        return { { panel<DrumSlamEngine>({ 50, 0, 0, 0, 0, 0, 0, 0, 0, 0 }) },
                 { panel<DrumSlamEngine>({ 100, 100, 100, -100, 100, 100, 100, 100, 100, 100 }, 200) } };
    }
    static std::vector<HotCase<P>> hot()
    {
        const P everything = panel<DrumSlamEngine>({ 100, 100, 100, 100, 100, 100, 100, 100, 100, 100 }, 200);
        // The same record runs at a modest level, at half the bound and at 12.5 times the bound,
        // so the limit is checked at very different input levels.
        return { { everything, 0.8f }, { everything, 2.0f }, { everything, 50.0f } };
    }
    static std::vector<PanelCase<P>> panels()
    {
        P e;
        e.pound = 0.3f;
        e.crush = 0.2f;
        e.thump = -0.2f;
        e.fizz = 0.15f;
        e.lowAttack = 0.12f;
        e.lowSustain = -0.2f;
        e.midAttack = 0.18f;
        e.midSustain = -0.4f;
        e.highAttack = 0.05f;
        e.highSustain = 1.0f;
        e.width = 0.5f;
        return { { { 30, 20, -20, 15, 12, -20, 18, -40, 5, 100 }, 50, e } };
    }
};

//==============================================================================
// Signals and runs

/** Drum hits whose right channel is not a copy of the left, so a fault on one channel shows. */
Stereo kitSignal(size_t n, double rate, float peakLevel)
{
    Stereo s = test_signals::drumBursts(n, rate, size_t(rate / 8.0), peakLevel);
    // The second train is 1999 samples longer so that reading it from offset 1999 stays in range
    // up to the last sample. It uses a different interval, 9600 samples at 48 kHz against 6000.
    const Stereo offbeat = test_signals::drumBursts(n + 1999, rate, size_t(rate / 5.0), peakLevel, 25.0);
    // The weights add up to 1, so the mix cannot exceed the requested peak while both sources stay
    // within it. Neutral cases rely on that to remain under a threshold.
    for (size_t i = 0; i < n; ++i)
        s.right[i] = 0.6f * s.right[i] + 0.4f * offbeat.left[i + 1999];
    return s;
}

template <typename Engine>
std::unique_ptr<Engine> prepared(const typename Engine::Params& p, double rate, int lookaheadSamples)
{
    auto engine = std::make_unique<Engine>();
    // The delay is set after prepare and before the first sample, so a run starts with its
    // lookahead in place.
    engine->prepare(p, rate);
    // The branch must be decided at compile time, because an engine that owns no lookahead need
    // not have that member, and a plain if would still have to compile the call.
    if constexpr (OwnsLookahead<Engine>)
        engine->lookahead.setDelay(lookaheadSamples);
    return engine;
}

/** The lookahead the kit gives engines that own one: 1 ms at 48 kHz. */
template <typename Engine>
constexpr int kitLookahead()
{
    return OwnsLookahead<Engine> ? 48 : 0;
}

// The signal comes in by value, so the caller's copy stays untouched and can be fed to several
// engines. The engine comes by reference and keeps its state afterwards, which the reset test
// depends on.
template <typename Engine>
Stereo run(Engine& engine, Stereo s)
{
    test_signals::runInChunks(engine, s);
    return s;
}

/** Field by field: every record field is 4 bytes; floats within 4 ulps, choices exactly. */
template <typename Params>
void expectSameRecord(const Params& actual, const Params& expected)
{
    // The record is compared as whole 32-bit words, so its size must divide by four. Adding a
    // field of another size would break the word-to-field match even where this check still
    // passes.
    static_assert(sizeof(Params) % 4 == 0);
    std::array<std::uint32_t, sizeof(Params) / 4> a {}, e {};
    std::memcpy(a.data(), &actual, sizeof(Params));
    std::memcpy(e.data(), &expected, sizeof(Params));
    for (size_t i = 0; i < a.size(); ++i)
    {
        float af, ef;
        std::memcpy(&af, &a[i], 4);
        std::memcpy(&ef, &e[i], 4);
        // A small choice number such as 2, read as float bits, is denormal and so not normal,
        // which forces an exact match. Without this, choices 2 and 3 would count as one ulp apart
        // and pass. Zero also needs an exact match, and so do values of opposite sign.
        const bool bothFloats = std::isnormal(af) && std::isnormal(ef) && (af > 0) == (ef > 0);
        // For floats of one sign, neighbouring values have neighbouring bit patterns, so this
        // difference counts ulps. The larger is taken first because unsigned subtraction would
        // otherwise wrap.
        const auto ulps = a[i] > e[i] ? a[i] - e[i] : e[i] - a[i];
        // A failure here does not stop the loop, so one run reports each field that differs. The
        // value is printed both as a float and as an integer because the words carry no type.
        EXPECT_TRUE(a[i] == e[i] || (bothFloats && ulps <= 4))
            << "field " << i << ": " << af << " (int " << std::int32_t(a[i]) << ") where " << ef << " (int "
            << std::int32_t(e[i]) << ") was expected";
    }
}
} // namespace

//==============================================================================

template <typename Engine>
class EngineKit : public ::testing::Test
{};

// Only the tuple form below has a body, so passing something other than a std::tuple fails to
// compile.
template <typename Tuple>
struct AsTestTypes;
// Unpacks the engine list into the type list GoogleTest needs, so the tests follow the list
// without a second copy of it.
template <typename... Engines>
struct AsTestTypes<std::tuple<Engines...>>
{
    using type = ::testing::Types<Engines...>;
};

struct EngineName
{
    template <typename Engine>
    static std::string GetName(int)
    {
        // Indexed by kEngineId, so the order must follow the ids and not the tuple. A new engine
        // needs an entry here, since an id beyond the end would read outside the array.
        static constexpr const char* names[] = { "Classic",   "Multiband",  "DrumShaper",  "Smooth",
                                                 "VcaPunch",  "FetSnap",    "OptoSustain", "Clipper",
                                                 "Restorer",  "GateShaper", "DrumBus",     "Spectral",
                                                 "TapeRound", "Sustainer",  "FetFeedback", "DrumSlam" };
        return names[static_cast<int>(Engine::kEngineId)];
    }
};

// Creates the six tests below once per engine in the list, named by EngineName instead of by
// position.
TYPED_TEST_SUITE(EngineKit, AsTestTypes<EngineTypes>::type, EngineName);

TYPED_TEST(EngineKit, SilenceInGivesSilenceOut)
{
    using Traits = KitTraits<TypeParam>;
    for (const auto& c : Traits::active())
    {
        // A new engine for each case, so nothing from an earlier setting can ring into the
        // silence.
        auto engine = prepared<TypeParam>(c.record, kRate, kitLookahead<TypeParam>());
        const Stereo out = run(*engine, Stereo(96000));
        ASSERT_TRUE(test_signals::allFinite(out.left) && test_signals::allFinite(out.right));
        EXPECT_LE(test_signals::peak(out.left), c.silenceFloor);
        EXPECT_LE(test_signals::peak(out.right), c.silenceFloor);
        // The comparison is exact, so even a slight drift from the resting value fails. NaN has to
        // be filtered out first because it equals nothing, not even itself.
        if (const float meterDb = Traits::silenceMeterDb(c.record); ! std::isnan(meterDb))
        {
            EXPECT_EQ(engine->meterValueDb(), meterDb);
        }
    }
}

TYPED_TEST(EngineKit, OutputStaysFiniteAndWithinItsBound)
{
    using Traits = KitTraits<TypeParam>;
    for (const auto& c : Traits::hot())
    {
        SCOPED_TRACE(::testing::Message() << "input peak " << c.inputPeak);
        const Stereo in = test_signals::drumBursts(48000, kRate, 6000, c.inputPeak);
        // The lookahead is zero so that output sample i belongs to input sample i. Several bounds
        // depend on the input at that sample, and a delay would compare against the wrong one.
        auto engine = prepared<TypeParam>(c.record, kRate, 0);
        const Stereo out = run(*engine, in);
        ASSERT_TRUE(test_signals::allFinite(out.left) && test_signals::allFinite(out.right));
        bool touched = false;
        for (size_t i = 0; i < in.size(); ++i)
        {
            const float limitL = Traits::bound(c.record, in.left[i], Traits::kBound);
            const float limitR = Traits::bound(c.record, in.right[i], Traits::kBound);
            ASSERT_LE(std::fabs(out.left[i]), limitL) << "left, sample " << i;
            ASSERT_LE(std::fabs(out.right[i]), limitR) << "right, sample " << i;
            // Only the left channel counts for touching, and the match must be exact, because
            // coming close to the limit does not show that it was reached.
            touched = touched || exactlyEqual(std::fabs(out.left[i]), limitL);
        }
        if (c.touchesBound)
        {
            EXPECT_TRUE(touched) << "the settings should drive these hits onto the bound";
        }
        EXPECT_GE(test_signals::peak(out.left), c.reachesAtLeast);
    }
}

TYPED_TEST(EngineKit, NeutralSettingsPassTheInputBitForBit)
{
    using Traits = KitTraits<TypeParam>;
    const auto cases = Traits::neutral();
    if (cases.empty())
        GTEST_SKIP() << "this engine has no neutral setting";
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "lookahead " << c.lookaheadSamples << ", width " << c.record.width);
        const Stereo in = kitSignal(24000, kRate, c.inputPeak);
        auto engine = prepared<TypeParam>(c.record, kRate, c.lookaheadSamples);
        // The trace runs the engine on this copy in place, which leaves the original input for
        // building the expected signal.
        Stereo out = in;
        const auto meter = engine_test::meterTrace(*engine, out);
        const Stereo expected = engine_test::delayedWithWidth(in, c.lookaheadSamples, c.record.width);
        // Samples are compared with ==, without tolerance, so one rounding step in the signal path
        // fails and a NaN fails as well. Only the sign of a zero goes unnoticed.
        EXPECT_EQ(out.left, expected.left);
        EXPECT_EQ(out.right, expected.right);
        // Smallest and largest reading both at 0 mean that the meter never moved during the run,
        // in either direction.
        EXPECT_EQ(*std::min_element(meter.begin(), meter.end()), 0.0f);
        EXPECT_EQ(*std::max_element(meter.begin(), meter.end()), 0.0f);
    }
}

TYPED_TEST(EngineKit, ResetEqualsAFreshEngineOnBothChannels)
{
    using Traits = KitTraits<TypeParam>;
    const int lookahead = kitLookahead<TypeParam>();
    // An even warm-up keeps the detectors' alternating denormal guard in step with a fresh engine.
    const Stereo warmUp = kitSignal(12000, kRate, 0.9f);
    const Stereo probe = kitSignal(12000, kRate, 0.7f);
    bool anyStateLeft = false;
    for (const auto& c : Traits::active())
    {
        auto engine = prepared<TypeParam>(c.record, kRate, lookahead);
        auto fresh = prepared<TypeParam>(c.record, kRate, lookahead);
        // Read before the probe runs, since processing could move the meter and this must be the
        // resting value.
        const float freshMeter = fresh->meterValueDb();
        run(*engine, warmUp);

        // The used engine is copied before the reset, so the copy still holds what the warm-up
        // left. It serves as the control that shows whether there was anything to clear.
        auto unreset = std::make_unique<TypeParam>(*engine);
        const Stereo fromFresh = run(*fresh, probe);
        const Stereo fromUnreset = run(*unreset, probe);
        // One difference in one case is enough, on either channel. If no case differed, the
        // equality checks below would pass even for a reset that does nothing.
        anyStateLeft = anyStateLeft || fromUnreset.left != fromFresh.left || fromUnreset.right != fromFresh.right;

        // This has to come after the copy above, or the control would be cleared as well.
        engine->reset();
        EXPECT_EQ(engine->meterValueDb(), freshMeter);
        const Stereo fromReset = run(*engine, probe);
        EXPECT_EQ(fromReset.left, fromFresh.left);
        EXPECT_EQ(fromReset.right, fromFresh.right);
    }
    EXPECT_TRUE(anyStateLeft) << "no warm-up left state behind, so the reset had nothing to clear";
}

TYPED_TEST(EngineKit, PrepareAtEachRateStartsOverWithoutGlide)
{
    using Traits = KitTraits<TypeParam>;
    // The delay stays at this number of samples at each rate, so an engine that owns a lookahead
    // gets 1 ms at 48 kHz but only 0.25 ms at 192 kHz.
    const int lookahead = kitLookahead<TypeParam>();
    const auto active = Traits::active().front().record;
    const auto neutral = Traits::neutral();
    for (const double rate : { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE(::testing::Message() << rate << " Hz");
        // A quarter of a second at each rate, from 11025 samples at 44.1 kHz to 48000 at 192 kHz.
        const Stereo probe = kitSignal(size_t(rate / 4), rate, 0.7f);

        // After running shaped at 48 kHz, a prepare lands on the new settings at once.
        auto engine = prepared<TypeParam>(active, kRate, lookahead);
        run(*engine, kitSignal(9600, kRate, 0.9f));
        // Engines without a neutral setting skip this part and go straight from the 48 kHz run to
        // the shaped prepare below.
        if (! neutral.empty())
        {
            const Stereo quiet = kitSignal(size_t(rate / 4), rate, neutral.front().inputPeak);
            // prepare is called on the used engine and the delay is not set again, while the
            // expected signal still includes it. The call must therefore drop old audio and gain
            // state but keep the chosen lookahead.
            engine->prepare(neutral.front().record, rate);
            // The comparison starts at the first sample, so gains that glide from the old settings
            // to the neutral ones would show at once.
            const Stereo out = run(*engine, quiet);
            const Stereo expected = engine_test::delayedWithWidth(quiet, lookahead, neutral.front().record.width);
            EXPECT_EQ(out.left, expected.left);
            EXPECT_EQ(out.right, expected.right);
        }

        // And a shaped prepare behaves as a fresh engine at that rate, on both channels.
        engine->prepare(active, rate);
        // The fresh engine has its delay set explicitly, while the used one still has it from its
        // first setup, so a match also shows that the delay survived two prepares, or one where
        // the neutral part was skipped.
        auto fresh = prepared<TypeParam>(active, rate, lookahead);
        const Stereo out = run(*engine, probe);
        const Stereo expected = run(*fresh, probe);
        ASSERT_TRUE(test_signals::allFinite(out.left) && test_signals::allFinite(out.right));
        EXPECT_EQ(out.left, expected.left);
        EXPECT_EQ(out.right, expected.right);
    }
}

TYPED_TEST(EngineKit, PanelValuesLandInTheRecordConverted)
{
    using Traits = KitTraits<TypeParam>;
    for (const auto& c : Traits::panels())
    {
        // The conversion receives only a pointer, with no length, so a list shorter than the table
        // would be read past its end. The assertion stops before that happens.
        ASSERT_EQ(c.values.size(), TypeParam::kParamTable.size());
        SCOPED_TRACE(::testing::Message() << "width " << c.widthPercent);
        // The same table that defines the engine's parameters does the conversion, so a wrong
        // order, scale or target field shows up as a numbered field mismatch.
        expectSameRecord(engine_params::recordFromValues(TypeParam::kParamTable, c.values.data(), c.widthPercent),
                         c.expected);
    }
}
} // namespace brm
