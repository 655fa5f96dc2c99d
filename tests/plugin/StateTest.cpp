/*
 * Checks that the processor's saved state survives a round trip and that damaged state does no
 * harm. A blob is a four-byte magic, a four-byte little-endian length, UTF-8 XML text and a zero
 * byte. Helpers save it, rebuild it around other text or patch single fields, and snapshots of the
 * raw parameter values show what a load did. Most expectations rest on first moving the receiving
 * processor away from the expected result, so that a load which does nothing cannot pass by
 * chance.
 */
#include "parameters/EngineTable.h"
#include "plugin/EngineSlots.h"
#include "plugin/KettleburnProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <iomanip>
#include <map>
#include <optional>

namespace brm
{
namespace
{
// Written little-endian, the value gives the bytes 56 43 32 21 in that order, which is how the
// tests below spell it when they build a header by hand.
constexpr juce::uint32 kMagic = 0x21324356;
constexpr double kSampleRate = 48000.0;
constexpr int kBlockSize = 512;

using Snapshot = std::map<juce::String, float>;

// Reads plain values, not the 0..1 form, and keys them by ID, so comparisons do not depend on
// parameter order. A parameter that is not a RangedAudioParameter is skipped.
Snapshot snapshot(KettleburnProcessor& p)
{
    Snapshot values;
    for (auto* parameter : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter))
            values[ranged->paramID] = p.parameters.getRawParameterValue(ranged->paramID)->load();
    return values;
}

/** A restore sets each value through its 0..1 form: float rounding on the scale of the range's ends. */
float roundingTolerance(KettleburnProcessor& p, const juce::String& id)
{
    const auto range = p.parameters.getParameter(id)->getNormalisableRange();
    // The floor of 1 keeps the tolerance usable for narrow ranges: a range of 0 to 0.5 still gets
    // 1e-6, while one of 0 to 100 gets 1e-4.
    return 1e-6f * std::max({ 1.0f, std::abs(range.start), std::abs(range.end) });
}

enum class Compare
{
    exact,
    withinRounding
};

/** p holds the expected values, or the parameters that differ are listed at full precision. */
::testing::AssertionResult sameValues(KettleburnProcessor& p, const Snapshot& expected,
                                      Compare compare = Compare::exact)
{
    const auto actual = snapshot(p);
    // Comparing the sizes catches a parameter that exists in p but not in expected, which the loop
    // over expected cannot see.
    bool same = actual.size() == expected.size();
    auto failure = ::testing::AssertionFailure();
    failure << std::setprecision(9);
    for (const auto& [id, value] : expected)
    {
        const auto found = actual.find(id);
        // Exact mode uses a tolerance of zero, so the same <= test below serves both modes. It is
        // negated there so that a NaN, for which each comparison is false, counts as a difference.
        const float tolerance = compare == Compare::exact ? 0.0f : roundingTolerance(p, id);
        if (found == actual.end())
        {
            failure << id << " missing; ";
            same = false;
        }
        else if (! (std::abs(found->second - value) <= tolerance))
        {
            failure << id << ": " << found->second << " instead of " << value << "; ";
            same = false;
        }
    }
    return same ? ::testing::AssertionSuccess() : failure;
}

// Takes the plain value and converts it, since setValueNotifyingHost expects 0..1. A failed ASSERT
// leaves only this helper; the calling test is marked as failed but runs on.
void set(KettleburnProcessor& p, const char* id, float denormalised)
{
    auto* parameter = p.parameters.getParameter(id);
    ASSERT_NE(parameter, nullptr) << id;
    parameter->setValueNotifyingHost(parameter->convertTo0to1(denormalised));
}

/** Every parameter off its default, so a restore that applies anything shows. */
void moveEveryParameterAwayFromDefault(KettleburnProcessor& p, float normalised)
{
    // A default within 0.05 of the target gets the mirrored value instead: with 0.3 asked for and
    // a default of 0.32, the parameter goes to 0.7. This needs a target well away from 0.5, where
    // the mirrored value would be just as close to the default; the callers pass 0.3, 0.7 and 0.8.
    for (auto* parameter : p.getParameters())
        parameter->setValueNotifyingHost(
            std::abs(parameter->getDefaultValue() - normalised) > 0.05f ? normalised : 1.0f - normalised);
}

juce::MemoryBlock save(KettleburnProcessor& p)
{
    juce::MemoryBlock blob;
    p.getStateInformation(blob);
    return blob;
}

void load(KettleburnProcessor& p, const juce::MemoryBlock& blob)
{
    p.setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
}

juce::uint32 lengthField(const juce::MemoryBlock& blob)
{
    // The length occupies bytes 4 to 7, so the blob must hold at least the eight-byte header.
    return juce::ByteOrder::littleEndianInt(juce::addBytesToPointer(blob.getData(), 4));
}

void setLengthField(juce::MemoryBlock& blob, juce::uint32 length)
{
    // Lowest byte first whatever the machine's byte order: 0x80000000 becomes 00 00 00 80. The
    // four bytes are overwritten in place and the blob keeps its size, so the field can be made to
    // disagree with the data.
    const juce::uint8 bytes[4] = { juce::uint8(length), juce::uint8(length >> 8), juce::uint8(length >> 16),
                                   juce::uint8(length >> 24) };
    blob.copyFrom(bytes, 4, 4);
}

juce::String textOf(const juce::MemoryBlock& blob)
{
    // Trusts the length field, so it is meant for blobs straight from save(), not for ones whose
    // length was altered.
    return juce::String::fromUTF8(static_cast<const char*>(blob.getData()) + 8, static_cast<int>(lengthField(blob)));
}

/** The blob layout the processor writes, around any text. */
juce::MemoryBlock blobWithText(const juce::String& text, bool trailingZero = true)
{
    // The length counts the text's bytes without the trailing zero. For "<a/>" the field holds 4
    // and the blob is 13 bytes long: 8 of header, 4 of text and the zero.
    juce::MemoryOutputStream out;
    out.writeInt(static_cast<int>(kMagic));
    const auto bytes = text.getNumBytesAsUTF8();
    out.writeInt(static_cast<int>(bytes));
    out.write(text.toRawUTF8(), bytes);
    if (trailingZero)
        out.writeByte(0);
    return out.getMemoryBlock();
}

juce::MemoryBlock bytesOf(std::initializer_list<int> bytes)
{
    juce::MemoryBlock blob;
    for (const int b : bytes)
    {
        const auto byte = static_cast<juce::uint8>(b);
        blob.append(&byte, 1);
    }
    return blob;
}

using ValueRewrite = std::function<std::optional<juce::String>(const juce::String& id)>;

/** Rewrites the value of each parameter child for which `rewrite` gives a text; the others keep theirs. */
juce::String withValues(const juce::String& xml, const ValueRewrite& rewrite)
{
    // Copies the text through in pieces. Position marks the end of what has been copied, so each
    // pass adds the stretch up to the next value, then the old or new value, and whatever follows
    // the last value is added at the end.
    juce::String result;
    int position = 0;
    for (int idStart; (idStart = xml.indexOf(position, "id=\"")) >= 0;)
    {
        // Relies on id standing before value in each element. The 7 is the length of value=" with
        // its quote. In <PARAM id="mix" value="10"/> the id is found at 7, the value starts at 23
        // and its closing quote is at 25.
        const int valueStart = xml.indexOf(idStart, "value=\"") + 7;
        const int valueEnd = xml.indexOf(valueStart, "\"");
        const auto id = xml.substring(idStart + 4, xml.indexOf(idStart + 4, "\""));
        const auto replacement = rewrite(id);
        // The replacement goes in as it is, without XML escaping, so a caller must pass text that
        // is already valid inside an attribute. The closing quote is left for the next piece.
        result << xml.substring(position, valueStart)
               << (replacement ? *replacement : xml.substring(valueStart, valueEnd));
        position = valueEnd;
    }
    return result + xml.substring(position);
}

/** Every raw value is finite and inside its parameter's range. */
::testing::AssertionResult allValuesLegal(KettleburnProcessor& p)
{
    for (const auto& [id, value] : snapshot(p))
    {
        const auto range = p.parameters.getParameter(id)->getNormalisableRange();
        // The finite check is needed beside the range check: a NaN is neither below the start nor
        // above the end and would pass both comparisons.
        if (! std::isfinite(value) || value < range.start || value > range.end)
            return ::testing::AssertionFailure() << id << " holds " << value;
    }
    return ::testing::AssertionSuccess();
}

/** A stereo 220 Hz sine at half scale, continuing from block to block. */
void fillSine(juce::AudioBuffer<float>& buffer, int64_t& sampleIndex)
{
    // The index belongs to the caller and advances with each sample, so the phase carries over
    // between blocks. Two processors fed in step need an index each to receive the same signal.
    for (int i = 0; i < buffer.getNumSamples(); ++i, ++sampleIndex)
    {
        const auto x = 0.5f
                       * static_cast<float>(
                           std::sin(2.0 * juce::MathConstants<double>::pi * 220.0 * double(sampleIndex) / kSampleRate));
        buffer.setSample(0, i, x);
        buffer.setSample(1, i, x);
    }
}
} // namespace

TEST(State, FreshInstanceRoundTripKeepsEveryValueAndNoProgram)
{
    KettleburnProcessor fresh, second, edited;
    // Saved before anything touches the instance, so the blob holds the defaults and -1, the
    // stored form of having no program.
    const auto blob = save(fresh);
    EXPECT_EQ(juce::parseXML(textOf(blob))->getStringAttribute("program"), "-1");

    load(second, blob);
    // The second instance starts from the same defaults, so its values must match exactly and a
    // new save must give the same bytes. The edited one below has to come back from other values,
    // hence its rounding allowance.
    EXPECT_TRUE(sameValues(second, snapshot(fresh)));
    EXPECT_EQ(save(second), blob);
    EXPECT_EQ(second.currentProgram.load(), -1);
    EXPECT_EQ(second.getCurrentProgram(), 0) << "an unprepared instance shows the host program 0";

    // Both the values and the program are changed first, so the load has to undo each of them.
    moveEveryParameterAwayFromDefault(edited, 0.3f);
    edited.setCurrentProgram(20);
    load(edited, blob);
    EXPECT_TRUE(sameValues(edited, snapshot(fresh), Compare::withinRounding));
    EXPECT_EQ(edited.currentProgram.load(), -1);
    EXPECT_EQ(edited.getCurrentProgram(), 0);
}

// A validating host sets random normalised values, saves, sets others that map to the same plain
// values, restores and reads back: it must read the normalised value of the restored plain value.
TEST(State, RestoreGivesSwitchesAndChoicesTheNormalisedValueOfTheirPlainValue)
{
    // The saved and stray members are both normalised and are chosen to fall on the same plain
    // value.
    struct Case
    {
        const char* id;
        float saved;
        float stray;
    };
    const Case cases[] = {
        { "sync", 0.2f, 0.416f },  { "eq1_on", 0.9f, 0.7f },  { "eq3_on", 0.1f, 0.3f },
        { "gateOn", 0.6f, 0.99f }, { "engine", 0.5f, 0.52f }, { "syncNote", 0.3f, 0.31f },
    };
    KettleburnProcessor p;
    for (const auto& c : cases)
        p.parameters.getParameter(c.id)->setValueNotifyingHost(c.saved);
    const auto blob = save(p);
    for (const auto& c : cases)
        p.parameters.getParameter(c.id)->setValueNotifyingHost(c.stray);
    load(p, blob);
    for (const auto& c : cases)
    {
        // For sync, 0.2 is saved and 0.416 set afterwards. The readback must be neither of these
        // as such but the normalised form of their shared plain value. A restore that skipped
        // parameters whose plain value already matched could leave the stray number in place.
        auto* parameter = p.parameters.getParameter(c.id);
        const float plain = parameter->convertFrom0to1(c.saved);
        EXPECT_EQ(parameter->convertFrom0to1(parameter->getValue()), plain) << c.id;
        EXPECT_EQ(parameter->getValue(), parameter->convertTo0to1(plain)) << c.id;
    }
}

TEST(State, ProgramAndEditedValuesSurviveTheRoundTrip)
{
    // The program is chosen first and edited afterwards, so the blob carries an index together
    // with values that differ from that program.
    KettleburnProcessor saved, restored;
    saved.setCurrentProgram(12);
    set(saved, "slPound", 55.0f); // a knob move keeps program 12 current
    set(saved, "mbLowX", 500.0f); // another engine's parameter
    set(saved, "gateOn", 1.0f);
    set(saved, "gateThreshold", -31.5f);
    set(saved, "lookahead", 2.0f);
    set(saved, "eq2_gain", 3.5f);
    const auto blob = save(saved);

    load(restored, blob);

    EXPECT_EQ(restored.currentProgram.load(), 12);
    EXPECT_EQ(restored.getCurrentProgram(), 12);
    // This would fail if restoring the program index put the program's own values back over the
    // edited ones.
    EXPECT_TRUE(sameValues(restored, snapshot(saved), Compare::withinRounding));
}

TEST(State, BlobIsBinaryXmlOfTheParameterTree)
{
    KettleburnProcessor p;
    p.setCurrentProgram(13);
    const auto blob = save(p);
    const auto* bytes = static_cast<const juce::uint8*>(blob.getData());

    // Eight header bytes and the trailing zero make nine, so a larger blob has some text. The
    // indexing and the subtractions of 9 below depend on it, as an unsigned size would wrap.
    ASSERT_GT(blob.getSize(), 9u);
    EXPECT_EQ(bytes[0], 0x56);
    EXPECT_EQ(bytes[1], 0x43);
    EXPECT_EQ(bytes[2], 0x32);
    EXPECT_EQ(bytes[3], 0x21);
    EXPECT_EQ(lengthField(blob), blob.getSize() - 9);
    EXPECT_EQ(bytes[blob.getSize() - 1], 0);
    // A zero byte inside the text would end it early for a reader that treats it as a C string.
    EXPECT_EQ(std::memchr(bytes + 8, 0, blob.getSize() - 9), nullptr) << "the text has no zero byte inside";

    const auto text = textOf(blob);
    EXPECT_TRUE(text.startsWith("<?xml")) << text.substring(0, 40);
    EXPECT_FALSE(text.containsChar('\n')) << "written on a single line";

    const auto xml = juce::parseXML(text);
    ASSERT_NE(xml, nullptr);
    EXPECT_TRUE(xml->hasTagName("Kettleburn"));
    EXPECT_EQ(xml->getStringAttribute("program"), "13");
    const auto values = snapshot(p);
    // Comparing the counts finds parameters that were left out, and the lookup in the loop finds
    // children that belong to no parameter.
    EXPECT_EQ(xml->getNumChildElements(), static_cast<int>(values.size()));
    for (auto* child : xml->getChildIterator())
    {
        EXPECT_TRUE(child->hasTagName("PARAM"));
        const auto id = child->getStringAttribute("id");
        ASSERT_EQ(values.count(id), 1u) << id;
        // The value has passed through decimal text, so the allowance grows with its size: 500 may
        // be off by 0.0005, and anything up to 1 by 1e-6.
        EXPECT_NEAR(static_cast<float>(child->getDoubleAttribute("value")), values.at(id),
                    1e-6f * std::max(1.0f, std::abs(values.at(id))))
            << id;
    }
}

TEST(State, RejectedBlobsChangeNothing)
{
    KettleburnProcessor source;
    // The source sits at 0.8 and each receiver below at 0.3, so even a blob applied in part would
    // show up in the values.
    moveEveryParameterAwayFromDefault(source, 0.8f);
    const auto good = save(source);
    const auto goodText = textOf(good);

    // Each helper alters its own copy of the good blob, so a case differs from a loadable one in a
    // single respect.
    auto withMagicByte = [&](int index, juce::uint8 byte) {
        auto blob = good;
        static_cast<juce::uint8*>(blob.getData())[index] = byte;
        return blob;
    };
    auto withLength = [&](juce::uint32 length) {
        auto blob = good;
        setLengthField(blob, length);
        return blob;
    };
    struct Case
    {
        const char* name;
        juce::MemoryBlock blob;
    };
    // The two lengths with the top bit set turn negative when read as a signed int. The foreign
    // tag is renamed at both ends so the XML stays well formed and only the name can cause the
    // rejection. Dropping 30 characters removes the 13 of the closing tag and cuts into what
    // stands before it.
    const Case cases[] = {
        { "empty", {} },
        { "header only", juce::MemoryBlock(good.getData(), 8) },
        { "wrong magic", withMagicByte(0, 0x57) },
        { "zero length", withLength(0) },
        { "negative length", withLength(0x80000000u) },
        { "length -1", withLength(0xFFFFFFFFu) },
        { "foreign tag",
          blobWithText(
              goodText.replace("<Kettleburn ", "<Kettleburner ").replace("</Kettleburn>", "</Kettleburner>")) },
        { "parameter element as root", blobWithText("<?xml version=\"1.0\"?><PARAM id=\"mix\" value=\"10\"/>") },
        { "unparsable text", blobWithText("this is not xml <<<>>>") },
        { "unclosed root", blobWithText(goodText.dropLastCharacters(30)) },
        { "truncated to half", juce::MemoryBlock(good.getData(), good.getSize() / 2) },
        { "truncated in the header", juce::MemoryBlock(good.getData(), 6) },
        // A UTF-8 lead byte at the very end of the text, no trailing zero: JUCE's parser would
        // step past the end of the data.
        { "malformed UTF-8 at the end",
          [&] {
              const auto text = goodText.substring(0, 60);
              // The length starts as zero and is filled in once the text and the stray bytes have
              // been appended.
              auto b = bytesOf({ 0x56, 0x43, 0x32, 0x21, 0, 0, 0, 0 });
              b.append(text.toRawUTF8(), text.getNumBytesAsUTF8());
              // F0 announces a four-byte character, but only one of its three continuation bytes
              // follows. The length set below counts both bytes, so the text ends exactly where
              // the blob does.
              b.append("\xf0\x9f", 2);
              setLengthField(b, juce::uint32(b.getSize() - 8));
              return b;
          }() },
        // JUCE's parser never returns from a processing instruction followed by text in an element.
        { "processing instruction inside the root", blobWithText(goodText.replace("<PARAM ", "<?x?> a<PARAM ")) },
        { "binary noise after the magic",
          [] {
              // The length 0x10 matches the 16 bytes of noise, so the header is consistent and the
              // text alone must cause the rejection. The size is given explicitly because the
              // noise contains a zero byte.
              auto b = bytesOf({ 0x56, 0x43, 0x32, 0x21, 0x10, 0, 0, 0 });
              b.append("\x01\xff\xfe\x80\x00\x7f\xc3\x28\xa0\xa1\xe2\x28\xa1\xf0\x90\x28", 16);
              return b;
          }() },
    };

    for (const auto& c : cases)
    {
        // A new processor for each case keeps one wrongly accepted blob from affecting the cases
        // after it.
        KettleburnProcessor p;
        moveEveryParameterAwayFromDefault(p, 0.3f);
        p.setCurrentProgram(7);
        // Taken after the program change, so it includes whatever that did to the values. The
        // comparison is exact because a rejected blob must not write anything, not even a value
        // that only differs by rounding.
        const auto before = snapshot(p);
        p.setStateInformation(c.blob.getData(), static_cast<int>(c.blob.getSize()));
        EXPECT_TRUE(sameValues(p, before)) << c.name;
        EXPECT_EQ(p.currentProgram.load(), 7) << c.name;
    }

    // The size of 100 is plausible on purpose: the null pointer itself has to be noticed, not just
    // a size that is too small.
    KettleburnProcessor p;
    const auto before = snapshot(p);
    p.setStateInformation(nullptr, 100);
    EXPECT_TRUE(sameValues(p, before)) << "no data";
}

// A length field beyond the data, or a blob without its trailing zero, still reads the bytes present.
TEST(State, LengthBeyondTheDataReadsTheBytesPresent)
{
    KettleburnProcessor source;
    moveEveryParameterAwayFromDefault(source, 0.8f);
    source.setCurrentProgram(30);
    const auto good = save(source);

    auto withLength = [&](juce::uint32 length) {
        auto blob = good;
        setLengthField(blob, length);
        return blob;
    };
    struct Case
    {
        const char* name;
        juce::MemoryBlock blob;
    };
    // Only size - 8 bytes follow the header, so a length equal to the blob's size claims 8 too
    // many. 0x7FFFFFFF is the last value before the field turns negative and is rejected. Without
    // the trailing zero the length is still right, but no terminator follows the text.
    const Case cases[] = {
        { "length = size", withLength(static_cast<juce::uint32>(good.getSize())) },
        { "largest positive length", withLength(0x7FFFFFFFu) },
        { "no trailing zero", juce::MemoryBlock(good.getData(), good.getSize() - 1) },
    };
    for (const auto& c : cases)
    {
        KettleburnProcessor p;
        load(p, c.blob);
        EXPECT_TRUE(sameValues(p, snapshot(source), Compare::withinRounding)) << c.name;
        EXPECT_EQ(p.currentProgram.load(), 30) << c.name;
    }

    // A multi-byte character cut off by the end of the data: decoding stays inside the blob.
    auto cutCharacter = blobWithText("<Kettleburn program=\"3\"><PARAM id=\"mix\" value=\"12\"/></Kettleburn>", false);
    // The length field is not updated, so it counts the XML alone and F0 stands where the trailing
    // zero would be. A reader must not take it as the start of a character and look for three more
    // bytes.
    cutCharacter.append("\xF0", 1);
    KettleburnProcessor p;
    load(p, cutCharacter);
    EXPECT_EQ(p.currentProgram.load(), 3);
    EXPECT_EQ(snapshot(p).at("mix"), 12.0f);
}

TEST(State, MissingChildrenTakeDefaultsAndUnknownIdsAreIgnored)
{
    KettleburnProcessor p;
    // With the values moved first, a parameter missing from the blob has to be actively reset;
    // leaving it untouched would fail the comparison with a fresh instance.
    moveEveryParameterAwayFromDefault(p, 0.3f);
    p.setCurrentProgram(9);
    load(p,
         blobWithText(
             "<Kettleburn><PARAM id=\"mix\" value=\"25\"/><PARAM id=\"noSuchParameter\" value=\"3\"/></Kettleburn>"));

    EXPECT_EQ(p.currentProgram.load(), -1) << "no program attribute";
    KettleburnProcessor fresh;
    auto expected = snapshot(fresh);
    expected["mix"] = 25.0f;
    EXPECT_TRUE(sameValues(p, expected, Compare::withinRounding));
}

// Values that are not finite numbers leave their parameter at its default; the rest of the blob applies.
TEST(State, NonFiniteValuesTakeTheDefaultAndTheRestStillApplies)
{
    KettleburnProcessor source;
    moveEveryParameterAwayFromDefault(source, 0.8f);
    source.setCurrentProgram(44);
    const auto text = textOf(save(source));

    // The texts fail in different ways: 1e999 overflows a double, 3e39 fits a double but not a
    // float, 12x starts like a number and has a letter left over, and 0x10 is hexadecimal, which
    // does not count as a number here.
    const std::map<juce::String, juce::String> bad {
        { "mix", "nan" },          { "output", "inf" },   { "width", "-inf" },   { "clLength", "NaN" },
        { "presetTrim", "1e999" }, { "eq1_freq", "abc" }, { "eq2_q", "" },       { "engine", "12x" },
        { "mbLowX", "3e39" },      { "gtHold", "-nan" },  { "vcRatio", "0x10" }, { "cpDrive", "--1" },
    };
    const auto mended = withValues(text, [&](const juce::String& id) -> std::optional<juce::String> {
        const auto found = bad.find(id);
        return found != bad.end() ? std::optional(found->second) : std::nullopt;
    });
    // Stops the test if no value was replaced, since an unchanged text would make the rest
    // meaningless.
    ASSERT_NE(mended, text);

    KettleburnProcessor p;
    // Three outcomes can be told apart this way: the value kept from before the load, the one from
    // the source, and the default that a bad text must lead to.
    moveEveryParameterAwayFromDefault(p, 0.3f);
    load(p, blobWithText(mended));

    EXPECT_TRUE(allValuesLegal(p));
    EXPECT_EQ(p.currentProgram.load(), 44);
    KettleburnProcessor fresh;
    const auto defaults = snapshot(fresh);
    // Starts from the source's values and puts the default only where the text was spoiled, so one
    // bad value must not affect its neighbours.
    auto expected = snapshot(source);
    for (const auto& [id, badValue] : bad)
        expected[id] = defaults.at(id);
    EXPECT_TRUE(sameValues(p, expected, Compare::withinRounding));
}

TEST(State, ProgramOutsideTheTableRestoresAsNoProgram)
{
    KettleburnProcessor source;
    source.setCurrentProgram(12);
    const auto text = textOf(save(source));
    // Covers indices that are too high, a negative one other than -1, and the largest 32-bit int,
    // where adding one would overflow.
    for (const char* program : { "109", "500", "-7", "2147483647" })
    {
        auto changed = text.replace("program=\"12\"", juce::String("program=\"") + program + "\"");
        // Guards the replacement: if the attribute were written differently, the text would stay
        // the same and program 12 would load normally.
        ASSERT_NE(changed, text);
        KettleburnProcessor p;
        // Starting from program 3 shows that the load resets the index to -1 and does not just
        // leave the old one.
        p.setCurrentProgram(3);
        load(p, blobWithText(changed));
        EXPECT_EQ(p.currentProgram.load(), -1) << program;
        EXPECT_EQ(p.getCurrentProgram(), 0) << program;
        EXPECT_EQ(p.parameters.getRawParameterValue("engine")->load(), 15.0f) << "the rest of the blob applies";
    }
}

// Plain numbers in other spellings still count as numbers.
TEST(State, NumericSpellingsOfValuesAreAccepted)
{
    // Surrounding spaces and exponents are accepted, so 1.5e2 gives 150. 1e-50 is a valid double
    // but below the smallest float; it must count as practically zero and not as a bad value.
    // Negative zero compares equal to 0.
    KettleburnProcessor p;
    load(
        p,
        blobWithText(
            "<Kettleburn program=\"2\"><PARAM id=\"mix\" value=\" 25 \"/><PARAM id=\"output\" value=\"-6e0\"/>"
            "<PARAM id=\"width\" value=\"1.5e2\"/><PARAM id=\"clAttack\" value=\"-0\"/><PARAM id=\"eq2_gain\" value=\"1e-50\"/></Kettleburn>"));
    EXPECT_EQ(p.currentProgram.load(), 2);
    const auto values = snapshot(p);
    EXPECT_EQ(values.at("mix"), 25.0f);
    EXPECT_EQ(values.at("output"), -6.0f);
    EXPECT_EQ(values.at("width"), 150.0f);
    EXPECT_EQ(values.at("clAttack"), 0.0f);
    EXPECT_NEAR(values.at("eq2_gain"), 0.0f, 1e-30f);
}

// A restore makes the engine take its record on its next run although no value changed: an
// engine whose record was changed behind the host's back is put right by loading the same blob.
TEST(State, RestoreMakesTheEngineTakeItsRecordAgain)
{
    // Both instances get the same settings and blob, so from here any difference in output comes
    // from what is done to the restored one alone.
    KettleburnProcessor reference, restored;
    for (auto* p : { &reference, &restored })
    {
        set(*p, "engine", static_cast<float>(EngineId::clipper));
        set(*p, "cpDrive", 12.0f);
    }
    const auto blob = save(reference);
    load(restored, blob);

    juce::AudioBuffer<float> referenceBuffer(2, kBlockSize), restoredBuffer(2, kBlockSize);
    juce::MidiBuffer midi;
    int64_t referenceSample = 0, restoredSample = 0;
    auto run = [&](int blocks) {
        for (int b = 0; b < blocks; ++b)
        {
            // processBlock overwrites its buffer, so both are refilled with the same stretch of
            // sine before each block.
            fillSine(referenceBuffer, referenceSample);
            fillSine(restoredBuffer, restoredSample);
            reference.processBlock(referenceBuffer, midi);
            restored.processBlock(restoredBuffer, midi);
        }
        // Measures only the last block of the run, so what happens while the engine glides to new
        // settings is left out.
        float difference = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < kBlockSize; ++i)
                difference = std::max(difference,
                                      std::abs(referenceBuffer.getSample(ch, i) - restoredBuffer.getSample(ch, i)));
        return difference;
    };
    for (auto* p : { &reference, &restored })
    {
        p->setPlayConfigDetails(2, 2, kSampleRate, kBlockSize);
        p->prepareToPlay(kSampleRate, kBlockSize);
    }
    EXPECT_LT(run(10), 1e-6f) << "identical instances";

    // Writes straight into the engine and bypasses the parameters, which still say 12 dB. Nothing
    // in the parameter values shows that the engine now works with something else.
    hostedEngine<ClipperEngine>(restored.getEngineHost()).setParameters(ClipperParams {}); // drive 0 dB
    constexpr int kSettleBlocks = 50; // about half a second, far beyond the engine's glides
    EXPECT_GT(run(kSettleBlocks), 0.05f) << "the stray record stays while nothing changes";

    // The blob matches the current parameter values, so a mechanism that reacts only to changed
    // values would do nothing and the difference would remain.
    load(restored, blob);
    EXPECT_LT(run(kSettleBlocks), 1e-5f) << "float rounding only once the record is back";
}

// Random and mutated blobs: truncations, bit flips, odd length fields, foreign tags and
// non-numeric values. None may crash or leave a parameter non-finite or outside its range.
TEST(State, FuzzedBlobsNeverCrashOrLeaveIllegalValues)
{
    KettleburnProcessor source;
    moveEveryParameterAwayFromDefault(source, 0.7f);
    source.setCurrentProgram(60);
    const auto base = save(source);
    const auto baseText = textOf(base);
    // Not all of these are malformed: 3e38 and -3e38 fit a float but lie far outside ordinary
    // ranges, so they test the range limits and not the number parsing. The ampersand is already
    // escaped because the text goes into the XML as it is.
    const juce::StringArray tokens { "nan",
                                     "inf",
                                     "-inf",
                                     "1e999",
                                     "abc",
                                     "",
                                     "NaN",
                                     "1e-50",
                                     "-3e38",
                                     "3e38",
                                     "0x1p3",
                                     "1.5.5",
                                     "+4",
                                     "&amp;",
                                     juce::String::fromUTF8("\xc3\xa9"),
                                     "99999999999999999999",
                                     "-0",
                                     " 5" };

    // One processor takes all the blobs in turn, so each load starts from whatever the previous
    // ones left.
    KettleburnProcessor p;
    // The fixed seed repeats the same blobs on each run, so the iteration number in a failure
    // message is enough to find the blob again.
    juce::Random random(20240611);
    constexpr int kIterations = 1500;
    for (int iteration = 0; iteration < kIterations; ++iteration)
    {
        juce::MemoryBlock blob;
        switch (random.nextInt(6))
        {
            case 0: // noise, sometimes behind the magic
            {
                // Sizes run from 0 to 79, so empty blobs and ones shorter than the header occur as
                // well.
                blob.setSize(static_cast<size_t>(random.nextInt(80)));
                random.fillBitsRandomly(blob.getData(), blob.getSize());
                if (blob.getSize() >= 4 && random.nextBool())
                    blob.copyFrom(base.getData(), 0, 4);
                break;
            }
            case 1: // truncation
                // The added 1 makes the full size possible, so an occasional blob is left whole.
                blob = juce::MemoryBlock(base.getData(),
                                         static_cast<size_t>(random.nextInt(static_cast<int>(base.getSize()) + 1)));
                break;
            case 2: // bit flips anywhere, header included
            {
                blob = base;
                auto* bytes = static_cast<juce::uint8*>(blob.getData());
                // Flips one to eight bits. The same bit may be picked twice, which restores it.
                for (int flips = 1 + random.nextInt(8); --flips >= 0;)
                    bytes[random.nextInt(static_cast<int>(blob.getSize()))] ^= static_cast<juce::uint8>(
                        1 << random.nextInt(8));
                break;
            }
            case 3: // odd length fields
            {
                blob = base;
                const juce::uint32 lengths[] = { 0u,
                                                 1u,
                                                 0x7FFFFFFFu,
                                                 0x80000000u,
                                                 0xFFFFFFFFu,
                                                 static_cast<juce::uint32>(base.getSize()),
                                                 static_cast<juce::uint32>(random.nextInt()) };
                setLengthField(blob, lengths[random.nextInt(7)]);
                break;
            }
            case 4: // another root tag
                // Replaces the name in both the opening and the closing tag, so the XML stays well
                // formed. The lowercase form differs from the real tag in case alone.
                blob = blobWithText(baseText.replace("Kettleburn", random.nextBool() ? "kettleburn" : "Kettle"));
                break;
            default: // values that are not numbers
                // Replaces about a quarter of the values whatever their ID, so good and bad ones
                // are mixed within a blob.
                blob = blobWithText(withValues(baseText, [&](const juce::String&) -> std::optional<juce::String> {
                    return random.nextInt(4) == 0 ? std::optional(tokens[random.nextInt(tokens.size())]) : std::nullopt;
                }));
                break;
        }
        // The size check comes first because nextInt needs a limit above zero. The new size is
        // below the old one, so this step always removes something.
        if (random.nextInt(5) == 0 && blob.getSize() > 0) // and sometimes cut the result as well
            blob.setSize(static_cast<size_t>(random.nextInt(static_cast<int>(blob.getSize()))));

        p.setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
        // Checked after each load and fatal, so the reported iteration is the one that caused the
        // illegal value.
        ASSERT_TRUE(allValuesLegal(p)) << "iteration " << iteration;
    }

    // Whatever the fuzzing left behind, a good blob still restores everything.
    load(p, base);
    EXPECT_TRUE(sameValues(p, snapshot(source), Compare::withinRounding));
    EXPECT_EQ(p.currentProgram.load(), 60);
}
} // namespace brm
