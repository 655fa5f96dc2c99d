/*
 * Checks that choosing a factory program puts the processor in the state its table row describes
 * and tells the host about it. Rows copied into kPresetCases are parsed into id and value pairs
 * and compared with the live parameters after setCurrentProgram. A program change sets the engine,
 * returns the other parameters to default except the lookahead and input gate, applies the row's
 * pairs and the trim, then stores the program number. The Programs fixture supplies a new
 * processor for each test, so a test starts with no program chosen.
 */
#include "parameters/EngineTable.h"
#include "plugin/KettleburnProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace brm
{
namespace
{
/** One factory row as the shipped table lists it: "id value, id value, ...". */
struct PresetCase
{
    // The program number the host passes, from 0 to 108. The rows are grouped by engine, not
    // sorted, so it is not the position in this array.
    int index;
    // The full name the host sees; the part before the first " / " has to match a name in
    // kEngineTable.
    const char* programName;
    // Expected value of presetTrim, kept apart from the pairs because the processor applies it
    // after them.
    float trimDb;
    // Parameter ids with plain values, not 0..1 ones. Whatever is absent here is expected at its
    // default, unless it survives program changes.
    const char* values;
};

// A few rows of every engine, the "Matched" group and the presets that also set mix.
const PresetCase kPresetCases[] = {
    { 0, "Drum Slam / Drums / Bus / Bus Slam", 0.0f, "slPound 30, slCrush 20, slThump 20, slFizz 15" },
    { 4, "Drum Slam / Drums / Bus / Snap Bus", 0.0f,
      "slPound 15, slCrush 15, slLowAttack 12, slMidAttack 18, slHighAttack 12, slLowSustain -20, slMidSustain -20" },
    { 12, "Drum Slam / Drums / Room / Room Crush", 0.0f,
      "slPound 70, slCrush 60, slFizz -10, slMidSustain 30, slHighSustain 30" },
    { 13, "Classic / Drums / Kick / Kick Punch", -4.6f, "clAttack 50, clSustain -20, clSpeed 0" },
    { 19, "Classic / Instruments / Bass / Bass Definition", -3.4f, "clAttack 30, clSpeed 1, clClip 30" },
    { 98, "Classic / Matched / Shapers / Fast Attack Lift", -3.8f, "clSpeed 0, clAttack 31, clSustain 1, clLength 50" },
    { 99, "Classic / Matched / Shapers / Fast Attack Duck", 1.2f,
      "clSpeed 0, clAttack -34, clSustain -0.3, clLength 167" },
    { 20, "Multiband / Drums / Bus / Bus Snap", -5.7f, "mbLowAttack 25, mbMidAttack 40, mbHighAttack 20" },
    { 102, "Multiband / Matched / Bands / Wide Punch", -0.3f,
      "mbSpeed 0, mbLowX 150, mbHighX 4000, mbLowAttack 0.86, mbMidAttack 5.2, mbHighAttack -2, mbLowSustain -5.2, mbMidSustain -14.6, mbHighSustain -3.4" },
    { 105, "Multiband / Matched / Bands / Soften All Bands", 2.4f,
      "mbSpeed 1, mbLowAttack -35, mbMidAttack -6.3, mbHighAttack -11.8, mbLowSustain -10.4, mbMidSustain -7.4, mbHighSustain -0.79" },
    { 25, "Drum Shaper / Drums / Kick / Kick Click", -4.0f, "dsAttack 60, dsAttackTime 5, dsGuard 1" },
    { 28, "Drum Shaper / Drums / Snare / Snare Ring Cut", 1.6f,
      "dsSustain -60, dsSustainTime 250, dsSustainCurve -40" },
    { 82, "Drum Shaper / Matched / Drums / Needle Snap", 0.0f, "dsAttack 100, dsAttackCurve 100" },
    { 88, "Drum Shaper / Matched / Drums / Snap And Choke", 0.0f, "dsAttack 100, dsSustain -100" },
    { 32, "Smooth / Vocals / Lead / Vocal Presence", -3.1f, "smAttack 30, smFocus 2500, smFocusWidth 60" },
    { 34, "Smooth / Instruments / Bass / Bass Even", -1.5f,
      "smAttack -30, smSustain 20, smFocus 150, smFocusWidth 50" },
    { 39, "VCA Punch / Drums / Bus / Bus Glue", -1.0f,
      "vcMode 1, vcThreshold 0.84, vcRatio 2, vcAttack 30, vcRelease 300, vcScHpf 90, vcMakeup 2" },
    { 95, "VCA Punch / Matched / Compress / Classic VCA", 0.0f, "vcThreshold 0.3, vcRatio 4" },
    { 41, "FET Snap / Drums / Room / Room Smash", 1.3f,
      "feInput -11.4, feRatio 4, feAttack 1, feRelease 7, feMakeup -25, mix 40" },
    { 43, "FET Snap / Vocals / Lead / Vocal Forward", 2.8f,
      "feInput -23.2, feRatio 0, feAttack 4.1, feRelease 7, feMakeup -20.6" },
    { 94, "FET Snap / Matched / Compress / All In", 0.0f,
      "feInput -6, feMakeup -18, feAttack 7, feRelease 7, feRatio 4" },
    { 46, "Opto Sustain / Instruments / Bass / Bass Round", 1.4f, "opReduction 53, opGain 43, opColour 65" },
    { 48, "Opto Sustain / Mix / Master / Limit Gently", 2.1f, "opMode 1, opReduction 33, opGain 35" },
    { 97, "Opto Sustain / Matched / Compress / Opto Forty", 0.0f, "opReduction 40" },
    { 52, "Clipper / Mix / Master / Peak Shave", -1.1f,
      "cpDrive 3, cpShape 2, cpCeiling -1, cpOversample 2, cpAutoGain 1" },
    { 106, "Clipper / Matched / Clip / Soft Clip +6", -4.2f, "cpShape 1, cpDrive 5.9, cpCeiling -0.4, cpKnee 99" },
    { 108, "Clipper / Matched / Clip / Hard Clip -6", -4.4f, "cpShape 0, cpDrive 5.9, cpCeiling -0.43, cpKnee 87" },
    { 54, "Restorer / Drums / Bus / Bring Back The Hits", -3.7f, "rsAmount 70, rsThreshold -30, rsRange 12" },
    { 55, "Restorer / Mix / Loops / Loop Life", -1.9f, "rsAmount 40, rsAttack 1, rsRelease 50" },
    { 56, "Gate Shaper / Drums / Kick / Kick Gate", 0.0f,
      "gtThreshold -30, gtRange 40, gtHold 60, gtRelease 80, gtScLpf 4000" },
    { 57, "Gate Shaper / Drums / Snare / Snare Gate", 0.1f,
      "gtThreshold -28, gtRange 30, gtHold 40, gtRelease 120, gtScHpf 150" },
    { 61, "Drum Bus / Drums / Bus / Crunchy Bus", 0.2f, "buDrive 40, buCrunch 82, buDamp 9000, buCompress 50" },
    { 89, "Drum Bus / Matched / Bus / Bus Glue Matched", 0.0f, "buCompress 50" },
    { 64, "Spectral / Drums / Overheads / Cymbal Tame", 0.4f, "spAmount -40, spFocusLow 4000" },
    { 67, "Spectral / Instruments / Guitar / Pick Detail", -2.6f, "spAmount 35, spFocusLow 1500, spFocusHigh 8000" },
    { 70, "Tape Round / Mix / Master / Gentle Tape", -0.2f, "tpDrive 20, tpRound 25, tpSpeed 2, tpBump 30" },
    { 71, "Tape Round / Instruments / Bass / Bass Tape", -0.3f, "tpDrive 45, tpRound 30, tpSpeed 0, tpBump 50" },
    { 73, "Sustainer / Drums / Toms / Tom Ring", 0.0f,
      "suAmount 50, suThreshold -30, suAttack 10, suRelease 400, suMaxGain 9" },
    { 74, "Sustainer / Drums / Room / Room Swell", 0.0f, "suAmount 70, suThreshold -40, suRelease 900, suMaxGain 15" },
    { 76, "FET Feedback / Drums / Room / Room Explode", 0.0f,
      "fbInput 44, fbOutput 16.6, fbAttack 7, fbRelease 7, fbRatio 3, mix 40" },
    { 78, "FET Feedback / Drums / Bus / Parallel Grab", 0.0f,
      "fbInput 38, fbOutput 15.3, fbAttack 4, fbRelease 5, fbRatio 0, mix 50" },
    { 81, "FET Feedback / Instruments / Bass / Bass Grip", -0.1f,
      "fbInput 32, fbOutput 17.4, fbAttack 3, fbRelease 3, fbRatio 1" },
};

// Splits at commas, trims, then splits each piece at its first space: "clAttack 50, clSpeed 0"
// becomes clAttack = 50 and clSpeed = 0. An id listed twice keeps its last value. Ids are not
// checked here; the preset test does that.
std::map<juce::String, float> parsePairs(const char* text)
{
    std::map<juce::String, float> pairs;
    for (const auto& pair : juce::StringArray::fromTokens(text, ",", ""))
    {
        const auto trimmed = pair.trim();
        pairs[trimmed.upToFirstOccurrenceOf(" ", false, false)] =
            trimmed.fromFirstOccurrenceOf(" ", false, false).getFloatValue();
    }
    return pairs;
}

// Compares the whole text before the first " / ", so "FET Snap / Drums / ..." finds FET Snap and
// cannot be taken for FET Feedback. Returns -1 when no engine has that name, which callers must
// check before using the result as an index.
int engineOfProgramName(const juce::String& programName)
{
    const auto engineName = programName.upToFirstOccurrenceOf(" / ", false, false);
    for (int e = 0; e < kNumEngines; ++e)
        if (engineName == kEngineTable[static_cast<size_t>(e)].name)
            return e;
    return -1;
}

// The settings a program change must leave alone. The prefix is "gate", so the Gate Shaper
// engine's own "gt" parameters are not covered and do reset.
bool survivesProgramChange(const juce::String& id) { return id == "lookahead" || id.startsWith("gate"); }

class Programs : public ::testing::Test
{
protected:
    // Throws on an unknown id, so that a mistyped name fails the test with a message instead of
    // going through a null pointer.
    juce::RangedAudioParameter& param(const juce::String& id)
    {
        auto* parameter = processor.parameters.getParameter(id);
        if (parameter == nullptr)
            throw std::runtime_error(("no parameter " + id).toStdString());
        return *parameter;
    }

    // Reads the plain value, not the 0..1 form. The id must exist, as the pointer is used
    // unchecked.
    float value(const juce::String& id) { return processor.parameters.getRawParameterValue(id)->load(); }

    // Takes a plain value and goes through the notifying setter, the route a host-visible change
    // takes.
    void set(const juce::String& id, float denormalised)
    {
        auto& parameter = param(id);
        parameter.setValueNotifyingHost(parameter.convertTo0to1(denormalised));
    }

    /** Every parameter, the input gate and lookahead included, off its default. */
    void moveEveryParameterAwayFromDefault()
    {
        // Works on 0..1 values: a default of 0.5 moves to 0.3, but one of 0.28 is too close to 0.3
        // and moves to 0.8. The lookahead and gate switch then get explicit values, because a kept
        // value can only be told from a reset one if it is off its default.
        for (auto* p : processor.getParameters())
            p->setValueNotifyingHost(std::abs(p->getDefaultValue() - 0.3f) > 0.05f ? 0.3f : 0.8f);
        set("lookahead", 2.0f);
        set("gateOn", 1.0f);
    }

    // Copies the plain values by id, so two snapshots can be compared as whole maps. Later
    // parameter changes do not alter one already taken.
    std::map<juce::String, float> snapshot()
    {
        std::map<juce::String, float> values;
        for (auto* p : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p))
                values[ranged->paramID] = value(ranged->paramID);
        return values;
    }

    /** Values go in through their 0..1 form: float rounding on the scale of the range's ends. */
    float tolerance(const juce::String& id)
    {
        const auto range = param(id).getNormalisableRange();
        // Scales with the larger end of the range and never goes below 1e-6: a range of 0 to 100
        // allows 1e-4.
        return 1e-6f * std::max({ 1.0f, std::abs(range.start), std::abs(range.end) });
    }

    KettleburnProcessor processor;
};

} // namespace

// After a program change each parameter holds the preset's value, its default, or (lookahead
// and the input gate) what it held before; the trim and the current program follow the row.
TEST_F(Programs, PresetsSetTheirValuesAndReturnEverythingElseToDefault)
{
    // A second processor that is never changed provides the defaults, read the same way as the
    // values under test.
    KettleburnProcessor fresh;
    const auto defaults = [&] {
        std::map<juce::String, float> values;
        for (auto* p : fresh.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p))
                values[ranged->paramID] = fresh.parameters.getRawParameterValue(ranged->paramID)->load();
        return values;
    }();
    for (const auto& c : kPresetCases)
    {
        SCOPED_TRACE(c.programName);
        // Without this step a parameter the program change forgot to reset could still hold its
        // default and pass. It runs again for each row, before the snapshot, so the previous row
        // leaves nothing behind that could hide a failure.
        moveEveryParameterAwayFromDefault();
        const auto before = snapshot();
        const auto pairs = parsePairs(c.values);
        const int engine = engineOfProgramName(c.programName);
        // Ends the test here, since -1 would make the engine comparison below meaningless.
        ASSERT_GE(engine, 0);

        processor.setCurrentProgram(c.index);

        EXPECT_EQ(processor.getProgramName(c.index), c.programName);
        EXPECT_EQ(processor.currentProgram.load(), c.index);
        EXPECT_EQ(processor.getCurrentProgram(), c.index);
        EXPECT_EQ(value("engine"), static_cast<float>(engine));
        EXPECT_NEAR(value("presetTrim"), c.trimDb, tolerance("presetTrim"));
        // Each parameter is held to one of three rules, with the survivors tested first. For
        // instance, mix must be 40 after program 41, which lists it, but back at its default after
        // program 0, which does not.
        for (const auto& [id, actual] : snapshot())
        {
            if (id == "engine" || id == "presetTrim")
                continue;
            const auto listed = pairs.find(id);
            // Exact equality fits here: a surviving parameter must not be written at all, so no
            // rounding can occur. The other two branches compare values that went through the 0..1
            // form.
            if (survivesProgramChange(id))
                EXPECT_EQ(actual, before.at(id)) << id;
            else if (listed != pairs.end())
                EXPECT_NEAR(actual, listed->second, tolerance(id)) << id;
            else
                EXPECT_NEAR(actual, defaults.at(id), tolerance(id)) << id;
        }
        // The loop above visits only parameters that exist, so an id in the row that matches none
        // would otherwise go unnoticed.
        for (const auto& [id, v] : pairs)
            EXPECT_NE(processor.parameters.getParameter(id), nullptr) << id << " " << v;
    }
}

TEST_F(Programs, MixReturnsToFullAfterAPresetThatDoesNotListIt)
{
    struct Step
    {
        int program;
        float mix;
    };
    // The steps run on one processor, so each starts from the mix the last one left. Program 42
    // must undo the 40 set by 41, and 78 must reach 50 straight from 40.
    const Step steps[] = { { 41, 40.0f }, { 42, 100.0f }, { 76, 40.0f }, { 78, 50.0f }, { 79, 100.0f } };
    for (const auto& step : steps)
    {
        processor.setCurrentProgram(step.program);
        EXPECT_EQ(value("mix"), step.mix) << "program " << step.program;
    }
}

TEST_F(Programs, HostSeesTheFactoryTableAsPrograms)
{
    // With 109 programs the valid indices are 0 to 108, which is why 109 is the first one past the
    // end below.
    EXPECT_EQ(processor.getNumPrograms(), 109);
    struct Case
    {
        int index;
        const char* name;
    };
    // Programs 15 and 77 share the final part "Snare Crack", so only the full name tells them
    // apart. The last four rows probe both edges and the int extremes, and each must give an empty
    // name.
    const Case cases[] = {
        { 0, "Drum Slam / Drums / Bus / Bus Slam" },
        { 13, "Classic / Drums / Kick / Kick Punch" },
        { 77, "FET Feedback / Drums / Snare / Snare Crack" },
        { 15, "Classic / Drums / Snare / Snare Crack" },
        { 108, "Clipper / Matched / Clip / Hard Clip -6" },
        { -1, "" },
        { 109, "" },
        { INT_MIN, "" },
        { INT_MAX, "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(processor.getProgramName(c.index), c.name) << c.index;
}

TEST_F(Programs, IndexOutsideTheTableChangesNothing)
{
    processor.setCurrentProgram(5);
    set("clAttack", 40.0f);
    // Taken once before the loop, so a change made by any of the four calls shows in its own
    // comparison and in the later ones.
    const auto before = snapshot();
    for (const int index : { -1, 109, INT_MIN, INT_MAX })
    {
        processor.setCurrentProgram(index);
        EXPECT_EQ(snapshot(), before) << index;
        EXPECT_EQ(processor.currentProgram.load(), 5) << index;
    }
    // A knob move after a program change keeps the program current.
    EXPECT_EQ(processor.getCurrentProgram(), 5);
}

// The VST3 wrapper applies a host's selection only when it differs from the current program, so
// once the host prepares, "none" must not read as program 0; before that the wrapper takes the
// current program as its program parameter's default, which must lie in 0..108.
TEST_F(Programs, FreshInstanceReportsNoCurrentProgramOnceTheHostPrepares)
{
    // The two readings differ on purpose: currentProgram holds -1 for none, while
    // getCurrentProgram answers 0 until prepareToPlay has run and the true -1 afterwards.
    KettleburnProcessor unprepared;
    EXPECT_EQ(unprepared.currentProgram.load(), -1);
    EXPECT_EQ(unprepared.getCurrentProgram(), 0);
    unprepared.prepareToPlay(48000.0, 512);
    EXPECT_EQ(unprepared.getCurrentProgram(), -1);

    EXPECT_EQ(processor.currentProgram.load(), -1);
    processor.prepareToPlay(48000.0, 512);
    EXPECT_EQ(processor.getCurrentProgram(), -1);
    processor.changeProgramName(3, "Renamed");
    // Names come from the factory table, so a rename by the host must have no effect.
    EXPECT_EQ(processor.getProgramName(3), "Drum Slam / Drums / Bus / Dense Bus");
}

// The host hears every change, in order: engine, the defaults in creation order, the pairs,
// then the trim; the program number is stored last.
TEST_F(Programs, EveryChangeReachesTheHostInOrder)
{
    // Notes which parameter changed and which program was stored at that moment. The calls arrive
    // while setCurrentProgram is still running, which is what makes the order of its steps
    // visible.
    struct Recorder : juce::AudioProcessorListener
    {
        explicit Recorder(KettleburnProcessor& p) : processor(p) {}
        void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float) override
        {
            indices.push_back(index);
            programDuringChange.push_back(processor.currentProgram.load());
        }
        void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
        KettleburnProcessor& processor;
        std::vector<int> indices;
        std::vector<int> programDuringChange;
    };

    const int program = 41; // Room Smash: also sets mix
    // The expected sequence is built before the recorder is attached. Parameters the preset lists
    // appear twice, first with their default and then with their value, and so does presetTrim,
    // which the loop below does not leave out.
    std::vector<int> expected { param("engine").getParameterIndex() };
    for (auto* p : processor.getParameters())
    {
        const auto id = dynamic_cast<juce::RangedAudioParameter&>(*p).paramID;
        if (id != "engine" && ! survivesProgramChange(id))
            expected.push_back(p->getParameterIndex());
    }
    // Same order as the pairs in the row for program 41; a different order there would need the
    // same change here.
    for (const auto* id : { "feInput", "feRatio", "feAttack", "feRelease", "feMakeup", "mix" })
        expected.push_back(param(id).getParameterIndex());
    expected.push_back(param("presetTrim").getParameterIndex());

    Recorder recorder(processor);
    processor.addListener(&recorder);
    processor.setCurrentProgram(program);
    // The recorder is a local object and the processor outlives it, so it has to be detached
    // before the test ends.
    processor.removeListener(&recorder);

    // Comparing whole vectors catches a missing, repeated or misplaced notification alike.
    EXPECT_EQ(recorder.indices, expected);
    // The number is still -1 at each change because it is stored last. This relies on no program
    // having been selected earlier in the test.
    EXPECT_EQ(recorder.programDuringChange, std::vector<int>(expected.size(), -1));
    EXPECT_EQ(processor.currentProgram.load(), program);
}
} // namespace brm
