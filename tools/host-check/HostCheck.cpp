// Loads the built Kettleburn VST3 (or LV2) through JUCE's own plug-in hosting, as a DAW would, and checks
// identity, parameters, latency, audio, state and programs. Exit code 0 when every check passes.
//
// usage: see kUsage below.

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <functional>
#include <iostream>
#include <limits>
#include <thread>

#if JUCE_LINUX
 #include <X11/Xlib.h>
 #include <X11/Xutil.h>
#elif JUCE_WINDOWS
 #include <windows.h>
#endif

namespace brm
{
namespace
{
constexpr const char* kUsage =
    "usage: kettleburn-host-check <Kettleburn.vst3|Kettleburn.lv2> [--expect-params=FILE] [--write-output=FILE] [--editor [--screenshots=DIR]\n"
    "                             [--update-badge=DIR] [--editor-size=PERCENT --home=DIR]]\n"
    "       kettleburn-host-check --help\n"
    "  --editor: opens and closes the plug-in's editor several times while audio runs (needs an X display).\n"
    "  --update-badge: before the editor opens, the plug-in's per-user folder gets a cached versions list\n"
    "  offering 1.3.0 (and a fresh fetch stamp, so nothing is downloaded); the editor on screen must show\n"
    "  the update badge. On Linux the folder goes under DIR (DIR becomes HOME); on Windows it is\n"
    "  the user's application-data folder, so run it in a throw-away Wine prefix.\n"
    "  --editor-size: before the editor opens, the per-user folder (under DIR from --home, as above) gets\n"
    "  that size as the user's choice; the editor must open at 920 x 520 times it, drawn at that scale.\n"
    "  --write-output: the audio check's and every program's output as raw little-endian float32,\n"
    "  interleaved stereo, so builds for different platforms can be compared sample by sample.\n";

constexpr double kSampleRate = 48000.0;
constexpr int kBlockSize = 512;

int failures = 0;

void check(bool ok, const juce::String& what)
{
    std::cout << (ok ? "  ok    " : "  FAIL  ") << what << std::endl;
    if (! ok)
        ++failures;
}

juce::AudioProcessorParameter* findParameter(juce::AudioPluginInstance& instance, const juce::String& name)
{
    for (auto* p : instance.getParameters())
        if (p->getName(100) == name)
            return p;
    return nullptr;
}

/** Lets the wrapper's queued notifications (latency, parameter changes) reach the host side. */
void pumpMessages(int ms = 50) { juce::MessageManager::getInstance()->runDispatchLoopUntil(ms); }

/** Drum-like hits: decaying low sine plus a short noise burst, four per second. */
void fillDrums(juce::AudioBuffer<float>& buffer, int64_t startSample)
{
    juce::Random random(1234 + startSample);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const int64_t n = startSample + i;
        const double t = double(n % 12000) / kSampleRate;
        const double body = std::exp(-t / 0.06) * std::sin(2.0 * juce::MathConstants<double>::pi * 90.0 * t);
        const double hiss = std::exp(-t / 0.004) * (random.nextFloat() * 2.0f - 1.0f);
        const float x = static_cast<float>(0.8 * (0.7 * body + 0.3 * hiss));
        buffer.setSample(0, i, x);
        buffer.setSample(1, i, 0.9f * x);
    }
}

struct RenderStats
{
    float peakIn = 0.0f;
    float peakOut = 0.0f;
    double differenceEnergy = 0.0;
    bool finite = true;
};

RenderStats render(juce::AudioPluginInstance& instance, int blocks, juce::OutputStream* output = nullptr)
{
    RenderStats stats;
    juce::AudioBuffer<float> buffer(2, kBlockSize);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        fillDrums(buffer, int64_t(b) * kBlockSize);
        juce::AudioBuffer<float> input(buffer);
        stats.peakIn = std::max(stats.peakIn, input.getMagnitude(0, kBlockSize));
        instance.processBlock(buffer, midi);
        stats.peakOut = std::max(stats.peakOut, buffer.getMagnitude(0, kBlockSize));
        if (output != nullptr)
            for (int i = 0; i < kBlockSize; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    output->writeFloat(buffer.getSample(ch, i));
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < kBlockSize; ++i)
            {
                const float y = buffer.getSample(ch, i);
                stats.finite = stats.finite && std::isfinite(y);
                const double d = double(y) - double(input.getSample(ch, i));
                stats.differenceEnergy += d * d;
            }
    }
    return stats;
}

/**
    What a host with running audio does before it applies a program: the changes it has queued
    for the plug-in (its own edits, the values the plug-in reported) reach the plug-in
    with a block. Without it they arrive with the first block after the program change and
    undo part of it there, on Linux only: there the plug-in's message thread is not ours, so
    the program change does not replace our queued values as it does on Windows.
*/
void deliverQueuedChanges(juce::AudioPluginInstance& instance)
{
    pumpMessages();
    render(instance, 1);
}

std::unique_ptr<juce::AudioPluginInstance> createInstance(juce::AudioPluginFormatManager& formats,
                                                          const juce::PluginDescription& description)
{
    juce::String error;
    auto instance = formats.createPluginInstance(description, kSampleRate, kBlockSize, error);
    if (instance == nullptr)
        std::cout << "  cannot create an instance: " << error << std::endl;
    return instance;
}

/** VST3 carries category and version in its factory; an LV2 manifest names neither here. */
void checkIdentity(const juce::PluginDescription& d, bool lv2)
{
    std::cout << "Plug-in: " << d.name << " by " << d.manufacturerName << ", category " << d.category << ", version "
              << d.version << ", " << d.numInputChannels << " in / " << d.numOutputChannels << " out, id "
              << d.createIdentifierString() << std::endl;
    check(d.name == "Brenmoor Kettleburn", "name is \"Brenmoor Kettleburn\"");
    check(d.manufacturerName == "Brenmoor Studio", "vendor is \"Brenmoor Studio\"");
    if (! lv2)
    {
        check(d.category == "Fx|Dynamics", "category is \"Fx|Dynamics\"");
        check(d.version == "1.2.0", "version is \"1.2.0\"");
    }
    check(! d.isInstrument, "is an effect, not an instrument");
}

/** inOrder: VST3 hosts see our parameter order and our value texts; JUCE's LV2 host orders the
    parameters itself and formats values from the manifest, so there each expected parameter is
    looked up by name and only its name is compared. */
void checkParameters(juce::AudioPluginInstance& instance, const juce::File& expectFile, bool inOrder = true)
{
    const auto& params = instance.getParameters();
    std::cout << "Parameters seen by the host: " << params.size() << std::endl;
    if (! expectFile.existsAsFile())
        return;

    juce::StringArray expected;
    expectFile.readLines(expected);
    expected.removeEmptyStrings();
    check(params.size() >= expected.size(),
          "host sees at least the " + juce::String(expected.size()) + " plug-in parameters");
    int matching = 0;
    for (int i = 0; i < expected.size() && i < params.size(); ++i)
    {
        const auto name = expected[i].upToFirstOccurrenceOf("\t", false, false);
        const auto text = expected[i].fromFirstOccurrenceOf("\t", false, false);
        auto* p = inOrder ? params[i] : findParameter(instance, name);
        if (p == nullptr)
        {
            std::cout << "    parameter " << name << " not found" << std::endl;
            continue;
        }
        const auto seenText = p->getText(p->getDefaultValue(), 100);
        if (p->getName(100) == name && (seenText == text || ! inOrder))
            ++matching;
        else
            std::cout << "    parameter " << i << ": expected " << name << " = " << text << ", host sees "
                      << p->getName(100) << " = " << seenText << std::endl;
    }
    check(matching == expected.size(),
          "every parameter has its name and default text (" + juce::String(matching) + ")");
    juce::StringArray expectedNames;
    for (const auto& line : expected)
        expectedNames.add(line.upToFirstOccurrenceOf("\t", false, false));
    juce::StringArray extras;
    for (auto* p : params)
        if (! expectedNames.contains(p->getName(100)))
            extras.add(p->getName(100));
    std::cout << "  wrapper parameters: " << extras.joinIntoString(", ") << std::endl;
    check(extras.contains("Bypass"), "the wrapper adds Bypass");
}

void checkLatency(juce::AudioPluginInstance& instance)
{
    auto* lookahead = findParameter(instance, "Lookahead");
    check(lookahead != nullptr, "\"Lookahead\" parameter found");
    if (lookahead == nullptr)
        return;
    const int before = instance.getLatencySamples();
    lookahead->setValueNotifyingHost(1.0f); // "2 ms"
    render(instance, 2);
    pumpMessages();
    const int after = instance.getLatencySamples();
    std::cout << "Latency: " << before << " samples with lookahead Off, " << after << " with 2 ms" << std::endl;
    check(before == 0, "no latency with lookahead Off");
    check(after == 96, "96 samples of latency with 2 ms at 48 kHz");
    lookahead->setValueNotifyingHost(0.0f);
    render(instance, 2);
    pumpMessages();
    check(instance.getLatencySamples() == 0, "latency back to 0 with lookahead Off");
}

/** Sets a parameter the way a host's automation does: by name, in its 0..1 form. */
bool setNormalised(juce::AudioPluginInstance& instance, const juce::String& name, float value)
{
    auto* parameter = findParameter(instance, name);
    if (parameter == nullptr)
        return false;
    parameter->setValueNotifyingHost(value);
    return true;
}

void checkAudio(juce::AudioPluginInstance& instance, juce::OutputStream* output)
{
    // Drum Slam (the default engine) with the "Bus Slam" settings: pound 30 %, crush 20 %,
    // thump +20 %, fizz +15 % (thump and fizz run from -100 to +100 %).
    const bool set = setNormalised(instance, "Drum Slam Pound", 0.30f)
                     && setNormalised(instance, "Drum Slam Crush", 0.20f)
                     && setNormalised(instance, "Drum Slam Thump", 0.60f)
                     && setNormalised(instance, "Drum Slam Fizz", 0.575f);
    check(set, "Drum Slam controls found by name");
    pumpMessages();

    const auto stats = render(instance, 400, output);
    std::cout << "Audio through Drum Slam (pound 30, crush 20, thump 20, fizz 15): peak in "
              << juce::Decibels::gainToDecibels(stats.peakIn) << " dBFS, peak out "
              << juce::Decibels::gainToDecibels(stats.peakOut) << " dBFS, difference energy " << stats.differenceEnergy
              << std::endl;
    check(stats.finite, "output is finite");
    check(stats.peakOut > 0.01f, "output carries the signal");
    check(stats.peakOut < 4.0f, "output is bounded");
    check(stats.differenceEnergy > 1.0, "the engine shapes the drums");
}

void checkEveryProgramRenders(juce::AudioPluginInstance& instance, juce::OutputStream* output)
{
    int bad = 0;
    float loudest = 0.0f;
    for (int program = 0; program < instance.getNumPrograms(); ++program)
    {
        deliverQueuedChanges(instance);
        instance.setCurrentProgram(program);
        const auto stats = render(instance, 48, output);
        loudest = std::max(loudest, stats.peakOut);
        if (! stats.finite || stats.peakOut >= 8.0f || stats.peakOut < 1e-3f)
        {
            ++bad;
            std::cout << "    " << instance.getProgramName(program) << ": peak " << stats.peakOut
                      << (stats.finite ? "" : ", not finite") << std::endl;
        }
    }
    std::cout << "Every program rendered: loudest peak " << juce::Decibels::gainToDecibels(loudest) << " dBFS"
              << std::endl;
    check(bad == 0, "every factory program renders finite, bounded, audible output");
}

/** One block of NaN from upstream, as a broken plug-in in front of ours may send: neither that
    block nor any after it may come out non-finite, and the audio must go on. */
void checkNonFiniteInputBlock(juce::AudioPluginInstance& instance)
{
    constexpr int kBlocks = 24;
    constexpr int kNanBlock = 4;
    instance.setCurrentProgram(0);
    juce::AudioBuffer<float> buffer(2, kBlockSize);
    juce::MidiBuffer midi;
    bool finite = true;
    float peakAfter = 0.0f;
    for (int block = 0; block < kBlocks; ++block)
    {
        fillDrums(buffer, int64_t(block) * kBlockSize);
        if (block == kNanBlock)
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::fill(buffer.getWritePointer(ch), std::numeric_limits<float>::quiet_NaN(),
                                                  kBlockSize);
        instance.processBlock(buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < kBlockSize; ++i)
                finite = finite && std::isfinite(buffer.getSample(ch, i));
        if (block > kNanBlock)
            peakAfter = std::max(peakAfter, buffer.getMagnitude(0, kBlockSize));
    }
    std::cout << "One NaN input block: output " << (finite ? "finite" : "NOT finite") << ", peak after it "
              << juce::Decibels::gainToDecibels(peakAfter) << " dBFS" << std::endl;
    check(finite, "the output stays finite through a NaN input block");
    check(peakAfter > 1e-3f, "the audio goes on after the NaN input block");
}

void checkLookaheadAlignment(juce::AudioPluginInstance& instance)
{
    // With 1 ms of lookahead no engine may let anything out before a hit plus the latency.
    // Half a second of silence first lets the previous engine's audio and the new engine's
    // slow colour and DC stages die away.
    constexpr int kEngines = 16;
    constexpr int kHitBlock = 48;
    int misaligned = 0;
    setNormalised(instance, "Lookahead", 0.5f);
    for (int engine = 0; engine < kEngines; ++engine)
    {
        setNormalised(instance, "Engine", float(engine) / float(kEngines - 1));
        juce::AudioBuffer<float> buffer(2, kBlockSize);
        juce::MidiBuffer midi;
        float early = 0.0f, onTime = 0.0f;
        for (int block = 0; block <= kHitBlock; ++block)
        {
            buffer.clear();
            if (block == kHitBlock)
                fillDrums(buffer, 0);
            instance.processBlock(buffer, midi);
            const int latency = instance.getLatencySamples();
            for (int i = 0; i < kBlockSize; ++i)
            {
                const float y = std::abs(buffer.getSample(0, i));
                if (block < kHitBlock || i < latency)
                    early = block < kHitBlock - 1 ? early : std::max(early, y);
                else
                    onTime = std::max(onTime, y);
            }
        }
        if (early > 1e-6f || onTime < 1e-3f)
        {
            ++misaligned;
            std::cout << "    engine " << engine << ": " << early << " before the hit, " << onTime << " after"
                      << std::endl;
        }
    }
    setNormalised(instance, "Lookahead", 0.0f);
    check(misaligned == 0, "every engine delays its audio by the lookahead");
}

/** hostSeesRestoredValues: JUCE's LV2 host keeps its own parameter values after a restore, so
    there only the blobs can be compared. */
void checkStateRoundTrip(juce::AudioPluginFormatManager& formats, const juce::PluginDescription& description,
                         juce::AudioPluginInstance& first, bool hostSeesRestoredValues = true)
{
    // Move a spread of parameters away from their defaults, then copy the state into a new instance.
    const auto& params = first.getParameters();
    for (int i = 1; i < params.size(); i += 7)
        params[i]->setValueNotifyingHost(0.37f);
    pumpMessages();

    juce::MemoryBlock state;
    first.getStateInformation(state);
    std::cout << "State: " << state.getSize() << " bytes" << std::endl;
    check(state.getSize() > 9, "state blob is written");

    auto second = createInstance(formats, description);
    check(second != nullptr, "second instance created");
    if (second == nullptr)
        return;
    second->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    pumpMessages();

    // The host's cached values of the first instance are not snapped to steps and choices,
    // so compare what each value reads as, and the blobs the two instances write.
    int mismatches = 0;
    const auto& restored = second->getParameters();
    for (int i = 0; i < params.size() && i < restored.size(); ++i)
    {
        const auto expected = params[i]->getText(params[i]->getValue(), 100);
        const auto seen = restored[i]->getText(restored[i]->getValue(), 100);
        if (expected != seen && mismatches++ < 5)
            std::cout << "    " << params[i]->getName(100) << ": " << expected << " vs " << seen << std::endl;
    }
    juce::MemoryBlock secondState;
    second->getStateInformation(secondState);
    check(secondState == state, "the second instance writes the same state blob");
    if (hostSeesRestoredValues)
        check(mismatches == 0, "every parameter survives the state round trip");
}

/** The plug-in's own blob leads the component state inside the host's saved state. */
std::unique_ptr<juce::XmlElement> pluginStateXml(juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock hostState;
    instance.getStateInformation(hostState);
    const auto wrapper = juce::AudioProcessor::getXmlFromBinary(hostState.getData(),
                                                                static_cast<int>(hostState.getSize()));
    auto* component = wrapper != nullptr ? wrapper->getChildByName("IComponent") : nullptr;
    juce::MemoryBlock blob;
    if (component == nullptr || ! blob.fromBase64Encoding(component->getAllSubText()))
        return {};
    return juce::AudioProcessor::getXmlFromBinary(blob.getData(), static_cast<int>(blob.getSize()));
}

double stateValue(const juce::XmlElement& state, const juce::String& id)
{
    for (auto* child : state.getChildWithTagNameIterator("PARAM"))
        if (child->getStringAttribute("id") == id)
            return child->getDoubleAttribute("value");
    return std::nan("");
}

void checkPrograms(juce::AudioPluginFormatManager& formats, const juce::PluginDescription& description,
                   juce::AudioPluginInstance& instance)
{
    const int count = instance.getNumPrograms();
    std::cout << "Programs seen by the host: " << count << std::endl;
    check(count == 109, "the host lists the 109 factory programs");
    check(findParameter(instance, "Program") != nullptr, "the wrapper adds a \"Program\" parameter");
    struct Expected
    {
        int index;
        const char* name;
    };
    const Expected names[] = {
        { 0, "Drum Slam / Drums / Bus / Bus Slam" },
        { 13, "Classic / Drums / Kick / Kick Punch" },
        { 41, "FET Snap / Drums / Room / Room Smash" },
        { 108, "Clipper / Matched / Clip / Hard Clip -6" },
    };
    for (const auto& expected : names)
    {
        const auto seen = instance.getProgramName(expected.index);
        check(seen == expected.name, "program " + juce::String(expected.index) + " is \"" + seen + "\"");
    }

    // The host's cached parameter values lag behind a program change; the saved state does not.
    constexpr int kKickPunch = 13;
    deliverQueuedChanges(instance);
    instance.setCurrentProgram(kKickPunch);
    render(instance, 2);
    pumpMessages();
    const auto state = pluginStateXml(instance);
    check(state != nullptr && state->hasTagName("Kettleburn"), "the host's saved state holds the plug-in's blob");
    if (state == nullptr)
        return;
    std::cout << "  after applying program " << kKickPunch << ": program " << state->getStringAttribute("program")
              << ", engine " << stateValue(*state, "engine") << ", clAttack " << stateValue(*state, "clAttack")
              << ", presetTrim " << stateValue(*state, "presetTrim") << std::endl;
    check(state->getIntAttribute("program", -2) == kKickPunch, "the plug-in took program 13");
    check(stateValue(*state, "engine") == 0.0, "program 13 selects the Classic engine");
    check(std::abs(stateValue(*state, "clAttack") - 50.0) < 1e-4, "program 13 sets Classic Attack to 50 %");
    check(std::abs(stateValue(*state, "presetTrim") + 4.6) < 1e-4, "program 13 sets the preset trim to -4.6 dB");
    check(instance.getCurrentProgram() == kKickPunch, "the host reports program 13 as current");

    juce::MemoryBlock hostState;
    instance.getStateInformation(hostState);
    auto restored = createInstance(formats, description);
    if (restored == nullptr)
        return;
    restored->setStateInformation(hostState.getData(), static_cast<int>(hostState.getSize()));
    pumpMessages();
    const auto restoredState = pluginStateXml(*restored);
    check(restoredState != nullptr && restoredState->getIntAttribute("program", -2) == kKickPunch,
          "a restored instance keeps program 13");
    check(restored->getCurrentProgram() == kKickPunch, "the host reports program 13 for the restored instance");
}

/** Selects a program as a DAW does: through the "Program" parameter the wrapper adds. */
bool selectProgramAsHost(juce::AudioPluginInstance& instance, int program)
{
    auto* parameter = findParameter(instance, "Program");
    if (parameter == nullptr || instance.getNumPrograms() < 2)
        return false;
    parameter->setValueNotifyingHost(float(program) / float(instance.getNumPrograms() - 1));
    pumpMessages();
    return true;
}

std::unique_ptr<juce::AudioPluginInstance> createPreparedInstance(juce::AudioPluginFormatManager& formats,
                                                                  const juce::PluginDescription& description)
{
    auto instance = createInstance(formats, description);
    if (instance != nullptr)
    {
        instance->enableAllBuses();
        instance->setPlayConfigDetails(2, 2, kSampleRate, kBlockSize);
        instance->prepareToPlay(kSampleRate, kBlockSize);
    }
    return instance;
}

juce::MemoryBlock renderedSamples(juce::AudioPluginInstance& instance, int blocks)
{
    juce::MemoryOutputStream samples;
    render(instance, blocks, &samples);
    return samples.getMemoryBlock();
}

juce::MemoryBlock stateOf(juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock state;
    instance.getStateInformation(state);
    return state;
}

void restoreState(juce::AudioPluginInstance& instance, const juce::MemoryBlock& state)
{
    instance.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    pumpMessages();
}

/** The plug-in's own parameters: everything but the wrapper's Bypass and Program. */
juce::Array<juce::AudioProcessorParameter*> pluginParameters(juce::AudioPluginInstance& instance)
{
    juce::Array<juce::AudioProcessorParameter*> own;
    for (auto* p : instance.getParameters())
        if (p->getName(100) != "Bypass" && p->getName(100) != "Program")
            own.add(p);
    return own;
}

/** Counts the parameters whose host value differs from the reference's by more than the
    tolerance, printing the first few. */
int countHostValueMismatches(juce::AudioPluginInstance& seen, juce::AudioPluginInstance& reference,
                             float tolerance = 0.0f)
{
    const auto seenParams = pluginParameters(seen);
    const auto referenceParams = pluginParameters(reference);
    int mismatches = 0;
    for (int i = 0; i < seenParams.size() && i < referenceParams.size(); ++i)
        if (std::abs(seenParams[i]->getValue() - referenceParams[i]->getValue()) > tolerance && mismatches++ < 5)
            std::cout << "    " << seenParams[i]->getName(100) << ": host reads " << seenParams[i]->getValue()
                      << ", the restored state holds " << referenceParams[i]->getValue() << std::endl;
    return mismatches + std::abs(seenParams.size() - referenceParams.size());
}

void checkFirstProgramSelectable(juce::AudioPluginFormatManager& formats, const juce::PluginDescription& description)
{
    // Bus Slam set by hand: pound 30 %, crush 20 %, thump +20 %, fizz +15 %, everything else at
    // its default, as on a fresh instance.
    constexpr int kBlocks = 40;
    auto reference = createPreparedInstance(formats, description);
    if (reference == nullptr)
        return;
    setNormalised(*reference, "Drum Slam Pound", 0.30f);
    setNormalised(*reference, "Drum Slam Crush", 0.20f);
    setNormalised(*reference, "Drum Slam Thump", 0.60f);
    setNormalised(*reference, "Drum Slam Fizz", 0.575f);
    pumpMessages();
    const auto expected = renderedSamples(*reference, kBlocks);

    // A state with no program, saved after moving controls that Bus Slam puts back.
    auto edited = createPreparedInstance(formats, description);
    if (edited == nullptr)
        return;
    setNormalised(*edited, "Mix", 0.5f);
    setNormalised(*edited, "Drum Slam Pound", 0.9f);
    setNormalised(*edited, "EQ 2 Gain", 0.8f);
    pumpMessages();
    const auto stateWithoutProgram = stateOf(*edited);

    struct Case
    {
        const char* before;
        std::function<void(juce::AudioPluginInstance&)> prepare;
    };
    const Case cases[] = {
        { "on a fresh instance", [](juce::AudioPluginInstance&) {} },
        { "after program 5", [](juce::AudioPluginInstance& i) { selectProgramAsHost(i, 5); } },
        { "after restoring a state with no program",
          [&](juce::AudioPluginInstance& i) { restoreState(i, stateWithoutProgram); } },
    };
    for (const auto& c : cases)
    {
        auto instance = createPreparedInstance(formats, description);
        if (instance == nullptr)
            return;
        c.prepare(*instance);
        const bool selected = selectProgramAsHost(*instance, 0);
        const auto rendered = renderedSamples(*instance, kBlocks);
        check(selected && rendered == expected,
              juce::String("program 0 through the Program parameter ") + c.before + " renders as Bus Slam set by hand");
        check(instance->getCurrentProgram() == 0, juce::String("the host shows program 0 ") + c.before);
    }
}

void checkHostReadsProgramValues(juce::AudioPluginFormatManager& formats, const juce::PluginDescription& description)
{
    // A host refreshes its parameter list as soon as the program change returns, audio running
    // or not. Full Slam moves Drum Slam's controls away from Bus Slam's; a host that reloaded
    // the plug-in's state is the reference for what every parameter must read.
    struct Case
    {
        int from;
        int to;
        const char* what;
    };
    const Case cases[] = {
        { -1, 2, "a fresh instance to Full Slam" },
        { 0, 2, "Bus Slam to Full Slam" },
        { 13, 2, "Kick Punch (Classic) to Full Slam" },
        { 2, 41, "Full Slam to Room Smash (FET Snap, mix 40 %)" },
    };
    for (const auto& c : cases)
    {
        auto instance = createPreparedInstance(formats, description);
        auto reloaded = createPreparedInstance(formats, description);
        if (instance == nullptr || reloaded == nullptr)
            return;
        if (c.from >= 0)
        {
            selectProgramAsHost(*instance, c.from);
            render(*instance, 2);
        }
        selectProgramAsHost(*instance, c.to);
        restoreState(*reloaded, stateOf(*instance));
        // The state stores plain values as text, so log ranges come back within float rounding.
        constexpr float kTextRoundTrip = 1e-6f;
        check(countHostValueMismatches(*instance, *reloaded, kTextRoundTrip) == 0,
              juce::String("after a program change from ") + c.what + " the host reads every parameter's new value");
    }
}

/** A normalised value on the same side of 0.5 as `saved`, so switches and choices keep their
    plain value and only the host's copy of the normalised value is stray. */
float strayValueBeside(float saved, juce::Random& random)
{
    const float offset = random.nextFloat() * 0.49f;
    return saved < 0.5f ? offset : 0.51f + offset;
}

void checkStateRestoresHostValues(juce::AudioPluginFormatManager& formats, const juce::PluginDescription& description)
{
    // What a validating host does: random values, save, other random values, restore, read back.
    for (const juce::int64 seed : { 1, 7, 42, 2024, 31337 })
    {
        auto instance = createPreparedInstance(formats, description);
        auto reloaded = createPreparedInstance(formats, description);
        if (instance == nullptr || reloaded == nullptr)
            return;
        juce::Random random(seed);
        const auto params = pluginParameters(*instance);
        std::vector<float> saved;
        for (auto* p : params)
        {
            saved.push_back(random.nextFloat());
            p->setValueNotifyingHost(saved.back());
        }
        pumpMessages();
        const auto state = stateOf(*instance);

        for (int i = 0; i < params.size(); ++i)
            params[i]->setValueNotifyingHost(strayValueBeside(saved[size_t(i)], random));
        pumpMessages();
        restoreState(*instance, state);
        restoreState(*reloaded, state);
        check(countHostValueMismatches(*instance, *reloaded) == 0,
              "seed " + juce::String(seed) + ": after restoring a state every parameter reads its restored value");
    }
}

bool isLv2Bundle(const juce::File& bundle) { return bundle.hasFileExtension("lv2"); }

#if JUCE_PLUGINHOST_LV2
/** LV2 hosts find plug-ins by URI on a search path: the URIs that the bundle's folder adds. */
void findLv2Types(juce::AudioPluginFormat& lv2, const juce::File& bundle,
                  juce::OwnedArray<juce::PluginDescription>& types)
{
    juce::StringArray known = lv2.searchPathsForPlugins({}, false, false);
    for (const auto& uri :
         lv2.searchPathsForPlugins(juce::FileSearchPath(bundle.getParentDirectory().getFullPathName()), false, false))
        if (! known.contains(uri))
            lv2.findAllTypesForFile(types, uri);
}
#endif

template <typename Format>
void addFormat(juce::AudioPluginFormatManager& formats)
{
#if JUCE_MAJOR_VERSION >= 8
    formats.addFormat(std::make_unique<Format>());
#else
    formats.addFormat(new Format());
#endif
}

void findTypes(juce::AudioPluginFormatManager& formats, const juce::File& bundle,
               juce::OwnedArray<juce::PluginDescription>& types)
{
#if JUCE_PLUGINHOST_LV2
    if (isLv2Bundle(bundle))
    {
        addFormat<juce::LV2PluginFormat>(formats);
        findLv2Types(*formats.getFormat(0), bundle, types);
        return;
    }
#endif
    addFormat<juce::VST3PluginFormat>(formats);
    formats.getFormat(0)->findAllTypesForFile(types, bundle.getFullPathName());
}
} // namespace

/** Keeps the instance processing on its own thread, as a host's audio thread does. */
class AudioThread
{
public:
    explicit AudioThread(juce::AudioPluginInstance& p) : instance(p), worker([this] { run(); }) {}
    ~AudioThread()
    {
        running = false;
        worker.join();
    }
    int blocksProcessed() const { return blocks.load(); }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer(2, kBlockSize);
        juce::MidiBuffer midi;
        while (running)
        {
            fillDrums(buffer, int64_t(blocks.load()) * kBlockSize);
            instance.processBlock(buffer, midi);
            ++blocks;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    juce::AudioPluginInstance& instance;
    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::thread worker;
};

/** Where the plug-in looks for its update cache files; on Linux it is moved under home (JUCE
    resolves ~/.config through HOME alone). */
juce::File pointUpdateFolderAt(const juce::File& home)
{
#if JUCE_LINUX
    home.createDirectory();
    setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
#else
    juce::ignoreUnused(home);
#endif
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory).getChildFile("Brenmoor Studio");
}

void prepareUpdateOffer(const juce::File& home)
{
    const auto folder = pointUpdateFolderAt(home);
    folder.createDirectory();
    const bool written = folder.getChildFile("rv.dat").replaceWithText("{\"kettleburn\": {\"version\": \"1.3.0\"}}")
                         && folder.getChildFile("rs.dat").replaceWithText(
                             juce::String(juce::Time::currentTimeMillis()));
    check(written, "cached versions list offering 1.3.0 in " + folder.getFullPathName());
}

/** One pixel of what the screen shows. */
juce::Colour screenPixel(juce::Point<int> at)
{
#if JUCE_LINUX
    juce::Colour colour;
    if (auto* display = XOpenDisplay(nullptr))
    {
        if (auto* image = XGetImage(display, DefaultRootWindow(display), at.x, at.y, 1, 1, AllPlanes, ZPixmap))
        {
            const auto pixel = XGetPixel(image, 0, 0);
            colour = juce::Colour(static_cast<juce::uint8>((pixel >> 16) & 0xff),
                                  static_cast<juce::uint8>((pixel >> 8) & 0xff),
                                  static_cast<juce::uint8>(pixel & 0xff));
            XDestroyImage(image);
        }
        XCloseDisplay(display);
    }
    return colour;
#elif JUCE_WINDOWS
    const auto screen = GetDC(nullptr);
    const auto pixel = GetPixel(screen, at.x, at.y);
    ReleaseDC(nullptr, screen);
    return juce::Colour(GetRValue(pixel), GetGValue(pixel), GetBValue(pixel));
#else
    juce::ignoreUnused(at);
    return {};
#endif
}

/** The editor's scale: its width over the 920 pixels of its design. */
float editorScale(juce::Component& editor) { return static_cast<float>(editor.getWidth()) / 920.0f; }

/** The badge sits in the lower right corner of the wet EQ display (250, 52, 624 x 300). */
void checkUpdateBadgeOnScreen(juce::Component& editor)
{
    const auto badge =
        (juce::Rectangle<float>(250 + 624 - 112, 52 + 300 - 28, 104, 20) * editorScale(editor)).toNearestInt();
    const auto origin = editor.getScreenPosition();
    // The body: badge yellow 0xFFD000, mixed towards white by up to 0.45 with the pulse.
    const auto body = screenPixel(origin + juce::Point<int>(badge.getX() + 5, badge.getCentreY()));
    const bool bodyDrawn = body.getRed() >= 245 && body.getGreen() >= 0xD0 - 8 && body.getGreen() <= 235
                           && body.getBlue() <= 125;
    int darkPixels = 0;
    for (int x = badge.getX() + 8; x < badge.getRight() - 8; x += juce::jmax(1, juce::roundToInt(editorScale(editor))))
        if (screenPixel(origin + juce::Point<int>(x, badge.getCentreY())).getGreen() < 0x50)
            ++darkPixels;
    check(bodyDrawn, "update badge body at " + (origin + badge.getPosition()).toString() + " ("
                         + body.toDisplayString(false) + ")");
    check(darkPixels >= 10, "update badge text drawn (" + juce::String(darkPixels) + " dark pixels across its middle)");
}

/** Gives the plug-in a remembered editor size in its per-user folder. */
void prepareEditorSize(const juce::File& home, int percent)
{
    const auto folder = pointUpdateFolderAt(home);
    folder.createDirectory();
    check(folder.getChildFile("editor-size.txt").replaceWithText(juce::String(percent)),
          "editor size " + juce::String(percent) + " % remembered in " + folder.getFullPathName());
}

/** Screen pixels at points of the 920 x 520 design, scaled as the editor is: each zone must be drawn
    there, lines as wide as the scale (both screen rows of a 1-pixel line at 200 %). */
void checkEditorZonesOnScreen(juce::Component& editor, int expectedPercent)
{
    check(editor.getWidth() == 920 * expectedPercent / 100 && editor.getHeight() == 520 * expectedPercent / 100,
          "the editor opens at " + juce::String(expectedPercent) + " %: " + juce::String(editor.getWidth()) + " x "
              + juce::String(editor.getHeight()));
    const auto scale = editorScale(editor);
    const auto origin = editor.getScreenPosition();
    struct Point
    {
        const char* what;
        float x, y;
        juce::uint32 rgb;
    };
    const Point points[] = {
        { "window background", 2.0f, 515.0f, 0x0B0D14 }, { "header panel", 240.0f, 47.0f, 0x13161F },
        { "header separator", 500.0f, 51.0f, 0x323850 }, { "strip separator", 500.0f, 352.0f, 0x323850 },
        { "side panel", 120.0f, 60.0f, 0x13161F },       { "gain meter edge", 874.0f, 200.0f, 0x323850 },
    };
    for (const auto& p : points)
    {
        const juce::Colour expected(0xFF000000 | p.rgb);
        bool drawn = true;
        juce::String seen;
        for (int row = 0; row < juce::jmax(1, juce::roundToInt(scale)); ++row)
        {
            const auto at = origin
                            + juce::Point<int>(juce::roundToInt(p.x * scale), juce::roundToInt(p.y * scale) + row);
            const auto pixel = screenPixel(at);
            seen << pixel.toDisplayString(false) << " ";
            drawn = drawn && std::abs(pixel.getRed() - expected.getRed()) <= 3
                    && std::abs(pixel.getGreen() - expected.getGreen()) <= 3
                    && std::abs(pixel.getBlue() - expected.getBlue()) <= 3;
        }
        check(drawn, juce::String(p.what) + " at the scaled spot (" + seen.trim() + ")");
    }
}

void checkEditor(juce::AudioPluginInstance& instance, const juce::File& screenshotFolder, bool expectUpdateBadge,
                 int expectedPercent)
{
#if JUCE_LINUX
    // A console host has no X error handler of its own; without one the first window property
    // request (BadAtom) ends the process.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
#endif
    check(instance.hasEditor(), "the plug-in has an editor");
    AudioThread audio(instance);
    constexpr int kRounds = 4;
    int opened = 0;
    for (int round = 0; round < kRounds; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor(instance.createEditorIfNeeded());
        if (editor == nullptr)
            continue;
        ++opened;
        if (round == 0)
            std::cout << "Editor: " << editor->getWidth() << " x " << editor->getHeight() << std::endl;
        juce::DocumentWindow window("Kettleburn host check", juce::Colours::black, 0);
        window.setUsingNativeTitleBar(true);
        window.setContentNonOwned(editor.get(), true);
        window.setVisible(true);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(700);
        if (round == 0 && screenshotFolder != juce::File())
        {
            // The plug-in's view is a native child window; the screen shows what the host's
            // window really contains.
            const auto shot = screenshotFolder.getChildFile(
                expectedPercent == 100 ? juce::String("host-check-editor.png")
                                       : "host-check-editor-" + juce::String(expectedPercent) + ".png");
            const auto command = "import -window root " + shot.getFullPathName().quoted();
            std::cout << "  screenshot: "
                      << (std::system(command.toRawUTF8()) == 0 ? shot.getFullPathName() : juce::String("failed"))
                      << std::endl;
        }
        if (round == 0)
            checkEditorZonesOnScreen(*editor, expectedPercent);
        if (round == 0 && expectUpdateBadge)
            checkUpdateBadgeOnScreen(*editor);
        window.clearContentComponent();
        window.setVisible(false);
        instance.editorBeingDeleted(editor.get());
        editor.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    }
    std::cout << "  audio blocks processed meanwhile: " << audio.blocksProcessed() << std::endl;
    check(opened == kRounds, "the editor opens and closes " + juce::String(kRounds) + " times while audio runs");
    check(audio.blocksProcessed() > 50, "audio kept running while the editor was open");
}
} // namespace brm

int main(int argc, char** argv)
{
    using namespace brm;
    juce::ScopedJuceInitialiser_GUI juce;
    juce::ArgumentList args(argc, argv);
    if (args.containsOption("--help|-h"))
    {
        std::cout << kUsage;
        return 0;
    }
    // The bundle comes first; an option there means it is missing.
    if (args.size() < 1 || args[0].isOption())
    {
        std::cout << kUsage;
        return 1;
    }
    const auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile(args[0].text);
    const auto expectFile = args.containsOption("--expect-params")
                                ? juce::File::getCurrentWorkingDirectory().getChildFile(
                                    args.getValueForOption("--expect-params"))
                                : juce::File();

    const auto outputFile = args.containsOption("--write-output")
                                ? juce::File::getCurrentWorkingDirectory().getChildFile(
                                    args.getValueForOption("--write-output"))
                                : juce::File();
    std::unique_ptr<juce::FileOutputStream> output;
    if (outputFile != juce::File())
    {
        outputFile.deleteFile();
        output = std::make_unique<juce::FileOutputStream>(outputFile);
    }

    juce::AudioPluginFormatManager formats;
    std::cout << "Loading " << bundle.getFullPathName() << std::endl;
    juce::OwnedArray<juce::PluginDescription> types;
    findTypes(formats, bundle, types);
    check(types.size() == 1, "exactly one plug-in class in the bundle (found " + juce::String(types.size()) + ")");
    if (types.isEmpty())
        return 1;

    const bool lv2 = isLv2Bundle(bundle);
    checkIdentity(*types[0], lv2);
    auto instance = createInstance(formats, *types[0]);
    check(instance != nullptr, "instance created");
    if (instance == nullptr)
        return 1;
    instance->enableAllBuses();
    instance->setPlayConfigDetails(2, 2, kSampleRate, kBlockSize);
    instance->prepareToPlay(kSampleRate, kBlockSize);

    checkParameters(*instance, expectFile, ! lv2);
    checkLatency(*instance);
    checkAudio(*instance, output.get());
    checkStateRoundTrip(formats, *types[0], *instance, ! lv2);
    // LV2 hosts list presets in their own order and save state in their own form.
    if (lv2)
    {
        check(instance->getNumPrograms() == 109, "the host lists the 109 factory presets");
    }
    else
    {
        checkPrograms(formats, *types[0], *instance);
        checkFirstProgramSelectable(formats, *types[0]);
        checkHostReadsProgramValues(formats, *types[0]);
        checkStateRestoresHostValues(formats, *types[0]);
    }
    checkEveryProgramRenders(*instance, output.get());
    checkLookaheadAlignment(*instance);
    checkNonFiniteInputBlock(*instance);
    const bool expectUpdateBadge = args.containsOption("--update-badge");
    if (expectUpdateBadge)
        prepareUpdateOffer(
            juce::File::getCurrentWorkingDirectory().getChildFile(args.getValueForOption("--update-badge")));
    int editorPercent = 100;
    if (args.containsOption("--editor-size"))
    {
        editorPercent = args.getValueForOption("--editor-size").getIntValue();
        if (! args.containsOption("--home"))
        {
            std::cout << "--editor-size needs --home, so the user's own choice stays untouched" << std::endl;
            return 1;
        }
        prepareEditorSize(juce::File::getCurrentWorkingDirectory().getChildFile(args.getValueForOption("--home")),
                          editorPercent);
    }
    if (args.containsOption("--editor"))
        checkEditor(*instance,
                    args.containsOption("--screenshots")
                        ? juce::File::getCurrentWorkingDirectory().getChildFile(args.getValueForOption("--screenshots"))
                        : juce::File(),
                    expectUpdateBadge, editorPercent);

    instance->releaseResources();
    instance.reset();
    std::cout << (failures == 0 ? "All host checks passed" : juce::String(failures) + " host check(s) failed")
              << std::endl;
    return failures == 0 ? 0 : 1;
}
