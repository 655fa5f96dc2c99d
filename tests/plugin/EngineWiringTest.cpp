/*
 * Proves the wiring between parameters and engine records by comparing raw bytes. For each engine,
 * a hand-written list pairs every parameter id with the record field it must move; spot() turns
 * each field into a byte range. expectWiring() then moves one parameter at a time, builds the
 * record before and after, and requires that some bytes changed and that all of them lie in that
 * range. No audio is processed: the records are built straight from the parameters. A new engine
 * parameter needs a new entry in its engine's list.
 */
#include "plugin/EngineSlots.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace brm
{
// Moving one engine parameter through the processor's parameter tree must change exactly the
// record field named for it here, and nothing else of the record the engine host builds. The
// expectations below are written out by field name on purpose: they are the independent
// statement of the wiring, so a row of an engine's table bound to the wrong field fails.

namespace
{
/** Where one field sits in its record. */
struct FieldSpot
{
    const char* id; // the parameter that must move it
    const char* field;
    // Together with size this gives the half-open byte range from offset to offset + size that the
    // parameter may change.
    size_t offset;
    size_t size;
};

// The field comes in as a pointer to member, from which the record type is deduced, so a list
// entry cannot name a field that does not exist. The offset is the distance between the address of
// the field and that of its record.
template <auto Member>
FieldSpot spot(const char* id, const char* field)
{
    using Record = typename engine_params::MemberOf<decltype(Member)>::RecordType;
    // A pointer to member needs an object to be applied to; any record would do, since only
    // addresses and a size are taken from it, not its values.
    static const Record record {};
    const auto* base = reinterpret_cast<const unsigned char*>(&record);
    const auto* member = reinterpret_cast<const unsigned char*>(&(record.*Member));
    return { id, field, size_t(member - base), sizeof(record.*Member) };
}

// Writes the field name once and uses it twice, as the member pointer that gives the offset and as
// the text for failure messages, so the two cannot drift apart.
#define KB_FIELD(id, Record, member) spot<&Record::member>(id, #member)

// Works on the object's raw storage, so the record must be trivially copyable. Any padding would
// be copied too, which is why expectWiring() first checks that the listed fields fill the whole
// record.
template <typename Record>
std::vector<unsigned char> bytesOf(const Record& record)
{
    std::vector<unsigned char> bytes(sizeof(Record));
    std::memcpy(bytes.data(), &record, sizeof(Record));
    return bytes;
}

/** A control position well away from the default, so that held panel ends still move. */
float movedPosition(juce::RangedAudioParameter& parameter) { return parameter.getValue() < 0.5f ? 0.9f : 0.1f; }

/** The byte offsets where two records differ. */
std::vector<size_t> changedBytes(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b)
{
    // Both inputs must have the same length, which holds because they come from the same record
    // type. A changed field need not show up in full: a four-byte field at offset 8 may report
    // only some of the offsets 8 to 11, if its other bytes happen to be equal.
    std::vector<size_t> changed;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            changed.push_back(i);
    return changed;
}

// Engine supplies the record type Params and the table kParamTable. The two completeness checks
// come first and do not stop the test, so a list that is too short still has its present entries
// tried.
template <typename Engine>
void expectWiring(const char* engineName, const std::vector<FieldSpot>& fields)
{
    using Record = typename Engine::Params;
    SCOPED_TRACE(engineName);

    // Sum of the sizes of all listed fields, to be compared with the size of the record.
    size_t covered = 0;
    for (const auto& field : fields)
        covered += field.size;
    // With each field listed once, the sum reaches sizeof(Record) only if the record has no
    // padding. A field added to the record but not listed here leaves the sum short.
    EXPECT_EQ(covered, sizeof(Record)) << "every record field is listed once";
    // The width is a shared parameter outside the engine's own table, hence the extra one: Classic
    // lists five parameters of its own plus width, six entries in all.
    EXPECT_EQ(fields.size(), Engine::kParamTable.size() + 1) << "every parameter and the width";

    // One processor serves the whole list of an engine, starting from default settings.
    ProcessorHarness h;
    auto& host = h.processor.getEngineHost();
    for (const auto& field : fields)
    {
        auto* parameter = h.processor.parameters.getParameter(field.id);
        ASSERT_NE(parameter, nullptr) << field.id;
        // Taken afresh for each field, so a difference can only come from the single move that
        // follows.
        const auto before = bytesOf(recordFromParameters<Engine>(host));
        const float original = parameter->getValue();
        // Goes to 0.9 from the lower half of the control and to 0.1 from the upper half, so the
        // step is at least 0.4 of the travel. A small nudge could round back to the same choice or
        // step and leave the record unchanged.
        parameter->setValueNotifyingHost(movedPosition(*parameter));
        const auto after = bytesOf(recordFromParameters<Engine>(host));
        // Put back only after the second record is taken. The next parameter is then again tried
        // with all the others at their defaults.
        parameter->setValueNotifyingHost(original);

        const auto changed = changedBytes(before, after);
        // Needed beside the count below, which is also zero when nothing changed at all, as with a
        // parameter that is not wired.
        EXPECT_FALSE(changed.empty()) << field.id << " moves nothing";
        // Counts changed bytes on either side of the field. If slLowAttack were bound to
        // midAttack, the change would fall in the bytes of midAttack and be counted here, although
        // the record did change.
        const auto outside = std::count_if(changed.begin(), changed.end(), [&](size_t byte) {
            return byte < field.offset || byte >= field.offset + field.size;
        });
        EXPECT_EQ(outside, 0) << field.id << " moves bytes outside " << field.field;
    }
}
} // namespace

// The lists are the only place where the expected pairs are stated, so they must not be generated
// from the engines' tables: a wrong binding would then agree with itself. The order of entries
// does not matter, since each is checked by its own offset.
TEST(EngineWiring, EveryParameterMovesExactlyItsOwnRecordField)
{
    // clang-format off
    expectWiring<ClassicEngine>("Classic", {
        KB_FIELD("clAttack", ClassicParams, attack), KB_FIELD("clSustain", ClassicParams, sustain),
        KB_FIELD("clSpeed", ClassicParams, speed), KB_FIELD("clLength", ClassicParams, lengthMs),
        KB_FIELD("clClip", ClassicParams, clip), KB_FIELD("width", ClassicParams, width) });
    // The two crossovers must stay independent in the record: moving mbLowX may not alter
    // highCrossoverHz, nor mbHighX lowCrossoverHz.
    expectWiring<MultibandEngine>("Multiband", {
        KB_FIELD("mbLowAttack", MultibandParams, lowAttack), KB_FIELD("mbLowSustain", MultibandParams, lowSustain),
        KB_FIELD("mbMidAttack", MultibandParams, midAttack), KB_FIELD("mbMidSustain", MultibandParams, midSustain),
        KB_FIELD("mbHighAttack", MultibandParams, highAttack), KB_FIELD("mbHighSustain", MultibandParams, highSustain),
        KB_FIELD("mbLowX", MultibandParams, lowCrossoverHz), KB_FIELD("mbHighX", MultibandParams, highCrossoverHz),
        KB_FIELD("mbSpeed", MultibandParams, speed), KB_FIELD("mbSolo", MultibandParams, solo),
        KB_FIELD("width", MultibandParams, width) });
    // Here the ids and field names differ most for the two modes: dsGuard drives guardMode and
    // dsMsMode drives stereoMode.
    expectWiring<DrumShaperEngine>("DrumShaper", {
        KB_FIELD("dsAttack", DrumShaperParams, attack), KB_FIELD("dsAttackTime", DrumShaperParams, attackTimeMs),
        KB_FIELD("dsAttackCurve", DrumShaperParams, attackCurve), KB_FIELD("dsSustain", DrumShaperParams, sustain),
        KB_FIELD("dsSustainTime", DrumShaperParams, sustainTimeMs), KB_FIELD("dsSustainCurve", DrumShaperParams, sustainCurve),
        KB_FIELD("dsSensitivity", DrumShaperParams, sensitivity), KB_FIELD("dsGuard", DrumShaperParams, guardMode),
        KB_FIELD("dsMsMode", DrumShaperParams, stereoMode), KB_FIELD("width", DrumShaperParams, width) });
    expectWiring<SmoothEngine>("Smooth", {
        KB_FIELD("smAttack", SmoothParams, attack), KB_FIELD("smSustain", SmoothParams, sustain),
        KB_FIELD("smSmoothing", SmoothParams, smoothing), KB_FIELD("smFocus", SmoothParams, focusHz),
        KB_FIELD("smFocusWidth", SmoothParams, focusWidth), KB_FIELD("width", SmoothParams, width) });
    expectWiring<VcaPunchEngine>("VcaPunch", {
        KB_FIELD("vcMode", VcaPunchParams, mode), KB_FIELD("vcThreshold", VcaPunchParams, thresholdDb),
        KB_FIELD("vcRatio", VcaPunchParams, ratio), KB_FIELD("vcAttack", VcaPunchParams, attackMs),
        KB_FIELD("vcRelease", VcaPunchParams, releaseMs), KB_FIELD("vcScHpf", VcaPunchParams, sidechainHpfHz),
        KB_FIELD("vcMakeup", VcaPunchParams, makeupGainDb), KB_FIELD("width", VcaPunchParams, width) });
    // Ids that look alike across engines can lead to differently named fields: feMakeup sets
    // outputGainDb and feRatio sets ratioIndex, whereas vcMakeup sets makeupGainDb and vcRatio
    // sets ratio.
    expectWiring<FetSnapEngine>("FetSnap", {
        KB_FIELD("feInput", FetSnapParams, inputGainDb), KB_FIELD("feAttack", FetSnapParams, attackMs),
        KB_FIELD("feRelease", FetSnapParams, releaseMs), KB_FIELD("feRatio", FetSnapParams, ratioIndex),
        KB_FIELD("feMakeup", FetSnapParams, outputGainDb), KB_FIELD("feColour", FetSnapParams, colour),
        KB_FIELD("width", FetSnapParams, width) });
    expectWiring<OptoSustainEngine>("OptoSustain", {
        KB_FIELD("opReduction", OptoSustainParams, reduction), KB_FIELD("opGain", OptoSustainParams, makeupGainDb),
        KB_FIELD("opMode", OptoSustainParams, mode), KB_FIELD("opEmphasis", OptoSustainParams, emphasis),
        KB_FIELD("opColour", OptoSustainParams, colour), KB_FIELD("width", OptoSustainParams, width) });
    expectWiring<ClipperEngine>("Clipper", {
        KB_FIELD("cpDrive", ClipperParams, driveDb), KB_FIELD("cpCeiling", ClipperParams, ceilingDb),
        KB_FIELD("cpShape", ClipperParams, shape), KB_FIELD("cpKnee", ClipperParams, knee),
        KB_FIELD("cpOversample", ClipperParams, oversampling), KB_FIELD("cpAutoGain", ClipperParams, autoGain),
        KB_FIELD("width", ClipperParams, width) });
    expectWiring<RestorerEngine>("Restorer", {
        KB_FIELD("rsThreshold", RestorerParams, thresholdDb), KB_FIELD("rsAmount", RestorerParams, amount),
        KB_FIELD("rsAttack", RestorerParams, attackMs), KB_FIELD("rsRelease", RestorerParams, releaseMs),
        KB_FIELD("rsRange", RestorerParams, rangeDb), KB_FIELD("rsDetector", RestorerParams, detectorMode),
        KB_FIELD("width", RestorerParams, width) });
    // The two side filters are separate fields, and moving one may not change the other.
    expectWiring<GateShaperEngine>("GateShaper", {
        KB_FIELD("gtThreshold", GateShaperParams, thresholdDb), KB_FIELD("gtRange", GateShaperParams, rangeDb),
        KB_FIELD("gtAttack", GateShaperParams, attackMs), KB_FIELD("gtHold", GateShaperParams, holdMs),
        KB_FIELD("gtRelease", GateShaperParams, releaseMs), KB_FIELD("gtHysteresis", GateShaperParams, hysteresisDb),
        KB_FIELD("gtScHpf", GateShaperParams, sideHpfHz), KB_FIELD("gtScLpf", GateShaperParams, sideLpfHz),
        KB_FIELD("width", GateShaperParams, width) });
    expectWiring<DrumBusEngine>("DrumBus", {
        KB_FIELD("buDrive", DrumBusParams, drive), KB_FIELD("buCrunch", DrumBusParams, crunch),
        KB_FIELD("buBoom", DrumBusParams, boom), KB_FIELD("buBoomFreq", DrumBusParams, boomFreqHz),
        KB_FIELD("buBoomDecay", DrumBusParams, boomDecay), KB_FIELD("buTransients", DrumBusParams, transients),
        KB_FIELD("buDamp", DrumBusParams, dampHz), KB_FIELD("buCompress", DrumBusParams, compress),
        KB_FIELD("width", DrumBusParams, width) });
    // As with the Multiband crossovers, each end of the focus range must move alone; a record that
    // pushed one end along with the other would fail.
    expectWiring<SpectralEngine>("Spectral", {
        KB_FIELD("spAmount", SpectralParams, amount), KB_FIELD("spSustain", SpectralParams, sustain),
        KB_FIELD("spFocusLow", SpectralParams, focusLowHz), KB_FIELD("spFocusHigh", SpectralParams, focusHighHz),
        KB_FIELD("spSelectivity", SpectralParams, selectivity), KB_FIELD("spSpeed", SpectralParams, speed),
        KB_FIELD("width", SpectralParams, width) });
    expectWiring<TapeRoundEngine>("TapeRound", {
        KB_FIELD("tpDrive", TapeRoundParams, drive), KB_FIELD("tpRound", TapeRoundParams, round),
        KB_FIELD("tpSpeed", TapeRoundParams, speed), KB_FIELD("tpBump", TapeRoundParams, bump),
        KB_FIELD("tpTone", TapeRoundParams, tone), KB_FIELD("width", TapeRoundParams, width) });
    expectWiring<SustainerEngine>("Sustainer", {
        KB_FIELD("suAmount", SustainerParams, amount), KB_FIELD("suThreshold", SustainerParams, thresholdDb),
        KB_FIELD("suAttack", SustainerParams, attackMs), KB_FIELD("suRelease", SustainerParams, releaseMs),
        KB_FIELD("suMaxGain", SustainerParams, maxGainDb), KB_FIELD("suFloor", SustainerParams, floorDb),
        KB_FIELD("width", SustainerParams, width) });
    expectWiring<FetFeedbackEngine>("FetFeedback", {
        KB_FIELD("fbInput", FetFeedbackParams, inputKnob), KB_FIELD("fbOutput", FetFeedbackParams, outputKnob),
        KB_FIELD("fbAttack", FetFeedbackParams, attackKnob), KB_FIELD("fbRelease", FetFeedbackParams, releaseKnob),
        KB_FIELD("fbRatio", FetFeedbackParams, ratioIndex), KB_FIELD("width", FetFeedbackParams, width) });
    // The longest list, with ten parameters and the width. Its six attack and sustain fields
    // differ only by band, so a swapped pair shows up as changed bytes outside the expected field.
    expectWiring<DrumSlamEngine>("DrumSlam", {
        KB_FIELD("slPound", DrumSlamParams, pound), KB_FIELD("slCrush", DrumSlamParams, crush),
        KB_FIELD("slThump", DrumSlamParams, thump), KB_FIELD("slFizz", DrumSlamParams, fizz),
        KB_FIELD("slLowAttack", DrumSlamParams, lowAttack), KB_FIELD("slLowSustain", DrumSlamParams, lowSustain),
        KB_FIELD("slMidAttack", DrumSlamParams, midAttack), KB_FIELD("slMidSustain", DrumSlamParams, midSustain),
        KB_FIELD("slHighAttack", DrumSlamParams, highAttack), KB_FIELD("slHighSustain", DrumSlamParams, highSustain),
        KB_FIELD("width", DrumSlamParams, width) });
    // clang-format on
}
} // namespace brm
